#pragma once
// The app_settings table: one key read or written, and AppSettings with its defaults and clamps.

#include <sqlite3.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lib/result.h"

namespace tesvane {

struct SettingsConnection;  // lib/app_state.h

struct AppSettings {
    std::string templatePath;
    std::string outputDir;
    std::string excelPath;
    std::int32_t headerRow = 0;
    std::string mappingJson;
    std::uint64_t concurrency = 5;
    bool overwrite = true;
    std::int32_t nameColumn = 0;
    std::string outputFormat = "pdf";
    std::string printer;
    std::int32_t printResumeSeq = 0;
    std::string printResumeKey;
    std::string sumatraPath;
    bool operator==(AppSettings const&) const = default;
};

//! One key; absent when no row. Errors carry the database's message.
Result<std::optional<std::string>> get_setting(sqlite3* db, std::string const& key);
//! Insert-or-update of one key.
Status put_setting(sqlite3* db, std::string const& key, std::string const& value);

//! Every key with its defaults and clamps; read errors count as absent (and are logged at WARN).
AppSettings load_settings(sqlite3* db);
//! The same record read in one read transaction, so a busy database is waited for once; the
//! first read that fails is the error, never a record of defaults in place of stored values.
Result<AppSettings> read_settings(sqlite3* db);
//! Writes the 13 fields in order in one write transaction: all of them or none. The first failed
//! write (or the failed begin or commit) ends it with its error, and the stored record stays as
//! it was.
Status store_settings(sqlite3* db, AppSettings const& settings);
//! The same on the settings connection. A save the database refuses as read-only opens it again
//! and is tried once more on the new connection, which takes the old one's place.
Status store_settings(SettingsConnection& connection, AppSettings const& settings);

//! Writes only print_resume_seq and print_resume_key (trimmed), together in one write transaction.
Status store_print_resume(sqlite3* db, std::int32_t seq, std::string const& key);

//! The JSON object of the 13 keys in field order.
nlohmann::ordered_json settings_to_json(AppSettings const& settings);
//! Reads the page's object or array form; refusals are the JSON reader's English texts.
Result<AppSettings> settings_from_json(nlohmann::json const& value);

}  // namespace tesvane
