#pragma once
// Which entry of a purge list a queued job belongs to; shared by the queue helper program and its tests.

#include <cstddef>
#include <cstdint>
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

//! One queued job as the purge sees it.
struct QueuedJob {
    std::uint32_t id = 0;
    std::string title;
    bool own = false;  //!< submitted by the user the purge runs as
};

//! One entry of a purge list: a document name and, when known, the spooler's job id (0 when none
//! is known) and the exact title the job was given (empty when the print component chose it).
struct PurgeEntry {
    std::string name;
    std::uint32_t job_id = 0;
    std::string title;
    std::uint32_t newer_than = 0;  //!< without an id: its job, if any, has an id above this
};

//! The entries of a purge: the names of the list file with the ids of the id list and the titles
//! of the title list (one line per entry, an empty line or a missing one for none). An id line
//! ">N" gives no id but the floor N.
std::vector<PurgeEntry> purge_entries(std::vector<std::string> const& names, std::vector<std::string> const& id_lines,
                                      std::vector<std::string> const& title_lines = {});

//! The 0-based position of the entry the job belongs to: the first entry carrying its id; else,
//! for the user's own jobs only, the first non-empty entry without an id that the job matches:
//! by its exact title where the entry has one, else by name, and with an id above the entry's
//! floor (a job queued before the entry's file was handed over is not its job). Another user's
//! job never belongs to a list; an entry with an id never matches by title or name, one with a
//! title never by name.
std::optional<std::size_t> purge_entry_of(QueuedJob const& job, std::vector<PurgeEntry> const& entries);

//! Splits a list file's text into entries: lines end at "\r\n", "\n" or "\r"; a UTF-8 byte-order
//! mark at the start is dropped; a final line break gives no empty last entry.
std::vector<std::string> split_purge_list(std::string_view text);

}  // namespace tesvane
