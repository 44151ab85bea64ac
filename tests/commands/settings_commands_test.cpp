// get_settings, save_settings, the three pickers, reveal_in_explorer and open_path.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "command_harness.h"
#include "commands/settings_commands.h"
#include "lib/settings_store.h"
#include "support/read_only_file.h"

namespace tesvane::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using SettingsCommands = CommandTest;

// Compares the dumped text, so key order and JSON types are pinned along with the values: a
// headerRow of "-1" as a string, or two keys swapped, would fail. The output folder is the one
// path that is not empty by default; it is built from the data folder.
TEST_F(SettingsCommands, FreshDatabaseAnswersDefaultsWithTheDefaultOutputFolder) {
    auto reply = call("get_settings");
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(reply.value().dump(),
              "{\"templatePath\":\"\",\"outputDir\":\"" + (m_dir.path() / "data" / "pdf_output").string() +
                  "\",\"excelPath\":\"\",\"headerRow\":-1,\"mappingJson\":\"\",\"concurrency\":5,\"overwrite\":true,"
                  "\"nameColumn\":0,\"outputFormat\":\"pdf\",\"printer\":\"\",\"printResumeSeq\":0,"
                  "\"printResumeKey\":\"\",\"sumatraPath\":\"\"}");
}

TEST_F(SettingsCommands, SavedRecordComesBackKeyForKeyInOrder) {
    // An ordered_json keeps the keys as written here, while a plain json would sort them by name
    // and break the text comparison at the end. Each value also differs from its default (8
    // against 5 for concurrency, false against true for overwrite), so a field lost on the way in
    // or out shows up.
    nlohmann::ordered_json settings = {{"templatePath", "/t/通知单.docx"}, {"outputDir", "/out"}, {"excelPath", "/x.xlsx"},
                     {"headerRow", 3},        {"mappingJson", "{}"},      {"concurrency", 8},
                     {"overwrite", false},    {"nameColumn", 2},          {"outputFormat", "docx"},
                     {"printer", "HP 1020"},  {"printResumeSeq", 41},     {"printResumeKey", "k"},
                     {"sumatraPath", "/usr/bin/lp"}};
    // The additional argument beside `settings` must be passed over without an error.
    EXPECT_REPLY_VALUE(call("save_settings", {{"settings", settings}, {"ignored", true}}), nullptr);
    auto reply = call("get_settings");
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    // Every key comes back, in field order.
    EXPECT_EQ(reply.value().dump(), settings.dump());
}

TEST_F(SettingsCommands, BlankOutputFolderIsAnsweredAsDefaultButStoredAsSent) {
    // A space, an ideographic space (U+3000) and a tab: blankness must be judged on Unicode
    // whitespace, since a check for ASCII blanks alone would take this for a real folder name.
    EXPECT_REPLY_VALUE(call("save_settings", {{"settings", {{"outputDir", " \u3000\t"}}}}), nullptr);
    auto reply = call("get_settings");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.value()["outputDir"], (m_dir.path() / "data" / "pdf_output").string());
    // Reads the row directly, because get_settings would show the substituted default. The guard
    // is held until the test ends, so a command that needs this lock must not be called below it.
    auto guard = m_env.state.settings_db->lock();
    ASSERT_TRUE(guard.ok());
    auto stored = get_setting(guard.value()->db, "output_dir");
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value(), std::optional<std::string>(" \u3000\t"));
}

TEST_F(SettingsCommands, RefusedRecordWritesNothing) {
    EXPECT_REPLY_VALUE(call("save_settings", {{"settings", {{"printer", "before"}}}}), nullptr);
    // The printer value is valid and stands before the bad one, so a save that wrote fields while
    // still checking them would leave "after" behind. The whole record has to be checked before
    // the first write.
    auto refused = call("save_settings", {{"settings", {{"printer", "after"}, {"overwrite", "yes"}}}});
    EXPECT_REPLY_ERROR(refused,
                       "invalid args `settings` for command `save_settings`: invalid type: string \"yes\", expected "
                       "a boolean");
    auto reply = call("get_settings");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.value()["printer"], "before");
}

// The guard is marked and then released at the end of the inner block, so the commands meet a free
// lock that carries the mark, not one that is still held. Even an empty settings object must be
// refused.
TEST_F(SettingsCommands, PoisonedLockRefusesBothCommands) {
    {
        auto guard = m_env.state.settings_db->lock();
        ASSERT_TRUE(guard.ok());
        guard.value().poison();
    }
    EXPECT_REPLY_ERROR(call("get_settings"), "poisoned lock: another task failed inside");
    EXPECT_REPLY_ERROR(call("save_settings", {{"settings", json::object()}}),
                       "poisoned lock: another task failed inside");
}

