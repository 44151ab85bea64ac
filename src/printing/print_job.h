#pragma once
// The print job: sends a batch in chunks of five while it watches the queue, reports every step,
// and on a stop withdraws what is still queued and tells the row to resume from.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_state.h"
#include "lib/events.h"
#include "lib/result.h"
#include "lo/runner.h"
#include "printing/print_engine.h"
#include "printing/print_queue.h"

namespace tesvane {

inline constexpr std::size_t PRINT_CHUNK_FILES = 5;
inline constexpr std::uint64_t QUEUE_SEND_LIMIT = 6;
inline constexpr std::chrono::milliseconds QUEUE_POLL_INTERVAL{1500};
inline constexpr std::chrono::seconds QUEUE_STALL_SECS{60};
inline constexpr int PRINT_TIMEOUT_SECS = 90;

//! One file to print: its spreadsheet row and full path.
struct PrintItem {
    std::int32_t seq = 0;
    std::string path;
};

struct PrintJobProgress {
    std::int32_t seq = 0;
    std::int32_t seqEnd = 0;
    std::string phase;
    bool ok = false;
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::uint64_t queued = 0;
    bool stalled = false;
    bool operator==(PrintJobProgress const&) const = default;
};

//! This run's jobs that a stop left in the queue (they may still print), and why.
struct NotWithdrawn {
    std::uint64_t count = 0;
    std::string reason;
    bool operator==(NotWithdrawn const&) const = default;
};

struct PrintResult {
    std::string printer;
    std::uint64_t total = 0;
    std::uint64_t printed = 0;
    std::uint64_t missing = 0;
    std::uint64_t failed = 0;
    bool stopped = false;
    std::int32_t lastSeq = 0;
    std::int32_t resumeSeq = 0;
    std::string message;
    NotWithdrawn notWithdrawn;
};

nlohmann::ordered_json to_json(PrintJobProgress const& progress);
nlohmann::ordered_json to_json(PrintResult const& result);

using ResumeRowSink = std::function<void(std::int32_t row)>;

//! What the job calls on the outside; real ones come from the chosen print component.
struct PrintJobServices {
    std::function<Result<std::vector<PrinterInfo>>()> list_printers;
    std::function<Result<std::uint64_t>(std::string const& printer)> count_queued_jobs;
    //! The printer's newest job id, read before each chunk is handed over: the chunk's jobs found
    //! without an id are above it. Failing: none of them is taken; empty: every job is above.
    std::function<Result<std::uint32_t>(std::string const& printer)> newest_queued_job;
    std::function<Result<PurgeOutcome>(std::string const& printer, std::vector<std::string> const& docs,
                                       std::vector<SentJob> const& jobs)>
        purge_print_jobs;
    //! Prints one chunk (files in row order) to the printer, telling `on_submitted` what it hands over.
    std::function<Status(std::vector<std::filesystem::path> const& files, std::string const& printer,
                         SubmittedJobSink const& on_submitted)>
        print_chunk;
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    //! Told the row a later run must start from, after each chunk the spooler took and at the
    //! end (0: every row went over); empty: the row is not kept.
    ResumeRowSink keep_resume_row;
};

//! The services of the real system around a chunk printer (list, count, purge, clock, sleep).
PrintJobServices system_print_services(decltype(PrintJobServices::print_chunk) print_chunk);

//! The job over its services. Uses print_stop, purge_request, purge_lock and withdrawn_docs of `state`.
Result<PrintResult> run_print_job(EventSink& events, std::string const& printer, std::vector<PrintItem> const& items,
                                  std::optional<std::vector<PrinterInfo>> const& printer_cache, AppState const& state,
                                  PrintJobServices const& services);

//! Prints one chunk with the chosen component: lp with 90 s per chunk, LibreOffice with 90 s per
//! file; processes are listed as printing's in print_child_pids. A set print_stop starts no more
//! lp and no soffice.
Status print_chunk_with(PrintEngine const& engine, std::vector<std::filesystem::path> const& files,
                        std::string const& printer, AppState const& state, SubmittedJobSink const& on_submitted = {});

//! The job with the real queue helper and the chosen component, telling `keep_resume_row` (if
//! any) the resume row as it goes.
Result<PrintResult> run_print_job(EventSink& events, std::string const& printer, std::vector<PrintItem> const& items,
                                  PrintEngine const& engine, std::optional<std::vector<PrinterInfo>> const& printer_cache,
                                  AppState const& state, ResumeRowSink keep_resume_row = {});

}  // namespace tesvane
