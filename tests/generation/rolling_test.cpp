#include "generation/rolling_conversion.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generation/rolling_world.h"
#include "lib/log.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::BatchPlan;
using testing::Ms;
using testing::steady_plan;
using testing::TempDir;
using testing::World;

constexpr char const* k_nothing_made = "LibreOffice 没有生成任何 PDF，已中止。请检查模板是否损坏。";

size_t occurrences(std::string_view text, std::string_view what) {
    size_t count = 0;
    for (size_t pos = text.find(what); pos != std::string_view::npos; pos = text.find(what, pos + what.size())) ++count;
    return count;
}

class RollingTest : public ::testing::Test {
protected:
    TempDir dir;
    World world;
    testing::RecordingSink sink;
    ChildPidList pids;
    GenerateCounters counters;
    fs::path out = dir / "out";
    std::uint64_t total = 0;

    // Lets the world look into the list of process ids while it plays the processes; that is how a
    // test learns that each one was listed during its run.
    RollingTest() { world.pid_list = &pids; }

    // Rows count from 1: row 3 reads work/003.fodt and writes out/003.pdf.
    std::vector<ConversionTask> make_tasks(size_t count) {
        std::vector<ConversionTask> tasks;
        for (size_t i = 0; i < count; ++i) {
            std::string stem = fmt::format("{:03}", i + 1);
            tasks.push_back({dir / "work" / (stem + ".fodt"), i + 1, out / (stem + ".pdf")});
        }
        return tasks;
    }

    // Worker 0 has the plain folder name and the others a number. The folders must differ, because
    // two LibreOffice processes cannot work in one profile at the same time.
    fs::path profile(size_t worker) const {
        return worker == 0 ? dir / "lo_profile" : dir / fmt::format("lo_profile_{}", worker);
    }

    // Gives nothing when the conversion ran to its end or was paused, even if some rows failed,
    // and the abort text when it gave up. The world's plans go to the launches in order.
    std::optional<std::string> run(size_t workers, size_t count) {
        total = count;
        RollingJob job;
        job.soffice = "/usr/bin/soffice";
        for (size_t i = 0; i < workers; ++i) job.profiles.push_back(profile(i));
        job.convert_to = "pdf";
        job.total = total;
        RollingEnv env{sink, world, world, world.clock(), pids, world.pause};
        env.wait_group = world.group_wait();
        auto result = convert_rolling(env, job, make_tasks(count), counters);
        // Whatever happened, nothing stays listed.
        EXPECT_TRUE(pids.copy().empty());
        return result;
    }

    fs::path output(size_t seq) const { return out / fmt::format("{:03}.pdf", seq); }

    //! The events expected for a batch whose files are all delivered.
    static void add_delivered(std::vector<std::string>& lines, size_t first, size_t last) {
        // Fits a single worker, where rows follow one another; with more workers the lines of
        // several batches mix.
        for (size_t seq = first; seq <= last; ++seq) {
            lines.push_back(fmt::format("{} processing 正在生成", seq));
            lines.push_back(fmt::format("{} done 已生成", seq));
        }
    }
};

TEST_F(RollingTest, ThreeWorkersRollTwentyFilesAndAFreedWorkerTakesTheNextBatch) {
    // Worker 1 finishes first; the fourth batch must take worker 1 and its profile.
    world.plans = {steady_plan(5, 2000ms), steady_plan(5, 1000ms), steady_plan(5, 3000ms), steady_plan(5, 500ms)};
    EXPECT_EQ(run(3, 20), std::nullopt);

    ASSERT_EQ(world.launches.size(), 4u);
    EXPECT_EQ(world.launches[0].at, Ms(0));
    EXPECT_EQ(world.launches[1].at, Ms(0));
    EXPECT_EQ(world.launches[2].at, Ms(0));
    EXPECT_GT(world.launches[3].at, Ms(5000));
    EXPECT_LT(world.launches[3].at, Ms(5300));  // within two polling passes of the end
    EXPECT_EQ(world.profile_of(0), profile_url(profile(0)));
    EXPECT_EQ(world.profile_of(1), profile_url(profile(1)));
    EXPECT_EQ(world.profile_of(2), profile_url(profile(2)));
    EXPECT_EQ(world.profile_of(3), profile_url(profile(1)));
    EXPECT_EQ(World::outputs_of(world.launches[3].request).front(), output(16));
    EXPECT_EQ(counters.processed, 20u);
    EXPECT_EQ(counters.failed, 0u);

    // Every row exactly once "processing" then once "done", each batch in row order.
    auto lines = sink.lines();
    EXPECT_EQ(lines.size(), 40u);
    for (size_t seq = 1; seq <= 20; ++seq) {
        SCOPED_TRACE(seq);
        auto processing = std::find(lines.begin(), lines.end(), fmt::format("{} processing 正在生成", seq));
        auto done = std::find(lines.begin(), lines.end(), fmt::format("{} done 已生成", seq));
        ASSERT_NE(processing, lines.end());
        ASSERT_NE(done, lines.end());
        EXPECT_LT(processing, done);
        // Rows 1, 6, 11 and 16 open a batch and have no row before them in it. The other rows must
        // wait: row 7 is announced after row 6 is done.
        if (seq % 5 != 1) {
            EXPECT_LT(std::find(lines.begin(), lines.end(), fmt::format("{} done 已生成", seq - 1)), processing);
        }
    }
    // Every process was listed while it ran, and was waited for.
    EXPECT_EQ(std::set<std::uint32_t>(world.pids_seen_listed.begin(), world.pids_seen_listed.end()).size(), 4u);
    for (auto const& process : world.processes) EXPECT_TRUE(process->reaped);
}

