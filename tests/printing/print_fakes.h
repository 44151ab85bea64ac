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
    std::vector<std::vector<std::string>> purges;
    std::function<Result<std::vector<std::uint64_t>>(std::vector<std::string> const&)> on_purge;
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
        s.purge_print_jobs = [this](std::string const&, std::vector<std::string> const& docs)
            -> Result<std::vector<std::uint64_t>> {
            purges.push_back(docs);
            if (on_purge) return on_purge(docs);
            return std::vector<std::uint64_t>{};
        };
        s.print_chunk = [this](std::vector<std::filesystem::path> const& files, std::string const&) -> Status {
            chunks.push_back(files);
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
