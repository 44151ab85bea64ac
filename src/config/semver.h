#pragma once
// Semantic versions (major.minor.patch[-pre][+build]): parsing and precedence.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace tesvane {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;     //!< without the "-"; empty for a release
    std::string build_metadata;  //!< without the "+"; plays no part in precedence

    std::string text() const;
};

//! Strict parse: three numbers without leading zeros, dot-separated identifiers of
//! [0-9A-Za-z-] after "-" and "+". The error names the text.
Result<SemVer> parse_semver(std::string_view text);

//! Precedence: numbers first, a pre-release below its release, pre-release identifiers compared
//! one by one (numeric ones as numbers and below alphanumeric ones); build metadata ignored.
std::strong_ordering compare_semver(SemVer const& a, SemVer const& b);

}  // namespace tesvane