TEST_F(RollingTest, AFreedWorkerTakesTheNextBatchTheMomentItsProcessEnds) {
    // Worker 1 ends at 2510 ms, between two passes; worker 0 runs on. The wait that the end cut
    // short is followed by the reap and, at once, the next start on the freed worker.
    world.plans = {steady_plan(5, 2000ms), steady_plan(5, 500ms), steady_plan(5, 500ms)};
    EXPECT_EQ(run(2, 15), std::nullopt);
    ASSERT_EQ(world.launches.size(), 3u);
    // The fifth file comes at 2500 ms and the process ends 10 ms later. The next regular pass
    // would be at 2550 ms, so 2510 shows that the end of the process cuts the wait short.
    EXPECT_EQ(world.launches[2].at, Ms(2510));
    EXPECT_EQ(world.profile_of(2), profile_url(profile(1)));
    EXPECT_EQ(counters.processed, 15u);
    // The pause flag and the files are still looked at at least every 150 ms.
    EXPECT_LE(*std::max_element(world.pauses.begin(), world.pauses.end()), Ms(150));
}

TEST_F(RollingTest, OneWorkerTakesBatchesOfFiveFiveAndTwo) {
    EXPECT_EQ(run(1, 12), std::nullopt);
    ASSERT_EQ(world.launches.size(), 3u);
    std::vector<size_t> sizes;
    for (size_t i = 0; i < 3; ++i) {
        sizes.push_back(World::outputs_of(world.launches[i].request).size());
        EXPECT_EQ(world.profile_of(i), profile_url(profile(0)));
    }
    EXPECT_THAT(sizes, ElementsAre(5u, 5u, 2u));
    std::vector<std::string> expected;
    add_delivered(expected, 1, 12);
    EXPECT_THAT(sink.lines(), ElementsAreArray(expected));

    // The figures of the last event: 12 of 12.
    auto const& last = sink.events.back().second;
    EXPECT_EQ(last.dump(), fmt::format(R"({{"seq":12,"status":"done","outputPath":"{}","message":"已生成","current":12,"total":12,"overallProgress":100.0}})",
                                       output(12).string()));
}

TEST_F(RollingTest, StartFailuresStopAfterOnePerWorker) {
    // Two workers allow two failed starts. Each fails the five rows of its batch, which makes ten,
    // and the two rows left over are reported as not made without being tried.
    world.plans = {BatchPlan{.start_error = "No such file or directory"},
                   BatchPlan{.start_error = "No such file or directory"}};
    EXPECT_EQ(run(2, 12), k_nothing_made);
    std::vector<std::string> expected;
    for (size_t seq = 1; seq <= 10; ++seq)
        expected.push_back(fmt::format("{} failed 无法启动 LibreOffice：无法启动 LibreOffice（/usr/bin/soffice）。请确认安装完整后重试。", seq));
    expected.push_back("11 pending 未生成");
    expected.push_back("12 pending 未生成");
    EXPECT_THAT(sink.lines(), ElementsAreArray(expected));
    EXPECT_EQ(counters.failed, 10u);
    // The failed event counts itself; the pending ones change no counter.
    EXPECT_EQ(sink.events[9].second["current"], 10);
    EXPECT_EQ(sink.events[10].second["current"], 10);
    EXPECT_TRUE(sink.events[10].second["outputPath"].is_null());
}

TEST_F(RollingTest, StartFailureAbortKillsAndReapsTheBatchesStillRunning) {
    // Worker 0 takes rows 1 to 5; both failures then fall to worker 1, with rows 6 to 10 and 11 to
    // 15. The conversion is over before the file due at 100 ms, so rows 1 to 5 end as pending
    // without having been announced.
    BatchPlan endless;
    endless.appear = {Ms(100)};
    world.plans = {endless, BatchPlan{.start_error = "Permission denied"}, BatchPlan{.start_error = "Permission denied"}};
    // Worker 0's batch runs on; the next two starts fail at once, which ends the conversion.
    EXPECT_EQ(run(2, 15), k_nothing_made);
    ASSERT_EQ(world.processes.size(), 1u);
    EXPECT_EQ(world.processes[0]->kills, 1);
    EXPECT_TRUE(world.processes[0]->reaped);
    // The killed batch gets one wait for its process group, bounded at 7000 ms, since soffice.bin
    // may outlive the process that was started and could still be writing.
    EXPECT_THAT(world.group_waits, ElementsAre(7000u));
    std::vector<std::string> expected;
    std::string start_failure = "无法启动 LibreOffice：无法启动 LibreOffice（/usr/bin/soffice）。请确认安装完整后重试。";
    for (size_t seq = 6; seq <= 15; ++seq) expected.push_back(fmt::format("{} failed {}", seq, start_failure));
    for (size_t seq = 1; seq <= 5; ++seq) expected.push_back(fmt::format("{} pending 未生成", seq));
    EXPECT_THAT(sink.lines(), ElementsAreArray(expected));
    // The undelivered outputs of the killed batch and their lock files are cleared away.
    EXPECT_NE(std::find(world.removed.begin(), world.removed.end(), lock_file_of(output(3))), world.removed.end());
    EXPECT_EQ(world.temp_sweeps, 1);
}

struct EarlyEndCase {
    std::string log;
    std::string message;
};

class EarlyEndTest : public RollingTest, public ::testing::WithParamInterface<EarlyEndCase> {};

