/*
 * Runs run_print_job against FakePrintWorld, whose clock moves only when the job sleeps, and
 * checks the result, the progress events and the state that a stop shares with the job. Rows
 * become small files in a TempDir and go out in chunks of up to five, while hooks report a full
 * queue, fail a chunk, hand out job ids or set print_stop. After a stop, the documents withdrawn
 * by the purge and the job ids already known decide resumeSeq, the row a later run starts from.
 * Withdrawn names stay in AppState after a run, so table tests that stop a job build a new
 * AppState and world for each case.
 */
#include "printing/print_job.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <deque>

#include "printing/print_fakes.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

using testing::FakePrintWorld;
using testing::RecordingEvents;
using testing::TempDir;
using testing::write_text_file;

// GoogleTest creates a new fixture object for each test, so files, state and recorded events carry
// over only between runs inside one test.
class PrintJobTest : public ::testing::Test {
protected:
    //! Items for rows first..last; rows in `missing` get no file.
    std::vector<PrintItem> rows(int first, int last, std::vector<int> missing = {}) {
        std::vector<PrintItem> items;
        for (int seq = first; seq <= last; ++seq) {
            auto path = dir / fmt::format("{:03}.pdf", seq);
            // A missing row still gets its item and path; only the file is left out, so the job
            // itself has to notice the gap.
            if (std::find(missing.begin(), missing.end(), seq) == missing.end()) write_text_file(path, "%PDF");
            items.push_back({seq, path.string()});
        }
        return items;
    }

    Result<PrintResult> run(std::vector<PrintItem> const& items, std::string const& printer = "") {
        // The services hold a pointer to `world`, so hooks set on it before the run take effect
        // and its recorded chunks and purges can be read afterwards. An empty printer name ends up
        // as "Office", the fake's one printer.
        auto services = world.services();
        return run_print_job(events, printer, items, std::nullopt, state, services);
    }

    //! Queued names of rows, as the fake purge answers with their positions in the sent list.
    void withdraw_rows(std::vector<int> seqs) {
        // Positions are 1-based places in `docs`, not row numbers: "007.pdf" at index 6 answers 7.
        // A row that is not in `docs` adds nothing. `seqs` is captured by value because the hook
        // outlives this call.
        world.on_purge = [seqs](std::vector<std::string> const& docs) -> Result<PurgeOutcome> {
            std::vector<std::uint64_t> positions;
            for (std::size_t i = 0; i < docs.size(); ++i) {
                for (int seq : seqs) {
                    if (docs[i] == fmt::format("{:03}.pdf", seq)) positions.push_back(i + 1);
                }
            }
            return PurgeOutcome{positions, {}, {}};
        };
    }

    //! A stop arrives while the chunk starting at row 6 is sent; that runner then fails (killed)
    //! or still succeeds.
    void stop_during_chunk_at_row_6(bool runner_fails, std::function<void()> also = {}) {
        world.on_chunk = [this, runner_fails, also](auto const& files) -> Status {
            // With rows counted from 1 and five to a chunk, row 6 opens the second chunk; other
            // chunks simply succeed.
            if (files[0].filename() != "006.pdf") return {};
            // The fake reports every file of the chunk as handed over before it calls on_chunk, so
            // this stop comes after the hand-over of rows 6 and up.
            state.print_stop->store(true);
            if (also) also();
            if (runner_fails) return make_error("打印组件返回失败（退出码 137）");
            return {};
        };
    }

    TempDir dir;
    AppState state;
    FakePrintWorld world;
    RecordingEvents events;
};

std::vector<std::uint64_t> currents(std::vector<nlohmann::ordered_json> const& payloads) {
    std::vector<std::uint64_t> out;
    for (auto const& p : payloads) out.push_back(p["current"].get<std::uint64_t>());
    return out;
}

