#pragma once
// The queue of one printer: how many jobs are unfinished, and withdrawing the jobs of listed documents.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace tesvane {

inline constexpr char const* QUEUE_COUNT_SCRIPT = "count";
inline constexpr char const* PURGE_SCRIPT = "purge";

//! An optional "+" then digits only, fitting 64 unsigned bits; anything else is absent.
std::optional<std::uint64_t> parse_unsigned_line(std::string_view line);

//! The count from the helper's output: its last line read as a number, else 0.
std::uint64_t parse_queue_count(std::string const& output);

//! Every line that reads as a number, in order (0 included).
std::vector<std::uint64_t> parse_purge_indexes(std::string const& output);

//! "tv_purge_docs_{pid}.txt" in the process's private temporary folder.
Result<std::filesystem::path> purge_list_path();

//! Unfinished jobs of the printer. Errors: "启动 PowerShell 失败：{}", "退出码 {}：{}".
Result<std::uint64_t> count_queued_jobs(std::string const& printer);

//! Withdraws every unfinished job of the listed documents; the 1-based list positions they matched.
//! Errors: "写撤单清单失败：{}", "启动 PowerShell 失败：{}", "退出码 {}：{}". Callers hold purge_lock.
Result<std::vector<std::uint64_t>> purge_print_jobs(std::string const& printer, std::vector<std::string> const& docs);

}  // namespace tesvane