TEST_P(EarlyEndTest, ABatchThatEndsEarlyFailsItsRemainingFilesWithTheLogTail) {
    // Two files arrive and the process ends at 2500 ms with three missing. Row 3 has been
    // announced by then as the next in line; rows 4 and 5 fail without an announcement. Since two
    // rows succeeded, run gives no abort text.
    BatchPlan plan;
    plan.appear = {Ms(1000), Ms(2000)};
    plan.exit_at = Ms(2500);
    plan.log = GetParam().log;
    world.plans = {plan};
    EXPECT_EQ(run(1, 5), std::nullopt);
    std::vector<std::string> expected;
    add_delivered(expected, 1, 2);
    expected.push_back("3 processing 正在生成");
    for (size_t seq = 3; seq <= 5; ++seq) expected.push_back(fmt::format("{} failed {}", seq, GetParam().message));
    EXPECT_THAT(sink.lines(), ElementsAreArray(expected));
    EXPECT_EQ(counters.processed, 2u);
    EXPECT_EQ(counters.failed, 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Logs, EarlyEndTest,
    ::testing::Values(EarlyEndCase{"Could not find platform independent libraries\nError: source file could not be loaded\n",
                                   "转换失败：Error: source file could not be loaded"},
                      EarlyEndCase{"", "没有生成 PDF（模板可能损坏）"}));

TEST_F(RollingTest, AtTheEndEveryPresentOutputIsConfirmedEvenBehindAMissingOne) {
    BatchPlan plan;
    // An empty entry means that the file never comes. While the process runs, row 1 holds up the
    // rows behind it, so the files of rows 2 and 4 are not reported until the end, and then as
    // done without a processing line.
    plan.appear = {std::nullopt, Ms(1000), std::nullopt, Ms(1500), std::nullopt};
    plan.exit_at = Ms(2000);
    world.plans = {plan};
    EXPECT_EQ(run(1, 5), std::nullopt);
    EXPECT_THAT(sink.lines(), ElementsAre("1 processing 正在生成", "1 failed 没有生成 PDF（模板可能损坏）",
                                          "2 done 已生成", "3 failed 没有生成 PDF（模板可能损坏）", "4 done 已生成",
                                          "5 failed 没有生成 PDF（模板可能损坏）"));
}

TEST_F(RollingTest, AnEmptyOutputIsNotDelivered) {
    // Both files exist but hold nothing, so every row fails, and that turns the outcome into the
    // abort text with the last failure in it.
    BatchPlan empty = steady_plan(2);
    empty.zero_size = true;
    world.plans = {empty};
    EXPECT_EQ(run(1, 2), "LibreOffice 转换失败，已中止：没有生成 PDF（模板可能损坏）");
    EXPECT_EQ(counters.processed, 0u);
}

// Another user's file in a shared folder, an immutable one, a folder: none is this run's output.
TEST_F(RollingTest, ARowWhoseOldOutputCannotBeRemovedFailsBeforeItsBatch) {
    world.files[output(2)] = 500;
    world.pinned[output(2)] = "不允许此操作";
    world.folders = {output(4)};
    EXPECT_EQ(run(1, 5), std::nullopt);
    std::vector<std::string> expected = {
        fmt::format("2 failed 旧文件无法删除：{}（不允许此操作）", output(2).string()),
        fmt::format("4 failed 旧文件无法删除：{}（同名的是一个文件夹）", output(4).string())};
    for (size_t seq : {1, 3, 5}) add_delivered(expected, seq, seq);
    EXPECT_THAT(sink.lines(), ElementsAreArray(expected));
    ASSERT_EQ(world.launches.size(), 1u);
    EXPECT_THAT(World::outputs_of(world.launches[0].request), ElementsAre(output(1), output(3), output(5)));
    EXPECT_EQ(world.files.at(output(2)), 500u);
    EXPECT_EQ(counters.processed, 3u);
    EXPECT_EQ(counters.failed, 2u);
}

TEST_F(RollingTest, RowsThatAllFailBeforeLibreOfficeStartsNothingAndNeedNoAbortText) {
    for (size_t seq = 1; seq <= 2; ++seq) {
        world.files[output(seq)] = 500;
        world.pinned[output(seq)] = "文件正被占用";
    }
    EXPECT_EQ(run(2, 2), std::nullopt);
    EXPECT_TRUE(world.launches.empty());
    EXPECT_EQ(counters.failed, 2u);
}

// A removal that reports success and leaves the old file (or a file put back before the batch
// starts): LibreOffice cannot write over it, and the whole old file must not count as this run's.
TEST_F(RollingTest, AnOldOutputThatStaysIsNeverTakenForThisBatchsFile) {
    world.files[output(2)] = 500;
    world.sticky = {output(2)};
    BatchPlan plan = steady_plan(3);
    plan.appear[1].reset();
    world.plans = {plan};
    EXPECT_EQ(run(1, 3), std::nullopt);
    EXPECT_THAT(sink.lines(), ElementsAre("1 processing 正在生成", "1 done 已生成", "2 processing 正在生成",
                                          "2 failed 没有生成 PDF（模板可能损坏）", "3 done 已生成"));
    EXPECT_EQ(counters.processed, 2u);
}

// ext4 hands the removed old output's inode to the next file at once, and a server's clock may be
// behind this machine's: the new file is told from the old one by its whole stamp, by no clock.
TEST_F(RollingTest, ANewFileOnTheOldFilesInodeWithAnOlderTimeIsThisBatchs) {
    auto two_hours_ago = World::file_time_at(-Ms(std::chrono::hours(2)));
    world.files[output(1)] = 1024;
    world.stamps[output(1)] = FileStamp{1, 55, 1024, two_hours_ago, two_hours_ago};
    BatchPlan plan = steady_plan(2);
    plan.reuses_freed_inodes = true;
    plan.dated = -Ms(std::chrono::hours(1));
    world.plans = {plan};
    EXPECT_EQ(run(1, 2), std::nullopt);
    ASSERT_EQ(world.stamps.at(output(1)).inode, 55u);
    std::vector<std::string> expected;
    add_delivered(expected, 1, 2);
    EXPECT_THAT(sink.lines(), ElementsAreArray(expected));
    EXPECT_THAT(world.left_in(out), ElementsAre("001.pdf", "002.pdf"));
    EXPECT_EQ(counters.processed, 2u);
}

TEST_F(RollingTest, AFileWrittenAsTheProcessEndsIsDelivered) {
    // The file lands after the pass's deliveries and before its end query.
    BatchPlan plan;
    // Index 1 is row 2, counted from 0. Its file has no time of its own and is written as the
    // process ends at 1050 ms, which is also the time of a pass.
    plan.appear = {Ms(500), std::nullopt};
    plan.exit_at = Ms(1050);
    plan.written_at_end = 1;
    world.plans = {plan};
    EXPECT_EQ(run(1, 2), std::nullopt);
    EXPECT_THAT(sink.lines(), ElementsAre("1 processing 正在生成", "1 done 已生成", "2 processing 正在生成", "2 done 已生成"));
}

TEST_F(RollingTest, ABatchIsKilledOnlyWhenMoreThanThreeHundredSecondsHavePassed) {
    BatchPlan stuck;
    stuck.appear = {Ms(1000)};
    world.plans = {stuck};
    EXPECT_EQ(run(1, 3), std::nullopt);
    ASSERT_EQ(world.processes.size(), 3u);  // then the second tries of rows 2 and 3
    // Passes run every 150 ms from the start: 300.000 s is one of them and does not kill.
    ASSERT_TRUE(world.processes[0]->killed_at);
    EXPECT_EQ(*world.processes[0]->killed_at, Ms(300150));
    EXPECT_THAT(world.group_waits, ElementsAre(7000u));
    // Rows 2 and 3 get their second tries, one per call, which deliver them.
    EXPECT_THAT(sink.lines(), ElementsAre("1 processing 正在生成", "1 done 已生成", "2 processing 正在生成", "2 done 已生成",
                                          "3 processing 正在生成", "3 done 已生成"));
    EXPECT_NE(std::find(world.removed.begin(), world.removed.end(), lock_file_of(output(2))), world.removed.end());
    EXPECT_EQ(world.temp_sweeps, 1);
}

TEST_F(RollingTest, TimeoutOfEveryFileGivesTheAbortTextWithTheLastFailure) {
    BatchPlan stuck;
    world.plans = {stuck, stuck, stuck};
    EXPECT_EQ(run(1, 2), "LibreOffice 转换失败，已中止：LibreOffice 超时无响应（已终止）");
    EXPECT_THAT(sink.lines(), ElementsAre("1 processing 正在生成", "1 failed LibreOffice 超时无响应（已终止）",
                                          "2 processing 正在生成", "2 failed LibreOffice 超时无响应（已终止）"));
}

// One slow row (a huge value) must not take the good rows of its batch down with it for ever.
TEST_F(RollingTest, TheRowsOfAHungBatchGetASecondTryEachAloneBeforeAnyFails) {
    BatchPlan stuck;
    world.plans = {stuck, stuck};  // the first try of all five, then row 1 alone hangs again
    EXPECT_EQ(run(4, 5), std::nullopt);
    ASSERT_EQ(world.launches.size(), 6u);
    EXPECT_EQ(World::outputs_of(world.launches[0].request).size(), 5u);  // first tries go five per call
    for (size_t i = 1; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_THAT(World::outputs_of(world.launches[i].request), ElementsAre(output(i)));
        EXPECT_GT(world.launches[i].at, Ms(300000));
    }
    auto lines = sink.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "1 processing 正在生成"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "1 failed LibreOffice 超时无响应（已终止）"), 1);
    for (size_t seq = 2; seq <= 5; ++seq) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), fmt::format("{} done 已生成", seq)), 1) << seq;
    }
    EXPECT_EQ(counters.processed, 4u);
    EXPECT_EQ(counters.failed, 1u);
}

