#pragma once
// Which entry of a purge list a queued job belongs to; shared by the queue helper program and its tests.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesvane {

//! True when the job's name equals the entry ignoring case (full Unicode case folding), or ends
//! with "/" followed by the entry exactly. A plain "ends with" would take "1001.pdf" for "001.pdf".
bool job_name_matches_entry(std::string_view job_name, std::string_view entry);

//! The 0-based position of the first non-empty entry the job matches, or absent.
std::optional<std::size_t> matching_entry_position(std::string_view job_name, std::vector<std::string> const& entries);

//! Splits a list file's text into entries: lines end at "\r\n", "\n" or "\r"; a UTF-8 byte-order
//! mark at the start is dropped; a final line break gives no empty last entry.
std::vector<std::string> split_purge_list(std::string_view text);

}  // namespace tesvane
