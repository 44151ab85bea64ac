/*
 * Exercises the settings store against real SQLite files in temporary folders: how single keys are
 * loaded, how a whole record is saved, and how the record travels as JSON. The failure tests share
 * one pattern: save earlier_record, make a save of later_record fail, then compare what is left
 * with rows_of(earlier_record()). The save fails through a trigger, a kill, a full disk, a lock or
 * a read-only file. The rows are read back either through the same connection, which also shows
 * uncommitted writes, or through rows_in, which shows what reached the file. The closing tests
 * cover the JSON forms, their refusal messages and the lock around the shared connection.
 */
#include "lib/settings_store.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "lib/app_state.h"
#include "support/private_mounts.h"
#include "support/read_only_file.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

using nlohmann::json;

// Gives each test an application state of its own in a fresh folder. Members are destroyed in
// reverse order, so m_state must stay declared after m_dir: it holds the database inside that
// folder and has to go first.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto state = open_app_state(m_dir.path());
        ASSERT_TRUE(state.ok()) << state.error().message;
        m_state = std::move(state).value();
    }
    // The guard ends when this returns, so the handle is used without the lock; that suits the
    // tests here because they run on one thread. The handle is fetched anew on each call and not
    // kept, since a store through a SettingsConnection may replace it.
    sqlite3* db() {
        auto guard = m_state.settings_db->lock();
        return (*guard)->db;
    }
    // ASSERT_TRUE needs a function that returns void. A failure here ends put alone; the calling
    // test is marked as failed but runs on.
    void put(std::string const& key, std::string const& value) { ASSERT_TRUE(put_setting(db(), key, value).ok()); }
    // value() unwraps the query's result, so what remains tells two cases apart: nullopt for no
    // such row, and a string, perhaps empty, for a stored one.
    std::optional<std::string> stored(std::string const& key) { return get_setting(db(), key).value(); }
    // Reads through the tested connection itself, so writes of a transaction left open would show
    // up here as well. Use rows_in to see what is committed.
    std::map<std::string, std::string> all_rows() {
        std::map<std::string, std::string> rows;
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db(), "SELECT key, value FROM app_settings", -1, &st, nullptr);
        // The text pointers of a row last only until the next step or finalize, so both columns
        // are copied into strings at once.
        while (sqlite3_step(st) == SQLITE_ROW)
            rows[reinterpret_cast<char const*>(sqlite3_column_text(st, 0))] =
                reinterpret_cast<char const*>(sqlite3_column_text(st, 1));
        sqlite3_finalize(st);
        return rows;
    }

    testing::TempDir m_dir;
    AppState m_state;
};

TEST_F(SettingsStoreTest, EmptyTableLoadsDefaults) {
    AppSettings s = load_settings(db());
    EXPECT_EQ(s.templatePath, "");
    EXPECT_EQ(s.outputDir, "");
    // With neither header_row nor first_row_is_header stored, loading gives -1. A JSON object
    // without headerRow gives 0 instead, as EmptyObjectSavesDefaults shows, so the two defaults
    // must not be merged.
    EXPECT_EQ(s.headerRow, -1);
    EXPECT_EQ(s.concurrency, 5u);
    EXPECT_TRUE(s.overwrite);
    EXPECT_EQ(s.nameColumn, 0);
    EXPECT_EQ(s.outputFormat, "pdf");
    EXPECT_EQ(s.printResumeSeq, 0);
}

// An absent key and an empty value must stay distinct. The second put also shows that writing an
// existing key replaces its value.
TEST_F(SettingsStoreTest, GetSettingDistinguishesAbsentFromEmpty) {
    EXPECT_FALSE(stored("printer").has_value());
    put("printer", "");
    EXPECT_EQ(stored("printer"), std::optional<std::string>(""));
    put("printer", "HP");
    EXPECT_EQ(stored("printer"), std::optional<std::string>("HP"));
}

// One table row for the load test: the settings rows to store, the check to run on the loaded
// record, and a label that names the case when it fails.
struct LoadCase {
    std::map<std::string, std::string> rows;
    std::function<void(AppSettings const&)> check;
    char const* what;
};

