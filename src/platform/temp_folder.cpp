#include "platform/temp_folder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/file.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "lib/log.h"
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
// Held locked for the owner's whole life: a pid alone cannot tell, since a run in another pid
// namespace has a number that means nothing here.
constexpr char const* k_owner_lock_name = ".owner.lock";
// A folder without its lock file may be one another process has only just made.
constexpr auto k_lock_grace = std::chrono::minutes(1);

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
UniqueFd g_folder_lock;

// The owner's lock in a fresh folder; an invalid descriptor when it cannot be made.
UniqueFd lock_as_owner(fs::path const& folder) {
    UniqueFd fd(::open((folder / k_owner_lock_name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return UniqueFd();
    return fd;
}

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
    g_folder_lock = lock_as_owner(*g_folder);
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

bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

enum class OwnerLock { Held, Free, Missing };

OwnerLock owner_lock_of(fs::path const& folder) {
    UniqueFd fd(::open((folder / k_owner_lock_name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return OwnerLock::Missing;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return OwnerLock::Held;
    }
    return OwnerLock::Free;
}

// A folder of this very pid is stale when it is not the current one: it was made before an exec.
// Any other folder is stale once nobody holds its lock; one without a lock file (from before
// the lock, or a start caught in the middle) by the pid, after a grace period.
bool is_stale(pid_t owner, fs::path const& folder, struct stat const& info) {
    if (owner == getpid()) {
        std::lock_guard lock(g_folder_mutex);
        if (g_folder && g_folder_owner == owner && *g_folder == folder) return false;
    }
    switch (owner_lock_of(folder)) {
        case OwnerLock::Held: return false;
        case OwnerLock::Free: return true;
        case OwnerLock::Missing: break;
    }
    if (owner == getpid()) return true;
    auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(info.st_mtime);
    return process_is_gone(owner) && age > k_lock_grace;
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
