// First-run seeding of the demo files: which settings are written, what is logged, and when not.

#include "lib/demo_seed.h"

#include <gtest/gtest.h>

#include <sstream>

#include "lib/log.h"
#include "lib/settings_store.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_text_file;
using testing::write_text_file;

// Gives each test a fresh settings database under dir/app and points the process-wide logger at
// dir/test.log. The destructor must detach that logger again, because it outlives the fixture and
// later tests share it.
class DemoSeed : public ::testing::Test {
protected:
    DemoSeed() {
        auto opened = open_app_state(dir / "app");
        // A fatal ASSERT returns from the function and does not compile in a constructor, so a
        // failed open is only recorded here.
        EXPECT_TRUE(opened.ok());
        state = std::move(opened).value();
        Logger::instance().configure(dir / "test.log", false);
    }
    ~DemoSeed() override { Logger::instance().configure(std::nullopt, true); }

    // The lock is released on return, so callers use the handle without holding it. The handle
    // still belongs to state and must not be closed.
    sqlite3* db() {
        auto guard = state.settings_db->lock();
        return (*guard)->db;
    }

    // Keeps two cases apart that the tests rely on: nullopt means the key has no row, while an
    // empty string means a row with an empty value. A failed read also gives nullopt, but marks
    // the test as failed.
    std::optional<std::string> setting(std::string const& key) {
        auto guard = state.settings_db->lock();
        auto value = get_setting((*guard)->db, key);
        EXPECT_TRUE(value.ok());
        return value.ok() ? *value : std::nullopt;
    }
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    void put(std::string const& key, std::string const& value) { ASSERT_TRUE(put_setting(db(), key, value).ok()); }

    //! A demo folder holding the named files, under `base`.
    fs::path make_demo(fs::path const& base, bool spreadsheet = true, bool templ = true) {
        // The folder is made even when both flags are false. The files hold a single word, so
        // seeding can depend on their presence but not on real document content.
        fs::path demo = base / "demo";
        fs::create_directories(demo);
        if (spreadsheet) write_text_file(demo / k_demo_spreadsheet, "xlsx");
        if (templ) write_text_file(demo / k_demo_template, "docx");
        return demo;
    }

    //! The messages of the log lines (the part after the level).
    std::vector<std::string> log_messages() {
        std::vector<std::string> out;
        std::istringstream lines(read_text_file(dir / "test.log"));
        for (std::string line; std::getline(lines, line);) {
            // The marker is 14 characters long, so the cut starts at the level:
            // "[tesvane_lib][INFO] x" gives "INFO] x". The date and time before it are dropped
            // because this logger runs on the real clock, and lines of other modules are skipped.
            auto module = line.find("[tesvane_lib][");
            if (module != std::string::npos) out.push_back(line.substr(module + 14));
        }
        return out;
    }

    // Must stay above state: members are destroyed in reverse order, so state lets go of its
    // database files before their folder object goes.
    TempDir dir;
    AppState state;
};

TEST_F(DemoSeed, FirstStartSeedsBothPathsAndLogsThemInOrder) {
    fs::path demo = make_demo(dir / "res");
    seed_demo_data(state, dir / "res", std::nullopt);
    EXPECT_EQ(setting("excel_path"), (demo / "模拟成绩单.xlsx").string());
    EXPECT_EQ(setting("template_path"), (demo / "通知单模板.docx").string());
    EXPECT_EQ(setting("demo_seeded"), "1");
    std::vector<std::string> expected{"INFO] 演示数据：数据源 = " + (demo / "模拟成绩单.xlsx").string(),
                                      "INFO] 演示数据：模板 = " + (demo / "通知单模板.docx").string()};
    EXPECT_EQ(log_messages(), expected);

    // Later starts skip everything, even after the user cleared the paths.
    put("excel_path", "");
    seed_demo_data(state, dir / "res", std::nullopt);
    EXPECT_EQ(setting("excel_path"), "");
    // Still the two lines of the first call, so a skipped start logs nothing.
    EXPECT_EQ(log_messages().size(), 2u);
}

TEST_F(DemoSeed, ChosenSpreadsheetIsKeptAndOnlyTheTemplateIsSeeded) {
    fs::path demo = make_demo(dir / "res");
    // This path is never created, so a non-blank value is kept whether or not its file exists.
    put("excel_path", "/home/u/我的表.xlsx");
    seed_demo_data(state, dir / "res", std::nullopt);
    EXPECT_EQ(setting("excel_path"), "/home/u/我的表.xlsx");
    EXPECT_EQ(setting("template_path"), (demo / "通知单模板.docx").string());
    EXPECT_EQ(log_messages(), std::vector<std::string>{"INFO] 演示数据：模板 = " + (demo / "通知单模板.docx").string()});
}

