// Pages waiting for a job's end (not run in CI): a generation of ROWS rows reports each row twice,
// one event every ROW_US microseconds; once it has begun, WAITERS calls of get_job_state
// {waitEnd: id} are made, as that many page loads would. Prints the process's threads before the
// calls, at their peak and once every call is in, the peak resident size, and how long the end
// took to reach every waiter; then, once the pool's idle threads have ended (11 s), the threads again.
// Usage: bench_job_wait [WAITERS=1000] [ROWS=3000] [ROW_US=1000]
// Build with -DTESVANE_BUILD_BENCH=ON.

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "commands/dispatch.h"
#include "commands/generation_commands.h"
#include "generation/generate_records.h"
#include "support/temp_dir.h"

using namespace tesvane;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

namespace {

//! A figure of /proc/self/status ("Threads", "VmHWM" in kB).
long status_figure(std::string const& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return -1;
}

//! Serialises each event as the bridge would, then drops it.
class SerialisingEvents : public EventSink {
public:
    void emit(std::string const&, json const& payload) override { bytes += payload.dump().size(); }
    std::atomic<std::size_t> bytes = 0;
};

json request(std::filesystem::path const& dir, int rows) {
    json cells = json::array();
    for (int i = 0; i < rows; ++i)
        cells.push_back(json::array({fmt::format("姓名{}", i), fmt::format("{}", 60 + i % 40),
                                     "某某市某某区某某路 88 号", fmt::format("1380000{:04}", i), "备注：按时送达"}));
    return {{"request",
             {{"template", (dir / "t.docx").string()},
              {"outputDir", (dir / "out").string()},
              {"rows", cells},
              {"varMap", json::array()}}}};
}

}  // namespace

int main(int argc, char** argv) {
    int waiters = argc > 1 ? std::atoi(argv[1]) : 1000;
    int rows = argc > 2 ? std::atoi(argv[2]) : 3000;
    auto row_pause = std::chrono::microseconds(argc > 3 ? std::atoi(argv[3]) : 1000);

    testing::TempDir dir;
    testing::write_text_file(dir / "t.docx", "x");
    auto state = open_app_state(dir.path());
    if (!state) {
        std::fprintf(stderr, "%s\n", state.error().message.c_str());
        return 1;
    }
    auto events = std::make_shared<SerialisingEvents>();
    CommandEnv env;
    env.state = std::move(state).value();
    env.events = events;

    std::atomic<bool> begun = false;
    GenerationEngines engines;
    engines.locate = [&] { return std::optional<LibreOfficeInstall>({"/usr/bin/soffice", dir / "lo"}); };
    engines.run_job = [&](EventSink& sink, AppState const&, LibreOfficeInstall const&,
                          GenerateRequest const& req) -> Result<GenerateDone> {
        GenerateCounters counters;
        std::uint64_t total = req.rows.size();
        for (std::uint64_t seq = 1; seq <= total; ++seq) {
            report_progress(sink, make_progress(seq, "processing", std::nullopt, "正在生成", counters, total));
            counters.processed += 1;
            auto output = fmt::format("/out/{:03}.pdf", seq);
            report_progress(sink, make_progress(seq, "done", output, "已生成", counters, total));
            begun = true;
            std::this_thread::sleep_for(row_pause);
        }
        GenerateDone done{counters.processed, 0, 0, total, false, "/out", ""};
        sink.emit("print-done", to_json(done));
        return done;
    };

    auto args = request(dir.path(), rows);
    long threads_idle = status_figure("Threads");
    std::thread job([&] { start_generate_with(env, args, engines); });
    while (!begun) std::this_thread::sleep_for(1ms);

    std::atomic<bool> sampling = true;
    std::atomic<long> threads_peak = 0;
    std::thread sampler([&] {
        while (sampling) {
            long n = status_figure("Threads");
            if (n > threads_peak) threads_peak = n;
            std::this_thread::sleep_for(5ms);
        }
    });

    std::atomic<int> answered = 0;
    std::atomic<std::size_t> answer_bytes = 0;
    std::atomic<std::int64_t> last_answer_ns = 0;
    for (int i = 0; i < waiters; ++i) {
        dispatch_command(env, "get_job_state", json{{"waitEnd", 1}}, [&](CommandReply reply) {
            answer_bytes += reply.ok() ? reply.value().dump().size() : 0;
            last_answer_ns = std::chrono::steady_clock::now().time_since_epoch().count();
            answered += 1;
        });
    }
    std::this_thread::sleep_for(500ms);
    long threads_waiting = status_figure("Threads") - 1;  // less the sampler
    job.join();
    auto ended = std::chrono::steady_clock::now();
    while (answered < waiters) std::this_thread::sleep_for(1ms);
    sampling = false;
    sampler.join();
    double spread_ms = (last_answer_ns.load() - ended.time_since_epoch().count()) / 1e6;
    std::this_thread::sleep_for(11s);
    long threads_after = status_figure("Threads");

    fmt::print("waiters {}  rows {}\n", waiters, rows);
    fmt::print("threads: before {}  peak {}  while the calls wait {}  11 s after the end {}\n", threads_idle,
               threads_peak.load() - 1, threads_waiting, threads_after);
    fmt::print("peak RSS {:.1f} MB\n", status_figure("VmHWM") / 1024.0);
    fmt::print("answers {} bytes each, all in {:.1f} ms after the job's end\n", answer_bytes.load() / waiters,
               std::max(0.0, spread_ms));
    return 0;
}
