// The resume row that print_pdfs keeps in the settings itself, for ends that no page sees: a stop
// with no page, and the program killed in the middle of a run.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <future>
#include <mutex>
#include <thread>

#include "commands/printing_commands.h"
#include "lib/app_state.h"
#include "lib/settings_store.h"
#include "printing/integration/cups_server.h"
#include "printing/integration/print_run_support.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using testing::CupsServer;

//! The stored settings rows, by key.
std::map<std::string, std::string> stored_rows(std::filesystem::path const& base) {
    // Opens its own connection on each call, so it reads what is really in the database file and
    // not what the run holds in memory.
    auto connection = open_settings_db(base / "data" / "tesvane.db");
    EXPECT_TRUE(connection.ok());
    std::map<std::string, std::string> rows;
    if (!connection.ok()) return rows;
    // Only these keys are looked up. One with no stored value stays out of the map, so comparing
    // whole maps also shows that a run wrote none of the others.
    for (char const* key : {"template_path", "printer", "sumatra_path", "print_resume_seq", "print_resume_key",
                            "output_dir", "excel_path", "mapping_json"}) {
        auto value = get_setting(connection->db, key);
        if (value.ok() && value.value()) rows[key] = *value.value();
    }
    return rows;
}

// Runs the real commands on a real settings database in a temporary directory. The database starts
// with a resume row of another batch, so a test can tell a row that was rewritten from one left
// alone.
class ResumeRowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!cups.failure().empty()) GTEST_SKIP() << cups.failure();
        auto opened = open_app_state(dir.path());
        ASSERT_TRUE(opened.ok()) << opened.error().message;
        env.state = std::move(opened).value();
        // Shared with the fixture, so a test can look at the events while the run is still going
        // on another thread.
        env.events = events;
        // Filled by hand with the two queues these tests print to, so the cache does not depend on
        // a warm-up.
        env.state.printer_cache->with([](auto& cache) {
            cache = std::vector<PrinterInfo>{{CupsServer::k_enabled, true, "就绪"}, {CupsServer::k_disabled, false, "已停止"}};
        });
        // A resume row of another batch and one setting of the page's, which the run must leave alone.
        auto guard = env.state.settings_db->lock();
        // The guard holds the settings lock until SetUp returns, before any run needs it.
        ASSERT_TRUE(guard.ok());
        for (auto const& [key, value] : std::map<std::string, std::string>{{"sumatra_path", "/usr/bin/lp"},
                                                                            {"template_path", "/t/模板.docx"},
                                                                            {"print_resume_seq", "9"},
                                                                            {"print_resume_key", "another batch"}}) {
            ASSERT_TRUE(put_setting(guard.value()->db, key, value).ok());
        }
    }

    json print_args(int rows, std::string const& queue, std::optional<std::string> resume_key) {
        json items = json::array();
        for (int seq = 1; seq <= rows; ++seq) {
            auto path = dir / "out" / fmt::format("{:03}_学生.pdf", seq);
            testing::write_text_file(path, "%PDF-1.4\n%%EOF\n");
            items.push_back({{"seq", seq}, {"path", path.string()}});
        }
        json args{{"items", items}, {"printer", queue}};
        // Without a key the field is left out altogether, not sent as null or empty.
        if (resume_key) args["resumeKey"] = *resume_key;
        return args;
    }

    // The full set of rows expected after a run: the two page settings as seeded, and the given
    // resume row.
    std::map<std::string, std::string> rows_with_resume(std::string const& seq, std::string const& key) {
        return {{"sumatra_path", "/usr/bin/lp"}, {"template_path", "/t/模板.docx"}, {"print_resume_seq", seq},
                {"print_resume_key", key}};
    }

    CupsServer cups;
    testing::TempDir dir;
    std::shared_ptr<testing::RecordingEvents> events = std::make_shared<testing::RecordingEvents>();
    // Declared last, so destroyed first: the state lets go of its database before the directory
    // object goes.
    CommandEnv env;
};