TEST_F(PrintJobTest, TwelveFilesGoOutInChunksOfFiveTwoInRowOrder) {
    auto result = run(rows(1, 12));
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(world.chunks.size(), 3u);
    EXPECT_EQ(world.chunks[0].size(), 5u);
    EXPECT_EQ(world.chunks[2].size(), 2u);
    EXPECT_EQ(world.chunks[1][0].filename(), "006.pdf");
    // "sending" carries the count before its chunk and "done" the count after it, so 5 + 5 + 2
    // rows give 0, 5, 10 and then 5, 10, 12.
    EXPECT_EQ(currents(events.phase("sending")), (std::vector<std::uint64_t>{0, 5, 10}));
    EXPECT_EQ(currents(events.phase("done")), (std::vector<std::uint64_t>{5, 10, 12}));
    EXPECT_TRUE(events.phase("waiting").empty());
    EXPECT_EQ(events.names.front(), "print-job-progress");
    EXPECT_EQ(events.payloads.front().dump(),
              R"({"seq":1,"seqEnd":5,"phase":"sending","ok":false,"current":0,"total":12,"queued":0,"stalled":false})");
    EXPECT_EQ(to_json(result.value()).dump(),
              R"({"printer":"Office","total":12,"printed":12,"missing":0,"failed":0,"stopped":false,"lastSeq":12,"resumeSeq":0,"message":"","notWithdrawn":{"count":0,"reason":""}})");
    // The purge request lasts only as long as the run; once it has ended, a stop finds nothing to
    // withdraw.
    EXPECT_FALSE(state.purge_request->copy().has_value());
}

TEST_F(PrintJobTest, MissingAndEmptyFilesAreCountedNotSent) {
    auto items = rows(1, 12, {1, 2});
    write_text_file(items[5].path, "");  // row 6 is empty
    auto result = run(items);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->missing, 3u);
    EXPECT_EQ(result->printed, 9u);
    // Rows 1, 2 and 6 count as dealt with from the start, so the first event already says 3 and
    // the last one 3 + 9 = 12.
    EXPECT_EQ(currents(events.phase("sending")).front(), 3u);
    EXPECT_EQ(currents(events.phase("done")).back(), 12u);
    EXPECT_EQ(world.chunks[0][0].filename(), "003.pdf");
}

TEST_F(PrintJobTest, NothingPrintableIsAnErrorWithoutEvents) {
    auto result = run(rows(1, 3, {1, 2, 3}));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "没有可打印的 PDF。");
    EXPECT_TRUE(events.payloads.empty());
}

TEST_F(PrintJobTest, EveryChunkFailingGivesTheFirstRunnerError) {
    int call = 0;
    // Seven rows make two chunks, failing with codes 1 and 2. As nothing at all was sent, the run
    // returns an error instead of a result, and the text of the first failure is the one kept.
    world.on_chunk = [&](auto const&) -> Status { return make_error(fmt::format("打印组件返回失败（退出码 {}）", ++call)); };
    auto result = run(rows(1, 7));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "打印失败：打印组件返回失败（退出码 1）");
}

TEST_F(PrintJobTest, AFailedMiddleChunkIsCountedAndTheRunGoesOn) {
    // An offline printer does not refuse the job; its status only goes in front of the failure
    // text in the message.
    world.printers = {{"Office", true, "脱机"}};
    world.on_chunk = [&](auto const& files) -> Status {
        if (files[0].filename() == "006.pdf") return make_error("打印超过 90 秒没有响应，已终止（打印机可能离线、卡纸或缺纸）");
        return {};
    };
    auto result = run(rows(1, 15));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->printed, 10u);
    EXPECT_EQ(result->failed, 5u);
    // The resume row is the first one that failed, even though rows 11-15 went out after it and
    // lastSeq is 15.
    EXPECT_EQ(result->resumeSeq, 6);
    EXPECT_EQ(result->lastSeq, 15);
    EXPECT_FALSE(result->stopped);
    EXPECT_EQ(result->message,
              "「Office」当前脱机，任务会先排在打印队列里。有 5 份没送出去：打印超过 90 秒没有响应，已终止（打印机可能离线、卡纸或缺纸）");
    auto done = events.phase("done");
    EXPECT_FALSE(done[1]["ok"].get<bool>());
    EXPECT_TRUE(done[2]["ok"].get<bool>());
}

