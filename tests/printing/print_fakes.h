#pragma once
// Fakes for the print job's outside world: events, queue, purge, chunk printer and a manual clock.

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/events.h"
#include "printing/print_job.h"

namespace tesvane::testing {

class RecordingEvents : public EventSink {
public:
    void emit(std::string const& name, nlohmann::ordered_json const& payload) override {
        names.push_back(name);
        payloads.push_back(payload);
    }
    //! The payloads of one phase, in order.
    std::vector<nlohmann::ordered_json> phase(std::string const& phase) const {
        std::vector<nlohmann::ordered_json> out;
        for (auto const& p : payloads) {
            if (p["phase"] == phase) out.push_back(p);
        }
        return out;
    }
    std::vector<std::string> names;
    std::vector<nlohmann::ordered_json> payloads;
};

//! A print world with a manual clock; every hook can be replaced by a test.
struct FakePrintWorld {
    std::vector<PrinterInfo> printers{{"Office", true, "就绪"}};
    std::chrono::steady_clock::time_point clock{};
    std::vector<std::chrono::milliseconds> sleeps;
    //! Queue counts handed out in order; the last one repeats; empty: always 0.
    std::deque<Result<std::uint64_t>> counts;
    std::vector<std::vector<std::filesystem::path>> chunks;
    std::function<Status(std::vector<std::filesystem::path> const&)> on_chunk;
    //! The job id the component reports for a file; none: the file is handed over without one.
    std::function<std::uint32_t(std::filesystem::path const&)> job_id_of;
    std::vector<std::vector<std::string>> purges;
    std::vector<std::vector<SentJob>> purge_jobs;
    std::function<Result<PurgeOutcome>(std::vector<std::string> const&)> on_purge;
    std::function<void()> on_sleep;
    int list_calls = 0;

    PrintJobServices services() {
        PrintJobServices s;
        s.list_printers = [this]() -> Result<std::vector<PrinterInfo>> {
            ++list_calls;
            return printers;
        };
        s.count_queued_jobs = [this](std::string const&) -> Result<std::uint64_t> {
            if (counts.empty()) return std::uint64_t{0};
            auto front = counts.front();
            if (counts.size() > 1) counts.pop_front();
            return front;
        };
        s.purge_print_jobs = [this](std::string const&, std::vector<std::string> const& docs,
                                    std::vector<SentJob> const& jobs) -> Result<PurgeOutcome> {
            purges.push_back(docs);
            purge_jobs.push_back(jobs);
            if (on_purge) return on_purge(docs);
            return PurgeOutcome{};
        };
        s.print_chunk = [this](std::vector<std::filesystem::path> const& files, std::string const&,
                               SubmittedJobSink const& on_submitted) -> Status {
            chunks.push_back(files);
            // Every file is handed over, then its id (if any) reported, before the chunk's outcome.
            for (std::size_t i = 0; i < files.size(); ++i) {
                on_submitted(i, SentJob{true, 0, {}});
                if (job_id_of) on_submitted(i, SentJob{true, job_id_of(files[i]), {}});
            }
            if (on_chunk) return on_chunk(files);
            return {};
        };
        s.now = [this] { return clock; };
        s.sleep = [this](std::chrono::milliseconds d) {
            sleeps.push_back(d);
            clock += d;
            if (on_sleep) on_sleep();
        };
        return s;
    }
};

}  // namespace tesvane::testing
