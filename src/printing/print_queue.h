#pragma once
// The queue of one printer: how many jobs are unfinished, and withdrawing the jobs of listed documents.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_state.h"
#include "lib/result.h"

namespace tesvane {

inline constexpr char const* QUEUE_COUNT_SCRIPT = "count";
inline constexpr char const* PURGE_SCRIPT = "purge";
inline constexpr char const* NEWEST_JOB_SCRIPT = "newest-job";

//! An optional "+" then digits only, fitting 64 unsigned bits; anything else is absent.
std::optional<std::uint64_t> parse_unsigned_line(std::string_view line);

//! The count from the helper's output: its last line read as a number, else 0.
std::uint64_t parse_queue_count(std::string const& output);

//! Every line that reads as a number, in order (0 included).
std::vector<std::uint64_t> parse_purge_indexes(std::string const& output);

//! What a purge did: the positions of the jobs it withdrew, and of those it found but could not
//! withdraw (they may still print) with the spooler's reason for the first of them.
struct PurgeOutcome {
    std::vector<std::uint64_t> withdrawn;
    std::vector<std::uint64_t> kept;
    std::string kept_reason;
    bool operator==(PurgeOutcome const&) const = default;
};

//! The purge's output: positions from parse_purge_indexes, and the lines "kept<TAB>P<TAB>REASON"
//! for jobs the spooler would not cancel.
PurgeOutcome parse_purge_outcome(std::string const& output);

//! "tv_purge_docs_{pid}.txt" in the process's private temporary folder.
Result<std::filesystem::path> purge_list_path();
//! "tv_purge_ids_{pid}.txt" beside it: the job ids, one line per entry of the list.
Result<std::filesystem::path> purge_ids_path();
//! "tv_purge_titles_{pid}.txt" beside it: the exact job titles, one line per entry of the list.
Result<std::filesystem::path> purge_titles_path();

//! The three list files' texts for a purge: entries not handed to a component yet are left empty
//! (nothing can be queued for them); an id or title line is empty where none is known, and an id
//! line reads ">N" where only the floor N is.
struct PurgeLists {
    std::string names;
    std::string ids;
    std::string titles;
};
PurgeLists purge_list_texts(std::vector<std::string> const& docs, std::vector<SentJob> const& jobs);

//! Unfinished jobs of the printer. Errors: "启动 PowerShell 失败：{}", "退出码 {}：{}".
Result<std::uint64_t> count_queued_jobs(std::string const& printer);

//! The highest id among the printer's unfinished jobs (0 for none): every job submitted later
//! has a higher one. Errors as count_queued_jobs.
Result<std::uint32_t> newest_queued_job(std::string const& printer);

//! Withdraws this user's unfinished jobs of the listed documents: by job id where one is known,
//! else by the exact title the run gave, else by name; the 1-based list positions of the jobs
//! cancelled and of those found but not cancelled. `jobs` runs beside `docs`; entries past its
//! end count as submitted without an id or title.
//! Errors: "写撤单清单失败：{}", "启动 PowerShell 失败：{}", "退出码 {}：{}". Callers hold purge_lock.
Result<PurgeOutcome> purge_print_jobs(std::string const& printer, std::vector<std::string> const& docs,
                                      std::vector<SentJob> const& jobs = {});

}  // namespace tesvane
