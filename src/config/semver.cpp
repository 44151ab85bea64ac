/*
 * Turns version texts into SemVer values, writes them back and ranks them. parse_semver cuts the
 * text at its "+" and "-" marks and checks each part, so what it returns has no empty identifiers
 * and no numbers with leading zeros. compare_semver relies on that form when it ranks pre-release
 * digits by their length, so a SemVer filled in by hand must keep to it too.
 */
#include "config/semver.h"

#include <charconv>
#include <fmt/format.h>
#include <vector>

namespace tesvane {

namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// from_chars reports a value that does not fit 64 bits as out of range, so an overflowing number
// is refused, not wrapped. "0" passes, "01" does not.
bool parse_number(std::string_view s, std::uint64_t& out) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part,
// which lets the callers reject both. The parts are views into `s` and must not outlive its text.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
    for (auto id : split_dots(s)) {
        if (id.empty()) return false;
        for (char c : id) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok) return false;
        }
        if (numeric_without_leading_zero && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
    }
    return true;
}

}  // namespace

std::string SemVer::text() const {
    std::string out = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre_release.empty()) out += "-" + pre_release;
    if (!build_metadata.empty()) out += "+" + build_metadata;
    return out;
}

Result<SemVer> parse_semver(std::string_view text) {
    auto bad = [&] { return make_error(fmt::format("invalid version \"{}\"", text)); };
    SemVer v;
    std::string_view core = text;
    // The "+" is cut first because build metadata may itself hold a "-": "1.0.0+a-b" has no
    // pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build_metadata = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
        if (!valid_identifiers(v.build_metadata, false)) return bad();
    }
    // Only the first "-" splits, so "1.0.0-a-b" has the pre-release "a-b".
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(core.substr(dash + 1));
        core = core.substr(0, dash);
        if (!valid_identifiers(v.pre_release, true)) return bad();
    }
    auto numbers = split_dots(core);
    if (numbers.size() != 3 || !parse_number(numbers[0], v.major) || !parse_number(numbers[1], v.minor) ||
        !parse_number(numbers[2], v.patch)) {
        return bad();
    }
    return v;
}

std::strong_ordering compare_semver(SemVer const& a, SemVer const& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // A release ranks above any of its pre-releases.
        return a.pre_release.empty() <=> b.pre_release.empty();
    }
    auto xs = split_dots(a.pre_release);
    auto ys = split_dots(b.pre_release);
    for (size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
        bool xn = is_digits(xs[i]);
        bool yn = is_digits(ys[i]);
        if (xn && yn) {
            // Compare as numbers without overflow: longer digit strings (no leading zeros) are larger.
            if (auto c = xs[i].size() <=> ys[i].size(); c != 0) return c;
            // At equal length, text order and numeric order agree.
            if (auto c = xs[i].compare(ys[i]) <=> 0; c != 0) return c;
        } else if (xn != yn) {
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = xs[i].compare(ys[i]) <=> 0; c != 0) {
            return c;
        }
    }
    // When the shared identifiers are all equal, the longer list ranks higher: "alpha" is below
    // "alpha.1".
    return xs.size() <=> ys.size();
}

}  // namespace tesvane
