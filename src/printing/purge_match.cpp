/*
 * Decides which purge list entry a queued job belongs to, so that a purge takes this run's jobs
 * and leaves others alone. List texts are split into lines, and three parallel line lists are
 * joined by index into entries. A job is then matched by the strongest evidence an entry has: the
 * id first, then the exact title, then the document name. Empty lines keep their place throughout,
 * because results are positions in the list.
 */
#include "printing/purge_match.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tesvane {

namespace {

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // Full folding can match strings of different lengths: "STRASSE.pdf" equals "straße.pdf".
    auto ua = icu::UnicodeString::fromUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())));
    auto ub = icu::UnicodeString::fromUTF8(icu::StringPiece(b.data(), static_cast<int32_t>(b.size())));
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

//! Digits only, 1 to 2^31 - 1 (CUPS job ids are positive ints).
std::optional<std::uint32_t> parse_job_id(std::string_view text) {
    // The largest accepted id, 2147483647, has 10 digits. The length limit also keeps the sum
    // below far from overflowing 64 bits.
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value == 0 || value > 0x7fffffff) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

bool job_name_matches_entry(std::string_view job_name, std::string_view entry) {
    // Empty entries are placeholders; without this test a job with an empty title would equal one.
    if (entry.empty()) return false;
    if (equal_ignoring_case(job_name, entry)) return true;
    // lp submits with the full path as the title; LibreOffice uses the bare file name.
    if (job_name.size() <= entry.size()) return false;
    // The size test above keeps both this offset and the index of the "/" from going below zero.
    // Unlike the whole-name comparison, the tail must match in case: "/tmp/A.pdf" does not match
    // "a.pdf".
    std::string_view tail = job_name.substr(job_name.size() - entry.size());
    return tail == entry && job_name[job_name.size() - entry.size() - 1] == '/';
}

std::optional<std::size_t> matching_entry_position(std::string_view job_name, std::vector<std::string> const& entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (job_name_matches_entry(job_name, entries[i])) return i;
    }
    return std::nullopt;
}

std::vector<PurgeEntry> purge_entries(std::vector<std::string> const& names, std::vector<std::string> const& id_lines,
                                      std::vector<std::string> const& title_lines) {
    std::vector<PurgeEntry> entries;
    for (std::size_t i = 0; i < names.size(); ++i) {
        PurgeEntry entry{names[i], 0, {}};
        // The names set the number of entries; shorter id or title lists just leave the remaining
        // fields unset. An id line that does not parse, such as "0" or "x", also leaves the entry
        // without an id, to be matched by title or name.
        if (i < id_lines.size()) {
            std::string_view line = id_lines[i];
            if (line.starts_with(">")) {
                if (auto floor = parse_job_id(line.substr(1))) entry.newer_than = *floor;
            } else if (auto id = parse_job_id(line)) {
                entry.job_id = *id;
            }
        }
        if (i < title_lines.size()) entry.title = title_lines[i];
        entries.push_back(std::move(entry));
    }
    return entries;
}

namespace {

//! An entry without an id: its exact title where the run gave one (the bare name would also take
//! an older job of the same name from another folder), else the name rule.
bool matches_without_id(QueuedJob const& job, PurgeEntry const& entry) {
    // The floor itself is excluded: with newer_than 41, job 41 is refused and 42 can match. A
    // floor of 0 shuts out no job, as ids start at 1.
    if (entry.name.empty() || job.id <= entry.newer_than) return false;
    if (!entry.title.empty()) return job.title == entry.title;
    return job_name_matches_entry(job.title, entry.name);
}

}  // namespace

std::optional<std::size_t> purge_entry_of(QueuedJob const& job, std::vector<PurgeEntry> const& entries) {
    // Ids are tried over the whole list before any title or name. If entry 0 is "a.pdf" without an
    // id and entry 1 carries id 57, job 57 titled "a.pdf" goes to entry 1; a single pass would
    // give it to entry 0.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].job_id != 0 && entries[i].job_id == job.id) return i;
    }
    // From here on only titles and names are compared, and another user's job can easily share
    // those.
    if (!job.own) return std::nullopt;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // An entry with an id already names its one job, so a different job with the same title
        // must not be taken for it.
        if (entries[i].job_id == 0 && matches_without_id(job, entries[i])) return i;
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
            // A moved-from string has unspecified contents, so it is cleared before it collects
            // the next line.
            current.clear();
            // Takes "\r\n" as one break. Counted as two, it would put an empty entry after each
            // line and shift the later positions: "a\r\n\r\nc" must give "a", "" and "c".
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            current += c;
        }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

}  // namespace tesvane
