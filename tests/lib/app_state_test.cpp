#include "lib/app_state.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>

#include "lib/settings_store.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

namespace fs = std::filesystem;

TEST(OpenAppState, FirstStartMakesTheDataFolder) {
    testing::TempDir dir;
    auto state = open_app_state(dir.path());
    ASSERT_TRUE(state.ok()) << state.error().message;
    fs::path data = dir / "data";
    EXPECT_TRUE(fs::is_directory(data / "pdf_output"));
    EXPECT_TRUE(fs::is_directory(data / "logs"));
    EXPECT_TRUE(fs::is_regular_file(data / "tesvane.db"));
    EXPECT_FALSE(fs::exists(data / "stop.marker"));
    EXPECT_EQ(state->stop_marker, data / "stop.marker");
    EXPECT_EQ(state->default_output_dir, data / "pdf_output");
}

TEST(OpenAppState, ExistingSettingsSurviveARestart) {
    testing::TempDir dir;
    {
        // The inner scope ends the first run: db goes first and releases the lock, then state,
        // before the folder is opened again.
        auto state = open_app_state(dir.path());
        ASSERT_TRUE(state.ok());
        auto db = state->settings_db->lock();
        ASSERT_TRUE(put_setting((*db)->db, "printer", "HP").ok());
    }
    auto state = open_app_state(dir.path());
    ASSERT_TRUE(state.ok());
    auto db = state->settings_db->lock();
    EXPECT_EQ(get_setting((*db)->db, "printer").value(), std::optional<std::string>("HP"));
}

TEST(OpenAppState, FileThatIsNotADatabaseFailsSchemaAndIsKept) {
    testing::TempDir dir;
    // SQLite does not read a file's content while opening it, so this junk passes the open step
    // and fails at the first statement, hence the schema message.
    std::string junk(4096, 'j');
    testing::write_text_file(dir / "data" / "tesvane.db", junk);
    auto state = open_app_state(dir.path());
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().message.rfind("初始化数据库失败", 0), 0u) << state.error().message;
    EXPECT_EQ(testing::read_text_file(dir / "data" / "tesvane.db"), junk);
}

TEST(OpenAppState, DataFolderThatCannotBeMadeFailsOpen) {
    testing::TempDir dir;
    testing::write_text_file(dir / "data", "a file where the folder belongs");
    auto state = open_app_state(dir.path());
    ASSERT_FALSE(state.ok());
    EXPECT_EQ(state.error().message.rfind("打开 data/tesvane.db 失败", 0), 0u) << state.error().message;
}

TEST(OpenAppState, ASymbolicLinkInPlaceOfTheDatabaseIsNotFollowed) {
    struct Case {
        char const* what;
        bool target_exists;
    };
    for (Case c : {Case{"a link to a database", true}, Case{"a dangling link", false}}) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        fs::path target = dir / "elsewhere.db";
        if (c.target_exists) {
            auto other = open_app_state(dir / "other");
            ASSERT_TRUE(other.ok()) << other.error().message;
            fs::rename(dir / "other" / "data" / "tesvane.db", target);
        }
        std::string const before = testing::read_text_file(target);
        fs::create_directories(dir / "data");
        fs::create_symlink(target, dir / "data" / "tesvane.db");
        auto state = open_app_state(dir.path());
        ASSERT_FALSE(state.ok());
        EXPECT_EQ(state.error().message.rfind("打开 data/tesvane.db 失败：", 0), 0u) << state.error().message;
        EXPECT_EQ(fs::exists(target), c.target_exists) << "the link's target was made";
        EXPECT_EQ(testing::read_text_file(target), before);
    }
}

// Only a link in place of the file is refused: the user's links on the way to it are followed.
TEST(OpenAppState, ALinkOnTheWayToTheDataFolderIsFollowed) {
    testing::TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directories(dir / "kept-data");
    fs::create_symlink(dir / "real", dir / "base");
    fs::create_symlink(dir / "kept-data", dir / "real" / "data");
    auto state = open_app_state(dir / "base");
    ASSERT_TRUE(state.ok()) << state.error().message;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "kept-data" / "tesvane.db")));
}

TEST(AppStateCopies, ShareMembersButOwnTheirPaths) {
    testing::TempDir dir;
    auto managed = open_app_state(dir.path());
    ASSERT_TRUE(managed.ok());
    AppState copy = *managed;
    copy.gen_pause->store(true);
    EXPECT_TRUE(managed->gen_pause->load());
    managed->withdrawn_docs->with([](auto& docs) { docs.push_back("001.pdf"); });
    EXPECT_EQ(copy.withdrawn_docs->copy().size(), 1u);
    // Each copy holds its own path values, while the flag, the list and the database are reached
    // through pointers that both copies hold.
    copy.stop_marker = dir / "elsewhere";
    EXPECT_EQ(managed->stop_marker, dir / "data" / "stop.marker");
    EXPECT_EQ(copy.settings_db.get(), managed->settings_db.get());
}

// The program itself: a data folder that cannot be made ends start-up with status 101.
TEST(Executable, StartupFailureExitsWith101) {
    testing::TempDir dir;
    fs::path exe = dir / "tesvane";
    // The copy sits beside the blocking file and the command changes no directory, so the expected
    // failure rests on the program looking for data next to itself.
    fs::copy_file(fs::path(TESVANE_BINARY_DIR) / "tesvane", exe);
    testing::write_text_file(dir / "data", "not a folder");
    std::string command = exe.string() + " >" + (dir / "out.txt").string() + " 2>" + (dir / "err.txt").string();
    int status = std::system(command.c_str());
    // std::system returns a wait status, whose exit code has meaning only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
    EXPECT_EQ(testing::read_text_file(dir / "err.txt").rfind("打开 data/tesvane.db 失败", 0), 0u);
    EXPECT_EQ(testing::read_text_file(dir / "data"), "not a folder");
}

// A settings database that cannot be opened or initialised is said in the log as well as on
// standard error: the log is where a user looks for why no window came.
TEST(Executable, StartupFailureIsWrittenToTheLogToo) {
    struct Case {
        char const* what;
        std::function<void(fs::path const& data)> make;
        char const* message;
    };
    Case cases[] = {
        {"a damaged database",
         [](fs::path const& data) { testing::write_text_file(data / "tesvane.db", std::string(4096, 'j')); },
         "初始化数据库失败：file is not a database"},
        {"a folder in the database's place", [](fs::path const& data) { fs::create_directories(data / "tesvane.db"); },
         "打开 data/tesvane.db 失败：unable to open database file"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        fs::path exe = dir / "tesvane";
        fs::copy_file(fs::path(TESVANE_BINARY_DIR) / "tesvane", exe);
        c.make(dir / "data");
        std::string command = exe.string() + " >" + (dir / "out.txt").string() + " 2>" + (dir / "err.txt").string();
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 101);
        EXPECT_EQ(testing::read_text_file(dir / "err.txt"), std::string(c.message) + "\n");
        std::string const log = testing::read_text_file(dir / "data" / "logs" / "tesvane.log");
        std::string const line = std::string("[tesvane_lib][ERROR] ") + c.message + "\n";
        EXPECT_TRUE(log.size() > line.size() && log.ends_with(line) && log.find('\n') == log.size() - 1) << log;
        EXPECT_EQ(testing::read_text_file(dir / "out.txt"), log) << "the log's two outputs differ";
    }
}

}  // namespace
}  // namespace tesvane