TEST_F(RollingTest, TheUndeliveredRowsOfADeadBatchGetASecondTryAndOnlyADeathAgainFailsThem) {
    BatchPlan died;
    died.appear = {Ms(1000), Ms(2000), std::nullopt, std::nullopt, std::nullopt};
    died.exit_at = Ms(2500);
    died.exit_code = 139;
    died.log = "Fatal exception: Signal 11\n";
    BatchPlan dies_again{.exit_at = Ms(500), .log = "Fatal exception: Signal 11\n", .exit_code = 139};
    // Row 3 dies again on its own; rows 4 and 5 are made. Batches after the second tries keep five.
    world.plans = {died, dies_again};
    testing::write_text_file(dir / "tesvane.log", "");
    Logger::instance().configure(dir / "tesvane.log", false);
    EXPECT_EQ(run(1, 7), std::nullopt);
    Logger::instance().configure(std::nullopt, true);
    std::string log = testing::read_text_file(dir / "tesvane.log");
    EXPECT_NE(log.find("第 3、4、5 行各自再试一次：LibreOffice 异常退出（信号 SIGSEGV）（LibreOffice：Fatal exception: Signal 11）"),
              std::string::npos) << log;
    EXPECT_NE(log.find("第 3 行没有生成：LibreOffice 异常退出（信号 SIGSEGV）（LibreOffice：Fatal exception: Signal 11）"),
              std::string::npos) << log;
    std::vector<size_t> sizes;
    for (auto const& launch : world.launches) sizes.push_back(World::outputs_of(launch.request).size());
    EXPECT_THAT(sizes, ElementsAre(5u, 1u, 1u, 1u, 2u));
    std::vector<std::string> expected;
    add_delivered(expected, 1, 2);
    expected.push_back("3 processing 正在生成");
    expected.push_back("3 failed LibreOffice 异常退出（信号 SIGSEGV）");
    add_delivered(expected, 4, 7);
    EXPECT_THAT(sink.lines(), ElementsAreArray(expected));
}

TEST_F(RollingTest, APauseLeavesTheRowsWaitingForASecondTryPending) {
    BatchPlan died{.appear = {Ms(1000)}, .exit_at = Ms(1500), .exit_code = 134};
    world.plans = {died};
    world.on_tick = [](World& w) {
        if (w.launches.size() == 1 && w.now >= Ms(1500)) w.pause = true;
    };
    EXPECT_EQ(run(1, 3), std::nullopt);
    EXPECT_EQ(world.launches.size(), 1u);
    EXPECT_THAT(sink.lines(), ElementsAre("1 processing 正在生成", "1 done 已生成", "2 processing 正在生成",
                                          "2 pending 已暂停，未生成", "3 pending 已暂停，未生成"));
}

TEST_F(RollingTest, EveryFileFailedNamesTheLastFailureTwice) {
    // The row message is the log tail with its own prefix, and the abort text puts another in
    // front of it. The line break at the end of the log is not carried over.
    BatchPlan broken;
    broken.exit_at = Ms(500);
    broken.log = "Error: bad\n";
    world.plans = {broken};
    EXPECT_EQ(run(1, 3), "LibreOffice 转换失败，已中止：转换失败：Error: bad");
}

