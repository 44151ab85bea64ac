// The lp print runner and the print job against a private cupsd: order, rejection, timeout, stop.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <map>
#include <sstream>
#include <thread>

#include "lib/log.h"
#include "lo/pdf_print_runner.h"
#include "printing/integration/cups_server.h"
#include "printing/integration/print_run_support.h"
#include "printing/print_job.h"
#include "printing/print_queue.h"
#include "printing/stop_print.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

using namespace std::chrono_literals;
using testing::CupsServer;
using testing::RecordingEvents;
using testing::write_text_file;

class LpPrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!cups.failure().empty()) GTEST_SKIP() << cups.failure();
    }

    std::vector<std::filesystem::path> pdfs(int first, int last) {
        std::vector<std::filesystem::path> files;
        for (int seq = first; seq <= last; ++seq) {
            auto path = dir / "out" / fmt::format("{:03}_学生.pdf", seq);
            write_text_file(path, "%PDF-1.4\n% row " + std::to_string(seq) + "\n%%EOF\n");
            files.push_back(path);
        }
        return files;
    }

    std::vector<PrintItem> items(std::vector<std::filesystem::path> const& files, int first) {
        std::vector<PrintItem> out;
        for (std::size_t i = 0; i < files.size(); ++i) out.push_back({first + static_cast<int>(i), files[i].string()});
        return out;
    }

    //! The job's services around the lp runner, with the job's stop flag and pid list.
    PrintJobServices lp_services(std::filesystem::path lp = "/usr/bin/lp") {
        return system_print_services([this, lp](std::vector<std::filesystem::path> const& files, std::string const& printer,
                                                SubmittedJobSink const& on_submitted) {
            return print_with_sumatra(lp, printer, files, std::chrono::seconds(PRINT_TIMEOUT_SECS),
                                      PidTracking{state.print_child_pids.get(), ChildOwner::Printing},
                                      state.print_stop.get(), on_submitted);
        });
    }

    //! A shell script in the test folder standing in for lp.
    std::filesystem::path lp_stand_in(std::string const& name, std::string const& body) {
        auto path = dir / name;
        write_text_file(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
        return path;
    }

    //! A spooler that takes its time: lp submits, then the component lingers.
    std::filesystem::path lingering_lp() { return lp_stand_in("slow-lp", "/usr/bin/lp \"$@\" || exit $?\nexec sleep 30\n"); }

    //! What print_pdfs does before a run: clear the stop and what the last run withdrew.
    void prepare_next_run() {
        state.print_stop->store(false);
        state.purge_request->with([](auto& request) { request.reset(); });
        state.withdrawn_docs->with([](auto& docs) { docs.clear(); });
        events.payloads.clear();
    }

    //! What stop_print does: set the flag, take the snapshots, run the stop body.
    void stop_print() { testing::stop_print_run(state); }

    //! Runs the job on a thread of its own, stops it as stop_print would once `ready` holds (or
    //! after 20 s), and returns the job's outcome.
    Result<PrintResult> run_then_stop(std::vector<PrintItem> const& batch, PrintJobServices const& services,
                                      std::function<bool()> const& ready,
                                      std::optional<std::vector<PrinterInfo>> const& printer_cache = std::nullopt) {
        Result<PrintResult> result = make_error("not run");
        std::thread job([&] { result = run_print_job(events, CupsServer::k_disabled, batch, printer_cache, state, services); });
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline && !ready()) std::this_thread::sleep_for(50ms);
        stop_print();
        job.join();
        return result;
    }

    CupsServer cups;
    testing::TempDir dir;
    AppState state;
    RecordingEvents events;
};

TEST_F(LpPrintTest, AChunkReachesTheQueueInRowOrderTitledWithFullPaths) {
    auto files = pdfs(1, 5);
    ASSERT_TRUE(print_with_sumatra("/usr/bin/lp", CupsServer::k_disabled, files, 90s).ok());
    std::vector<std::string> expected;
    for (auto const& f : files) expected.push_back(f.string());
    EXPECT_EQ(cups.unfinished_titles(CupsServer::k_disabled), expected);
    EXPECT_TRUE(print_with_sumatra("/usr/bin/lp", CupsServer::k_disabled, {}, 90s).ok());
}