TEST_F(PrintJobTest, AFullQueueHoldsTheChunkAndStallsAfterSixtySecondsUnchanged) {
    // 6 (first reading), then 7 for a long time, then room.
    world.counts.push_back(std::uint64_t{6});
    for (int i = 0; i < 45; ++i) world.counts.push_back(std::uint64_t{7});
    world.counts.push_back(std::uint64_t{2});
    auto result = run(rows(1, 3));
    ASSERT_TRUE(result.ok());
    auto waiting = events.phase("waiting");
    // One reading of 6 and 45 readings of 7 each hold the chunk and send one event; the reading of
    // 2 lets it go.
    ASSERT_EQ(waiting.size(), 46u);
    EXPECT_EQ(waiting[0]["queued"], 6);
    EXPECT_FALSE(waiting[0]["stalled"].get<bool>());
    EXPECT_FALSE(waiting[1]["stalled"].get<bool>());  // the count changed
    // The clock starts at the first repeated reading (the third, at 3 s); 60 s later is the 43rd.
    EXPECT_FALSE(waiting[41]["stalled"].get<bool>());
    // Readings are 1.5 s apart, so index 41 is read at 61.5 s, 58.5 s after the count first
    // repeated, and index 42 at 63 s, exactly 60 s after it.
    EXPECT_TRUE(waiting[42]["stalled"].get<bool>());
    EXPECT_TRUE(waiting[45]["stalled"].get<bool>());
    // The fake only adds these pauses to its clock, so more than a minute of waiting takes no real
    // time.
    EXPECT_EQ(world.sleeps.front(), std::chrono::milliseconds(1500));
    EXPECT_EQ(world.chunks.size(), 1u);
}

TEST_F(PrintJobTest, AFailingQueueCountSendsAtOnce) {
    // The fake repeats its last entry, so this error would come back at every reading; a job that
    // waited for a good count would never send.
    world.counts.push_back(make_error("退出码 1：cups down"));
    auto result = run(rows(1, 2));
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(events.phase("waiting").empty());
    EXPECT_EQ(world.chunks.size(), 1u);
}

TEST_F(PrintJobTest, PreflightRefusalEndsTheJobBeforeAnything) {
    world.printers = {{"Microsoft Print to PDF", true, ""}};
    auto result = run(rows(1, 2));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message,
              "「Microsoft Print to PDF」是虚拟打印机，每打一份都要弹一次保存框，不能汇单通。请在「一键打印」那行的打印机下拉里选一台真实打印机。");
    // The refusal has to come before the first event, so the caller gets the error alone and no
    // progress to clear away.
    EXPECT_TRUE(events.payloads.empty());
    EXPECT_TRUE(world.chunks.empty());
}

TEST_F(PrintJobTest, PurgeRequestHoldsEverySentNameWhileAChunkIsSent) {
    std::vector<std::vector<std::string>> seen;
    world.on_chunk = [&](auto const&) -> Status {
        // The request must already be there when the runner is called, or a stop in mid-chunk
        // could not withdraw the files being sent. Names add up over the run, 5 and then 5 + 2 =
        // 7, and are bare file names without their folder.
        auto request = state.purge_request->copy();
        EXPECT_TRUE(request.has_value());
        if (request) {
            EXPECT_EQ(request->printer, "Office");
            seen.push_back(request->names);
        }
        return {};
    };
    ASSERT_TRUE(run(rows(1, 7)).ok());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].size(), 5u);
    EXPECT_EQ(seen[1].size(), 7u);
    EXPECT_EQ(seen[1][6], "007.pdf");
}