TEST_F(RollingTest, PauseDuringTheSecondFileLetsItFinishThenKills) {
    BatchPlan plan = steady_plan(5, 1000ms);
    world.plans = {plan};
    world.on_tick = [](World& w) {
        // Compared for equality, so the time must be one the world stops at; 1500 ms is the tenth
        // pass of 150 ms.
        if (w.now == Ms(1500)) w.pause = true;
    };
    // The old output of row 7, still queued, must survive the pause.
    world.files[output(7)] = 1;
    EXPECT_EQ(run(1, 7), std::nullopt);
    EXPECT_EQ(world.files.count(output(7)), 1u);
    // Row 3 is announced in the pass that confirms row 2, before that pass's pause step kills.
    EXPECT_THAT(sink.lines(), ElementsAre("1 processing 正在生成", "1 done 已生成", "2 processing 正在生成",
                                          "2 done 已生成", "3 processing 正在生成", "3 pending 已暂停，未生成",
                                          "4 pending 已暂停，未生成", "5 pending 已暂停，未生成"));
    ASSERT_EQ(world.processes.size(), 1u);
    // Row 2's file comes at 2000 ms, between the passes at 1950 and 2100, so 2100 is the first
    // pass that can confirm it and then kill.
    EXPECT_EQ(world.processes[0]->killed_at, std::optional<Ms>(Ms(2100)));
    // Outputs are removed when their batch starts. Rows 6 and 7 never got that far, so an old file
    // of theirs stays, and they get no event.
    EXPECT_EQ(std::count(world.removed.begin(), world.removed.end(), output(6)), 0);
    EXPECT_EQ(std::count(world.removed.begin(), world.removed.end(), output(7)), 0);
    // Once when its batch started, once after the kill.
    EXPECT_EQ(std::count(world.removed.begin(), world.removed.end(), lock_file_of(output(3))), 2);
    EXPECT_EQ(counters.processed, 2u);
    EXPECT_EQ(counters.failed, 0u);
}

// The pause kills a batch right after it confirmed a file, when LibreOffice may not yet have
// dropped that file's lock file: nothing of the killed call stays beside the outputs.
TEST_F(RollingTest, APauseKillLeavesNoLockFileBesideTheFileJustConfirmed) {
    BatchPlan plan = steady_plan(5, 1000ms);
    plan.writing_for = 100ms;
    plan.lock_kept_for = 500ms;
    world.plans = {plan};
    world.on_tick = [](World& w) {
        if (w.now == Ms(1500)) w.pause = true;
    };
    EXPECT_EQ(run(1, 5), std::nullopt);
    EXPECT_EQ(counters.processed, 2u);
    for (int seq = 1; seq <= 5; ++seq) {
        SCOPED_TRACE(seq);
        EXPECT_EQ(world.files.count(lock_file_of(output(seq))), 0u);
    }
    EXPECT_EQ(world.files.count(output(2)), 1u);
}

TEST_F(RollingTest, PauseKillsEverythingOnceTheEarliestBatchIsOlderThanTwoMinutes) {
    // Each batch delivers its first row and then hangs. At 130050 ms both are past the 120 s that
    // a pause grants, so they are killed in the pass that first sees the flag.
    BatchPlan slow;
    slow.appear = {Ms(1000)};
    world.plans = {slow, slow};
    world.on_tick = [](World& w) {
        if (w.now == Ms(130050)) w.pause = true;
    };
    EXPECT_EQ(run(2, 10), std::nullopt);
    ASSERT_EQ(world.processes.size(), 2u);
    EXPECT_EQ(world.processes[0]->killed_at, std::optional<Ms>(Ms(130050)));
    EXPECT_EQ(world.processes[1]->killed_at, std::optional<Ms>(Ms(130050)));
    auto lines = sink.lines();
    std::vector<std::string> pending(lines.end() - 8, lines.end());
    EXPECT_THAT(pending, ElementsAre("2 pending 已暂停，未生成", "3 pending 已暂停，未生成", "4 pending 已暂停，未生成",
                                     "5 pending 已暂停，未生成", "7 pending 已暂停，未生成", "8 pending 已暂停，未生成",
                                     "9 pending 已暂停，未生成", "10 pending 已暂停，未生成"));
}

TEST_F(RollingTest, ABatchKilledForThePauseIsReportedPausedEvenWhenReapedByAPollingPass) {
    // Worker 0 delivers a file after the pause and is killed; worker 1 keeps converting its
    // slow file, so worker 0 is reaped by the next pass, not by the wind-up.
    world.plans = {steady_plan(5, 1000ms), BatchPlan{.appear = {Ms(60000)}}};
    world.on_tick = [](World& w) {
        if (w.now == Ms(600)) w.pause = true;
    };
    EXPECT_EQ(run(2, 10), std::nullopt);
    auto lines = sink.lines();
    for (size_t seq : {2, 3, 4, 5}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), fmt::format("{} pending 已暂停，未生成", seq)), lines.end());
    }
    EXPECT_NE(std::find(lines.begin(), lines.end(), "6 done 已生成"), lines.end());
    for (size_t seq : {7, 8, 9, 10}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), fmt::format("{} pending 已暂停，未生成", seq)), lines.end());
    }
    EXPECT_EQ(counters.failed, 0u);
}

TEST_F(RollingTest, PauseBeforeTheStartConvertsNothingAndSendsNothing) {
    world.pause = true;
    // The old file stays too: with no batch started, nothing is removed.
    world.files[output(1)] = 10;
    EXPECT_EQ(run(2, 4), std::nullopt);
    EXPECT_TRUE(world.launches.empty());
    EXPECT_TRUE(sink.events.empty());
    EXPECT_TRUE(world.removed.empty());
}

TEST_F(RollingTest, AProcessThatWillNotEndIsGivenUpAndUnlisted) {
    BatchPlan stubborn;
    // The kill does not end this process. run still expects an empty id list afterwards, which
    // shows that giving up also takes the entry out.
    stubborn.ignores_kill = true;
    world.plans = {stubborn};
    world.on_tick = [](World& w) {
        if (w.now == Ms(300)) w.pause = true;
    };
    // Paused, it never delivers: after 120 s everything is killed; the kill does not take, the wait gives up.
    EXPECT_EQ(run(1, 2), std::nullopt);
    EXPECT_GE(world.processes[0]->kills, 1);
    EXPECT_THAT(sink.lines(), ElementsAre("1 processing 正在生成", "1 pending 已暂停，未生成", "2 pending 已暂停，未生成"));
}