TEST_F(LpPrintTest, FilesNamedLikeOptionsPrintAsFiles) {
    // Relative paths from the working folder: "-" alone is lp's name for standard input.
    std::vector<std::filesystem::path> files{"-n3.pdf", "-"};
    for (auto const& f : files) write_text_file(dir / f.string(), "%PDF-1.4\n%%EOF\n");
    auto old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto printed = print_with_sumatra("/usr/bin/lp", CupsServer::k_disabled, files, 90s);
    std::filesystem::current_path(old_cwd);
    ASSERT_TRUE(printed.ok()) << printed.error().message;
    EXPECT_EQ(cups.unfinished_titles(CupsServer::k_disabled),
              (std::vector<std::string>{(dir / "-n3.pdf").string(), (dir / "-").string()}));
}

TEST_F(LpPrintTest, ADeepPathIsStillFoundByThePurge) {
    std::string deep;
    for (int i = 0; i < 30; ++i) deep += "学生成绩/";
    auto file = dir / deep / "007_王五.pdf";
    write_text_file(file, "%PDF-1.4\n%%EOF\n");
    ASSERT_TRUE(print_with_sumatra("/usr/bin/lp", CupsServer::k_disabled, {file}, 90s).ok());
    auto positions = purge_print_jobs(CupsServer::k_disabled, {"007_王五.pdf"});
    ASSERT_TRUE(positions.ok()) << positions.error().message;
    EXPECT_EQ(positions->withdrawn, (std::vector<std::uint64_t>{1}));
    EXPECT_TRUE(cups.unfinished_titles(CupsServer::k_disabled).empty());
}

TEST_F(LpPrintTest, ARejectingQueueAndAMissingProgramFailWithTheirTexts) {
    auto files = pdfs(1, 2);
    auto rejected = print_with_sumatra("/usr/bin/lp", CupsServer::k_rejecting, files, 90s);
    ASSERT_FALSE(rejected.ok());
    EXPECT_EQ(rejected.error().message,
              fmt::format("打印组件返回失败（退出码 1）：/usr/bin/lp: Destination \"{}\" is not accepting jobs.", CupsServer::k_rejecting));
    auto missing = print_with_sumatra(dir / "no-lp", CupsServer::k_enabled, files, 90s);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message,
              fmt::format("无法启动打印组件 SumatraPDF（{}）：No such file or directory", (dir / "no-lp").string()));
}

TEST_F(LpPrintTest, AHangingComponentIsKilledAtTheChunkDeadline) {
    auto hanging = lp_stand_in("hanging-lp", "exec sleep 30\n");
    auto started = std::chrono::steady_clock::now();
    auto result = print_with_sumatra(hanging, CupsServer::k_enabled, pdfs(1, 3), 1s,
                                     PidTracking{state.print_child_pids.get(), ChildOwner::Printing});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "打印超过 1 秒没有响应，已终止（打印机可能离线、卡纸或缺纸）");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // one deadline, not one per file
    EXPECT_TRUE(state.print_child_pids->copy().empty());
}

TEST_F(LpPrintTest, ARunPrintsInOrderInChunksOfFiveToTheChineseQueue) {
    auto files = pdfs(1, 12);
    auto services = lp_services();
    auto result = run_print_job(events, CupsServer::k_chinese, items(files, 1), std::nullopt, state, services);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(to_json(result.value()).dump(),
              fmt::format(R"({{"printer":"{}","total":12,"printed":12,"missing":0,"failed":0,"stopped":false,"lastSeq":12,"resumeSeq":0,"message":"","notWithdrawn":{{"count":0,"reason":""}}}})",
                          CupsServer::k_chinese));
    EXPECT_EQ(events.phases(), (std::vector<std::string>{"sending", "done", "sending", "done", "sending", "done"}));
    ASSERT_TRUE(cups.wait_until_drained(CupsServer::k_chinese, 30));
    std::vector<std::string> expected;
    for (auto const& f : files) expected.push_back(f.string());
    EXPECT_EQ(cups.completed_titles(CupsServer::k_chinese), expected);
}

