/*
 * Finds the data folder beside the program, opens the settings database in it and puts both into
 * the shared AppState. open_app_state drives the sequence: folders first, since SQLite creates a
 * missing file but not its folder, then connection and schema, then the record. Folder errors are
 * ignored along the way and show up when the database cannot be opened.
 */
#include "lib/app_state.h"

#include <unistd.h>

#include <system_error>

namespace tesvane {

namespace fs = std::filesystem;

// Reads the link to the running executable, so the result does not depend on the folder the
// program was started from.
fs::path app_base_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) return exe.parent_path();
    fs::path cwd = fs::current_path(ec);
    if (!ec) return cwd;
    return ".";
}

fs::path data_dir_in(fs::path const& base) {
    fs::path dir = base / "data";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

fs::path data_dir() { return data_dir_in(app_base_dir()); }

namespace {

//! `path` in its folder's real place. SQLite's refusal of symbolic links covers every folder on the
//! path; a link on the way to the data folder is the user's, only one in place of the file is not.
fs::path in_real_folder(fs::path const& path) {
    std::error_code ec;
    // A bare file name has an empty parent, which canonical would reject, so "." stands in. If the
    // folder cannot be resolved, the path is used as given and the open reports the error.
    fs::path folder = fs::canonical(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
    return ec ? path : folder / path.filename();
}

}  // namespace

Result<SettingsConnection> open_settings_db(fs::path const& path) {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                SQLITE_OPEN_NOFOLLOW;
    int rc = sqlite3_open_v2(in_real_folder(path).c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails; the message belongs to it, so
        // it is copied before the close.
        std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        if (db) sqlite3_close(db);
        return make_error("打开 data/tesvane.db 失败：" + detail);
    }
    sqlite3_busy_timeout(db, 5000);
    return SettingsConnection(db, path);
}

Status init_settings_schema(sqlite3* db) {
    static constexpr char const* schema =
        "CREATE TABLE IF NOT EXISTS app_settings (\n"
        "  key TEXT PRIMARY KEY,\n"
        "  value TEXT NOT NULL\n"
        ");";
    char* message = nullptr;
    int rc = sqlite3_exec(db, schema, nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        std::string detail = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        return make_error("初始化数据库失败：" + detail);
    }
    return {};
}

Result<SettingsConnection> open_settings_store(fs::path const& path) {
    auto connection = open_settings_db(path);
    if (!connection) return connection.take_error();
    // On a schema error the early return destroys `connection`, which closes the database.
    TRY_STATUS(init_settings_schema(connection->db));
    return connection;
}

Result<AppState> open_app_state(fs::path const& base_dir) {
    std::error_code ec;
    fs::path data = data_dir_in(base_dir);
    fs::path db_path = data / "tesvane.db";
    fs::path output_dir = data / "pdf_output";
    fs::create_directories(output_dir, ec);
    fs::create_directories(data_dir_in(base_dir) / "logs", ec);

    auto connection = open_settings_store(db_path);
    if (!connection) return connection.take_error();

    AppState state;
    state.stop_marker = data_dir_in(base_dir) / "stop.marker";
    state.default_output_dir = output_dir;
    // SQLITE_OPEN_NOMUTEX leaves serialising to the callers, so the connection is shared through
    // the guarded SettingsDb.
    state.settings_db = std::make_shared<SettingsDb>(std::move(connection).value());
    return state;
}

}  // namespace tesvane