TEST_F(ResumeRowTest, AStopWithNoPageLeavesTheResumeRowOfTheBatch) {
    // Ten files wait in the stopped queue and the run waits for room; the stop withdraws them all.
    auto printing = std::async(std::launch::async, [&] {
        // print_pdfs blocks until the run ends, so it needs a thread of its own for the stop to
        // come from this one.
        return print_pdfs(env, print_args(12, CupsServer::k_disabled, "batch K"));
    });
    // The waiting event shows that the queue is full. If it does not come in time the stop is sent
    // anyway, and the checks below decide.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && !events->seen("waiting")) std::this_thread::sleep_for(50ms);
    auto stopped = stop_print(env, json::object());
    ASSERT_TRUE(stopped.ok()) << stopped.error().message;
    auto reply = printing.get();
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(reply.value()["stopped"], true);
    // Ten of the twelve rows were queued, but the stop withdrew them all, so the run resumes at
    // row 1 and not at 11.
    EXPECT_EQ(reply.value()["resumeSeq"], 1);
    EXPECT_EQ(stored_rows(dir.path()), rows_with_resume("1", "batch K"));
}

TEST_F(ResumeRowTest, ARunThatEndsClearsTheRowOnlyWhenItHasAKey) {
    struct Case {
        char const* what;
        std::optional<std::string> key;
        std::map<std::string, std::string> stored;
    };
    // A finished run with a key resets the row to 0 and an empty key, even though the stored row
    // belonged to another batch. Without a key the seeded 9 stays.
    std::vector<Case> const cases{
        {"with a key: every row was handed over", "batch K", rows_with_resume("0", "")},
        {"without one: nothing is stored natively", std::nullopt, rows_with_resume("9", "another batch")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = print_pdfs(env, print_args(3, CupsServer::k_enabled, c.key));
        ASSERT_TRUE(reply.ok()) << reply.error().message;
        EXPECT_EQ(reply.value()["printed"], 3);
        EXPECT_EQ(stored_rows(dir.path()), c.stored);
        // Puts the seeded row back for the next case, which would otherwise start from the 0 and
        // empty key of the first.
        auto guard = env.state.settings_db->lock();
        ASSERT_TRUE(guard.ok());
        ASSERT_TRUE(put_setting(guard.value()->db, "print_resume_seq", "9").ok());
        ASSERT_TRUE(put_setting(guard.value()->db, "print_resume_key", "another batch").ok());
    }
}

TEST_F(ResumeRowTest, AProgramKilledMidRunLeavesTheFirstRowNotHandedOver) {
    auto args = print_args(12, CupsServer::k_disabled, "batch K");
    // The settings connection is the child's alone while it runs.
    env.state.settings_db.reset();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on both paths, so it runs no destructors: the server and the
    // directory belong to the parent, which still needs them.
    if (child == 0) {
        // Opened after the fork, because an SQLite connection must not be carried across one. Only
        // the database is taken over; the rest of the state, with its printer cache, is the copy
        // inherited from the fixture.
        auto opened = open_app_state(dir.path());
        if (!opened.ok()) ::_exit(2);
        env.state.settings_db = opened.value().settings_db;
        print_pdfs(env, args);
        ::_exit(0);
    }
    // Rows 1-10 are queued; the run then waits for room in the stopped queue, until it is killed.
    auto deadline = std::chrono::steady_clock::now() + 60s;
    // Polls the server rather than the events, since the child's events stay in its own memory.
    while (std::chrono::steady_clock::now() < deadline && cups.lpstat_jobs(CupsServer::k_disabled).size() < 10) {
        std::this_thread::sleep_for(50ms);
    }
    // The tenth job can show in the queue before its resume row is stored, so the kill also waits
    // for the key to change. Both loops share one deadline.
    while (std::chrono::steady_clock::now() < deadline && stored_rows(dir.path())["print_resume_key"] != "batch K") {
        std::this_thread::sleep_for(50ms);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // True only if the signal ended the child. A run that finished, or a state that did not open,
    // would have exited normally.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(cups.lpstat_jobs(CupsServer::k_disabled).size(), 10u);
    // Nobody withdrew the ten queued jobs, so they remain and the row points past them: 10 handed
    // over, resume at 11.
    EXPECT_EQ(stored_rows(dir.path()), rows_with_resume("11", "batch K"));
}

}  // namespace
}  // namespace tesvane