TEST_F(PrintJobTest, JobIdsTheComponentReportsRideWithTheSentNames) {
    // Ids 101.. for rows 1..; a stop while the second chunk is sent, after rows 6 and 7 were handed
    // over (7 without an id yet) and before rows 8-10 were.
    std::vector<PurgeRequest> seen;
    world.on_chunk = {};
    auto services = world.services();
    // Replaces the fake's own print_chunk, which hands over every file before a hook can act; this
    // test has to stop halfway through a chunk.
    services.print_chunk = [&](std::vector<std::filesystem::path> const& files, std::string const&,
                               SubmittedJobSink const& on_submitted) -> Status {
        world.chunks.push_back(files);
        auto title = [&](std::size_t i) { return files[i].string(); };
        if (world.chunks.size() == 1) {
            for (std::size_t i = 0; i < files.size(); ++i) {
                on_submitted(i, SentJob{true, 0, title(i)});
                on_submitted(i, SentJob{true, static_cast<std::uint32_t>(101 + i), title(i)});
            }
            return {};
        }
        on_submitted(0, SentJob{true, 0, title(0)});
        on_submitted(0, SentJob{true, 106, title(0)});
        on_submitted(1, SentJob{true, 0, title(1)});
        seen.push_back(*state.purge_request->copy());  // what stop_print would copy now
        state.print_stop->store(true);
        return make_error("打印已停止");
    };
    auto result = run_print_job(events, "", rows(1, 10), std::nullopt, state, services);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->stopped);
    // Each handed-over file keeps the title it went with; row 7 has only that to be found by, and
    // only as a job newer than row 6's.
    auto sent = [&](int seq, std::uint32_t id) { return SentJob{true, id, (dir / fmt::format("{:03}.pdf", seq)).string()}; };
    SentJob row_7 = sent(7, 0);
    row_7.newer_than = 106;
    // The list runs parallel to the names: rows 8-10 were not handed over, yet keep a default
    // SentJob in their places, so one index fits both lists.
    std::vector<SentJob> expected{sent(1, 101), sent(2, 102), sent(3, 103), sent(4, 104), sent(5, 105),
                                  sent(6, 106), row_7,        {},           {},           {}};
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].names.size(), 10u);
    EXPECT_EQ(seen[0].jobs, expected);
    ASSERT_EQ(world.purge_jobs.size(), 1u);
    EXPECT_EQ(world.purge_jobs[0], expected);  // the job's own purge knows the same
}

TEST_F(PrintJobTest, StopDuringTheFirstWaitIsAResultWithNoResumeRow) {
    // The single entry repeats, so the queue stays full and only the stop set during the first
    // pause can end the wait.
    world.counts.push_back(std::uint64_t{9});
    world.on_sleep = [&] { state.print_stop->store(true); };
    auto result = run(rows(1, 5));
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->stopped);
    EXPECT_EQ(result->printed, 0u);
    // The result gives 0 here, while keep_resume_row is told the first row of the run in the same
    // situation, as TheResumeRowIsToldAsTheRunGoes shows.
    EXPECT_EQ(result->resumeSeq, 0);
    EXPECT_TRUE(world.chunks.empty());
}

TEST_F(PrintJobTest, StopBeforeAnythingWasSentNeverSkipsUnprintedRows) {
    state.print_stop->store(true);
    // Only row 3 has no file; resuming after that gap, at row 4, would lose rows 1 and 2.
    auto result = run(rows(1, 5, {3}));
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->stopped);
    EXPECT_EQ(result->resumeSeq, 1);  // rows 1 and 2 are present and were never printed
    state.print_stop->store(true);
    auto later = run(rows(1, 5, {1, 3}));
    ASSERT_TRUE(later.ok());
    EXPECT_EQ(later->resumeSeq, 1);  // the missing first row
}