TEST_F(SettingsCommands, FailedWriteIsTheDatabasesMessageAndTheEarlierRecordStaysWhole) {
    EXPECT_REPLY_VALUE(call("save_settings", {{"settings", {{"templatePath", "/earlier.docx"}, {"printer", "HP"}}}}),
                       nullptr);
    {
        auto guard = m_env.state.settings_db->lock();
        ASSERT_TRUE(guard.ok());
        // The trigger is added after the first save, which still had to insert its printer row.
        // From here on an insert of that one key aborts, while the other keys are accepted.
        char* message = nullptr;
        ASSERT_EQ(sqlite3_exec(guard.value()->db,
                               "CREATE TRIGGER refuse_printer BEFORE INSERT ON app_settings WHEN NEW.key = 'printer' "
                               "BEGIN SELECT RAISE(ABORT, 'printer refused'); END;",
                               nullptr, nullptr, &message),
                  SQLITE_OK)
            << message;
    }
    auto reply = call("save_settings", {{"settings", {{"templatePath", "/later.docx"}, {"printer", "x"}}}});
    EXPECT_REPLY_ERROR(reply, "printer refused");
    auto after = call("get_settings");
    ASSERT_TRUE(after.ok());
    // The new templatePath was acceptable to the trigger, yet the old one is expected back: the
    // rows of one save must stand or fall together.
    EXPECT_EQ(after.value()["templatePath"], "/earlier.docx");
    EXPECT_EQ(after.value()["printer"], "HP");
}

// A database file that took no writes when it was opened is opened again for the save.
TEST_F(SettingsCommands, ASaveRefusedAsReadOnlyIsStoredOnceTheFileTakesWritesAgain) {
    ReadOnlyFile read_only(m_dir.path() / "data" / "tesvane.db");
    if (read_only.failure()) GTEST_SKIP() << "no read-only file for this process: " << *read_only.failure();
    // Has to be opened while the file is still read-only. The harness opened its own connection
    // earlier, which is why the new state's database is put in its place.
    auto started_read_only = open_app_state(m_dir.path());
    ASSERT_TRUE(started_read_only.ok()) << started_read_only.error().message;
    m_env.state.settings_db = started_read_only->settings_db;
    json const settings = {{"settings", {{"templatePath", "/t/通知单.docx"}, {"printer", "HP"}}}};
    EXPECT_REPLY_ERROR(call("save_settings", settings), "attempt to write a readonly database");

    read_only.make_writable();
    // Repeats the same save on the same state, with nothing reopened by the test, so the command
    // itself has to get over the connection that was refused before.
    EXPECT_REPLY_VALUE(call("save_settings", settings), nullptr);
    auto after = call("get_settings");
    ASSERT_TRUE(after.ok()) << after.error().message;
    EXPECT_EQ(after.value()["templatePath"], "/t/通知单.docx");
    EXPECT_EQ(after.value()["printer"], "HP");
}

TEST_F(SettingsCommands, ASaveDuringAPrintRunKeepsTheResumeRowTheRunStored) {
    EXPECT_REPLY_VALUE(call("save_settings", {{"settings", {{"printResumeSeq", 1}, {"printResumeKey", "old"}}}}), nullptr);
    {
        auto guard = m_env.state.settings_db->lock();
        ASSERT_TRUE(guard.ok());
        // Stands in for the print run, writing its progress past save_settings: the stored row
        // goes from 1/"old" to 7/"batch".
        ASSERT_TRUE(store_print_resume(guard.value()->db, 7, "batch").ok());
    }
    // The page's record still holds the row it read before the run; the run's own row stays.
    m_env.state.printing->store(true);
    // With the printing flag set, this record is split: concurrency 8 is stored, but its stale
    // 1/"old" must not replace 7/"batch". Otherwise a page saving an unrelated setting would set
    // the run's resume point back.
    EXPECT_REPLY_VALUE(
        call("save_settings", {{"settings", {{"concurrency", 8}, {"printResumeSeq", 1}, {"printResumeKey", "old"}}}}),
        nullptr);
    auto during = call("get_settings");
    ASSERT_TRUE(during.ok());
    EXPECT_EQ(during.value()["concurrency"], 8);
    EXPECT_EQ(during.value()["printResumeSeq"], 7);
    EXPECT_EQ(during.value()["printResumeKey"], "batch");
    // Once the run is over the page's save is the last word.
    m_env.state.printing->store(false);
    EXPECT_REPLY_VALUE(call("save_settings", {{"settings", {{"printResumeSeq", 9}, {"printResumeKey", "batch"}}}}),
                       nullptr);
    auto after = call("get_settings");
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after.value()["printResumeSeq"], 9);
}

