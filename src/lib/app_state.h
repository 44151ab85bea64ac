#pragma once
// The base and data folders, start-up of the storage, and the one shared state record AppState.

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/guarded.h"
#include "lib/job_board.h"
#include "lib/result.h"

namespace tesvane {

//! One printer as listed; JSON keys name, isDefault, status.
struct PrinterInfo {
    std::string name;
    bool isDefault = false;
    std::string status;
    bool operator==(PrinterInfo const&) const = default;
};

//! What the print run knows of the spooler's job for one sent file.
struct SentJob {
    bool submitted = false;  //!< handed to the print component, so a job may be queued for it
    std::uint32_t id = 0;    //!< the job id the component reported; 0 when it reported none
    std::string title;       //!< the exact job title the run gave the spooler; empty when the component chose it
    //! Without an id: the spooler's newest job when the file was handed over; its own job's id is higher.
    std::uint32_t newer_than = 0;
    bool operator==(SentJob const&) const = default;
};

//! What a queue purge would withdraw now: the printer and every file name sent so far in the run.
struct PurgeRequest {
    std::string printer;
    std::vector<std::string> names;
    //! The job of each entry of `names`, same positions; entries past its end count as submitted
    //! without an id.
    std::vector<SentJob> jobs;
};

//! Who started a child process, so that a print stop kills only printing's processes.
enum class ChildOwner { Generation, Printing, TemplateConversion };

struct ChildProcess {
    std::uint32_t pid = 0;
    ChildOwner owner = ChildOwner::Generation;
};

//! Owns the SQLite connection; closed when the last AppState copy goes.
struct SettingsConnection {
    sqlite3* db = nullptr;
    std::filesystem::path path;  //!< the file it was opened on, for opening it again
    SettingsConnection(sqlite3* handle, std::filesystem::path file) : db(handle), path(std::move(file)) {}
    SettingsConnection(SettingsConnection&& other) noexcept
        : db(std::exchange(other.db, nullptr)), path(std::move(other.path)) {}
    SettingsConnection(SettingsConnection const&) = delete;
    ~SettingsConnection() { if (db) sqlite3_close(db); }
};

using SettingsDb = PoisonableGuarded<SettingsConnection>;

//! The shared state record. Copies copy the two paths and share every other member.
struct AppState {
    std::filesystem::path stop_marker;
    std::shared_ptr<std::atomic<bool>> gen_pause = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Guarded<std::vector<ChildProcess>>> print_child_pids =
        std::make_shared<Guarded<std::vector<ChildProcess>>>();
    std::shared_ptr<std::atomic<bool>> gen_running = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> printing = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> print_stop = std::make_shared<std::atomic<bool>>(false);
    //! Counts stop_print calls, so a stop that arrives before a run starts is not lost.
    std::shared_ptr<std::atomic<std::uint64_t>> print_stop_count = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<Guarded<std::optional<PurgeRequest>>> purge_request =
        std::make_shared<Guarded<std::optional<PurgeRequest>>>();
    std::shared_ptr<Guarded<std::vector<std::string>>> withdrawn_docs =
        std::make_shared<Guarded<std::vector<std::string>>>();
    std::shared_ptr<std::mutex> purge_lock = std::make_shared<std::mutex>();
    std::shared_ptr<Guarded<std::optional<std::vector<PrinterInfo>>>> printer_cache =
        std::make_shared<Guarded<std::optional<std::vector<PrinterInfo>>>>();
    std::filesystem::path default_output_dir;
    std::shared_ptr<SettingsDb> settings_db;
    //! The job in progress or last ended, for pages that load while it runs.
    std::shared_ptr<JobBoard> jobs = std::make_shared<JobBoard>();
};

//! The executable's folder, else the current folder, else ".".
std::filesystem::path app_base_dir();
//! "data" in the base folder, created on every call (errors ignored).
std::filesystem::path data_dir();
//! "data" in the given base folder, created on every call (errors ignored).
std::filesystem::path data_dir_in(std::filesystem::path const& base);

//! Opens `path` read-write-create with URI names, no SQLite mutex and a 5000 ms busy timeout.
//! Error: "打开 data/tesvane.db 失败" followed by the database's error.
Result<SettingsConnection> open_settings_db(std::filesystem::path const& path);
//! Creates app_settings when missing. Error: "初始化数据库失败" followed by the database's error.
Status init_settings_schema(sqlite3* db);
//! open_settings_db and init_settings_schema, as start-up opens the database.
Result<SettingsConnection> open_settings_store(std::filesystem::path const& path);

//! Start-up steps 1-6 under the given base folder: folders, database, schema, AppState.
Result<AppState> open_app_state(std::filesystem::path const& base_dir);

}  // namespace tesvane