// Rows 1-10, the first chunk printed, the second cut short by a stop (its runner fails).
struct CutShortCase {
    // Becomes part of the GoogleTest test name, so it must be unique and is best kept to ASCII
    // letters and digits.
    char const* name;
    // Row numbers; withdraw_rows turns them into positions in the sent list.
    std::vector<int> withdrawn;
    std::int32_t resume;
};

class StopCutsTheSecondChunk : public PrintJobTest, public ::testing::WithParamInterface<CutShortCase> {};

// The resume row is the lower of two: the first row of the cut chunk, 6, and the lowest withdrawn
// row. Withdrawing 7 and 8 leaves it at 6; withdrawing 3 and 7 moves it to 3.
TEST_P(StopCutsTheSecondChunk, ResumesAtTheFirstRowThatDidNotPrint) {
    withdraw_rows(GetParam().withdrawn);
    stop_during_chunk_at_row_6(true);
    auto result = run(rows(1, 10));
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->stopped);
    EXPECT_EQ(result->printed, 5u);
    // A chunk cut by a stop counts neither as printed nor as failed, so the two numbers do not add
    // up to the ten rows.
    EXPECT_EQ(result->failed, 0u);
    EXPECT_EQ(result->lastSeq, 5);
    EXPECT_EQ(result->resumeSeq, GetParam().resume);
    ASSERT_EQ(world.purges.size(), 1u);
    // The purge gets the names of both chunks, as documents of the first may still be waiting in
    // the queue.
    EXPECT_EQ(world.purges[0].size(), 10u);
    EXPECT_EQ(events.phase("done").size(), 1u);  // the cut chunk sends no "done"
    EXPECT_FALSE(state.purge_request->copy().has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopCutsTheSecondChunk,
    ::testing::Values(
        // Row 6 was handed to a runner that did not succeed: it may not have printed.
        CutShortCase{"rows7and8withdrawn", {7, 8}, 6}, CutShortCase{"nothingWithdrawn", {}, 6},
        // A document of the printed chunk still in the queue and withdrawn goes back further.
        CutShortCase{"row3withdrawn", {3, 7}, 3}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(PrintJobTest, StopDuringTheLastChunkThatStillSucceeds) {
    // Nothing withdrawn: an ordinary end.
    stop_during_chunk_at_row_6(false);
    auto result = run(rows(1, 8));
    ASSERT_TRUE(result.ok());
    // `stopped` does not simply repeat the flag: both chunks succeeded and the purge withdrew
    // nothing, so no row is left for a later run.
    EXPECT_FALSE(result->stopped);
    EXPECT_EQ(result->resumeSeq, 0);
    EXPECT_EQ(result->printed, 8u);
}

TEST_F(PrintJobTest, StopDuringTheLastChunkWithDocumentsWithdrawnEndsStopped) {
    withdraw_rows({7, 8});
    stop_during_chunk_at_row_6(false);
    auto result = run(rows(1, 8));
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->stopped);
    // Counts what the runner accepted, so it stays at 8 although two documents were withdrawn
    // again; resumeSeq is what brings rows 7 and 8 back.
    EXPECT_EQ(result->printed, 8u);
    EXPECT_EQ(result->resumeSeq, 7);
    EXPECT_EQ(state.withdrawn_docs->copy(), (std::vector<std::string>{"007.pdf", "008.pdf"}));
}

TEST_F(PrintJobTest, WithdrawnNamesOfTheStopCommandCountForTheResumeRow) {
    // The stop command's purge ran first and withdrew row 4; the job's own purge finds nothing more.
    stop_during_chunk_at_row_6(true, [this] { state.withdrawn_docs->with([](auto& w) { w.push_back("004.pdf"); }); });
    auto result = run(rows(1, 10));
    ASSERT_TRUE(result.ok());
    // Row 4 from withdrawn_docs lies before row 6, where the chunk was cut, so the lower one wins.
    EXPECT_EQ(result->resumeSeq, 4);
}

TEST_F(PrintJobTest, AFailedPurgeStillGivesAResumeRow) {
    world.on_purge = [](auto const&) -> Result<PurgeOutcome> { return make_error("退出码 1：boom"); };
    stop_during_chunk_at_row_6(true);
    auto result = run(rows(1, 10));
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->stopped);
    // The reason wraps the purge's own error text. No file has a job id here, so nothing shows
    // that row 6 reached the queue and the resume row stays there; with ids for rows 6 and 7 the
    // next test gets 8.
    EXPECT_EQ(result->resumeSeq, 6);
    // Every file handed over may still be queued.
    EXPECT_EQ(result->notWithdrawn, (NotWithdrawn{10, "撤单没能执行（退出码 1：boom）"}));
}