TEST_F(RollingTest, ATaskOldOutputIsDeletedWhenItsBatchStarts) {
    for (size_t seq = 1; seq <= 6; ++seq) world.files[output(seq)] = 99;
    // A run killed while writing row 6 left a cut file and its lock file.
    world.cut.insert(output(6));
    world.files[lock_file_of(output(6))] = 60;
    world.plans = {steady_plan(5), steady_plan(1)};
    std::vector<fs::path> removed_at_second_start;
    // Copies the list at each tick for as long as one batch has started, so the last copy shows
    // what was removed before the second start.
    world.on_tick = [&](World& w) {
        if (w.launches.size() == 1) removed_at_second_start = w.removed;
    };
    EXPECT_EQ(run(1, 6), std::nullopt);
    std::vector<fs::path> expected;
    // Each output goes together with its lock file, for the rows of the first batch alone; row 6
    // keeps its old file until its own batch starts.
    for (size_t seq = 1; seq <= 5; ++seq) {
        expected.push_back(output(seq));
        expected.push_back(lock_file_of(output(seq)));
    }
    EXPECT_THAT(removed_at_second_start, ElementsAreArray(expected));
    EXPECT_EQ(std::count(world.removed.begin(), world.removed.end(), output(6)), 1);
    EXPECT_EQ(counters.processed, 6u);
    EXPECT_THAT(world.left_in(out), ElementsAre("001.pdf", "002.pdf", "003.pdf", "004.pdf", "005.pdf", "006.pdf"));
}

TEST_F(RollingTest, AFileStillBeingWrittenIsDeliveredOnlyOnceWhole) {
    // LibreOffice creates the output first and fills it in pieces: for 700 ms each file is cut short.
    BatchPlan plan = steady_plan(3, 1000ms);
    // The third file appears at 3000 ms and is whole at 3700, which is why the process ends at
    // 3800.
    plan.writing_for = Ms(700);
    plan.exit_at = Ms(3800);  // after the last file is whole
    world.plans = {plan};
    std::vector<std::string> cut_when_done;
    // Looks at the file while the done event is being sent. After the run it would be too late,
    // because every file is whole by then.
    sink.on_progress = [&](nlohmann::ordered_json const& event) {
        if (event["status"] != "done") return;
        fs::path path = event["outputPath"].get<std::string>();
        if (world.cut.count(path) || !world.files.count(path)) cut_when_done.push_back(path.string());
    };
    EXPECT_EQ(run(1, 3), std::nullopt);
    EXPECT_TRUE(cut_when_done.empty()) << ::testing::PrintToString(cut_when_done);
    std::vector<std::string> expected;
    add_delivered(expected, 1, 3);
    EXPECT_THAT(sink.lines(), ElementsAreArray(expected));
    EXPECT_EQ(counters.processed, 3u);
}

struct CutEndCase {
    std::string name;
    BatchPlan plan;
    std::function<void(World&)> on_tick;
    std::vector<std::string> lines;  //!< events of rows 3 to 5
    std::optional<BatchPlan> second_try;  //!< how each row's second try ends, when it gets one
};

class CutEndTest : public RollingTest, public ::testing::WithParamInterface<CutEndCase> {};

// Rows 1 and 2 are whole; row 3 is cut short when the batch ends, however it ends; rows 4 and 5
// were never begun. Only the two whole files may stay, and rows 3 to 5 are never done.
TEST_P(CutEndTest, ABatchEndingOnACutFileLeavesOnlyWholeFiles) {
    world.plans = {GetParam().plan};
    if (auto const& again = GetParam().second_try) world.plans.insert(world.plans.end(), 3, *again);
    world.on_tick = GetParam().on_tick;
    EXPECT_EQ(run(1, 5), std::nullopt);
    auto lines = sink.lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 4),
                ElementsAre("1 processing 正在生成", "1 done 已生成", "2 processing 正在生成", "2 done 已生成"));
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 4, lines.end()), ElementsAreArray(GetParam().lines));
    EXPECT_EQ(counters.processed, 2u);
    EXPECT_THAT(world.left_in(out), ElementsAre("001.pdf", "002.pdf"));
    EXPECT_EQ(world.temp_sweeps, 1);
}

// Files come at 1, 2 and 3 seconds, and index 2, the file of row 3, stays cut for good. With no
// end time the process runs until it is killed; the cases that need an end add one.
BatchPlan cut_at_the_third_file() {
    BatchPlan plan;
    plan.appear = {Ms(1000), Ms(2000), Ms(3000), std::nullopt, std::nullopt};
    plan.never_whole = {2};
    return plan;
}

BatchPlan full_disk() {
    BatchPlan plan = cut_at_the_third_file();
    plan.exit_at = Ms(3500);
    plan.exit_code = 1;
    plan.log = "SfxBaseModel::impl_store <file:///out/003.pdf> failed: 0x507(Error Area:Io Class:Write Code:7)\n";
    return plan;
}

// An exit code above 128 can name the signal that ended the program: 134 is 128 + 6, SIGABRT, and
// 137 is 128 + 9, SIGKILL. The log is the same for both, so the message has to come from the code.
BatchPlan crashed(int exit_code) {
    BatchPlan plan = cut_at_the_third_file();
    plan.exit_at = Ms(3500);
    plan.exit_code = exit_code;
    plan.log = "Fatal exception: Signal 6\nStack:\n/usr/lib/libreoffice/program/libuno_sal.so.3(+0x37722)\n";
    return plan;
}

// Row 3 is the one being waited for when the batch ends, so it alone has a processing line.
std::vector<std::string> rows_3_to_5(std::string const& status_and_message, bool announced = true) {
    std::vector<std::string> lines;
    if (announced) lines.push_back("3 processing 正在生成");
    for (int seq = 3; seq <= 5; ++seq) lines.push_back(fmt::format("{} {}", seq, status_and_message));
    return lines;
}

// A second try of one row that ends as the first try did: its file cut short.
BatchPlan one_cut_file(BatchPlan plan) {
    plan.appear = {Ms(1000)};
    plan.never_whole = {0};
    return plan;
}