TEST_F(LpPrintTest, ARejectingQueueFailsEveryChunk) {
    auto services = lp_services();
    auto result = run_print_job(events, CupsServer::k_rejecting, items(pdfs(1, 3), 1), std::nullopt, state, services);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message,
              fmt::format("打印失败：打印组件返回失败（退出码 1）：/usr/bin/lp: Destination \"{}\" is not accepting jobs.",
                          CupsServer::k_rejecting));
}

TEST_F(LpPrintTest, AStopWhileTheQueueIsFullWithdrawsEverythingQueued) {
    // The disabled queue keeps every job: two chunks go out, then the job waits for room.
    auto files = pdfs(1, 12);
    auto services = lp_services();
    auto result = run_then_stop(items(files, 1), services, [&] {
        auto phases = events.phases();
        return std::find(phases.begin(), phases.end(), "waiting") != phases.end();
    });
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(result->stopped);
    EXPECT_EQ(result->printed, 10u);
    EXPECT_EQ(result->lastSeq, 10);
    EXPECT_EQ(result->resumeSeq, 1);  // every sent document was still queued and withdrawn
    EXPECT_EQ(state.withdrawn_docs->copy().size(), 10u);
    EXPECT_TRUE(cups.unfinished_titles(CupsServer::k_disabled).empty());
    auto waiting = std::find_if(events.payloads.begin(), events.payloads.end(),
                                [](auto const& p) { return p["phase"] == "waiting"; });
    ASSERT_NE(waiting, events.payloads.end());
    EXPECT_EQ((*waiting)["queued"], 10);
    EXPECT_EQ((*waiting)["seq"], 11);
}

TEST_F(LpPrintTest, AStopDuringASlowChunkKillsTheComponentAndStartsNoMoreFiles) {
    auto files = pdfs(1, 8);
    auto services = lp_services(lingering_lp());
    // Row 1 of the first chunk is queued and waits on the disabled queue.
    auto result = run_then_stop(items(files, 1), services,
                                [&] { return !cups.unfinished_titles(CupsServer::k_disabled).empty(); });
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(result->stopped);
    EXPECT_EQ(result->printed, 0u);
    EXPECT_EQ(result->failed, 0u);
    EXPECT_EQ(result->resumeSeq, 1);
    EXPECT_EQ(state.withdrawn_docs->copy(), (std::vector<std::string>{files[0].filename().string()}));
    EXPECT_TRUE(cups.unfinished_titles(CupsServer::k_disabled).empty());
    EXPECT_TRUE(state.print_child_pids->copy().empty());
}

// A queue shared with jobs this run did not submit: another user's job with the same full path as
// one of this run's files, our own job of the same name from another folder, and our own job of an
// earlier run of the same output. All three are held so that they stay queued; a stop must leave
// them there and withdraw only this run's jobs that have not come out.
enum class StopMoment {
    AfterTenRowsCameOut,   // rows 1-10 printed, then the queue stops and rows 11-12 wait in it
    WhileTheQueueIsFull,   // chunk one waits in a stopped queue, the job waits for room
    BetweenTheFirstChunks, // right after chunk one was sent, before chunk two
};

struct SharedQueueCase {
    char const* name;
    char const* queue;
    StopMoment moment;
    int same_path_row;  //!< the other user's job and our earlier run's job carry this row's full path
    int same_name_row;  //!< our job from another folder carries this row's file name
    std::uint64_t printed;
    std::int32_t resume;
    std::vector<int> withdrawn;
};

void PrintTo(SharedQueueCase const& c, std::ostream* out) { *out << c.name; }