// Each key has its own parsing rule, and the near-identical inputs pin the differences. Blanks
// around a number are accepted for header_row and name_column but not for concurrency or
// print_resume_seq: " 8" falls back to 5 and " 4" to 0. For overwrite, exactly "0" means false, so
// "00", "false" and an empty value all load as true.
TEST_F(SettingsStoreTest, LoadParsesAndClampsStoredValues) {
    std::vector<LoadCase> cases = {
        {{{"header_row", "7"}}, [](auto& s) { EXPECT_EQ(s.headerRow, 7); }, "header 7"},
        {{{"header_row", " 7 "}}, [](auto& s) { EXPECT_EQ(s.headerRow, 7); }, "header 7 with blanks"},
        {{{"header_row", "\u30007"}}, [](auto& s) { EXPECT_EQ(s.headerRow, 7); }, "header after ideographic space"},
        {{{"header_row", "51"}}, [](auto& s) { EXPECT_EQ(s.headerRow, 50); }, "header 51"},
        {{{"header_row", "-2"}}, [](auto& s) { EXPECT_EQ(s.headerRow, -1); }, "header -2"},
        {{{"header_row", "abc"}, {"first_row_is_header", "1"}}, [](auto& s) { EXPECT_EQ(s.headerRow, 1); }, "fallback 1"},
        {{{"header_row", "abc"}, {"first_row_is_header", "true"}}, [](auto& s) { EXPECT_EQ(s.headerRow, -1); }, "fallback true"},
        {{{"header_row", "abc"}}, [](auto& s) { EXPECT_EQ(s.headerRow, -1); }, "fallback absent"},
        {{{"header_row", "3"}, {"first_row_is_header", "1"}}, [](auto& s) { EXPECT_EQ(s.headerRow, 3); }, "fallback unused"},
        {{{"first_row_is_header", " 1"}}, [](auto& s) { EXPECT_EQ(s.headerRow, -1); }, "fallback not trimmed"},
        {{{"concurrency", "0"}}, [](auto& s) { EXPECT_EQ(s.concurrency, 1u); }, "concurrency 0"},
        {{{"concurrency", "99"}}, [](auto& s) { EXPECT_EQ(s.concurrency, 16u); }, "concurrency 99"},
        {{{"concurrency", "+4"}}, [](auto& s) { EXPECT_EQ(s.concurrency, 4u); }, "concurrency +4"},
        {{{"concurrency", " 8"}}, [](auto& s) { EXPECT_EQ(s.concurrency, 5u); }, "concurrency not trimmed"},
        {{{"concurrency", "-1"}}, [](auto& s) { EXPECT_EQ(s.concurrency, 5u); }, "concurrency -1"},
        {{{"concurrency", "99999999999999999999"}}, [](auto& s) { EXPECT_EQ(s.concurrency, 5u); }, "concurrency past u64"},
        {{{"overwrite", "0"}}, [](auto& s) { EXPECT_FALSE(s.overwrite); }, "overwrite 0"},
        {{{"overwrite", "00"}}, [](auto& s) { EXPECT_TRUE(s.overwrite); }, "overwrite 00"},
        {{{"overwrite", "false"}}, [](auto& s) { EXPECT_TRUE(s.overwrite); }, "overwrite false"},
        {{{"overwrite", ""}}, [](auto& s) { EXPECT_TRUE(s.overwrite); }, "overwrite empty"},
        {{{"name_column", "-3"}}, [](auto& s) { EXPECT_EQ(s.nameColumn, -3); }, "name column -3"},
        {{{"name_column", "-1"}}, [](auto& s) { EXPECT_EQ(s.nameColumn, 0); }, "name column -1"},
        {{{"name_column", " 12"}}, [](auto& s) { EXPECT_EQ(s.nameColumn, 12); }, "name column with blank"},
        // Sheets can have more than 200 columns; the stored column is kept.
        {{{"name_column", "999"}}, [](auto& s) { EXPECT_EQ(s.nameColumn, 999); }, "name column 999"},
        {{{"name_column", "1-2"}}, [](auto& s) { EXPECT_EQ(s.nameColumn, 0); }, "name column garbage"},
        {{{"output_format", "DOCX"}}, [](auto& s) { EXPECT_EQ(s.outputFormat, "pdf"); }, "format DOCX"},
        {{{"output_format", "docx"}}, [](auto& s) { EXPECT_EQ(s.outputFormat, "docx"); }, "format docx"},
        {{{"output_format", "docx "}}, [](auto& s) { EXPECT_EQ(s.outputFormat, "pdf"); }, "format not trimmed"},
        {{{"print_resume_seq", "-4"}}, [](auto& s) { EXPECT_EQ(s.printResumeSeq, -4); }, "resume -4"},
        {{{"print_resume_seq", " 4"}}, [](auto& s) { EXPECT_EQ(s.printResumeSeq, 0); }, "resume not trimmed"},
        {{{"printer", "  HP  "}}, [](auto& s) { EXPECT_EQ(s.printer, "  HP  "); }, "printer as stored"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one table, so it is emptied first. Otherwise a first_row_is_header row
        // from one case would change the fallback result of a later one.
        ASSERT_EQ(sqlite3_exec(db(), "DELETE FROM app_settings", nullptr, nullptr, nullptr), SQLITE_OK);
        for (auto const& [key, value] : c.rows) put(key, value);
        c.check(load_settings(db()));
    }
}

// Saving is stricter than loading in places. A stored "-4" loads as print_resume_seq -4, yet
// saving -4 writes "0"; a stored "-3" loads as name_column -3, yet saving -5 writes "0". Text
// fields differ too: printer, print_resume_key and sumatra_path are trimmed, while template_path
// keeps its blanks.
TEST_F(SettingsStoreTest, StoreClampsAndTrimsAsWritten) {
    AppSettings s;
    s.templatePath = "  /tmp/t.docx ";
    s.headerRow = -7;
    s.concurrency = 0;
    s.nameColumn = -5;
    s.outputFormat = " Word ";
    s.printer = "\u3000HP LaserJet ";
    s.printResumeSeq = -4;
    s.printResumeKey = " key ";
    s.sumatraPath = " /usr/bin/lp ";
    ASSERT_TRUE(store_settings(db(), s).ok());
    auto rows = all_rows();
    EXPECT_EQ(rows["template_path"], "  /tmp/t.docx ");
    EXPECT_EQ(rows["header_row"], "-1");
    EXPECT_EQ(rows["concurrency"], "1");
    EXPECT_EQ(rows["name_column"], "0");
    // The format is normalised on saving: " Word " becomes "docx" here, and the empty string
    // becomes "pdf" below. Loading is exact by contrast and turns "DOCX" into "pdf".
    EXPECT_EQ(rows["output_format"], "docx");
    EXPECT_EQ(rows["printer"], "HP LaserJet");
    EXPECT_EQ(rows["print_resume_seq"], "0");
    EXPECT_EQ(rows["print_resume_key"], "key");
    EXPECT_EQ(rows["sumatra_path"], "/usr/bin/lp");
    // Looking up a key with [] adds it to the map if it is missing, but the keys looked up above
    // were all expected to hold text, so a missing row would already have failed. The count is
    // therefore that of the stored rows.
    EXPECT_EQ(rows.size(), 13u) << "never writes first_row_is_header or demo_seeded";

    // The second save goes over existing rows and tests the upper bounds: 80 becomes 50 and 40
    // becomes 16, while a name column of 300 has no such limit and is kept.
    s.headerRow = 80;
    s.concurrency = 40;
    s.nameColumn = 300;
    s.outputFormat = "";
    ASSERT_TRUE(store_settings(db(), s).ok());
    rows = all_rows();
    EXPECT_EQ(rows["header_row"], "50");
    EXPECT_EQ(rows["concurrency"], "16");
    EXPECT_EQ(rows["name_column"], "300");
    EXPECT_EQ(rows["output_format"], "pdf");
}

// store_print_resume applies the same trimming and clamping as store_settings but touches two rows
// only, so progress can be recorded without rewriting the rest of the record.
TEST_F(SettingsStoreTest, TheResumeRowIsStoredAloneAsTheRecordWouldStoreIt) {
    put("printer", "Lab");
    put("print_resume_seq", "9");
    ASSERT_TRUE(store_print_resume(db(), 12, " batch|key ").ok());
    // The whole table is compared, not just the two keys, so an extra row written by the call
    // would fail the test as well.
    EXPECT_EQ(all_rows(), (std::map<std::string, std::string>{
                              {"printer", "Lab"}, {"print_resume_seq", "12"}, {"print_resume_key", "batch|key"}}));
    ASSERT_TRUE(store_print_resume(db(), -3, "").ok());
    EXPECT_EQ(stored("print_resume_seq"), "0");
    EXPECT_EQ(stored("print_resume_key"), "");
    EXPECT_EQ(load_settings(db()).printer, "Lab");
}

TEST_F(SettingsStoreTest, EmptyObjectSavesDefaults) {
    auto s = settings_from_json(json::object());
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(store_settings(db(), *s).ok());
    auto rows = all_rows();
    // These are the 13 rows of a full save. Fields missing from the JSON are still written with
    // their defaults, and the boolean is stored as "1".
    std::map<std::string, std::string> expected = {
        {"template_path", ""}, {"output_dir", ""}, {"excel_path", ""}, {"header_row", "0"},
        {"mapping_json", ""}, {"concurrency", "5"}, {"overwrite", "1"}, {"name_column", "0"},
        {"output_format", "pdf"}, {"printer", ""}, {"print_resume_seq", "0"}, {"print_resume_key", ""},
        {"sumatra_path", ""},
    };
    EXPECT_EQ(rows, expected);
}

//! The record saved before a save that fails, and the record that save tries to write.
AppSettings earlier_record() {
    AppSettings old;
    old.templatePath = "/old/通知.docx";
    old.outputDir = "/old/out";
    old.mappingJson = "[old]";
    old.printer = "OldPrinter";
    old.printResumeSeq = 33;
    return old;
}

// Each field that earlier_record sets has another value here, so a save that went through only in
// part would leave a mix that equals neither record's rows.
AppSettings later_record() {
    AppSettings next;
    next.templatePath = "/new/通知.docx";
    next.outputDir = "/new/out";
    next.excelPath = "/new/成绩.xlsx";
    next.headerRow = 2;
    next.mappingJson = "[new]";
    next.printer = "NewPrinter";
    next.printResumeSeq = 34;
    return next;
}

//! Every row of the settings file, read through a connection of its own.
std::map<std::string, std::string> rows_in(std::filesystem::path const& path) {
    std::map<std::string, std::string> rows;
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a wrong path fails here instead of creating an empty database.
    // Write access matters after a kill: SQLite can then roll back the journal a dead writer left
    // behind before it returns any rows.
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT key, value FROM app_settings", -1, &st, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    while (sqlite3_step(st) == SQLITE_ROW)
        rows[reinterpret_cast<char const*>(sqlite3_column_text(st, 0))] =
            reinterpret_cast<char const*>(sqlite3_column_text(st, 1));
    // The statement has to be finalized before the close, because sqlite3_close refuses a
    // connection that still has live statements.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

//! The rows a store of `record` leaves in an empty table.
std::map<std::string, std::string> rows_of(AppSettings const& record) {
    // The expected rows come from store_settings itself, run where nothing fails. Tests that
    // compare with them therefore check that a record is whole, not that its values are clamped
    // correctly; StoreClampsAndTrimsAsWritten does that.
    testing::TempDir dir;
    auto connection = open_settings_db(dir / "tesvane.db");
    EXPECT_TRUE(connection.ok());
    EXPECT_TRUE(init_settings_schema(connection->db).ok());
    EXPECT_TRUE(store_settings(connection->db, record).ok());
    return rows_in(dir / "tesvane.db");
}

// A save is all or nothing. The earlier record is stored first so that the later save updates
// existing rows, which is what the UPDATE trigger needs in order to fire.
TEST_F(SettingsStoreTest, SaveThatFailsPartWayKeepsTheEarlierRecordWhole) {
    ASSERT_TRUE(store_settings(db(), earlier_record()).ok());
    // The fifth write is refused, after four that succeed.
    ASSERT_EQ(sqlite3_exec(db(),
                           "CREATE TRIGGER refuse_mapping BEFORE UPDATE ON app_settings "
                           "WHEN NEW.key = 'mapping_json' BEGIN SELECT RAISE(ABORT, 'mapping refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // RAISE(ABORT) undoes just the refused statement and leaves the transaction open with its four
    // successful writes. store_settings has to roll those back itself.
    auto status = store_settings(db(), later_record());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "mapping refused");
    EXPECT_EQ(all_rows(), rows_of(earlier_record()));
    // Autocommit is on exactly when no transaction is open. If the failed save left one behind,
    // later writes on this connection would join it and stay uncommitted.
    EXPECT_TRUE(sqlite3_get_autocommit(db())) << "the failed save left its transaction open";

    // The next save that can be written is written whole.
    ASSERT_EQ(sqlite3_exec(db(), "DROP TRIGGER refuse_mapping", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_TRUE(store_settings(db(), later_record()).ok());
    // Read through a second connection, because all_rows would also show rows that had been
    // written but not committed.
    EXPECT_EQ(rows_in(m_dir.path() / "data" / "tesvane.db"), rows_of(later_record()));
}

TEST(SettingsSaveKilled, AProcessKilledMidSaveLeavesTheEarlierRecordWhole) {
    testing::TempDir dir;
    auto path = dir / "tesvane.db";
    {
        // The inner scope closes this connection before the fork; SQLite connections must not be
        // carried into a child process.
        auto connection = open_settings_db(path);
        ASSERT_TRUE(connection.ok());
        ASSERT_TRUE(init_settings_schema(connection->db).ok());
        ASSERT_TRUE(store_settings(connection->db, earlier_record()).ok());
    }
    // No connection is open across the fork: the child opens its own, as another run would.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit or the signal. Returning would run the rest of the test
    // program a second time. The exit codes tell how far it got: 2 if the open failed, 3 if the
    // trigger could not be made, 4 if the save returned without the kill.
    if (child == 0) {
        auto connection = open_settings_db(path);
        if (!connection.ok()) _exit(2);
        // The process dies right after the fifth write of the save, as a SIGKILL would catch it.
        sqlite3_create_function(
            connection->db, "die_now", 0, SQLITE_UTF8, nullptr,
            [](sqlite3_context*, int, sqlite3_value**) { ::raise(SIGKILL); }, nullptr, nullptr);
        // A temporary trigger exists in the child's connection alone, so the database file gains
        // no trigger that calls die_now, a function other connections do not have.
        if (sqlite3_exec(connection->db,
                         "CREATE TEMP TRIGGER die_after_mapping AFTER UPDATE ON main.app_settings "
                         "WHEN NEW.key = 'mapping_json' BEGIN SELECT die_now(); END;",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            _exit(3);
        (void)store_settings(connection->db, later_record());
        // Reached only when store_settings returned, which means the trigger did not fire and the
        // test proved nothing. The parent's check for SIGKILL turns that into a failure.
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Without this check a child that never began to save would pass, since the earlier record
    // would be untouched. The printed status is the raw wait status, with the exit code in its
    // second byte: _exit(3) shows as 768.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended with status " << status;
    // The parent opens the file only after the child is gone, so this is the first connection to
    // meet whatever the unfinished save left.
    EXPECT_EQ(rows_in(path), rows_of(earlier_record()));
}

TEST(SettingsSaveDiskFull, ASaveThatFindsTheDiskFullLeavesTheEarlierRecordWhole) {
    testing::TempDir dir;
    // A file system of 1 MiB can be filled quickly without touching the real disk. Destruction
    // runs in reverse order, so the connection goes before the mount and the mount before its
    // folder.
    testing::TmpfsMount disk(dir.path(), 1024 * 1024);
    if (disk.failure()) GTEST_SKIP() << "no private file system: " << *disk.failure();
    auto path = dir / "tesvane.db";
    auto connection = open_settings_db(path);
    ASSERT_TRUE(connection.ok());
    ASSERT_TRUE(init_settings_schema(connection->db).ok());
    ASSERT_TRUE(store_settings(connection->db, earlier_record()).ok());

    // Room for the small rows of the save, not for its long mapping.
    struct statvfs space {};
    ASSERT_EQ(statvfs(dir.path().c_str(), &space), 0);
    size_t const room = 64 * 1024;
    // f_bavail counts blocks of f_frsize bytes, so the product is the number of bytes still free.
    size_t const free_bytes = static_cast<size_t>(space.f_bavail) * space.f_frsize;
    ASSERT_GT(free_bytes, room);
    // The filler takes all but 64 KiB. With 900 KiB free, for example, it is 836 KiB long. The
    // mapping of 256 KiB set below then cannot fit.
    testing::write_text_file(dir / "filler", std::string(free_bytes - room, 'f'));
    AppSettings next = later_record();
    next.mappingJson = std::string(256 * 1024, 'm');

    auto saved = store_settings(connection->db, next);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().message, "database or disk is full");
    // On a full disk SQLite may roll the transaction back by itself, so the save has to cope with
    // finding it already ended. Either way no transaction may remain open.
    EXPECT_TRUE(sqlite3_get_autocommit(connection->db));
    EXPECT_EQ(rows_in(path), rows_of(earlier_record()));
}

//! Another connection to the same file, the way another process would hold it.
class OtherConnection {
public:
    explicit OtherConnection(std::filesystem::path const& path) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    }
    // Closing also rolls back a transaction that is still open, so its locks do not outlast the
    // object when a test stops early.
    ~OtherConnection() { sqlite3_close(m_db); }
    // sqlite3_exec runs several statements from one string, which lets a caller open a transaction
    // and read within it in a single call.
    void exec(char const* sql) { ASSERT_EQ(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

private:
    sqlite3* m_db = nullptr;
};

//! Counts the separate busy waits of a connection; each wait gives up after a few short retries.
struct BusyWaits {
    int waits = 0;
    static int handler(void* self, int retries) {
        // SQLite passes the number of earlier calls for the same wait, so 0 marks the start of a
        // new one. With the lock held throughout, the calls see 0, 1, 2 and 3: three sleeps of 5
        // ms, then a give-up, all counted as one wait.
        if (retries == 0) ++static_cast<BusyWaits*>(self)->waits;
        // Returning 0 tells SQLite to stop retrying, and the blocked statement then fails with
        // "database is locked".
        if (retries >= 3) return 0;
        sqlite3_sleep(5);
        return 1;
    }
};

// Contrasts two ways of reading a locked database. read_settings reports the error after a single
// wait, while load_settings returns defaults and waits again for key after key.
TEST_F(SettingsStoreTest, BusyDatabaseIsWaitedForOnceAndRefusesTheRecord) {
    AppSettings stored_record;
    stored_record.templatePath = "/real/通知.docx";
    stored_record.printer = "HP";
    ASSERT_TRUE(store_settings(db(), stored_record).ok());
    BusyWaits busy;
    // A connection has one busy handler, so this replaces any timeout set earlier. SQLite keeps
    // the pointer to busy, so no statement may run on this connection once busy is gone.
    sqlite3_busy_handler(db(), BusyWaits::handler, &busy);

    OtherConnection other(m_dir.path() / "data" / "tesvane.db");
    // EXCLUSIVE is needed to keep readers out; beside an IMMEDIATE transaction the read would
    // succeed.
    other.exec("BEGIN EXCLUSIVE");
    auto read = read_settings(db());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message, "database is locked");
    // One wait means that read_settings gives up as soon as it cannot get in. Reading on key by
    // key would have raised the count, as it does for load_settings below.
    EXPECT_EQ(busy.waits, 1);
    EXPECT_TRUE(sqlite3_get_autocommit(db())) << "the failed read left its transaction open";

    // load_settings keeps its rule: each key that cannot be read counts as absent.
    busy.waits = 0;
    EXPECT_EQ(load_settings(db()).templatePath, "");
    EXPECT_GT(busy.waits, 1);

    other.exec("ROLLBACK");
    read = read_settings(db());
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read->templatePath, "/real/通知.docx");
    EXPECT_EQ(read->printer, "HP");
    // Saves after the reads are committed, so another connection sees them.
    ASSERT_TRUE(put_setting(db(), "printer", "Canon").ok());
    EXPECT_TRUE(sqlite3_get_autocommit(db()));
}

TEST_F(SettingsStoreTest, SaveThatFindsTheDatabaseLockedMidwayLeavesTheEarlierRecordWhole) {
    ASSERT_TRUE(store_settings(db(), earlier_record()).ok());
    // A short timeout keeps the test quick, since every blocked step below waits for it to run
    // out.
    sqlite3_busy_timeout(db(), 50);
    // Another process starts reading at the fifth write; its lock keeps the save from the file.
    OtherConnection other(m_dir.path() / "data" / "tesvane.db");
    sqlite3_create_function(
        db(), "other_starts_reading", 0, SQLITE_UTF8, &other,
        [](sqlite3_context* context, int, sqlite3_value**) {
            // BEGIN alone takes no lock. The SELECT takes the shared one, and the open transaction
            // holds it until the ROLLBACK further down.
            static_cast<OtherConnection*>(sqlite3_user_data(context))->exec("BEGIN; SELECT count(*) FROM app_settings;");
        },
        nullptr, nullptr);
    ASSERT_EQ(sqlite3_exec(db(),
                           "CREATE TEMP TRIGGER read_at_mapping BEFORE UPDATE ON main.app_settings "
                           "WHEN NEW.key = 'mapping_json' BEGIN SELECT other_starts_reading(); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The rows can still be written beside a reader, but committing needs the file to itself, so
    // the save fails at its end. A commit refused as busy leaves the transaction open, and the
    // save must roll it back, which the autocommit check confirms.
    auto status = store_settings(db(), later_record());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "database is locked");
    EXPECT_TRUE(sqlite3_get_autocommit(db()));
    other.exec("ROLLBACK");
    EXPECT_EQ(all_rows(), rows_of(earlier_record()));

    // Locked from the start, the save waits for the database and then refuses before any write.
    ASSERT_EQ(sqlite3_exec(db(), "DROP TRIGGER temp.read_at_mapping", nullptr, nullptr, nullptr), SQLITE_OK);
    // The trigger had to go first: it would otherwise ask this same connection to begin a second
    // transaction. IMMEDIATE takes the write lock at once, so the save cannot start.
    other.exec("BEGIN IMMEDIATE");
    status = store_settings(db(), later_record());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "database is locked");
    other.exec("ROLLBACK");
    EXPECT_EQ(all_rows(), rows_of(earlier_record()));
}

// SQLite opens a file it may only read read-only and holds it so for the connection's life.
TEST(SettingsReadOnly, ASaveRefusedAsReadOnlyIsStoredOnceTheFileTakesWritesAgain) {
    testing::TempDir dir;
    auto path = dir / "data" / "tesvane.db";
    {
        // The block closes this state before the file becomes read-only, so that the second
        // open_app_state below starts with a connection that cannot write.
        auto state = open_app_state(dir.path());
        ASSERT_TRUE(state.ok()) << state.error().message;
        auto guard = state->settings_db->lock();
        ASSERT_TRUE(store_settings((*guard)->db, earlier_record()).ok());
    }
    testing::ReadOnlyFile read_only(path);
    if (read_only.failure()) GTEST_SKIP() << "no read-only file for this process: " << *read_only.failure();
    auto state = open_app_state(dir.path());
    ASSERT_TRUE(state.ok()) << state.error().message;
    auto guard = state->settings_db->lock();
    ASSERT_TRUE(guard.ok());
    // A reference to the shared connection, not a copy of its handle: store_settings may put a new
    // handle in it, so connection.db has to be read afresh after each save.
    SettingsConnection& connection = *guard.value();
    ASSERT_EQ(sqlite3_db_readonly(connection.db, "main"), 1) << "the file was opened for writing";

    // This overload takes the SettingsConnection and not the bare handle, which lets it replace a
    // connection that is stuck in read-only mode.
    auto refused = store_settings(connection, later_record());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, "attempt to write a readonly database");
    EXPECT_EQ(rows_in(path), rows_of(earlier_record()));

    // Changing the file does not change the open connection, which stays read-only. The next save
    // can succeed only through a newly opened one.
    read_only.make_writable();
    auto saved = store_settings(connection, later_record());
    ASSERT_TRUE(saved.ok()) << saved.error().message;
    EXPECT_EQ(rows_in(path), rows_of(later_record()));
    // The result is 1 for read-only and 0 for writable. Getting 0 on the same SettingsConnection
    // shows that the new handle was kept for later saves.
    EXPECT_EQ(sqlite3_db_readonly(connection.db, "main"), 0) << "later saves would be refused again";
    auto read = read_settings(connection.db);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(read->printer, "NewPrinter");
}

TEST_F(SettingsStoreTest, ASaveRefusedForAnotherReasonIsNotTriedAgain) {
    auto guard = m_state.settings_db->lock();
    ASSERT_TRUE(guard.ok());
    SettingsConnection& connection = *guard.value();
    // Remembered so that the check after the save can tell whether the connection was replaced.
    sqlite3* const first = connection.db;
    // A temporary trigger lives only in this connection: a connection opened afresh would save.
    ASSERT_EQ(sqlite3_exec(first,
                           "CREATE TEMP TRIGGER refuse_mapping BEFORE INSERT ON main.app_settings "
                           "WHEN NEW.key = 'mapping_json' BEGIN SELECT RAISE(ABORT, 'mapping refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    auto status = store_settings(connection, later_record());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "mapping refused");
    // The same handle shows that a refusal other than read-only does not lead to a reopen. A fresh
    // connection would lack the trigger and the save would have gone through, hiding the error.
    EXPECT_EQ(connection.db, first);
    // The table was empty before, so the four writes that preceded the refusal must have been
    // rolled back too.
    EXPECT_EQ(rows_in(m_dir.path() / "data" / "tesvane.db"), (std::map<std::string, std::string>{}));
}

TEST(SettingsDamage, DamagedTablePageRefusesTheRecordWithTheDatabaseError) {
    testing::TempDir dir;
    auto path = dir / "tesvane.db";
    {
        auto connection = open_settings_db(path);
        ASSERT_TRUE(connection.ok());
        ASSERT_TRUE(init_settings_schema(connection->db).ok());
        AppSettings record;
        record.templatePath = "/real/通知.docx";
        ASSERT_TRUE(store_settings(connection->db, record).ok());
    }
    // Every page after the schema page (the table and its key index) is overwritten.
    std::string bytes = testing::read_text_file(path);
    ASSERT_GT(bytes.size(), 100u);
    // SQLite's file header keeps the page size in bytes 16 and 17, high byte first: 0x10 and 0x00
    // give 4096. The casts stop bytes above 0x7F from being sign-extended.
    size_t page_size = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    ASSERT_GT(bytes.size(), page_size);
    // The first page holds the schema and stays intact, so the file still opens. Page sizes are
    // multiples of 256, so every later page now begins with 0xA5, which is no b-tree page type
    // SQLite knows.
    for (size_t i = page_size; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5 ^ (i & 0xFF));
    testing::write_text_file(path, bytes);

    // Opening succeeds because the damaged pages are not touched yet; the error appears when the
    // rows are read.
    auto connection = open_settings_db(path);
    ASSERT_TRUE(connection.ok());
    auto read = read_settings(connection->db);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message, "database disk image is malformed");
    EXPECT_TRUE(sqlite3_get_autocommit(connection->db));
}

// The order of keys is part of the output. A plain nlohmann::json object would sort them and put
// "concurrency" first, so settings_to_json needs an object that keeps insertion order.
TEST(SettingsJson, WritesKeysInFieldOrder) {
    AppSettings s;
    s.concurrency = 7;
    s.headerRow = -1;
    auto j = settings_to_json(s);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    std::vector<std::string> expected = {"templatePath", "outputDir",    "excelPath",      "headerRow",
                                         "mappingJson",  "concurrency",  "overwrite",      "nameColumn",
                                         "outputFormat", "printer",      "printResumeSeq", "printResumeKey",
                                         "sumatraPath"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(j.dump(),
              R"({"templatePath":"","outputDir":"","excelPath":"","headerRow":-1,"mappingJson":"","concurrency":7,)"
              R"("overwrite":true,"nameColumn":0,"outputFormat":"pdf","printer":"","printResumeSeq":0,)"
              R"("printResumeKey":"","sumatraPath":""})");
}

// The object form ignores unknown keys such as "extra". The array form goes by position in field
// order, so the fourth element, 4, is headerRow, and fields past the end of a short array take
// their defaults.
TEST(SettingsJson, ReadsObjectAndArrayForms) {
    auto from_object = settings_from_json(json::parse(R"({"printer":"HP","concurrency":3,"extra":[1,2],"overwrite":false})"));
    ASSERT_TRUE(from_object.ok());
    EXPECT_EQ(from_object->printer, "HP");
    EXPECT_EQ(from_object->concurrency, 3u);
    EXPECT_FALSE(from_object->overwrite);
    EXPECT_EQ(from_object->headerRow, 0);

    auto from_array = settings_from_json(json::parse(R"(["t.docx","/out","x.xlsx",4])"));
    ASSERT_TRUE(from_array.ok());
    EXPECT_EQ(from_array->templatePath, "t.docx");
    EXPECT_EQ(from_array->headerRow, 4);
    EXPECT_EQ(from_array->concurrency, 5u);
    EXPECT_EQ(from_array->outputFormat, "pdf");
}

TEST(SettingsJson, RefusesWrongShapesAndValues) {
    struct Case {
        char const* input;
        char const* message;
    };
    // The i32 cases lie one step beyond each limit. 2.0 is refused although it is a whole number,
    // because the JSON value is floating point. The long array has 13 valid elements, one per
    // field, so its fourteenth is what gets refused.
    Case cases[] = {
        {R"({"concurrency":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"headerRow":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"headerRow":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {R"({"headerRow":1.5})", "invalid type: floating point `1.5`, expected i32"},
        {R"({"headerRow":2.0})", "invalid type: floating point `2.0`, expected i32"},
        {R"({"overwrite":"true"})", "invalid type: string \"true\", expected a boolean"},
        {R"({"printer":null})", "invalid type: null, expected a string"},
        {R"({"nameColumn":"3"})", "invalid type: string \"3\", expected i32"},
        {R"("settings")", "invalid type: string \"settings\", expected struct AppSettings"},
        {"null", "invalid type: null, expected struct AppSettings"},
        {"true", "invalid type: boolean `true`, expected struct AppSettings"},
        {"5", "invalid type: integer `5`, expected struct AppSettings"},
        {R"(["","","",0,"",5,true,0,"pdf","",0,"","",1])", "invalid length 14, expected fewer elements in array"},
        {R"(["",1])", "invalid type: integer `1`, expected a string"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        // json::parse throws on malformed text, so each input is valid JSON and the refusal comes
        // from settings_from_json.
        auto result = settings_from_json(json::parse(c.input));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, c.message);
    }
}

// A guard destroyed by an exception marks the lock as poisoned, whereas a guard that ends
// normally, as in the fixture's db(), leaves it usable.
TEST(SettingsLock, PoisonedAfterTaskFailsInside) {
    testing::TempDir dir;
    auto state = open_app_state(dir.path());
    ASSERT_TRUE(state.ok());
    try {
        // The guard has to live inside the try block, so that it is destroyed while the exception
        // is passing through.
        auto guard = state->settings_db->lock();
        ASSERT_TRUE(guard.ok());
        throw std::runtime_error("task failed");
    } catch (std::runtime_error const&) {
    }
    // The call returns an error instead of blocking, so the failed task did release the lock.
    auto again = state->settings_db->lock();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace tesvane
