// Word files printed through LibreOffice (soffice --pt) to a private cupsd, and a stop mid-call.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <thread>

#include "lo/engine.h"
#include "lo/runner.h"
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

// Discards every progress event: these tests judge a run by its result and by what the print
// server holds.
class NullEvents : public EventSink {
public:
    void emit(std::string const&, nlohmann::ordered_json const&) override {}
};

// Runs real LibreOffice jobs against a private server. gtest builds a fresh fixture for each test,
// so queues, temp dir, profile and stop state never carry over.
class OfficePrintTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP also returns from SetUp, so a machine without a working server or without
        // soffice skips the test body, and install is never used unset.
        if (!cups.failure().empty()) GTEST_SKIP() << cups.failure();
        auto soffice = find_soffice();
        if (!soffice) GTEST_SKIP() << "LibreOffice is not installed";
        // One profile inside the temp dir serves both the conversion in word_files and the print
        // engine of the tests.
        install = LibreOfficeInstall{*soffice, dir / "lo_profile"};
    }

    //! Word files for rows 1..n, made from text by LibreOffice itself.
    std::vector<PrintItem> word_files(int n) {
        std::vector<std::filesystem::path> texts;
        for (int seq = 1; seq <= n; ++seq) {
            texts.push_back(dir / "txt" / fmt::format("{:03}_李四.txt", seq));
            testing::write_text_file(texts.back(), fmt::format("第 {} 行 通知单\n", seq));
        }
        // A single call converts all the texts within one 120 s limit. The item paths built below
        // rely on the converter keeping the base name: 001_李四.txt becomes out/001_李四.docx.
        auto converted = convert_with_soffice(install.soffice, install.profile_dir, "docx:MS Word 2007 XML",
                                              dir / "out", texts, 120s);
        // An ASSERT cannot be used in a function that returns a value, so a failed conversion is
        // recorded here and the items still come back, naming files that may not exist.
        EXPECT_TRUE(converted.ok()) << (converted.ok() ? "" : converted.error().message);
        std::vector<PrintItem> items;
        for (int seq = 1; seq <= n; ++seq) {
            items.push_back({seq, (dir / "out" / fmt::format("{:03}_李四.docx", seq)).string()});
        }
        return items;
    }

    CupsServer cups;
    testing::TempDir dir;
    LibreOfficeInstall install;
    AppState state;
    NullEvents events;
};

TEST_F(OfficePrintTest, WordFilesPrintThroughLibreOfficeUnderTheirBareNames) {
    auto items = word_files(2);
    PrintEngine engine{PrintEngine::LibreOffice{install}};
    auto result = run_print_job(events, CupsServer::k_disabled, items, engine, std::nullopt, state);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->printed, 2u);
    EXPECT_EQ(cups.unfinished_titles(CupsServer::k_disabled), (std::vector<std::string>{"001_李四.docx", "002_李四.docx"}));
    // LibreOffice's jobs carry the bare name: the purge finds them by equality.
    auto positions = purge_print_jobs(CupsServer::k_disabled, {"001_李四.docx", "002_李四.docx"});
    ASSERT_TRUE(positions.ok()) << positions.error().message;
    EXPECT_EQ(positions->withdrawn, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_TRUE(cups.unfinished_titles(CupsServer::k_disabled).empty());
}

TEST_F(OfficePrintTest, WordJobsWithoutIdsAreFoundByNameAmongTheUsersOwnOnly) {
    auto items = word_files(2);
    // Another user's job of the same bare name waits in the same queue.
    int other = CupsServer::submit(CupsServer::k_disabled, "001_李四.docx", items[0].path, {"-U", "other", "-H", "hold"});
    ASSERT_GT(other, 0);
    PrintEngine engine{PrintEngine::LibreOffice{install}};
    auto result = run_print_job(events, CupsServer::k_disabled, items, engine, std::nullopt, state);
    ASSERT_TRUE(result.ok()) << result.error().message;
    ASSERT_EQ(cups.lpstat_jobs(CupsServer::k_disabled).size(), 3u);
    auto positions = purge_print_jobs(CupsServer::k_disabled, {"001_李四.docx", "002_李四.docx"},
                                      {{true, 0}, {true, 0}});
    ASSERT_TRUE(positions.ok()) << positions.error().message;
    EXPECT_EQ(positions->withdrawn, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(cups.lpstat_jobs(CupsServer::k_disabled), (std::map<int, std::string>{{other, "other"}}));
}

TEST_F(OfficePrintTest, AStopKillsLibreOfficeMidCallAndResumesAtTheFirstRow) {
    auto items = word_files(3);
    PrintEngine engine{PrintEngine::LibreOffice{install}};
    Result<PrintResult> result = make_error("not run");
    std::thread job([&] { result = run_print_job(events, CupsServer::k_disabled, items, engine, std::nullopt, state); });
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline && state.print_child_pids->copy().empty()) {
        std::this_thread::sleep_for(20ms);
    }
    testing::stop_print_run(state);
    job.join();
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(result->stopped);
    EXPECT_EQ(result->printed, 0u);
    EXPECT_EQ(result->resumeSeq, 1);
    EXPECT_TRUE(cups.unfinished_titles(CupsServer::k_disabled).empty());
    EXPECT_TRUE(state.print_child_pids->copy().empty());
}