class LpSharedQueueTest : public LpPrintTest, public ::testing::WithParamInterface<SharedQueueCase> {
protected:
    //! The jobs already queued before the run, by id, with their users.
    std::map<int, std::string> queue_foreign_jobs(std::vector<std::filesystem::path> const& files) {
        auto const& c = GetParam();
        std::map<int, std::string> foreign;
        auto held = [&](std::string const& title, std::vector<std::string> extra) {
            extra.insert(extra.end(), {"-H", "hold"});
            int id = CupsServer::submit(c.queue, title, files[0], extra);
            EXPECT_GT(id, 0) << title;
            foreign[id] = extra.size() > 2 ? "other" : CupsServer::user();
        };
        auto const same_path = files[static_cast<std::size_t>(c.same_path_row - 1)].string();
        auto const same_name = files[static_cast<std::size_t>(c.same_name_row - 1)].filename().string();
        held(same_path, {"-U", "other"});
        held((dir / "elsewhere" / same_name).string(), {});
        held(same_path, {});
        return foreign;
    }

    //! Stops the run at the case's moment, from the job's own events.
    void stop_at_the_moment(std::size_t held_jobs) {
        auto const& c = GetParam();
        events.on_event = [this, c, held_jobs](nlohmann::ordered_json const& p) {
            if (p["phase"] != "done" && p["phase"] != "waiting") return;
            std::uint64_t current = p["current"];
            switch (c.moment) {
            case StopMoment::AfterTenRowsCameOut:
                if (p["phase"] == "done" && current == 10) {
                    // Rows 1-10 come out; then the printer stops with rows 11-12 still to come.
                    EXPECT_TRUE(wait_until_only_held_jobs_left(c.queue, held_jobs));
                    EXPECT_EQ(CupsServer::run({"/usr/sbin/cupsdisable", c.queue}), 0);
                }
                if (p["phase"] == "done" && current == 12) stop_print();
                break;
            case StopMoment::WhileTheQueueIsFull:
                if (p["phase"] == "waiting") stop_print();
                break;
            case StopMoment::BetweenTheFirstChunks:
                if (p["phase"] == "done" && current == 5) stop_print();
                break;
            }
        };
    }

    bool wait_until_only_held_jobs_left(std::string const& queue, std::size_t held) {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (cups.lpstat_jobs(queue).size() > held) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }
};

TEST_P(LpSharedQueueTest, AStopWithdrawsOnlyThisRunsUnfinishedJobs) {
    auto const& c = GetParam();
    if (c.moment == StopMoment::WhileTheQueueIsFull || c.moment == StopMoment::BetweenTheFirstChunks) {
        ASSERT_EQ(std::string(c.queue), CupsServer::k_disabled);
    }
    auto files = pdfs(1, 12);
    auto foreign = queue_foreign_jobs(files);
    ASSERT_EQ(foreign.size(), 3u);
    ASSERT_EQ(cups.lpstat_jobs(c.queue), foreign);
    stop_at_the_moment(foreign.size());

    PrintEngine lp{PrintEngine::SumatraPdf{"/usr/bin/lp"}};
    auto result = run_print_job(events, c.queue, items(files, 1), lp, std::nullopt, state);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(result->stopped);
    EXPECT_EQ(result->printed, c.printed);
    EXPECT_EQ(result->resumeSeq, c.resume);

    // Every job this run did not submit is still queued, untouched; none of this run's is.
    EXPECT_EQ(cups.lpstat_jobs(c.queue), foreign);
    std::vector<std::string> withdrawn;
    for (int row : c.withdrawn) withdrawn.push_back(files[static_cast<std::size_t>(row - 1)].filename().string());
    EXPECT_EQ(state.withdrawn_docs->copy(), withdrawn);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LpSharedQueueTest,
    ::testing::Values(
        // Rows 1-10 came out before the stop: the resume row is 11, not row 1, whose full path
        // the other user's job and our earlier job carry.
        SharedQueueCase{"tenRowsOut", CupsServer::k_enabled, StopMoment::AfterTenRowsCameOut, 1, 12, 12, 11, {11, 12}},
        SharedQueueCase{"queueFull", CupsServer::k_disabled, StopMoment::WhileTheQueueIsFull, 1, 2, 5, 1,
                        {1, 2, 3, 4, 5}},
        SharedQueueCase{"betweenChunks", CupsServer::k_disabled, StopMoment::BetweenTheFirstChunks, 3, 4, 5, 1,
                        {1, 2, 3, 4, 5}}),
    [](auto const& info) { return std::string(info.param.name); });

