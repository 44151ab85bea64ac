/*
 * Moves the settings record between three forms: text rows in the app_settings table, the
 * AppSettings struct, and JSON. Reading goes through settings_from_rows, which takes a lookup
 * function, so load_settings and read_settings share the defaults and differ only in how they
 * treat a failed read. Saving goes through settings_rows, which applies the limits again, and then
 * writes the rows in a single transaction. The JSON functions apply no limits, so an out-of-range
 * number from JSON stays in the struct until it is saved. Failures travel as Result or Status
 * values, and a Transaction left open by an early return is rolled back by its destructor.
 */
#include "lib/settings_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <limits>

#include "generation/output_format.h"
#include "lib/app_state.h"
#include "lib/json_read.h"
#include "lib/log.h"
#include "lib/unicode_text.h"

namespace tesvane {

namespace {

// Finalizes the statement on every way out of a function. A handle still null after a failed
// prepare is fine, as sqlite3_finalize ignores null. In a "return db_error(db)" the message is
// built before this destructor runs.
struct Statement {
    sqlite3_stmt* handle = nullptr;
    ~Statement() { sqlite3_finalize(handle); }
};

// Copies SQLite's message at once, since the connection's text is replaced by later calls on it.
// Call it directly after the call that failed.
Error db_error(sqlite3* db) { return make_error(sqlite3_errmsg(db)); }

// A decimal integer: optional sign ("+" always, "-" only when signed), then digits, nothing else.
template <typename T>
std::optional<T> parse_stored_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        if (negative && !std::is_signed_v<T>) return std::nullopt;
        text.remove_prefix(1);
    }
    // Catches a lone sign and a second one: "+" leaves nothing and "+-3" leaves "-3", and both
    // give no value.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // The plus sign stays off because from_chars does not accept it. The minus goes back on before
    // parsing so that the lowest value fits: for 32 bits "-2147483648" parses, while its digits
    // alone would overflow.
    std::string digits = negative ? "-" + std::string(text) : std::string(text);
    T value{};
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for T gives no value rather than a clamped one, so the caller's default
    // applies, not its upper limit.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

//! Looks up one stored key: its text, or absent when there is no row or it was not read.
using KeyLookup = std::function<std::optional<std::string>(std::string const& key)>;

//! The record from the stored rows, with every default and clamp of the table.
AppSettings settings_from_rows(KeyLookup const& read_key) {
    AppSettings s;
    s.templatePath = read_key("template_path").value_or("");
    s.outputDir = read_key("output_dir").value_or("");
    s.excelPath = read_key("excel_path").value_or("");

    std::optional<std::int32_t> header;
    // A stored "-5" becomes -1, "0" stays 0 and "80" becomes 50. Only when the row is absent or
    // not a number does first_row_is_header decide, with "1" giving 1 and anything else -1.
    if (auto stored = read_key("header_row")) header = parse_stored_number<std::int32_t>(trim_unicode(*stored));
    if (header) {
        s.headerRow = *header < 0 ? -1 : std::min<std::int32_t>(*header, 50);
    } else {
        auto fallback = read_key("first_row_is_header");
        s.headerRow = (fallback && *fallback == "1") ? 1 : -1;
    }

    s.mappingJson = read_key("mapping_json").value_or("");

    std::optional<std::uint64_t> concurrency;
    // Parsed as stored, without trimming. An absent row, "abc" or "-2" gives 5, "0" gives 1 and
    // "40" gives 16.
    if (auto stored = read_key("concurrency")) concurrency = parse_stored_number<std::uint64_t>(*stored);
    if (!concurrency) s.concurrency = 5;
    else if (*concurrency == 0) s.concurrency = 1;
    else s.concurrency = std::min<std::uint64_t>(*concurrency, 16);

    auto overwrite = read_key("overwrite");
    // Only the exact text "0" turns this off; an absent row or any other text leaves it on.
    s.overwrite = !(overwrite && *overwrite == "0");

    std::optional<std::int32_t> name_column;
    // -3 is the one negative value that is kept; -1 or -7 becomes 0, as does an absent or
    // unreadable row. There is no upper limit here.
    if (auto stored = read_key("name_column")) name_column = parse_stored_number<std::int32_t>(trim_unicode(*stored));
    if (!name_column) s.nameColumn = 0;
    else if (*name_column == -3) s.nameColumn = -3;
    else if (*name_column < 0) s.nameColumn = 0;
    else s.nameColumn = *name_column;

    auto format = read_key("output_format");
    s.outputFormat = (format && *format == "docx") ? "docx" : "pdf";

    s.printer = read_key("printer").value_or("");
    std::optional<std::int32_t> resume;
    if (auto stored = read_key("print_resume_seq")) resume = parse_stored_number<std::int32_t>(*stored);
    s.printResumeSeq = resume.value_or(0);
    s.printResumeKey = read_key("print_resume_key").value_or("");
    s.sumatraPath = read_key("sumatra_path").value_or("");
    return s;
}

//! One transaction of the settings connection. A read transaction takes the database's shared
//! lock at its first read (waiting once for a busy database) and keeps it until the last, so the
//! record is one consistent snapshot. A write transaction takes the write lock at once (a busy
//! database is waited for there, before any row is written); its rows reach the file together at
//! the commit or not at all, even when the process is killed midway.
class Transaction {
public:
    // The connection must not be inside a transaction already: BEGIN would then fail, and the
    // destructor would roll back the outer one.
    explicit Transaction(sqlite3* db) : m_db(db) {}
    Transaction(Transaction const&) = delete;
    Transaction& operator=(Transaction const&) = delete;
    ~Transaction() {
        // Whatever went wrong, the connection must not stay inside the transaction: later saves
        // would never be committed, and a failed save's earlier rows must not be either.
        if (!sqlite3_get_autocommit(m_db)) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Status begin_read() { return exec("BEGIN DEFERRED"); }
    Status begin_write() { return exec("BEGIN IMMEDIATE"); }
    Status commit() { return exec("COMMIT"); }

private:
    Status exec(char const* sql) {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return db_error(m_db);
        return {};
    }
    sqlite3* m_db;
};

}  // namespace

// Keeps three outcomes apart: a text value, an empty optional when the key has no row, and an
// error when the query fails or the value is not text.
Result<std::optional<std::string>> get_setting(sqlite3* db, std::string const& key) {
    Statement st;
    if (sqlite3_prepare_v2(db, "SELECT value FROM app_settings WHERE key = ?1", -1, &st.handle, nullptr) !=
        SQLITE_OK)
        return db_error(db);
    if (sqlite3_bind_text(st.handle, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        return db_error(db);
    int rc = sqlite3_step(st.handle);
    if (rc == SQLITE_DONE) return std::optional<std::string>();
    if (rc != SQLITE_ROW) return db_error(db);
    // Checked before sqlite3_column_text, which would convert a number to text and so hide the
    // stored type.
    if (sqlite3_column_type(st.handle, 0) != SQLITE_TEXT)
        return make_error(fmt::format("Invalid column type at index: 0, name: value"));
    auto text = reinterpret_cast<char const*>(sqlite3_column_text(st.handle, 0));
    int size = sqlite3_column_bytes(st.handle, 0);
    // Copied by length, so a zero byte inside the value survives, and copied now because SQLite's
    // buffer does not outlive the statement.
    return std::optional<std::string>(std::string(text, static_cast<size_t>(size)));
}

// Inserts the key or replaces its value, which needs a unique constraint on the key column. It
// opens no transaction itself; the saves below call it inside theirs, so that their rows stand or
// fall together.
Status put_setting(sqlite3* db, std::string const& key, std::string const& value) {
    static constexpr char const* sql =
        "INSERT INTO app_settings(key, value) VALUES(?1, ?2)\n"
        "         ON CONFLICT(key) DO UPDATE SET value = excluded.value";
    Statement st;
    if (sqlite3_prepare_v2(db, sql, -1, &st.handle, nullptr) != SQLITE_OK) return db_error(db);
    if (sqlite3_bind_text(st.handle, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
        sqlite3_bind_text(st.handle, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT) != SQLITE_OK)
        return db_error(db);
    if (sqlite3_step(st.handle) != SQLITE_DONE) return db_error(db);
    return {};
}

// Always gives a record: a key that cannot be read is logged and treated as absent, so its default
// is used. The keys are read by separate queries with no transaction opened here, so a write by
// another connection may fall between two of them.
AppSettings load_settings(sqlite3* db) {
    return settings_from_rows([db](std::string const& key) -> std::optional<std::string> {
        auto value = get_setting(db, key);
        if (!value) {
            log_warn(fmt::format("读取设置 {} 失败：{}", key, value.error().message));
            return std::nullopt;
        }
        return *value;
    });
}

// All or nothing, unlike load_settings: one unreadable key fails the whole read, so a caller never
// takes a default for a stored value.
Result<AppSettings> read_settings(sqlite3* db) {
    Transaction transaction(db);
    TRY_STATUS(transaction.begin_read());
    std::optional<Error> failure;
    AppSettings settings = settings_from_rows([&](std::string const& key) -> std::optional<std::string> {
        // The lookup cannot stop settings_from_rows, so after the first error the remaining keys
        // skip the database and that first error is the one reported.
        if (failure) return std::nullopt;
        auto value = get_setting(db, key);
        if (!value) {
            failure = value.take_error();
            return std::nullopt;
        }
        return *value;
    });
    // The record built so far holds defaults for the unread keys and is dropped. The destructor
    // ends the read transaction on this path.
    if (failure) return std::move(*failure);
    TRY_STATUS(transaction.commit());
    return settings;
}

namespace {

using SettingsRow = std::pair<char const*, std::string>;
using SettingsRows = std::array<SettingsRow, 13>;

//! The two rows of the print resume position, as every save stores them.
std::array<SettingsRow, 2> resume_rows(std::int32_t seq, std::string const& key) {
    // A negative position is stored as 0, so -4 becomes "0".
    return {{{"print_resume_seq", std::to_string(seq < 0 ? 0 : seq)}, {"print_resume_key", trim_unicode(key)}}};
}

//! The rows of a save in writing order, with the clamps and trims of each field.
SettingsRows settings_rows(AppSettings const& s) {
    // The same limits as in settings_from_rows; change both together, or a saved value will read
    // back differently. For example, 80 is stored as "50" and read back as 50.
    std::int32_t header = s.headerRow < 0 ? -1 : std::min<std::int32_t>(s.headerRow, 50);
    std::uint64_t concurrency = s.concurrency == 0 ? 1 : std::min<std::uint64_t>(s.concurrency, 16);
    std::int32_t name_column = s.nameColumn == -3 ? -3 : (s.nameColumn < 0 ? 0 : s.nameColumn);
    auto resume = resume_rows(s.printResumeSeq, s.printResumeKey);
    // first_row_is_header is not written. Once a save has stored a numeric header_row, that row
    // decides and the older key is no longer consulted.
    return SettingsRows{{
        {"template_path", s.templatePath},
        {"output_dir", s.outputDir},
        {"excel_path", s.excelPath},
        {"header_row", std::to_string(header)},
        {"mapping_json", s.mappingJson},
        {"concurrency", std::to_string(concurrency)},
        {"overwrite", s.overwrite ? "1" : "0"},
        {"name_column", std::to_string(name_column)},
        {"output_format", std::string(normalize_output_format(s.outputFormat).ext)},
        {"printer", trim_unicode(s.printer)},
        std::move(resume[0]),
        std::move(resume[1]),
        {"sumatra_path", trim_unicode(s.sumatraPath)},
    }};
}

// Returns at the first failure with the transaction still open; the caller's Transaction object
// must go out of scope to undo the rows already written.
Status write_rows(Transaction& transaction, sqlite3* db, SettingsRows const& rows) {
    TRY_STATUS(transaction.begin_write());
    for (auto const& [key, value] : rows) TRY_STATUS(put_setting(db, key, value));
    return transaction.commit();
}

//! One save in one write transaction; `refused_read_only` tells whether the database refused it
//! because it holds the file read-only.
Status store_rows(sqlite3* db, SettingsRows const& rows, bool& refused_read_only) {
    Transaction transaction(db);
    // The result code is masked to its low byte below because extended codes keep the primary code
    // there: SQLITE_READONLY_DBMOVED is 1032, and 1032 & 0xff is 8, SQLITE_READONLY.
    Status written = write_rows(transaction, db, rows);
    // Read before the transaction's rollback sets the connection's last result anew.
    refused_read_only = !written && (sqlite3_extended_errcode(db) & 0xff) == SQLITE_READONLY;
    return written;
}

}  // namespace

Status store_settings(sqlite3* db, AppSettings const& s) {
    bool refused_read_only = false;
    return store_rows(db, settings_rows(s), refused_read_only);
}

// Saves through the connection and, after a read-only refusal, tries once more on a newly opened
// one. The handle in connection.db may be a different one afterwards, so callers should not keep
// an earlier copy of it.
Status store_settings(SettingsConnection& connection, AppSettings const& s) {
    SettingsRows const rows = settings_rows(s);
    bool refused_read_only = false;
    Status stored = store_rows(connection.db, rows, refused_read_only);
    // Success and every other failure, such as a busy database, are returned as they are; a new
    // connection is opened only for the read-only case.
    if (stored || !refused_read_only) return stored;
    // SQLite holds a file it could only read when it opened it read-only for the connection's
    // life, though the file may take writes by now; a new connection finds out.
    auto fresh = open_settings_store(connection.path);
    if (!fresh) {
        log_warn(fresh.error().message);
        // The error of the save itself is returned; the failed reopening is only logged.
        return stored;
    }
    // Swapped before the second attempt, so the new connection stays in use even if that attempt
    // fails. Its outcome is final, as the flag is not looked at again.
    std::swap(connection.db, fresh->db);
    return store_rows(connection.db, rows, refused_read_only);
}

// Writes only the two resume rows and leaves the other settings alone. One transaction keeps the
// position and its key from the same save.
Status store_print_resume(sqlite3* db, std::int32_t seq, std::string const& key) {
    Transaction transaction(db);
    TRY_STATUS(transaction.begin_write());
    for (auto const& [name, value] : resume_rows(seq, key)) TRY_STATUS(put_setting(db, name, value));
    return transaction.commit();
}

// The names must match those in settings_fields: settings_from_json skips a name it does not know,
// so a mismatch would lose the field without an error.
nlohmann::ordered_json settings_to_json(AppSettings const& s) {
    nlohmann::ordered_json j;
    j["templatePath"] = s.templatePath;
    j["outputDir"] = s.outputDir;
    j["excelPath"] = s.excelPath;
    j["headerRow"] = s.headerRow;
    j["mappingJson"] = s.mappingJson;
    j["concurrency"] = s.concurrency;
    j["overwrite"] = s.overwrite;
    j["nameColumn"] = s.nameColumn;
    j["outputFormat"] = s.outputFormat;
    j["printer"] = s.printer;
    j["printResumeSeq"] = s.printResumeSeq;
    j["printResumeKey"] = s.printResumeKey;
    j["sumatraPath"] = s.sumatraPath;
    return j;
}

namespace {

using Json = nlohmann::json;
using FieldReader = std::function<Status(AppSettings&, Json const&)>;

// Binds a struct member to a JSON reader behind one common function type, so members of different
// types fit in one table. The member is assigned only after a successful read.
template <typename T, typename Read>
FieldReader field(T AppSettings::*member, Read read) {
    return [member, read](AppSettings& s, Json const& value) -> Status {
        auto result = read(value);
        if (!result) return result.take_error();
        s.*member = std::move(result).value();
        return {};
    };
}

struct SettingsField {
    char const* key;
    FieldReader read;
};

// The order is part of the format, because the array form of the settings is read by position:
// element 0 is templatePath and element 3 is headerRow. Adding a field also means raising the
// array size. The table is built once, on first use.
std::array<SettingsField, 13> const& settings_fields() {
    static std::array<SettingsField, 13> const fields{{
        {"templatePath", field(&AppSettings::templatePath, json_read::read_string)},
        {"outputDir", field(&AppSettings::outputDir, json_read::read_string)},
        {"excelPath", field(&AppSettings::excelPath, json_read::read_string)},
        {"headerRow", field(&AppSettings::headerRow, json_read::read_i32)},
        {"mappingJson", field(&AppSettings::mappingJson, json_read::read_string)},
        {"concurrency", field(&AppSettings::concurrency, json_read::read_u64)},
        {"overwrite", field(&AppSettings::overwrite, json_read::read_bool)},
        {"nameColumn", field(&AppSettings::nameColumn, json_read::read_i32)},
        {"outputFormat", field(&AppSettings::outputFormat, json_read::read_string)},
        {"printer", field(&AppSettings::printer, json_read::read_string)},
        {"printResumeSeq", field(&AppSettings::printResumeSeq, json_read::read_i32)},
        {"printResumeKey", field(&AppSettings::printResumeKey, json_read::read_string)},
        {"sumatraPath", field(&AppSettings::sumatraPath, json_read::read_string)},
    }};
    return fields;
}

}  // namespace

Result<AppSettings> settings_from_json(Json const& value) {
    AppSettings s;
    auto const& fields = settings_fields();
    if (value.is_object()) {
        for (auto const& f : fields) {
            auto it = value.find(f.key);
            // A missing key keeps the struct's initial value. A key present with null is not
            // missing: it goes to the reader like any other value.
            if (it == value.end()) continue;
            TRY_STATUS(f.read(s, *it));
        }
        return s;
    }
    if (value.is_array()) {
        // A shorter array is accepted: two elements set templatePath and outputDir and leave the
        // rest at their initial values. Fourteen are refused before any is read, which also keeps
        // the index below within the table.
        if (value.size() > fields.size()) return json_read::invalid_length(value.size(), "fewer elements in array");
        for (size_t i = 0; i < value.size(); ++i) TRY_STATUS(fields[i].read(s, value[i]));
        return s;
    }
    return json_read::invalid_type(value, "struct AppSettings");
}

}  // namespace tesvane
