// The lp print runner and the print job against a private cupsd: order, rejection, timeout, stop.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <thread>

#include "lo/pdf_print_runner.h"
#include "printing/integration/cups_server.h"
#include "printing/print_job.h"
#include "printing/print_queue.h"
#include "printing/stop_print.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

using namespace std::chrono_literals;
using testing::CupsServer;
using testing::write_text_file;

class RecordingEvents : public EventSink {
public:
    void emit(std::string const&, nlohmann::ordered_json const& payload) override {
        std::lock_guard lock(m_mutex);
        payloads.push_back(payload);
    }
    std::vector<std::string> phases() {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (auto const& p : payloads) out.push_back(p["phase"]);
        return out;
    }
    std::vector<nlohmann::ordered_json> payloads;

private:
    std::mutex m_mutex;
};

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
        return system_print_services([this, lp](std::vector<std::filesystem::path> const& files, std::string const& printer) {
            return print_with_sumatra(lp, printer, files, std::chrono::seconds(PRINT_TIMEOUT_SECS),
                                      PidTracking{state.print_child_pids.get(), ChildOwner::Printing},
                                      state.print_stop.get());
        });
    }

    //! What stop_print does: set the flag, take the snapshots, run the stop body.
    void stop_print() {
        state.print_stop->store(true);
        auto pids = state.print_child_pids->copy();
        auto request = state.purge_request->copy();
        run_stop_print(pids, request, state.purge_lock, state.withdrawn_docs);
    }

    //! Runs the job on a thread of its own, stops it as stop_print would once `ready` holds (or
    //! after 20 s), and returns the job's outcome.
    Result<PrintResult> run_then_stop(std::vector<PrintItem> const& batch, PrintJobServices const& services,
                                      std::function<bool()> const& ready) {
        Result<PrintResult> result = make_error("not run");
        std::thread job([&] { result = run_print_job(events, CupsServer::k_disabled, batch, std::nullopt, state, services); });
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

TEST_F(LpPrintTest, ADeepPathIsStillFoundByThePurge) {
    std::string deep;
    for (int i = 0; i < 30; ++i) deep += "学生成绩/";
    auto file = dir / deep / "007_王五.pdf";
    write_text_file(file, "%PDF-1.4\n%%EOF\n");
    ASSERT_TRUE(print_with_sumatra("/usr/bin/lp", CupsServer::k_disabled, {file}, 90s).ok());
    auto positions = purge_print_jobs(CupsServer::k_disabled, {"007_王五.pdf"});
    ASSERT_TRUE(positions.ok()) << positions.error().message;
    EXPECT_EQ(positions.value(), (std::vector<std::uint64_t>{1}));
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
    auto hanging = dir / "hanging-lp";
    write_text_file(hanging, "#!/bin/sh\nexec sleep 30\n");
    ::chmod(hanging.c_str(), 0755);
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
              fmt::format(R"({{"printer":"{}","total":12,"printed":12,"missing":0,"failed":0,"stopped":false,"lastSeq":12,"resumeSeq":0,"message":""}})",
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
    // A spooler that takes its time: lp submits, then the component lingers.
    auto slow = dir / "slow-lp";
    write_text_file(slow, "#!/bin/sh\n/usr/bin/lp \"$@\" >/dev/null || exit $?\nexec sleep 30\n");
    ::chmod(slow.c_str(), 0755);
    auto files = pdfs(1, 8);
    auto services = lp_services(slow);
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

}  // namespace
}  // namespace tesvane