// Our own older job of the same file name from another folder (or of the very same file, from an
// earlier run) waits in the queue, and the stop comes while lp still runs for one row: before it
// has submitted, or after it has submitted but before it has answered the job id (a slow lp,
// three seconds late). Until the id is known, the job is found only by the exact title the run
// gave it and as newer than every job queued before, so the older job survives every stop.
struct LpMomentCase {
    char const* name;
    int row;             //!< the row whose lp is still running at the stop
    bool submitted;      //!< its job has reached the queue
    bool same_path = false;  //!< the older job is of this row's own file
};

void PrintTo(LpMomentCase const& c, std::ostream* out) { *out << c.name; }

class LpStopWhileLpRunsTest : public LpPrintTest, public ::testing::WithParamInterface<LpMomentCase> {
protected:
    //! lp for every row, except that at the case's row it lingers before or after submitting,
    //! leaving a mark once it does.
    std::filesystem::path lingering_at_row() {
        auto const& c = GetParam();
        std::string mark = "touch '" + (dir / "lingering").string() + "'";
        std::string linger = c.submitted ? "out=$(/usr/bin/lp \"$@\") || exit $?; " + mark + "; sleep 3; echo \"$out\"; exit 0"
                                         : mark + "; exec sleep 30";
        return lp_stand_in("moment-lp", fmt::format("for last; do :; done\ncase \"$last\" in *{:03}_*) {};; esac\n"
                                                    "exec /usr/bin/lp \"$@\"\n",
                                                    c.row, linger));
    }
};

TEST_P(LpStopWhileLpRunsTest, TheOlderJobSurvivesAndEveryJobOfTheRunIsWithdrawn) {
    auto const& c = GetParam();
    auto files = pdfs(1, 5);
    auto const& row_file = files[static_cast<std::size_t>(c.row - 1)];
    auto older = c.same_path ? row_file : dir / "X" / row_file.filename();
    if (!c.same_path) write_text_file(older, "%PDF-1.4\n%%EOF\n");
    int older_id = CupsServer::submit(CupsServer::k_disabled, older.string(), older);
    ASSERT_GT(older_id, 0);

    auto result = run_then_stop(items(files, 1), lp_services(lingering_at_row()),
                                [&] { return std::filesystem::exists(dir / "lingering"); });
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(result->stopped);
    EXPECT_EQ(result->resumeSeq, 1);
    EXPECT_EQ(cups.lpstat_jobs(CupsServer::k_disabled), (std::map<int, std::string>{{older_id, CupsServer::user()}}));
    std::vector<std::string> withdrawn;
    for (int row = 1; row < c.row + (c.submitted ? 1 : 0); ++row) {
        withdrawn.push_back(files[static_cast<std::size_t>(row - 1)].filename().string());
    }
    EXPECT_EQ(state.withdrawn_docs->copy(), withdrawn);
    EXPECT_EQ(result->notWithdrawn, NotWithdrawn{});
}