TEST_F(PrintJobTest, WhatAStopLeftInTheQueueIsToldAndTheResumeRowSkipsWhatWillPrint) {
    // Rows 1-10; the stop comes while rows 6-10 are sent. lp answered ids for rows 1-7.
    struct Case {
        char const* what;
        Result<PurgeOutcome> purge;
        std::vector<std::string> withdrawn_by_stop;
        NotWithdrawn left;
        std::int32_t resume;
    };
    // With 9 and 10 withdrawn and 6-8 refused, three documents stay queued and the next run starts
    // at 9. With an unreadable queue all ten may still be there, or eight once the stop command
    // has taken two out, and row 8 is the first without an id.
    std::vector<Case> table{
        {"everything withdrawn", PurgeOutcome{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}, {}}, {}, {}, 1},
        {"the queue unreadable: rows 6-7 print from it", make_error("退出码 1：down"), {}, {10, "撤单没能执行（退出码 1：down）"}, 8},
        {"the stop command withdrew two first", make_error("退出码 1：down"), {"009.pdf", "010.pdf"},
         {8, "撤单没能执行（退出码 1：down）"}, 8},
        {"rows 6-8 refused, 9-10 withdrawn", PurgeOutcome{{9, 10}, {6, 7, 8}, "Forbidden"}, {}, {3, "打印服务不肯撤单（Forbidden）"}, 9},
        {"nothing found: the queue had printed them", PurgeOutcome{}, {}, {}, 8},
    };
    for (auto const& c : table) {
        SCOPED_TRACE(c.what);
        // New for each case, because names left in withdrawn_docs by one case would lower the
        // resume row of the next.
        AppState fresh;
        FakePrintWorld fake;
        fake.job_id_of = [](std::filesystem::path const& file) -> std::uint32_t {
            // std::stoi reads the leading digits and stops at the dot, so "006.pdf" gives 6.
            int seq = std::stoi(file.filename().string());
            return seq <= 7 ? static_cast<std::uint32_t>(100 + seq) : 0;
        };
        fake.on_purge = [&](auto const&) { return c.purge; };
        fake.on_chunk = [&](auto const& files) -> Status {
            if (files[0].filename() != "006.pdf") return {};
            fresh.print_stop->store(true);
            // Plays the stop command's own purge, which has stored its names before the job's
            // purge runs.
            fresh.withdrawn_docs->with([&](auto& w) { w = c.withdrawn_by_stop; });
            return make_error("打印组件返回失败（退出码 137）");
        };
        auto services = fake.services();
        auto result = run_print_job(events, "", rows(1, 10), std::nullopt, fresh, services);
        ASSERT_TRUE(result.ok());
        EXPECT_TRUE(result->stopped);
        EXPECT_EQ(result->notWithdrawn, c.left);
        EXPECT_EQ(result->resumeSeq, c.resume);
    }
}

