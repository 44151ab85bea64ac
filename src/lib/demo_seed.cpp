/*
 * Fills the two path settings with the bundled demo files on a first run, then records that this
 * was done. seed_demo_data holds the settings lock while it checks the mark, finds the folder and
 * calls seed_path for each file.
 */
#include "lib/demo_seed.h"

#include <fmt/format.h>

#include <string>
#include <system_error>

#include "lib/log.h"
#include "lib/settings_store.h"
#include "lib/unicode_text.h"

namespace tesvane {

namespace fs = std::filesystem;

namespace {

bool is_folder(fs::path const& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// Anything that exists and is not a folder counts; a failed check counts as absent.
bool is_existing_file(fs::path const& path) {
    std::error_code ec;
    return fs::exists(path, ec) && !fs::is_directory(path, ec);
}

//! One of the two paths: written only when the file exists and the stored value is blank.
void seed_path(sqlite3* db, fs::path const& file, char const* key, char const* label) {
    if (!is_existing_file(file)) return;
    auto stored = get_setting(db, key);
    std::string current = stored && stored->has_value() ? **stored : std::string();
    // A path the user has already chosen is kept.
    if (!is_blank(current)) return;
    std::string value = file.string();
    Status written = put_setting(db, key, value);
    if (!written) {
        log_warn(fmt::format("演示数据：写 {} 失败：{}", key, written.error().message));
        return;
    }
    log_info(fmt::format("演示数据：{} = {}", label, value));
}

}  // namespace

std::optional<fs::path> find_demo_dir(std::optional<fs::path> const& resource_dir,
                                      std::optional<fs::path> const& development_dir) {
    if (resource_dir && is_folder(*resource_dir / "demo")) return *resource_dir / "demo";
    if (development_dir && is_folder(*development_dir / "demo")) return *development_dir / "demo";
    return std::nullopt;
}

void seed_demo_data(AppState const& state, std::optional<fs::path> const& resource_dir,
                    std::optional<fs::path> const& development_dir) {
    // A missing database or a poisoned lock ends the seeding silently.
    if (!state.settings_db) return;
    auto guard = state.settings_db->lock();
    if (!guard) return;
    // Valid only while guard is held.
    sqlite3* db = (*guard)->db;

    auto seeded = get_setting(db, "demo_seeded");
    // The presence of the mark counts, not its value.
    if (seeded && seeded->has_value()) return;

    auto demo = find_demo_dir(resource_dir, development_dir);
    // Returns before the mark is written, so the next start looks for the folder again.
    if (!demo) {
        log_warn("演示数据：没找到随包的 demo 目录");
        return;
    }
    seed_path(db, *demo / k_demo_spreadsheet, "excel_path", "数据源");
    seed_path(db, *demo / k_demo_template, "template_path", "模板");
    (void)put_setting(db, "demo_seeded", "1");
}

std::optional<fs::path> development_dir() {
#ifdef TESVANE_DEV_SOURCE_DIR
    // The folder is fixed when the program is compiled, through the macro.
    return fs::path(TESVANE_DEV_SOURCE_DIR);
#else
    return std::nullopt;
#endif
}

}  // namespace tesvane