INSTANTIATE_TEST_SUITE_P(Moments, LpStopWhileLpRunsTest,
                         ::testing::Values(LpMomentCase{"beforeRow1IsSubmitted", 1, false},
                                           LpMomentCase{"row1QueuedIdNotAnswered", 1, true},
                                           LpMomentCase{"beforeRow3IsSubmitted", 3, false},
                                           LpMomentCase{"row3QueuedIdNotAnswered", 3, true},
                                           LpMomentCase{"sameFileBeforeRow1IsSubmitted", 1, false, true},
                                           LpMomentCase{"sameFileRow1QueuedIdNotAnswered", 1, true, true},
                                           LpMomentCase{"sameFileRow3QueuedIdNotAnswered", 3, true, true}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(LpPrintTest, AStopWhileTheServerIsDownTellsHowManyMayStillPrint) {
    // Ten jobs wait in the stopped queue while the job waits for room; then the print server
    // goes away and the stop comes: nothing can be withdrawn, and the result says so.
    auto files = pdfs(1, 12);
    std::string const server = std::getenv("CUPS_SERVER");
    Result<PrintResult> result = make_error("not run");
    std::thread job([&] { result = run_print_job(events, CupsServer::k_disabled, items(files, 1), std::nullopt, state, lp_services()); });
    auto deadline = std::chrono::steady_clock::now() + 30s;
    auto waiting = [&] {
        auto phases = events.phases();
        return std::find(phases.begin(), phases.end(), "waiting") != phases.end();
    };
    while (std::chrono::steady_clock::now() < deadline && !waiting()) std::this_thread::sleep_for(50ms);
    ::setenv("CUPS_SERVER", (cups.dir() / "absent.sock").c_str(), 1);
    stop_print();
    job.join();
    ::setenv("CUPS_SERVER", server.c_str(), 1);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(result->stopped);
    EXPECT_EQ(result->printed, 10u);
    EXPECT_EQ(result->resumeSeq, 11);  // the ten queued jobs print once the server is back
    EXPECT_EQ(result->notWithdrawn.count, 10u);
    EXPECT_TRUE(result->notWithdrawn.reason.starts_with("撤单没能执行（退出码 1：")) << result->notWithdrawn.reason;
    EXPECT_EQ(cups.unfinished_titles(CupsServer::k_disabled).size(), 10u);
}

TEST_F(LpPrintTest, JobsTheSpoolerWillNotCancelAreCountedAsLeft) {
    // A queue whose jobs nobody may cancel: rows 1-2 are queued, row 3's lp is queued but has
    // not answered when the stop comes.
    ASSERT_EQ(CupsServer::run({"/usr/sbin/lpadmin", "-p", "tesvane-keep", "-v", "file:///dev/null", "-o",
                               "printer-op-policy=no-cancel"}),
              0);
    ASSERT_EQ(CupsServer::run({"/usr/sbin/cupsaccept", "tesvane-keep"}), 0);
    auto lp = lp_stand_in("keep-lp", "for last; do :; done\ncase \"$last\" in *003_*) out=$(/usr/bin/lp \"$@\") || exit $?; touch '" +
                                         (dir / "lingering").string() + "'; exec sleep 30;; esac\nexec /usr/bin/lp \"$@\"\n");
    Result<PrintResult> result = make_error("not run");
    std::thread job([&] { result = run_print_job(events, "tesvane-keep", items(pdfs(1, 5), 1), std::nullopt, state, lp_services(lp)); });
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline && !std::filesystem::exists(dir / "lingering")) {
        std::this_thread::sleep_for(50ms);
    }
    stop_print();
    job.join();
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(result->stopped);
    EXPECT_EQ(result->notWithdrawn.count, 3u);
    EXPECT_TRUE(result->notWithdrawn.reason.starts_with("打印服务不肯撤单（")) << result->notWithdrawn.reason;
    EXPECT_EQ(result->resumeSeq, 4);  // rows 1-3 print from the queue
    EXPECT_TRUE(state.withdrawn_docs->copy().empty());
    EXPECT_EQ(cups.lpstat_jobs("tesvane-keep").size(), 3u);
}

// The print server ends (SIGTERM) just before lp is called for one row, and comes back after the
// run: the rows whose jobs it had accepted print once it is back, and the run counts them as sent,
// so the resume row is the first row it never took.
struct ServerDiesCase {
    char const* name;
    int dies_at_row;
    std::uint64_t printed;
    std::int32_t resume;
};

void PrintTo(ServerDiesCase const& c, std::ostream* out) { *out << c.name; }

class LpServerDiesTest : public LpPrintTest, public ::testing::WithParamInterface<ServerDiesCase> {};

TEST_P(LpServerDiesTest, FilesTheServerAcceptedCountAsSentAndNothingPrintsTwice) {
    auto const& c = GetParam();
    auto files = pdfs(1, 12);
    // /proc's state letter: the scheduler is gone once it is a zombie (or reaped).
    auto lp = lp_stand_in("dying-lp", fmt::format("for last; do :; done\ncase \"$last\" in *{:03}_*)\n"
                                                  "  kill -TERM {pid}\n"
                                                  "  while grep -q '^[0-9]* ([^)]*) [^Z]' /proc/{pid}/stat 2>/dev/null; do sleep 0.05; done;;\n"
                                                  "esac\nexec /usr/bin/lp \"$@\"\n",
                                                  c.dies_at_row, fmt::arg("pid", cups.pid())));
    std::vector<PrinterInfo> cache{{CupsServer::k_disabled, false, ""}};
    auto result = run_print_job(events, CupsServer::k_disabled, items(files, 1), cache, state, lp_services(lp));
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_FALSE(result->stopped);
    EXPECT_EQ(result->printed, c.printed);
    EXPECT_EQ(result->failed, 12 - c.printed);
    EXPECT_EQ(result->lastSeq, c.dies_at_row - 1);
    EXPECT_EQ(result->resumeSeq, c.resume);
    EXPECT_TRUE(result->message.starts_with(fmt::format("有 {} 份没送出去：打印组件返回失败（退出码 ", 12 - c.printed)))
        << result->message;

    ASSERT_TRUE(cups.restart());
    std::vector<std::string> queued;
    for (int row = 1; row < c.dies_at_row; ++row) queued.push_back(files[static_cast<std::size_t>(row - 1)].string());
    EXPECT_EQ(cups.unfinished_titles(CupsServer::k_disabled), queued);
}

INSTANTIATE_TEST_SUITE_P(Cases, LpServerDiesTest,
                         ::testing::Values(ServerDiesCase{"insideTheFirstChunk", 3, 2, 3},
                                           ServerDiesCase{"insideTheSecondChunk", 9, 8, 9}),
                         [](auto const& info) { return std::string(info.param.name); });

//! Lets a stopped scheduler go on when the test ends, however it ends.
struct ResumeSchedulerAtExit {
    CupsServer const& cups;
    ~ResumeSchedulerAtExit() { cups.resume(); }
};

TEST_F(LpPrintTest, AStopWithTheServerFrozenAnswersSoonAndTellsWhatMayStillPrint) {
    // The scheduler is stopped (SIGSTOP) just before row 3's lp: rows 1-2 are queued with their
    // ids, row 3's lp hangs, and every later call of the queue helper goes unanswered.
    ResumeSchedulerAtExit resume_later{cups};
    auto lp = lp_stand_in("freezing-lp", fmt::format("for last; do :; done\ncase \"$last\" in *003_*) kill -STOP {}; touch '{}';; esac\n"
                                                     "exec /usr/bin/lp \"$@\"\n",
                                                     cups.pid(), (dir / "frozen").string()));
    std::vector<PrinterInfo> cache{{CupsServer::k_disabled, false, ""}};
    Result<PrintResult> result = make_error("not run");
    std::chrono::steady_clock::time_point ended;
    std::thread job([&] {
        result = run_print_job(events, CupsServer::k_disabled, items(pdfs(1, 5), 1), cache, state, lp_services(lp));
        ended = std::chrono::steady_clock::now();
    });
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline &&
           (!std::filesystem::exists(dir / "frozen") || state.print_child_pids->copy().empty())) {
        std::this_thread::sleep_for(50ms);
    }
    auto stop_sent = std::chrono::steady_clock::now();
    stop_print();
    auto stop_answered = std::chrono::steady_clock::now() - stop_sent;
    job.join();
    auto run_ended = ended - stop_sent;
    std::cout << fmt::format("stop answered after {} ms, the run ended {} ms after the stop\n",
                             std::chrono::duration_cast<std::chrono::milliseconds>(stop_answered).count(),
                             std::chrono::duration_cast<std::chrono::milliseconds>(run_ended).count());
    EXPECT_LT(stop_answered, 15s);
    EXPECT_LT(run_ended, 30s);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(result->stopped);
    EXPECT_EQ(result->notWithdrawn.count, 3u);  // rows 1-2, and row 3 whose lp was cut off
    EXPECT_EQ(result->notWithdrawn.reason, "撤单没能执行（打印服务超过 10 秒没有应答）");
    EXPECT_EQ(result->resumeSeq, 3);
}

