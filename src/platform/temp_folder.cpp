#include "platform/temp_folder.h"

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "lib/log.h"
#include "platform/owner_lock.h"
#include "platform/process.h"

namespace tesvane {

namespace fs = std::filesystem;

namespace {

fs::path temp_base() {
    char const* dir = std::getenv("TMPDIR");
    if (dir && *dir == '/') {
        std::error_code ec;
        if (fs::is_directory(dir, ec)) return dir;
    }
    return "/tmp";
}

constexpr std::string_view k_folder_prefix = "tesvane-";

}  // namespace

Result<fs::path> make_private_dir(fs::path const& base) {
    // The owner's pid in the name lets a later start tell a crashed run's folder from a live one's.
    std::string pattern = (base / (std::string(k_folder_prefix) + std::to_string(getpid()) + "-XXXXXX")).string();
    // mkdtemp creates the folder with mode 0700.
    if (mkdtemp(pattern.data()) == nullptr) return make_error(system_error_text(errno));
    return fs::path(pattern);
}

namespace {

std::mutex g_folder_mutex;
std::optional<fs::path> g_folder;
pid_t g_folder_owner = 0;  // a forked child must neither share nor remove its parent's folder
UniqueFd g_folder_lock;  // held while the process lives, so that no other start takes the folder for a dead run's

}  // namespace

void remove_private_temp_dir() {
    std::lock_guard lock(g_folder_mutex);
    if (!g_folder || g_folder_owner != getpid()) return;
    std::error_code ec;
    fs::remove_all(*g_folder, ec);
    g_folder.reset();
    g_folder_lock = UniqueFd();
}

Result<fs::path> private_temp_dir() {
    std::lock_guard lock(g_folder_mutex);
    if (g_folder && g_folder_owner == getpid()) {
        std::error_code ec;
        // Something may have removed it meanwhile (a temp cleaner): make a new one.
        if (fs::is_directory(*g_folder, ec)) return *g_folder;
        g_folder.reset();
    }
    auto made = make_private_dir(temp_base());
    if (!made) return made.take_error();
    static bool const registered = std::atexit(remove_private_temp_dir) == 0;
    (void)registered;
    g_folder = made.value();
    g_folder_owner = getpid();
    g_folder_lock = lock_folder_as_owner(*g_folder);
    return *g_folder;
}

namespace {

// The owner pid of a name "tesvane-{pid}-XXXXXX" as mkdtemp makes it; nothing for other names.
std::optional<pid_t> owner_pid_of(std::string_view name) {
    if (!name.starts_with(k_folder_prefix)) return std::nullopt;
    name.remove_prefix(k_folder_prefix.size());
    size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || name.size() - dash - 1 != 6) return std::nullopt;
    for (char c : name.substr(dash + 1)) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
    }
    pid_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    if (error != std::errc() || end != name.data() + dash || pid <= 0) return std::nullopt;
    return pid;
}

// A folder of this very pid is stale when it is not the current one (it was made before an exec)
// and no run of another pid namespace that has the same number holds it. Any other folder is
// stale once its owner's lock is free.
bool is_stale(pid_t owner, fs::path const& folder, struct stat const& info) {
    if (owner == getpid()) {
        {
            std::lock_guard lock(g_folder_mutex);
            if (g_folder && g_folder_owner == owner && *g_folder == folder) return false;
        }
        return !folder_lock_is_held(folder);
    }
    return folder_owner_is_gone(folder, owner, info.st_mtime);
}

}  // namespace

size_t remove_stale_private_dirs(fs::path const& base) {
    std::error_code ec;
    fs::directory_iterator it(base, ec);
    if (ec) return 0;
    size_t removed = 0;
    for (auto const& entry : it) {
        auto owner = owner_pid_of(entry.path().filename().string());
        if (!owner) continue;
        struct stat info {};
        // Not followed: a link named like ours leads somewhere that is not ours to empty.
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) continue;
        if (!is_stale(*owner, entry.path(), info)) continue;
        std::error_code remove_ec;
        fs::remove_all(entry.path(), remove_ec);
        if (!remove_ec) ++removed;
    }
    return removed;
}

size_t remove_stale_private_dirs() {
    size_t removed = remove_stale_private_dirs(temp_base());
    if (removed > 0) log_info(fmt::format("已删除 {} 个先前运行留下的临时目录", removed));
    return removed;
}

}  // namespace tesvane