TEST_F(OfficePrintTest, AStopJustBeforeAWordChunkStartsLetsNothingPrint) {
    // The stop comes after the job's last look at the flag and before LibreOffice is listed: the
    // stop body kills nothing and purges nothing, so the runner itself must not start soffice.
    auto items = word_files(2);
    PrintEngine engine{PrintEngine::LibreOffice{install}};
    auto services = system_print_services([&](std::vector<std::filesystem::path> const& files, std::string const& name,
                                              SubmittedJobSink const& on_submitted) {
        testing::stop_print_run(state);
        return print_chunk_with(engine, files, name, state, on_submitted);
    });
    auto result = run_print_job(events, CupsServer::k_enabled, items, std::nullopt, state, services);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(result->stopped);
    EXPECT_EQ(result->printed, 0u);
    EXPECT_EQ(result->resumeSeq, 1);
    std::this_thread::sleep_for(500ms);  // a job that reached the printer would show by now
    EXPECT_TRUE(cups.unfinished_titles(CupsServer::k_enabled).empty());
    EXPECT_TRUE(cups.completed_titles(CupsServer::k_enabled).empty());
}

// Older jobs of this user wait in the queue under the names LibreOffice would give this run's
// first file: its bare name, the full path of a file of that name in another folder, and the
// full path of the very file. Another user's job of that name waits too. LibreOffice reports
// neither ids nor titles, so a stop finds the run's jobs by name; the older ones must survive it.
enum class WordStopMoment {
    WhileTheFirstChunkPrints,   // LibreOffice runs for rows 1-5
    AfterTheFirstChunk,         // rows 1-5 handed over and queued, row 6 not yet
};

struct WordStopCase {
    char const* name;
    WordStopMoment moment;
};

void PrintTo(WordStopCase const& c, std::ostream* out) { *out << c.name; }

class OfficeStopTest : public OfficePrintTest, public ::testing::WithParamInterface<WordStopCase> {};

TEST_P(OfficeStopTest, AStopOfAWordRunLeavesTheUsersOlderJobsOfTheSameName) {
    auto items = word_files(6);
    auto const first = std::filesystem::path(items[0].path);
    auto const elsewhere = dir / "elsewhere" / first.filename();
    testing::write_text_file(elsewhere, "older\n");
    std::map<int, std::string> before;
    for (auto const& title : {first.filename().string(), elsewhere.string(), first.string()}) {
        int id = CupsServer::submit(CupsServer::k_disabled, title, elsewhere);
        ASSERT_GT(id, 0) << title;
        before[id] = CupsServer::user();
    }
    int other = CupsServer::submit(CupsServer::k_disabled, first.filename().string(), elsewhere, {"-U", "other"});
    ASSERT_GT(other, 0);
    before[other] = "other";
    ASSERT_EQ(cups.lpstat_jobs(CupsServer::k_disabled), before);

    auto stop = [&] { testing::stop_print_run(state); };
    testing::RecordingEvents stopping;
    if (GetParam().moment == WordStopMoment::AfterTheFirstChunk) {
        stopping.on_event = [&](nlohmann::ordered_json const& p) {
            if (p["phase"] == "done" && p["current"] == 5) stop();
        };
    }
    PrintEngine engine{PrintEngine::LibreOffice{install}};
    Result<PrintResult> result = make_error("not run");
    std::thread job([&] { result = run_print_job(stopping, CupsServer::k_disabled, items, engine, std::nullopt, state); });
    if (GetParam().moment == WordStopMoment::WhileTheFirstChunkPrints) {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline && state.print_child_pids->copy().empty()) {
            std::this_thread::sleep_for(20ms);
        }
        stop();
    }
    job.join();
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(result->stopped);
    EXPECT_EQ(result->resumeSeq, 1);
    EXPECT_EQ(cups.lpstat_jobs(CupsServer::k_disabled), before);
    if (GetParam().moment == WordStopMoment::AfterTheFirstChunk) {
        std::vector<std::string> withdrawn;
        for (int row = 0; row < 5; ++row) withdrawn.push_back(std::filesystem::path(items[row].path).filename().string());
        EXPECT_EQ(state.withdrawn_docs->copy(), withdrawn);
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, OfficeStopTest,
                         ::testing::Values(WordStopCase{"whileTheFirstChunkPrints", WordStopMoment::WhileTheFirstChunkPrints},
                                           WordStopCase{"afterTheFirstChunk", WordStopMoment::AfterTheFirstChunk}),
                         [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tesvane