// Rows 3 to 5 after their second tries, one after another, failed as `status_and_message`.
std::vector<std::string> rows_3_to_5_tried_twice(std::string const& status_and_message) {
    std::vector<std::string> lines = {"3 processing 正在生成"};
    for (int seq = 3; seq <= 5; ++seq) {
        if (seq > 3) lines.push_back(fmt::format("{} processing 正在生成", seq));
        lines.push_back(fmt::format("{} {}", seq, status_and_message));
    }
    return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Endings, CutEndTest,
    ::testing::Values(
        CutEndCase{"FullDisk", full_disk(), nullptr,
                   rows_3_to_5("failed 转换失败：SfxBaseModel::impl_store <file:///out/003.pdf> failed: "
                               "0x507(Error Area:Io Class:Write Code:7)")},
        CutEndCase{"CrashOfSofficeBin", crashed(134), nullptr,
                   rows_3_to_5_tried_twice("failed LibreOffice 异常退出（信号 SIGABRT）"), one_cut_file(crashed(134))},
        CutEndCase{"KilledFromOutside", crashed(137), nullptr,
                   rows_3_to_5_tried_twice("failed LibreOffice 异常退出（信号 SIGKILL）"), one_cut_file(crashed(137))},
        CutEndCase{"TimeLimit", cut_at_the_third_file(), nullptr,
                   rows_3_to_5_tried_twice("failed LibreOffice 超时无响应（已终止）"),
                   one_cut_file(cut_at_the_third_file())},
        CutEndCase{"PauseAfterTwoMinutes", cut_at_the_third_file(),
                   [](World& w) {
                       if (w.now == Ms(3300)) w.pause = true;
                   },
                   rows_3_to_5("pending 已暂停，未生成")}),
    [](auto const& info) { return info.param.name; });

struct FullDiskCase {
    std::string name;
    std::vector<std::string> full;  //!< folders under the test folder whose disk has no room
    std::string message;            //!< "{out}" stands for the output folder
    std::string read_only = "";     //!< from the first file on, the output folder takes no file for this reason
};

class FullDiskTest : public RollingTest, public ::testing::WithParamInterface<FullDiskCase> {};

constexpr char const* k_store_error = "Error: Please verify input parameters... (SfxBaseModel::impl_store "
                                      "<file:///out/004.pdf> failed: 0x11b(Error Area:Io Class:Write Code:27))";

// A full disk makes LibreOffice fail with store errors that name some file of the batch; the rows
// are told of the disk, and LibreOffice's own text goes to the log.
TEST_P(FullDiskTest, ABatchThatFailsOnAFullDiskSaysWhichFolderHasNoRoom) {
    for (auto const& folder : GetParam().full) world.full_folders.insert(dir / folder);
    // Made read-only mid-batch (a remount, a share gone read-only).
    world.on_tick = [this](World& w) {
        if (!GetParam().read_only.empty() && w.now > Ms(1000)) w.unwritable[out] = GetParam().read_only;
    };
    BatchPlan plan;
    plan.appear = {Ms(1000), std::nullopt, std::nullopt};
    plan.exit_at = Ms(1500);
    plan.exit_code = 1;
    plan.log = std::string(k_store_error) + "\n";
    world.plans = {plan};
    testing::write_text_file(dir / "tesvane.log", "");
    Logger::instance().configure(dir / "tesvane.log", false);
    EXPECT_EQ(run(1, 3), std::nullopt);
    Logger::instance().configure(std::nullopt, true);
    std::string message = GetParam().message;
    if (auto at = message.find("{out}"); at != std::string::npos) message.replace(at, 5, out.string());
    EXPECT_THAT(sink.lines(), ElementsAre("1 processing 正在生成", "1 done 已生成", "2 processing 正在生成",
                                          "2 failed " + message, "3 failed " + message));
    // LibreOffice's words stay in the log, whatever the rows were told.
    std::string log = testing::read_text_file(dir / "tesvane.log");
    EXPECT_EQ(occurrences(log, "第 2、3 行没有生成："), 1u) << log;
    EXPECT_EQ(occurrences(log, "0x11b(Error Area:Io Class:Write Code:27)"), 1u) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FullDiskTest,
    ::testing::Values(FullDiskCase{"OutputFolder", {"out"}, "输出目录所在磁盘空间不足"},
                      FullDiskCase{"TemporaryFolder", {"work"}, "临时目录所在磁盘空间不足"},
                      FullDiskCase{"Both", {"out", "work"}, "输出目录所在磁盘空间不足"},
                      FullDiskCase{"Neither", {}, std::string("转换失败：") + k_store_error},
                      FullDiskCase{"ReadOnlyOutputFolder", {}, "输出目录无法写入：{out}（只读文件系统）", "只读文件系统"},
                      FullDiskCase{"NoWriteRight", {"work"}, "输出目录无法写入：{out}（没有写入权限）", "没有写入权限"},
                      FullDiskCase{"FullAndReadOnly", {"out"}, "输出目录所在磁盘空间不足", "只读文件系统"}),
    [](auto const& info) { return info.param.name; });

TEST(BatchFailureTextTest, NamesASignalDeathAndOtherwiseUsesTheLog) {
    // Codes that give no known signal fall back to the log: 128 would be signal 0 and 255 signal
    // 127. A signal wins over the log, as 134 shows, and an empty log gives the general text.
    struct Case {
        std::optional<int> exit_code;
        std::string tail;
        std::string text;
    } cases[] = {
        {0, "", "没有生成 PDF（模板可能损坏）"},
        {1, "Error: source file could not be loaded", "转换失败：Error: source file could not be loaded"},
        {std::nullopt, "", "没有生成 PDF（模板可能损坏）"},  // the status query failed
        {128, "", "没有生成 PDF（模板可能损坏）"},
        {134, "Fatal exception: Signal 6", "LibreOffice 异常退出（信号 SIGABRT）"},
        {137, "", "LibreOffice 异常退出（信号 SIGKILL）"},
        {139, "", "LibreOffice 异常退出（信号 SIGSEGV）"},
        {255, "x", "转换失败：x"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.exit_code.value_or(-1));
        EXPECT_EQ(batch_failure_text(c.exit_code, c.tail), c.text);
    }
}

