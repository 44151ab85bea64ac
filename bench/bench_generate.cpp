// Generation benchmark: the native preparation of many rows, a real job at a given concurrency, and
// the filled .fodt files the shell script's LibreOffice-only baselines convert.
//   bench_generate prepare ROWS TEMPLATE_KB       native work before the first conversion
//   bench_generate run TEMPLATE ROWS CONCURRENCY WORKDIR   the job, with its workers' idle time between batches
//   bench_generate fill TEMPLATE ROWS OUTDIR      one filled .fodt per row, as the job writes them

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <string>

#include "generation/generate_batch.h"
#include "generation/output_names.h"
#include "lo/engine.h"
#include "lo/fodt_text.h"
#include "lo/template_cache.h"
#include "notice_fodt.h"

using namespace tesvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class NullSink : public EventSink {
public:
    void emit(std::string const&, nlohmann::ordered_json const&) override {}
};

// Stops the job at its first conversion and notes when that was.
class FirstLaunchStops : public Launcher {
public:
    // Stays empty until a launch is attempted, which prepare() reads as no conversion having been
    // reached.
    std::optional<Clock::time_point> first;
    Result<std::unique_ptr<Child>> launch(SpawnRequest const&) override {
        // Later launches are refused as well but leave the first time alone, so the measured span
        // ends at the earliest attempt.
        if (!first) first = Clock::now();
        return make_error("bench: no conversion");
    }
};

// Gives the three modes the same kind of rows. Each row has two cells, name and score: i = 0 gives
// "学生1" and "0", i = 100 gives "学生101" and "0" again. The varMap numbers 0 and 1 match those
// cells; the -3 of 学号 is no index into the row. Concurrency starts at 1 and run() replaces it.
GenerateRequest rows_request(std::string const& template_path, fs::path const& out, size_t rows) {
    GenerateRequest request;
    request.templatePath = template_path;
    request.outputDir = out.string();
    request.concurrency = 1;
    request.varMap = {{"姓名", {"{$姓名}"}, 0}, {"成绩", {"{$成绩}"}, 1}, {"学号", {"{$学号}"}, -3}};
    for (size_t i = 0; i < rows; ++i) request.rows.push_back({fmt::format("学生{}", i + 1), std::to_string(i % 100)});
    return request;
}