TEST_F(DemoSeed, WhiteSpaceOnlyValueCountsAsBlank) {
    fs::path demo = make_demo(dir / "res");
    // U+3000 is the ideographic space, three bytes in UTF-8, so trimming ASCII blanks alone would
    // take this value for a chosen path.
    put("excel_path", " \t\u3000");
    seed_demo_data(state, dir / "res", std::nullopt);
    EXPECT_EQ(setting("excel_path"), (demo / "模拟成绩单.xlsx").string());
}

TEST_F(DemoSeed, MissingTemplateStillMarksTheSeedingDone) {
    fs::path demo = make_demo(dir / "res", true, false);
    seed_demo_data(state, dir / "res", std::nullopt);
    EXPECT_EQ(setting("excel_path"), (demo / "模拟成绩单.xlsx").string());
    // A missing file leaves the key without a row; no empty value is written for it.
    EXPECT_EQ(setting("template_path"), std::nullopt);
    EXPECT_EQ(setting("demo_seeded"), "1");
    // The template arriving later is not seeded.
    write_text_file(demo / k_demo_template, "docx");
    seed_demo_data(state, dir / "res", std::nullopt);
    EXPECT_EQ(setting("template_path"), std::nullopt);
}

TEST_F(DemoSeed, EmptySeededMarkerStopsSeeding) {
    make_demo(dir / "res");
    // The demo folder is complete, so only the marker can stop the seeding: its row counts, even
    // with an empty value.
    put("demo_seeded", "");
    seed_demo_data(state, dir / "res", std::nullopt);
    EXPECT_EQ(setting("excel_path"), std::nullopt);
    EXPECT_EQ(setting("template_path"), std::nullopt);
    EXPECT_TRUE(log_messages().empty());
}

TEST_F(DemoSeed, NoDemoFolderWarnsOnEveryStartAndChangesNothing) {
    fs::create_directories(dir / "res");
    write_text_file(dir / "dev" / "demo", "a file, not a folder");
    // Both candidates fail in different ways: res has no demo entry, and dev/demo is a plain file.
    // Since the marker stays unset, the second start searches and warns again, and a folder that
    // turns up later could still be seeded.
    for (int start = 0; start < 2; ++start) seed_demo_data(state, dir / "res", dir / "dev");
    EXPECT_EQ(setting("demo_seeded"), std::nullopt);
    EXPECT_EQ(setting("excel_path"), std::nullopt);
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"WARN] 演示数据：没找到随包的 demo 目录",
                                                        "WARN] 演示数据：没找到随包的 demo 目录"}));
}

TEST_F(DemoSeed, ResourceFolderComesBeforeTheDevelopmentFolder) {
    fs::path res_demo = make_demo(dir / "res");
    make_demo(dir / "dev");
    EXPECT_EQ(find_demo_dir(dir / "res", dir / "dev"), res_demo);
    // A resource folder without demo inside falls through to the development folder, just as an
    // absent one does.
    EXPECT_EQ(find_demo_dir(dir / "nothing", dir / "dev"), dir / "dev" / "demo");
    EXPECT_EQ(find_demo_dir(std::nullopt, dir / "dev"), dir / "dev" / "demo");
    EXPECT_EQ(find_demo_dir(std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(DemoSeed, FailedWriteIsLoggedAndTheRestStillRuns) {
    fs::path demo = make_demo(dir / "res");
    char* error = nullptr;
    // The trigger refuses inserts for this one key, so the other writes go through. The text given
    // to RAISE becomes SQLite's error message, which is why the warning below ends with it.
    ASSERT_EQ(sqlite3_exec(db(),
                           "CREATE TRIGGER refuse BEFORE INSERT ON app_settings WHEN NEW.key = 'excel_path' "
                           "BEGIN SELECT RAISE(ABORT, '只读'); END;",
                           nullptr, nullptr, &error),
              SQLITE_OK);
    seed_demo_data(state, dir / "res", std::nullopt);
    EXPECT_EQ(setting("excel_path"), std::nullopt);
    EXPECT_EQ(setting("template_path"), (demo / "通知单模板.docx").string());
    // The marker is set despite the failed write, so the next start will not try excel_path again.
    EXPECT_EQ(setting("demo_seeded"), "1");
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"WARN] 演示数据：写 excel_path 失败：只读",
                                                        "INFO] 演示数据：模板 = " + (demo / "通知单模板.docx").string()}));
}

}  // namespace
}  // namespace tesvane
