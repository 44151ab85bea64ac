/*
 * Asks a helper program about one printer's queue and turns its text output into counts, job ids
 * and purge results. Each query runs the helper with a command word and passes its parameters as
 * environment variables. A purge also writes three parallel list files (names, ids, titles) in
 * which line N describes document N, and the helper answers with those 1-based positions. Replies
 * go through the parsers here only after the run is known to have ended in time with exit code 0.
 */
#include "printing/print_queue.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "lib/unicode_text.h"
#include "platform/temp_folder.h"
#include "printing/queue_helper.h"

namespace tesvane {

namespace {

// Splits at "\n" and drops one "\r" before it. Blank lines inside the text are kept, but a final
// line break adds no empty line: "7\r\n\r\n9\n" gives "7", "" and "9".
std::vector<std::string> output_lines(std::string const& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

//! A helper that was ended at its limit, or ended with a non-zero code.
Error helper_failure(HelperRun const& run) {
    // The time limit is tested first, so a helper cut off there gets the no-answer message
    // whatever exit code the run carries.
    if (run.timed_out) return queue_helper_silent_error();
    return make_error(fmt::format("退出码 {}：{}", run.exit_code, trim_unicode(repair_utf8(run.err))));
}

// Goes with helper_failure: callers test this first, because a run that started still counts as a
// success in its Result even when the helper itself failed.
bool helper_failed(HelperRun const& run) { return run.timed_out || run.exit_code != 0; }

}  // namespace

std::optional<std::uint64_t> parse_unsigned_line(std::string_view line) {
    if (line.starts_with("+")) line.remove_prefix(1);
    if (line.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : line) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently.
        // With value 1844674407370955161 the digit 5 still fits (it gives UINT64_MAX), while for 6
        // the bound drops to 1844674407370955160 and the line is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::uint64_t parse_queue_count(std::string const& output) {
    // Trimming the whole output first removes trailing blank lines, so the last line is one with
    // text. "notice\n12\n\n" therefore reads as 12.
    auto lines = output_lines(trim_unicode(repair_utf8(output)));
    if (lines.empty()) return 0;
    return parse_unsigned_line(trim_unicode(lines.back())).value_or(0);
}

std::vector<std::uint64_t> parse_purge_indexes(std::string const& output) {
    std::vector<std::uint64_t> numbers;
    for (auto const& line : output_lines(output)) {
        // Lines that are not plain numbers are skipped rather than ending the parse. This is what
        // lets the "kept" lines share the output with the withdrawn positions.
        if (auto n = parse_unsigned_line(trim_unicode(line))) numbers.push_back(*n);
    }
    return numbers;
}

PurgeOutcome parse_purge_outcome(std::string const& output) {
    // The output is read twice: the number lines become `withdrawn` here, the "kept" lines are
    // picked out below. "1\nkept\t3\tbusy" gives withdrawn {1}, kept {3} and the reason "busy".
    PurgeOutcome outcome{parse_purge_indexes(output), {}, {}};
    for (auto const& line : output_lines(output)) {
        if (!line.starts_with("kept\t")) continue;
        std::string_view rest = std::string_view(line).substr(5);
        auto tab = rest.find('\t');
        // Without a second tab, `tab` is npos and substr takes the whole rest, so "kept\t3" still
        // records position 3, just with no reason.
        auto position = parse_unsigned_line(rest.substr(0, tab));
        if (!position) continue;
        outcome.kept.push_back(*position);
        // The first non-empty reason stays; later ones are dropped, though their positions are
        // still recorded.
        if (outcome.kept_reason.empty() && tab != std::string_view::npos) {
            outcome.kept_reason = trim_unicode(std::string(rest.substr(tab + 1)));
        }
    }
    return outcome;
}

Result<std::filesystem::path> purge_list_path() {
    auto temp = private_temp_dir();
    if (!temp.ok()) return temp.take_error();
    // The name is fixed for the process, so a second purge in the same process overwrites the
    // first one's lists. The same holds for the id and title files.
    return temp.value() / fmt::format("tv_purge_docs_{}.txt", ::getpid());
}

Result<std::uint64_t> count_queued_jobs(std::string const& printer) {
    auto run = run_queue_helper(QUEUE_COUNT_SCRIPT, {{"TV_QUEUE_PRINTER", printer}});
    if (!run.ok()) return make_error(fmt::format("启动 PowerShell 失败：{}", run.error().message));
    if (helper_failed(run.value())) return helper_failure(run.value());
    return parse_queue_count(run->out);
}

Result<std::uint32_t> newest_queued_job(std::string const& printer) {
    auto run = run_queue_helper(NEWEST_JOB_SCRIPT, {{"TV_QUEUE_PRINTER", printer}});
    if (!run.ok()) return make_error(fmt::format("启动 PowerShell 失败：{}", run.error().message));
    if (helper_failed(run.value())) return helper_failure(run.value());
    auto newest = parse_queue_count(run->out);
    // Limits the 64-bit reading to UINT32_MAX before narrowing; a bare cast would turn 4294967296
    // into 0, which means an empty queue.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(newest, UINT32_MAX));
}

Result<std::filesystem::path> purge_ids_path() {
    auto temp = private_temp_dir();
    if (!temp.ok()) return temp.take_error();
    return temp.value() / fmt::format("tv_purge_ids_{}.txt", ::getpid());
}

Result<std::filesystem::path> purge_titles_path() {
    auto temp = private_temp_dir();
    if (!temp.ok()) return temp.take_error();
    return temp.value() / fmt::format("tv_purge_titles_{}.txt", ::getpid());
}

PurgeLists purge_list_texts(std::vector<std::string> const& docs, std::vector<SentJob> const& jobs) {
    PurgeLists lists;
    for (std::size_t i = 0; i < docs.size(); ++i) {
        // A document past the end of `jobs` is treated as submitted with nothing known about its
        // job, so it is still listed and can be found by name.
        SentJob job = i < jobs.size() ? jobs[i] : SentJob{true, 0, {}};
        // The separators come before the skip below, so an entry left empty still takes up its
        // line in all three texts. With the second of three documents not submitted, the names
        // read "a.pdf\r\n\r\nc.pdf" and c.pdf stays at position 3.
        if (i > 0) {
            lists.names += "\r\n";
            lists.ids += "\r\n";
            lists.titles += "\r\n";
        }
        if (!job.submitted) continue;
        lists.names += docs[i];
        if (job.id != 0) {
            lists.ids += std::to_string(job.id);
        } else if (job.newer_than != 0) {
            // The ">" marks a floor rather than an id: ">41" says that the job, if there is one,
            // has an id above 41.
            lists.ids += ">" + std::to_string(job.newer_than);
        }
        lists.titles += job.title;
    }
    return lists;
}

namespace {

Status write_list_file(Result<std::filesystem::path> const& path, std::string const& text) {
    if (!path.ok()) return make_error(fmt::format("写撤单清单失败：{}", path.error().message));
    std::ofstream out(path.value(), std::ios::binary | std::ios::trunc);
    // The flush brings out write errors that buffering would hide until the file closes, before
    // the helper is started on a partial list.
    if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
        return make_error(fmt::format("写撤单清单失败：{}", std::strerror(errno)));
    }
    return {};
}

}  // namespace

Result<PurgeOutcome> purge_print_jobs(std::string const& printer, std::vector<std::string> const& docs,
                                      std::vector<SentJob> const& jobs) {
    if (docs.empty()) return PurgeOutcome{};
    auto list_path = purge_list_path();
    auto ids_path = purge_ids_path();
    auto titles_path = purge_titles_path();
    PurgeLists lists = purge_list_texts(docs, jobs);
    // Each write also reports a path that could not be made, which is why the value() calls
    // further down need no check of their own.
    if (auto written = write_list_file(list_path, lists.names); !written.ok()) return written.take_error();
    if (auto written = write_list_file(ids_path, lists.ids); !written.ok()) return written.take_error();
    if (auto written = write_list_file(titles_path, lists.titles); !written.ok()) return written.take_error();
    auto run = run_queue_helper(PURGE_SCRIPT, {{"TV_PURGE_PRINTER", printer},
                                               {"TV_PURGE_LIST", list_path.value().string()},
                                               {"TV_PURGE_IDS", ids_path.value().string()},
                                               {"TV_PURGE_TITLES", titles_path.value().string()}});
    if (!run.ok()) return make_error(fmt::format("启动 PowerShell 失败：{}", run.error().message));
    std::error_code ignored;
    // The lists go once the helper has ended and before its result is judged, so a run that timed
    // out or failed leaves none behind. A failed removal does not change the purge's result.
    std::filesystem::remove(list_path.value(), ignored);
    std::filesystem::remove(ids_path.value(), ignored);
    std::filesystem::remove(titles_path.value(), ignored);
    if (helper_failed(run.value())) return helper_failure(run.value());
    return parse_purge_outcome(repair_utf8(run->out));
}

}  // namespace tesvane