TEST_F(PrintJobTest, FilesTheSpoolerTookCountAsSentWhenALaterFileOfTheChunkFails) {
    // The spooler answers ids for rows 1-8, then fails: rows 9-10 of the second chunk never reach it.
    world.job_id_of = [](std::filesystem::path const& file) -> std::uint32_t {
        int seq = std::stoi(file.filename().string());
        // The fake still reports rows 9 and 10 as handed over, but with id 0, and in a failed
        // chunk that does not count as sent.
        return seq <= 8 ? static_cast<std::uint32_t>(100 + seq) : 0;
    };
    world.on_chunk = [](auto const& files) -> Status {
        if (files[0].filename() == "006.pdf") return make_error("打印组件返回失败（退出码 1）：lp: No such file or directory");
        return {};
    };
    auto result = run(rows(1, 10));
    ASSERT_TRUE(result.ok()) << result.error().message;
    // Five rows of the first chunk and rows 6-8 of the failed one. The chunk's "done" event still
    // says ok false, since part of it did not go out.
    EXPECT_EQ(result->printed, 8u);
    EXPECT_EQ(result->failed, 2u);
    EXPECT_EQ(result->lastSeq, 8);
    EXPECT_EQ(result->resumeSeq, 9);
    EXPECT_EQ(result->message, "有 2 份没送出去：打印组件返回失败（退出码 1）：lp: No such file or directory");
    EXPECT_FALSE(events.phase("done")[1]["ok"].get<bool>());

    // Without ids (LibreOffice) nothing tells which files went over: the whole chunk failed.
    AppState fresh;
    FakePrintWorld office;
    // The same failure at row 6, but with no job_id_of each file is reported with id 0 alone, so
    // rows 6-8 count as failed this time.
    office.on_chunk = world.on_chunk;
    auto services = office.services();
    auto word = run_print_job(events, "", rows(1, 10), std::nullopt, fresh, services);
    ASSERT_TRUE(word.ok());
    EXPECT_EQ(word->printed, 5u);
    EXPECT_EQ(word->failed, 5u);
    EXPECT_EQ(word->resumeSeq, 6);
}