TEST_F(RollingTest, WordOutputGoesToTheOutputFolderWithTheWordFilter) {
    // Built by hand because run always asks for PDF. No file appears, since the arguments of the
    // launch are what counts here.
    RollingJob job;
    job.soffice = "/usr/bin/soffice";
    job.profiles = {profile(0)};
    job.convert_to = "docx:MS Word 2007 XML";
    job.total = 1;
    RollingEnv env{sink, world, world, world.clock(), pids, world.pause};
    env.wait_group = world.group_wait();
    std::vector<ConversionTask> tasks = {{dir / "work" / "001_x.fodt", 1, out / "001_x.docx"}};
    world.plans = {BatchPlan{.exit_at = Ms(100)}};
    EXPECT_EQ(convert_rolling(env, job, tasks, counters), "LibreOffice 转换失败，已中止：没有生成 PDF（模板可能损坏）");
    auto const& args = world.launches.at(0).request.args;
    auto at = std::find(args.begin(), args.end(), "--convert-to");
    ASSERT_NE(at, args.end());
    // The filter name holds blanks and must still arrive as one argument.
    EXPECT_EQ(*(at + 1), "docx:MS Word 2007 XML");
    EXPECT_EQ(*(at + 3), out.string());
    EXPECT_EQ(args.back(), (dir / "work" / "001_x.fodt").string());
    EXPECT_THAT(sink.lines(), ElementsAre("1 processing 正在生成", "1 failed 没有生成 PDF（模板可能损坏）"));
}

}  // namespace
}  // namespace tesvane

namespace tesvane {
namespace {

TEST(ProcessGroupWaitTest, WaitsForEveryMemberOfAKilledGroupWithinItsBound) {
    using namespace std::chrono_literals;
    // The shell leads the group; its background sleep stands in for soffice.bin.
    auto child = system_launcher().launch(SpawnRequest{"/bin/sh", {"-c", "sleep 30 & sleep 30"}, -1, {}});
    ASSERT_TRUE(child.ok()) << child.error().message;
    auto& process = *child.value();
    auto started = std::chrono::steady_clock::now();
    // Both sleeps still run, so the wait must use up its 200 ms and then return instead of
    // hanging.
    wait_for_process_group(process.pid(), 200ms);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);

    process.kill_tree();
    // Reaps the shell. Its id still names the group, in which the background sleep may be left for
    // a moment.
    ASSERT_TRUE(process.wait(5s));
    started = std::chrono::steady_clock::now();
    wait_for_process_group(process.pid(), 5s);
    // Well under the bound of 5 s, so the wait ended because the group was gone, not because time
    // ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

TEST(SystemFileProbeTest, CountsOnlyCompleteRegularFilesAndClearsLibreOfficeLeftovers) {
    namespace fs = std::filesystem;
    testing::TempDir dir;
    auto& probe = system_file_probe();
    testing::write_text_file(dir / "001.pdf", "%PDF-1.7\n%%EOF\n");
    testing::write_text_file(dir / "002.pdf", "");
    fs::create_directories(dir / "003.pdf");
    testing::write_text_file(dir / "005.pdf", "%PDF-1.7\n1 0 obj");  // cut short
    EXPECT_TRUE(probe.delivered(dir / "001.pdf"));
    EXPECT_FALSE(probe.delivered(dir / "002.pdf"));
    EXPECT_FALSE(probe.delivered(dir / "003.pdf"));
    EXPECT_FALSE(probe.delivered(dir / "004.pdf"));
    EXPECT_FALSE(probe.delivered(dir / "005.pdf"));

    auto removed = probe.remove(dir / "003.pdf");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().message, fmt::format("旧文件无法删除：{}（同名的是一个文件夹）", (dir / "003.pdf").string()));
    EXPECT_TRUE(fs::is_directory(dir / "003.pdf"));
    EXPECT_TRUE(probe.remove(dir / "001.pdf").ok());
    EXPECT_FALSE(fs::exists(dir / "001.pdf"));
    EXPECT_TRUE(probe.remove(dir / "004.pdf").ok());  // nothing there: nothing stays
    EXPECT_EQ(lock_file_of(dir / "001.pdf"), dir / ".~lock.001.pdf#");

    // A file written after a look at the clock carries a write time at or after it, on the
    // kernel's own coarse clock too.
    for (int i = 0; i < 50; ++i) {
        auto before = probe.file_time_now();
        testing::write_text_file(dir / "new.pdf", "x");
        auto stamp = probe.stamp(dir / "new.pdf");
        ASSERT_TRUE(stamp);
        EXPECT_GE(stamp->written, before);
    }
    EXPECT_FALSE(probe.stamp(dir / "gone.pdf"));

    testing::write_text_file(dir / "lu1old.tmp", "");
    fs::last_write_time(dir / "lu1old.tmp", fs::file_time_type::clock::now() - std::chrono::hours(1));
    auto since = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    testing::write_text_file(dir / "lu2abc.tmp", "");
    testing::write_text_file(dir / "notes.tmp", "");
    testing::write_text_file(dir / "lunch.tmp", "");  // named like LibreOffice's only at a glance
    probe.remove_temp_files(dir.path(), since, fs::file_time_type::max());
    EXPECT_TRUE(fs::exists(dir / "lu1old.tmp"));
    EXPECT_FALSE(fs::exists(dir / "lu2abc.tmp"));
    EXPECT_TRUE(fs::exists(dir / "notes.tmp"));
    EXPECT_TRUE(fs::exists(dir / "lunch.tmp"));
}

// A file that is a mount point cannot be unlinked (EBUSY), like another user's file in a shared
// folder (EPERM) or an immutable one: the probe must say so rather than pretend it is gone.
TEST(SystemFileProbeTest, RemovalOfAPinnedFileReportsWhy) {
    namespace fs = std::filesystem;
    testing::TempDir dir;
    testing::write_text_file(dir / "002_学生1.pdf", "%PDF-1.7\n%%EOF\n");
    testing::BindMount pin(dir / "002_学生1.pdf");
    if (pin.failure()) GTEST_SKIP() << "no bind mount for this test: " << *pin.failure();
    auto removed = system_file_probe().remove(dir / "002_学生1.pdf");
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().message, fmt::format("旧文件无法删除：{}（文件正被占用）", (dir / "002_学生1.pdf").string()));
    EXPECT_TRUE(fs::exists(dir / "002_学生1.pdf"));
}

}  // namespace
}  // namespace tesvane