// On Linux ru_maxrss is in KiB. For RUSAGE_CHILDREN it is the largest single child among those
// already waited for, not their sum.
long peak_kib(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// Puts a template and its ready conversion on disk, then times generate_batch() from its call to
// the first launch attempt. What the job does after that moment is left out of the figure. A job
// that never reaches a launch has no end point, so it returns 1.
int prepare(size_t rows, size_t template_kb, fs::path const& dir) {
    fs::create_directories(dir);
    std::string xml = notice_fodt(template_kb);
    fs::path template_path = dir / "template.docx";
    FILE* f = std::fopen(template_path.c_str(), "w");
    std::fputs("template", f);
    std::fclose(f);
    fs::path cache = dir / "data" / "template_cache";
    fs::create_directories(cache);
    // The key is made from the template's path and stamp, so the template must be complete on disk
    // before this line; writing to it afterwards could change the key and miss this entry.
    f = std::fopen(template_cache_file(cache, template_cache_key(template_path, read_template_stamp(template_path).value())).c_str(), "w");
    std::fputs(xml.c_str(), f);
    std::fclose(f);

    NullSink sink;
    FirstLaunchStops launcher;
    GenerateEnv env{sink, launcher};
    env.data_folder = dir / "data";
    env.work_dir = dir / "work";
    AppState state;
    auto request = rows_request(template_path.string(), dir / "out", rows);
    auto started = Clock::now();
    auto done = generate_batch(env, state, request, "/bin/false", dir / "lo_profile");
    if (!done.ok() || !launcher.first) {
        std::fprintf(stderr, "%s\n", done.ok() ? "no conversion was reached" : done.error().message.c_str());
        return 1;
    }
    auto ms = std::chrono::duration<double, std::milli>(*launcher.first - started).count();
    // The filling alone, in memory: the share of the preparation that does not depend on the disk.
    auto fill_started = Clock::now();
    size_t filled_bytes = 0;
    // Summing the sizes uses each result while holding only one filled row in memory at a time.
    for (size_t i = 0; i < rows; ++i) filled_bytes += fill_row(xml, request.varMap, request.rows[i], i + 1).size();
    auto fill_ms = std::chrono::duration<double, std::milli>(Clock::now() - fill_started).count();
    fmt::print("prepare: {} rows of a {} KB template filled and written in {:.0f} ms, of which filling alone {:.0f} ms "
               "({:.0f} MB filled; peak RSS {} MiB)\n",
               rows, xml.size() / 1024, ms, fill_ms, filled_bytes / 1e6, peak_kib(RUSAGE_SELF) / 1024);
    return 0;
}

// The job's processes as it sees them: when each started, on which profile, and when a poll first
// found it ended, so that a worker's idle time between two batches can be read off.
struct ProcessSpan {
    std::string profile;
    Clock::time_point start;
    // Stays empty if no poll saw the exit; idle_summary() then skips the gap that follows.
    std::optional<Clock::time_point> end;
};

// Forwards each call to the wrapped child and notes the end in a span owned by the launcher, which
// therefore has to outlive the child.
class TracingChild : public Child {
public:
    TracingChild(std::unique_ptr<Child> inner, ProcessSpan& span) : m_inner(std::move(inner)), m_span(span) {}
    std::uint32_t pid() const override { return m_inner->pid(); }
    Result<std::optional<int>> poll() override {
        auto state = m_inner->poll();
        // The test is on the optional, so an exit code of 0 counts as ended too. Only the first
        // such poll is recorded; overwriting it on a repeat would push the end later and shrink
        // the gap.
        if (state.ok() && state.value() && !m_span.end) m_span.end = Clock::now();
        return state;
    }
    void kill_tree() override { m_inner->kill_tree(); }
    bool wait(std::chrono::milliseconds bound) override { return m_inner->wait(bound); }
    int exit_fd() const override { return m_inner->exit_fd(); }

private:
    std::unique_ptr<Child> m_inner;
    ProcessSpan& m_span;
};

class TracingLauncher : public Launcher {
public:
    std::deque<ProcessSpan> spans;  // a deque: the children keep references into it
    Result<std::unique_ptr<Child>> launch(SpawnRequest const& request) override {
        auto child = system_launcher().launch(request);
        if (!child) return child.take_error();
        std::string profile;
        for (auto const& arg : request.args)
            if (arg.starts_with("-env:UserInstallation=")) profile = arg;
        // The start is taken after the launch returned, so the time spent spawning falls into the
        // gap before it, not into the process's life.
        spans.push_back({profile, Clock::now(), std::nullopt});
        return std::unique_ptr<Child>(std::make_unique<TracingChild>(std::move(child).value(), spans.back()));
    }

    //! "idle between batches: …", from the end of each process to the next start on its profile.
    std::string idle_summary() const {
        std::map<std::string, std::vector<ProcessSpan const*>> by_profile;
        // The spans are in launch order, so each profile's list is too, and neighbours in it are
        // consecutive processes.
        for (auto const& span : spans) by_profile[span.profile].push_back(&span);
        double total_ms = 0, max_ms = 0, life_s = 0;
        size_t gaps = 0;
        for (auto const& [profile, list] : by_profile) {
            // Each pair of neighbours gives at most one gap: ends at 100 and 250 ms followed by
            // starts at 112 and 270 ms give 12 and 20 ms, so a mean of 16 and a maximum of 20.
            for (size_t i = 0; i + 1 < list.size(); ++i) {
                if (!list[i]->end) continue;
                double ms = std::chrono::duration<double, std::milli>(list[i + 1]->start - *list[i]->end).count();
                total_ms += ms;
                max_ms = std::max(max_ms, ms);
                ++gaps;
            }
        }
        for (auto const& span : spans)
            if (span.end) life_s += std::chrono::duration<double>(*span.end - span.start).count();
        return fmt::format("idle between batches: mean {:.1f} ms, max {:.1f} ms over {} gaps; a process lives {:.2f} s on average",
                           gaps ? total_ms / gaps : 0.0, max_ms, gaps, spans.empty() ? 0.0 : life_s / spans.size());
    }
};

// Times the whole job with real processes. Rows that fail are only printed as a count; an error of
// the job itself returns 1.
int run(std::string const& template_path, size_t rows, size_t concurrency, fs::path const& dir) {
    auto install = locate_libreoffice();
    if (!install) {
        std::fprintf(stderr, "LibreOffice not found\n");
        return 1;
    }
    // Points the job at a profile inside the work directory instead of the one that came with the
    // located install.
    install->profile_dir = dir / "lo_profile";
    NullSink sink;
    TracingLauncher launcher;
    GenerateEnv env{sink, launcher};
    env.data_folder = dir / "data";
    env.work_dir = dir / "work";
    AppState state;
    auto request = rows_request(template_path, dir / fmt::format("out_{}_{}", rows, concurrency), rows);
    request.concurrency = concurrency;
    auto started = Clock::now();
    auto done = run_generate_job(env, state, *install, request);
    double secs = std::chrono::duration<double>(Clock::now() - started).count();
    if (!done.ok()) {
        std::fprintf(stderr, "%s\n", done.error().message.c_str());
        return 1;
    }
    fmt::print("job: {} rows at concurrency {}: {} done, {} failed, {:.1f} s, {:.1f} rows/s, peak RSS job {} MiB, "
               "largest LibreOffice {} MiB\n",
               rows, concurrency, done->processed, done->failed, secs, rows / secs, peak_kib(RUSAGE_SELF) / 1024,
               peak_kib(RUSAGE_CHILDREN) / 1024);
    fmt::print("job: {}\n", launcher.idle_summary());
    return 0;
}

// Gets the converted template once, then fills it in memory for each row. The first file that
// cannot be written ends the loop and leaves the earlier ones in place.
int fill(std::string const& template_path, size_t rows, fs::path const& out) {
    auto install = locate_libreoffice();
    if (!install) return 1;
    fs::create_directories(out / "fodt");
    auto fodt = template_to_fodt(install->soffice, out / "lo_profile", template_path, out / "cache");
    if (!fodt) {
        std::fprintf(stderr, "%s\n", fodt.error().message.c_str());
        return 1;
    }
    auto request = rows_request(template_path, out, rows);
    for (size_t i = 0; i < rows; ++i) {
        std::string text = fill_row(fodt->xml, request.varMap, request.rows[i], i + 1);
        // The stem is requested for "pdf" and .fodt is appended, so the name follows that of the
        // row's PDF.
        auto written = write_file(out / "fodt" / (output_stem(i + 1, request.rows[i][0], "pdf") + ".fodt"), text);
        if (!written) {
            std::fprintf(stderr, "%s\n", written.error().message.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

// argc counts the program and the mode too, so prepare's three values make 5. A wrong mode or
// count returns 2, a failed benchmark 1.
int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "prepare" && argc == 5) return prepare(std::stoul(argv[2]), std::stoul(argv[3]), argv[4]);
    if (mode == "run" && argc == 6) return run(argv[2], std::stoul(argv[3]), std::stoul(argv[4]), argv[5]);
    if (mode == "fill" && argc == 5) return fill(argv[2], std::stoul(argv[3]), argv[4]);
    std::fprintf(stderr, "usage: bench_generate prepare ROWS TEMPLATE_KB DIR | run TEMPLATE ROWS CONCURRENCY DIR | fill TEMPLATE ROWS DIR\n");
    return 2;
}