//! The log's lines without their time stamps, from a file of its own for one test.
class LogFile {
public:
    explicit LogFile(std::filesystem::path path) : m_path(std::move(path)) { Logger::instance().configure(m_path, false); }
    ~LogFile() { Logger::instance().configure(std::nullopt, true); }
    LogFile(LogFile const&) = delete;
    LogFile& operator=(LogFile const&) = delete;
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream text(testing::read_text_file(m_path));
        for (std::string line; std::getline(text, line);) {
            // "[date][time]" go; "[module][LEVEL] message" stays.
            auto module = line.find("[tesvane_lib]");
            if (module != std::string::npos) out.push_back(line.substr(module));
        }
        return out;
    }

private:
    std::filesystem::path m_path;
};

TEST_F(LpPrintTest, TheStopsLogLinesCarryTheirTexts) {
    LogFile log(dir / "tesvane.log");
    // lp submits, then lingers: the stop arrives while row 1 is queued and its lp still runs.
    auto stopped_mid_chunk = run_then_stop(items(pdfs(1, 3), 1), lp_services(lingering_lp()),
                                           [&] { return !cups.unfinished_titles(CupsServer::k_disabled).empty(); });
    ASSERT_TRUE(stopped_mid_chunk.ok()) << stopped_mid_chunk.error().message;

    // A stop while the queue is full: only the job's own purge runs.
    prepare_next_run();
    auto stopped_waiting = run_then_stop(items(pdfs(1, 12), 1), lp_services(), [&] {
        auto phases = events.phases();
        return std::find(phases.begin(), phases.end(), "waiting") != phases.end();
    });
    ASSERT_TRUE(stopped_waiting.ok()) << stopped_waiting.error().message;
    std::size_t const successes = log.lines().size();

    // With the print server gone: the queue cannot be read, lp fails for rows 1-5, row 6's
    // component hangs until the stop, and neither purge reaches the queue.
    auto hang_at_row_6 = lp_stand_in("hang-lp", "for last; do :; done\ncase \"$last\" in *006_*) exec sleep 30;; esac\n"
                                                "exec /usr/bin/lp \"$@\"\n");
    std::string const server = std::getenv("CUPS_SERVER");
    ::setenv("CUPS_SERVER", (cups.dir() / "absent.sock").c_str(), 1);
    prepare_next_run();
    std::vector<PrinterInfo> cache{{CupsServer::k_disabled, false, ""}};
    auto sending_row_6 = [&] {
        auto phases = events.phases();
        return std::count(phases.begin(), phases.end(), "sending") == 2 && !state.print_child_pids->copy().empty();
    };
    auto failing = run_then_stop(items(pdfs(1, 8), 1), lp_services(hang_at_row_6), sending_row_6, cache);
    ::setenv("CUPS_SERVER", server.c_str(), 1);
    ASSERT_TRUE(failing.ok()) << failing.error().message;
    EXPECT_TRUE(failing->stopped);

    auto lines = log.lines();
    ASSERT_GE(lines.size(), successes);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(successes)),
              (std::vector<std::string>{
                  "[tesvane_lib][INFO] 停止打印：已从队列撤回 1 份还没出纸的作业",
                  "[tesvane_lib][INFO] 停止打印：兜底又撤回 10 份未出纸的作业",
              }));
    // The failures carry the server's own words after these texts.
    std::vector<std::string> failure_starts{
        "[tesvane_lib][WARN] 读打印机队列失败（按空处理）：退出码 1：",
        "[tesvane_lib][WARN] 打印第 1~5 行失败：打印组件返回失败（退出码 1）：",
        "[tesvane_lib][WARN] 读打印机队列失败（按空处理）：退出码 1：",
        "[tesvane_lib][WARN] 停止打印：撤回打印队列失败：退出码 1：",
        "[tesvane_lib][WARN] 停止打印：兜底撤单失败：退出码 1：",
    };
    ASSERT_EQ(lines.size() - successes, failure_starts.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < failure_starts.size(); ++i) {
        SCOPED_TRACE(lines[successes + i]);
        EXPECT_TRUE(lines[successes + i].starts_with(failure_starts[i]));
        EXPECT_GT(lines[successes + i].size(), failure_starts[i].size());
    }
}

}  // namespace
}  // namespace tesvane
