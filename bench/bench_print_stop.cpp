// Print stop benchmark against a private cupsd (not run in CI). Two figures:
//   chunk  the wall time of one lp chunk of five small PDFs to a stopped queue, as a median;
//   stops  an older job of the user's own (another folder's 001.pdf, or the same full path) is
//          queued, then rows 1-5 print and a stop comes after a random 0-300 ms; counts the stops
//          that cancelled the older job and those that left one of the run's jobs queued.
// Usage: bench_print_stop chunk [ROUNDS] | stops [TRIALS] [small|big|same-path|slow-lp]
//   big: 8 MB PDFs; slow-lp: an lp that answers its job id 3 s late.
//   BENCH_MAX_DELAY_MS=80   the longest wait before the stop (default 300)
//   BENCH_VERBOSE=1         lists the queue and the result after a stop that left a run's job
// Build with -DTESVANE_BUILD_BENCH=ON; the cupsd harness is the tests' own.

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lo/pdf_print_runner.h"
#include "printing/integration/cups_server.h"
#include "printing/print_job.h"
#include "printing/stop_print.h"
#include "support/temp_dir.h"

using namespace tesvane;
using namespace std::chrono_literals;
using testing::CupsServer;

namespace {

class NoEvents : public EventSink {
public:
    void emit(std::string const&, nlohmann::ordered_json const&) override {}
};

std::vector<std::filesystem::path> pdfs(std::filesystem::path const& folder, int n, std::size_t bytes) {
    std::vector<std::filesystem::path> files;
    for (int seq = 1; seq <= n; ++seq) {
        auto path = folder / fmt::format("{:03}.pdf", seq);
        std::string body = "%PDF-1.4\n% row " + std::to_string(seq) + "\n";
        if (body.size() < bytes) body += std::string(bytes - body.size(), ' ');
        testing::write_text_file(path, body + "%%EOF\n");
        files.push_back(path);
    }
    return files;
}

int chunk(int rounds) {
    CupsServer cups;
    if (!cups.failure().empty()) {
        std::fprintf(stderr, "%s\n", cups.failure().c_str());
        return 1;
    }
    testing::TempDir dir;
    auto files = pdfs(dir / "out", 5, 0);
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        auto printed = print_with_sumatra("/usr/bin/lp", CupsServer::k_disabled, files, 90s);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        if (!printed.ok()) {
            std::fprintf(stderr, "%s\n", printed.error().message.c_str());
            return 1;
        }
        CupsServer::run({"cancel", "-a", CupsServer::k_disabled});
    }
    std::sort(ms.begin(), ms.end());
    fmt::print("chunk of 5 small PDFs through lp: median {:.0f} ms, min {:.0f} ms, max {:.0f} ms over {} rounds\n",
               ms[ms.size() / 2], ms.front(), ms.back(), rounds);
    return 0;
}

int stops(int trials, std::string const& kind) {
    CupsServer cups;
    if (!cups.failure().empty()) {
        std::fprintf(stderr, "%s\n", cups.failure().c_str());
        return 1;
    }
    testing::TempDir dir;
    std::size_t const bytes = kind == "big" ? 8u << 20 : 0;
    auto files = pdfs(dir / "Y", 5, bytes);
    auto older_path = kind == "same-path" ? files[0] : (dir / "X" / "001.pdf");
    testing::write_text_file(older_path, "%PDF-1.4\n%%EOF\n");
    std::filesystem::path lp = "/usr/bin/lp";
    if (kind == "slow-lp") {
        // Submits at once, answers its job id three seconds later.
        lp = dir / "slow-lp";
        testing::write_text_file(lp, "#!/bin/sh\nout=$(/usr/bin/lp \"$@\") || exit $?\nsleep 3\necho \"$out\"\n");
        ::chmod(lp.c_str(), 0755);
    }
    std::vector<PrintItem> items;
    for (std::size_t i = 0; i < files.size(); ++i) items.push_back({static_cast<int>(i + 1), files[i].string()});

    std::mt19937 random(26);
    char const* max_delay = std::getenv("BENCH_MAX_DELAY_MS");
    std::uniform_int_distribution<int> delay_ms(0, max_delay ? std::atoi(max_delay) : 300);
    int during_run = 0;
    int older_cancelled = 0;
    int run_left_queued = 0;
    int withdrawal_notes = 0;
    for (int trial = 0; trial < trials; ++trial) {
        CupsServer::run({"cancel", "-a", CupsServer::k_disabled});
        int older = CupsServer::submit(CupsServer::k_disabled, older_path.string(), older_path);
        if (older <= 0) {
            std::fprintf(stderr, "the older job could not be queued\n");
            return 1;
        }
        AppState state;
        NoEvents events;
        PrintEngine engine{PrintEngine::SumatraPdf{lp}};
        Result<PrintResult> result = make_error("not run");
        std::atomic<bool> finished{false};
        std::thread job([&] {
            result = run_print_job(events, CupsServer::k_disabled, items, engine, std::nullopt, state);
            finished = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
        // A stop after the run has ended has nothing to withdraw: only stops during it count.
        bool const finished_before_stop = finished;
        if (!finished_before_stop) ++during_run;
        state.print_stop->store(true);
        run_stop_print(state.print_child_pids->copy(), state.purge_request->copy(), state.purge_lock,
                       state.withdrawn_docs);
        job.join();
        auto left = cups.lpstat_jobs(CupsServer::k_disabled);
        if (!left.contains(older)) ++older_cancelled;
        if (!finished_before_stop && left.size() > (left.contains(older) ? 1u : 0u)) {
            ++run_left_queued;
            if (std::getenv("BENCH_VERBOSE")) {
                for (auto const& t : cups.unfinished_titles(CupsServer::k_disabled)) std::fprintf(stderr, "left: %s\n", t.c_str());
                std::fprintf(stderr, "%s\n", result.ok() ? to_json(result.value()).dump().c_str() : result.error().message.c_str());
            }
        }
        if (result.ok() && !to_json(result.value()).value("withdrawNote", std::string()).empty()) ++withdrawal_notes;
    }
    fmt::print("{} stops ({}), {} of them while the run went on: the older job was cancelled in {}, one of the "
               "run's jobs stayed queued in {}, the result told of jobs left in {}\n",
               trials, kind, during_run, older_cancelled, run_left_queued, withdrawal_notes);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    int count = argc > 2 ? std::atoi(argv[2]) : 0;
    if (mode == "chunk") return chunk(count > 0 ? count : 20);
    if (mode == "stops") return stops(count > 0 ? count : 30, argc > 3 ? argv[3] : "small");
    std::fprintf(stderr, "usage: bench_print_stop chunk [ROUNDS] | stops [TRIALS] [small|big|same-path|slow-lp]\n");
    return 2;
}