TEST_F(PrintJobTest, AJobWithoutAnIdMustBeNewerThanTheQueueBeforeItsChunk) {
    // The component reports neither ids nor titles; the spooler's newest job is 40 before the
    // first chunk; a stop comes in chunk two. The purge finds nothing.
    struct Case {
        char const* what;
        Result<std::uint32_t> before_second;
        std::uint32_t second_floor;
        NotWithdrawn left;
    };
    std::vector<Case> const cases{
        {"other jobs came in between", std::uint32_t{60}, 60, {}},
        {"the queue cannot be read: no job can be told from an older one", make_error("打印服务超过 10 秒没有应答"),
         0x7fffffff, {2, "读不到打印队列，分不清这次的作业和之前的（打印服务超过 10 秒没有应答）"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        AppState fresh;
        FakePrintWorld fake;
        // Handed out in order: 40 for the first chunk, the case's own value for the second, which
        // then repeats.
        std::deque<Result<std::uint32_t>> newest{std::uint32_t{40}, c.before_second};
        auto services = fake.services();
        services.newest_queued_job = [&](std::string const&) {
            auto front = newest.front();
            if (newest.size() > 1) newest.pop_front();
            return front;
        };
        fake.on_chunk = [&](auto const& files) -> Status {
            if (files[0].filename() != "006.pdf") return {};
            fresh.print_stop->store(true);
            return make_error("打印已停止");
        };
        auto result = run_print_job(events, "", rows(1, 7), std::nullopt, fresh, services);
        ASSERT_TRUE(result.ok());
        ASSERT_EQ(fake.purge_jobs.size(), 1u);
        std::vector<std::uint32_t> floors;
        for (auto const& job : fake.purge_jobs[0]) floors.push_back(job.newer_than);
        // Each chunk keeps the floor read before it: a later reading of 60 does not raise rows 1-5
        // above 40. When the reading fails, the floor becomes 0x7fffffff, the largest signed
        // 32-bit value, so no job in that range can pass as newer.
        EXPECT_EQ(floors, (std::vector<std::uint32_t>{40, 40, 40, 40, 40, c.second_floor, c.second_floor}));
        // The purge finds nothing in both cases. With a real floor that means nothing is left;
        // with the failed reading, rows 6 and 7 are reported as possibly still queued.
        EXPECT_EQ(result->notWithdrawn, c.left);
        EXPECT_EQ(result->resumeSeq, 6);
    }
}

// The row a later run starts from, as the job tells it after each chunk the spooler took and at
// its end.
TEST_F(PrintJobTest, TheResumeRowIsToldAsTheRunGoes) {
    struct Case {
        char const* what;
        std::vector<PrintItem> items;
        std::function<void(FakePrintWorld&, AppState&)> arrange;
        // One entry for each chunk that went over at least in part, then one for the end of the
        // run; 0 means no row is left. Twelve rows give 6, 11 and 0 after the three chunks and 0
        // again at the end.
        std::vector<std::int32_t> told;
    };
    std::vector<Case> const cases{
        {"every chunk goes over", rows(1, 12), {}, {6, 11, 0, 0}},
        {"the second chunk fails after rows 6-7 went over", rows(1, 12),
         [](FakePrintWorld& w, AppState&) {
             w.job_id_of = [](std::filesystem::path const& f) -> std::uint32_t {
                 // Only zero or non-zero matters here, so the rows can share one id. Rows 6 and 7
                 // count as sent and the row moves to 8, where it stays although the third chunk
                 // succeeds.
                 return std::stoi(f.filename().string()) <= 7 ? 1 : 0;
             };
             w.on_chunk = [](auto const& files) -> Status {
                 if (files[0].filename() == "006.pdf") return make_error("打印组件返回失败（退出码 1）");
                 return {};
             };
         },
         {6, 8, 8, 8}},
        {"a stop before anything went over", rows(4, 8),
         [](FakePrintWorld& w, AppState& s) {
             // The queue stays at 9 and the stop comes in the first pause, so no chunk adds an
             // entry and the end alone tells row 4, the first of this run.
             w.counts.push_back(std::uint64_t{9});
             w.on_sleep = [&s] { s.print_stop->store(true); };
         },
         {4}},
        {"a stop cutting the second chunk, nothing withdrawn", rows(1, 10),
         [](FakePrintWorld& w, AppState& s) {
             // No ids are reported, so the cut chunk adds no entry of its own: 6 is told after the
             // first chunk and again at the end.
             w.on_chunk = [&s](auto const& files) -> Status {
                 if (files[0].filename() != "006.pdf") return {};
                 s.print_stop->store(true);
                 return make_error("打印已停止");
             };
         },
         {6, 6}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        AppState fresh;
        FakePrintWorld fake;
        // The first case leaves `arrange` empty, and calling an empty std::function would throw.
        if (c.arrange) c.arrange(fake, fresh);
        std::vector<std::int32_t> told;
        auto services = fake.services();
        services.keep_resume_row = [&](std::int32_t row) { told.push_back(row); };
        auto result = run_print_job(events, "", c.items, std::nullopt, fresh, services);
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(told, c.told);
    }
}

TEST_F(PrintJobTest, PurgePositionsOutsideTheListAreIgnored) {
    // Positions start at 1, so with three names sent 0 and 99 point outside the list and only 2
    // counts, which is "002.pdf".
    world.on_purge = [](auto const&) -> Result<PurgeOutcome> { return PurgeOutcome{{0, 2, 99}, {}, {}}; };
    world.on_chunk = [&](auto const&) -> Status {
        state.print_stop->store(true);
        return make_error("killed");
    };
    auto result = run(rows(1, 3));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(state.withdrawn_docs->copy(), (std::vector<std::string>{"002.pdf"}));
    // The only chunk failed under the stop and no file has an id, so row 1 may not have printed
    // and comes before the withdrawn row 2. The stop also makes this a result, where a run whose
    // chunks all fail without one returns an error.
    EXPECT_EQ(result->resumeSeq, 1);
}

}  // namespace
}  // namespace tesvane
