#include "printing/purge_match.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tesvane {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    auto ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
    auto ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace

bool job_name_matches_entry(std::string_view job_name, std::string_view entry) {
    if (entry.empty()) return false;
    if (equal_ignoring_case(job_name, entry)) return true;
    // lp submits with the full path as the title; LibreOffice uses the bare file name.
    if (job_name.size() <= entry.size()) return false;
    std::string_view tail = job_name.substr(job_name.size() - entry.size());
    return tail == entry && job_name[job_name.size() - entry.size() - 1] == '/';
}

std::optional<std::size_t> matching_entry_position(std::string_view job_name, std::vector<std::string> const& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (job_name_matches_entry(job_name, entries[i])) return i;
    }
    return std::nullopt;
}

std::vector<std::string> split_purge_list(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(current));
            current.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            current += c;
        }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

}  // namespace tesvane
