/*
 * Looks for the soffice and lp programs by probing the file system along fixed lists of places,
 * where the first existing file wins. The soffice hit is paired with a profile path and can be
 * turned into the status record and its JSON. Each lookup has a form that takes its places or
 * environment as arguments, and the short forms fill these in from the running system. Nothing is
 * cached, so a call sees the files as they are at that moment, and a miss is an empty optional,
 * not an error.
 */
#include "lo/engine.h"

#include <cstdlib>
#include <system_error>

#include "lib/app_state.h"
#include "lib/unicode_text.h"
#include "platform/process.h"

namespace tesvane {

namespace fs = std::filesystem;

namespace {

constexpr char const* k_soffice_name = "soffice";

// Follows symbolic links and accepts whatever exists and is not a folder. A path that can't be
// examined counts as no file, so a probe moves on instead of throwing.
bool is_file(fs::path const& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

bool is_folder(fs::path const& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// "name" in each absolute folder of PATH: the working folder is never searched.
std::vector<fs::path> path_candidates(EnvLookup const& env, char const* name) {
    std::vector<fs::path> out;
    // With no PATH there are simply no candidates, and the searches end as not found.
    auto value = env("PATH");
    if (!value) return out;
    for (auto const& folder : program_folders(*value)) out.push_back(folder / name);
    return out;
}

}  // namespace

nlohmann::ordered_json to_json(EngineStatus const& status) {
    nlohmann::ordered_json out;
    out["name"] = status.name;
    out["path"] = status.path;
    return out;
}

// The variable is read when the lookup is called, not when it is made. A variable that is set but
// empty comes back as an empty string, not as absent.
EnvLookup system_env() {
    return [](std::string const& name) -> std::optional<std::string> {
        char const* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        std::string text(value);
        // Repair changes the text exactly when it holds ill-formed bytes, so a difference means
        // the value is not UTF-8.
        if (repair_utf8(text) != text) return std::nullopt;
        return text;
    };
}

// env is not set here because its member default already reads the process environment.
SofficeSearch SofficeSearch::system() {
    SofficeSearch search;
    search.base_dir = app_base_dir();
    search.install_roots = {"/usr/lib/libreoffice"};
    search.opt_dir = "/opt";
    return search;
}

std::optional<fs::path> find_soffice() { return find_soffice(SofficeSearch::system()); }

std::optional<fs::path> find_soffice(SofficeSearch const& search) {
    // A value that names no file is passed over and the search goes on, unlike the configured path
    // in find_sumatra, which ends its search.
    if (auto configured = search.env("TESVANE_SOFFICE"); configured && is_file(*configured)) {
        return fs::path(*configured);
    }

    fs::path const& base = search.base_dir;
    std::vector<fs::path> candidates = {
        base / "libreoffice" / "program" / k_soffice_name,
        base / ".." / "libreoffice" / "program" / k_soffice_name,
        base / "data" / "soffice" / "program" / k_soffice_name,
    };
    for (auto const& root : search.install_roots) candidates.push_back(root / "program" / k_soffice_name);
    if (!search.opt_dir.empty() && is_folder(search.opt_dir)) {
        std::error_code ec;
        // The order of directory entries is unspecified, so among several matching folders the
        // first one listed wins. An error while listing ends the loop but keeps the candidates
        // gathered so far.
        for (fs::directory_iterator it(search.opt_dir, ec), end; !ec && it != end; it.increment(ec)) {
            // The repaired name serves only the prefix test; the candidate is built from the
            // entry's own path, so its bytes still match the disk.
            std::string name = repair_utf8(it->path().filename().string());
            if (name.starts_with("libreoffice")) candidates.push_back(it->path() / "program" / k_soffice_name);
        }
    }
    for (auto const& candidate : candidates) {
        if (is_file(candidate)) return candidate;
    }

    for (auto const& candidate : path_candidates(search.env, k_soffice_name)) {
        if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> query_registry_default(std::string const&) { return std::nullopt; }

std::optional<LibreOfficeInstall> locate_libreoffice() {
    auto soffice = find_soffice();
    if (!soffice) return std::nullopt;
    // Only puts the profile path together; this function does not create that folder itself.
    return LibreOfficeInstall{*soffice, data_dir() / "lo_profile"};
}

std::optional<LibreOfficeInstall> locate_libreoffice(SofficeSearch const& search, fs::path const& data_folder) {
    auto soffice = find_soffice(search);
    if (!soffice) return std::nullopt;
    return LibreOfficeInstall{*soffice, data_folder / "lo_profile"};
}

EngineStatus engine_status() { return engine_status_of(locate_libreoffice()); }

EngineStatus engine_status_of(std::optional<LibreOfficeInstall> const& install) {
    if (!install) return EngineStatus{};
    // Repaired because the JSON library throws when it dumps a string that is not UTF-8. The text
    // is therefore for showing: for a path with ill-formed bytes it no longer names the file,
    // while install->soffice still does.
    return EngineStatus{"LibreOffice", repair_utf8(install->soffice.string())};
}

std::vector<fs::path> sumatra_search_dirs(std::optional<fs::path> const& resource_dir) {
    std::vector<fs::path> dirs;
    std::error_code ec;
    // The link names the running executable whatever the working folder is. If it can't be read,
    // this folder is left out and the others still apply.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) dirs.push_back(exe.parent_path());
    if (resource_dir) {
        dirs.push_back(*resource_dir / "sumatra");
        dirs.push_back(*resource_dir);
    }
#ifdef TESVANE_DEV_SOURCE_DIR
    // Only development builds know a source folder; a release never looks at the build machine's paths.
    dirs.push_back(fs::path(TESVANE_DEV_SOURCE_DIR) / "sumatra");
#endif
    return dirs;
}

std::optional<fs::path> find_sumatra(std::string const& configured, std::vector<fs::path> const& dirs) {
    return find_sumatra(configured, dirs, system_env());
}

std::optional<fs::path> find_sumatra(std::string const& configured, std::vector<fs::path> const& dirs,
                                     EnvLookup const& env) {
    std::string trimmed = trim_unicode(configured);
    // A setting that is not blank decides alone. If it is "/usr/bin", a folder, the result is
    // "/usr/bin/lp" when that file exists; otherwise the result is empty, and no lp from another
    // place stands in for the chosen one.
    if (!trimmed.empty()) {
        fs::path path(trimmed);
        if (is_file(path)) return path;
        if (is_folder(path) && is_file(path / k_print_component_name)) return path / k_print_component_name;
        return std::nullopt;
    }
    // Order matters: an lp in an earlier folder hides those in later ones, and PATH is consulted
    // only when none of these folders has it.
    for (auto const& dir : dirs) {
        if (is_file(dir / k_print_component_name)) return dir / k_print_component_name;
    }
    for (auto const& candidate : path_candidates(env, k_print_component_name)) {
        if (is_file(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace tesvane