TEST_F(SettingsCommands, BusyDatabaseRejectsGetSettingsSoThatNoDefaultsAreSavedBack) {
    EXPECT_REPLY_VALUE(call("save_settings", {{"settings", {{"templatePath", "/real/通知.docx"}}}}), nullptr);
    {
        auto guard = m_env.state.settings_db->lock();
        ASSERT_TRUE(guard.ok());
        // Shortens the wait on the connection the command uses, so the locked read below gives up
        // after about 50 ms.
        sqlite3_busy_timeout(guard.value()->db, 50);
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2((m_dir.path() / "data" / "tesvane.db").c_str(), &other, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    // An exclusive transaction keeps other connections from reading as long as the database uses a
    // rollback journal. In WAL mode readers would carry on and the expected error would not come.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_REPLY_ERROR(call("get_settings"), "database is locked");
    // The lock must be gone before the next get_settings, which is expected to find the real path
    // again.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    auto reply = call("get_settings");
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(reply.value()["templatePath"], "/real/通知.docx");
}

TEST_F(SettingsCommands, AConcurrentSaveIsSeenWholeOrNotAtAll) {
    // Builds a record whose fields, apart from outputFormat, follow from the tag and number. For
    // "a", 3 overwrite is false and for "b", 8 it is true, so a mixture of the two records equals
    // neither dump.
    auto record = [](std::string const& tag, int n) {
        return nlohmann::ordered_json{{"templatePath", tag + ".docx"}, {"outputDir", "/" + tag}, {"excelPath", tag + ".xlsx"},
                                      {"headerRow", n},            {"mappingJson", tag},        {"concurrency", n},
                                      {"overwrite", n % 2 == 0},   {"nameColumn", n},           {"outputFormat", "pdf"},
                                      {"printer", tag},            {"printResumeSeq", n},       {"printResumeKey", tag},
                                      {"sumatraPath", tag}};
    };
    auto const a = record("a", 3);
    auto const b = record("b", 8);
    // Stored before the race starts, so a read that overtakes the saves finds record a and not the
    // defaults, which would match neither record.
    EXPECT_REPLY_VALUE(call("save_settings", {{"settings", a}}), nullptr);
    std::vector<std::future<CommandReply>> saves, reads;
    // Starts with b at i = 0 and then alternates, which makes most saves change the stored record
    // while reads are under way. Which record a read meets is left open.
    for (int i = 0; i < 12; ++i) {
        saves.push_back(call_async("save_settings", {{"settings", i % 2 ? a : b}}));
        reads.push_back(call_async("get_settings"));
    }
    for (auto& save : saves) EXPECT_REPLY_VALUE(wait_reply(save), nullptr);
    for (auto& read : reads) {
        auto reply = wait_reply(read);
        ASSERT_TRUE(reply.ok()) << reply.error().message;
        std::string seen = reply.value().dump();
        EXPECT_TRUE(seen == a.dump() || seen == b.dump()) << seen;
    }
}

struct PickerCase {
    char const* command;
    char const* title;
    std::vector<FileFilter> filters;
    bool folder;
};

class Pickers : public CommandTest, public ::testing::WithParamInterface<PickerCase> {};

TEST_P(Pickers, ShowTheirDialogAndAnswerThePathOrNull) {
    auto const& c = GetParam();
    // No answer stands for a dialog closed without a choice; the command replies null and does not
    // fail.
    m_dialogs->answer = std::nullopt;
    EXPECT_REPLY_VALUE(call(c.command), nullptr);
    m_dialogs->answer = "/home/用户/选择 的.xlsx";
    EXPECT_REPLY_VALUE(call(c.command), "/home/用户/选择 的.xlsx");
    // The byte 0xFF cannot occur in UTF-8, and JSON text has to be valid Unicode. It is expected
    // back as U+FFFD, the bytes EF BF BD, with the rest of the name intact.
    m_dialogs->answer = std::string("/home/bad\xff name");
    EXPECT_REPLY_VALUE(call(c.command), "/home/bad\xef\xbf\xbd name");

    auto calls = m_dialogs->calls();
    // One dialog for each of the three answers above. The size checks here and on the filters are
    // assertions because the code after them relies on the sizes.
    ASSERT_EQ(calls.size(), 3u);
    for (auto const& shown : calls) {
        EXPECT_EQ(shown.title, c.title);
        EXPECT_EQ(shown.folder, c.folder);
        ASSERT_EQ(shown.filters.size(), c.filters.size());
        for (size_t i = 0; i < c.filters.size(); ++i) {
            EXPECT_EQ(shown.filters[i].name, c.filters[i].name);
            EXPECT_EQ(shown.filters[i].extensions, c.filters[i].extensions);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, Pickers,
    ::testing::Values(
        PickerCase{"pick_excel_file", "选择数据源表格", {{"表格文件", {"xlsx", "xls", "xlsm", "xlsb", "ods", "csv"}}},
                   false},
        PickerCase{"pick_template_file", "选择模板文件",
                   {{"模板文件", {"doc", "docx", "docm", "odt", "rtf", "wps"}}}, false},
        PickerCase{"pick_output_dir", "选择 PDF 输出目录", {}, true},
        // No "exe" filter: it would hide the extension-less `lp`.
        PickerCase{"pick_sumatra_file", "选择打印组件 SumatraPDF.exe", {}, false}));

using ShellCommands = CommandTest;

TEST_F(ShellCommands, RevealSelectsAFileAndOpensAFolder) {
    auto file = write("out/1 张三.pdf", "%PDF");
    EXPECT_REPLY_VALUE(call("reveal_in_explorer", {{"path", file.string()}}), nullptr);
    EXPECT_REPLY_VALUE(call("reveal_in_explorer", {{"path", (m_dir.path() / "out").string()}}), nullptr);
    auto calls = m_shell->calls();
    ASSERT_EQ(calls.size(), 2u);
    // A file goes to the shell as a plain path, a folder as an encoded file URI.
    EXPECT_EQ(calls[0], "reveal " + file.string());
    EXPECT_EQ(calls[1], "open " + file_uri((m_dir.path() / "out").string()));
}

TEST_F(ShellCommands, MissingPathsAreRefusedWithThePathAsSent) {
    // The two trailing spaces show that the path is neither trimmed nor tidied before it is quoted
    // in the message.
    std::string gone = (m_dir.path() / "gone" / "a.pdf").string() + "  ";
    EXPECT_REPLY_ERROR(call("reveal_in_explorer", {{"path", gone}}), "路径不存在：" + gone);
    EXPECT_REPLY_ERROR(call("open_path", {{"path", gone}}), "文件不存在：" + gone);
    EXPECT_TRUE(m_shell->calls().empty());
}

TEST_F(ShellCommands, OpenPathHandsOnlyWebAddressesAndExistingPaths) {
    auto file = write("a&b^c%d!(e) #1?.pdf", "x");
    struct Case {
        std::string path;
        std::string opened;  //!< empty: refused
    };
    std::vector<Case> const cases = {
        {"https://example.org/a?b=1&c=%20^!()", "open https://example.org/a?b=1&c=%20^!()"},
        {"http://example.org", "open http://example.org"},
        {"HTTP://example.org", ""},
        {"Https://example.org", ""},
        {"file:///etc/passwd", ""},
        {"mailto:someone@example.org", ""},
        {"javascript:alert(1)", ""},
        {file.string(), "open " + file_uri(file.string())},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path);
        // The recorded calls pile up over the loop, so each case is measured against the count
        // just before it.
        size_t before = m_shell->calls().size();
        auto reply = call("open_path", {{"path", c.path}});
        if (c.opened.empty()) {
            EXPECT_REPLY_ERROR(reply, "文件不存在：" + c.path);
            EXPECT_EQ(m_shell->calls().size(), before);
        } else {
            EXPECT_REPLY_VALUE(reply, nullptr);
            ASSERT_EQ(m_shell->calls().size(), before + 1);
            EXPECT_EQ(m_shell->calls().back(), c.opened);
        }
    }
}

TEST_F(ShellCommands, TheShellsOwnFailureIsTheRejection) {
    m_shell->failure = "No application is registered as handling this file";
    // The file has to exist, or both commands would stop at their own check and never reach the
    // shell's failure.
    auto file = write("x.pdf", "x");
    EXPECT_REPLY_ERROR(call("open_path", {{"path", file.string()}}), "No application is registered as handling this file");
    EXPECT_REPLY_ERROR(call("reveal_in_explorer", {{"path", file.string()}}),
                       "No application is registered as handling this file");
}

TEST(FileUri, EncodesEveryByteThatCouldChangeTheAddress) {
    EXPECT_EQ(file_uri("/tmp/a b/c.pdf"), "file:///tmp/a%20b/c.pdf");
    EXPECT_EQ(file_uri("/tmp/a#b?c%d&e;f"), "file:///tmp/a%23b%3Fc%25d%26e%3Bf");
    // Encoding works on UTF-8 bytes, not characters: this one character is E5 BC A0 and becomes
    // three escapes.
    EXPECT_EQ(file_uri("/tmp/张"), "file:///tmp/%E5%BC%A0");
    EXPECT_EQ(file_uri("/tmp/A-z_0.~"), "file:///tmp/A-z_0.~");
    // A relative path is resolved against the working directory. The expected side is not encoded,
    // so the test needs a working directory without spaces or other characters that get escaped.
    EXPECT_EQ(file_uri("rel/x"), "file://" + (fs::current_path() / "rel/x").string());
}

}  // namespace
}  // namespace tesvane::testing
