#include "platform/owner_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

namespace tesvane {

namespace {

constexpr auto k_lock_grace = std::chrono::minutes(1);

enum class OwnerLock { Held, Free, Missing };

// Anything but a regular file in its place is no lock: nobody can hold it as one.
OwnerLock owner_lock_of(std::filesystem::path const& folder) {
    UniqueFd fd = open_lock_file(folder / k_owner_lock_name, O_RDONLY);
    if (!fd) return OwnerLock::Missing;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return OwnerLock::Held;
    }
    return OwnerLock::Free;
}

bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

UniqueFd open_lock_file(std::filesystem::path const& path, int flags, mode_t mode) {
    UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return UniqueFd();
    return fd;
}

// The file is locked under a name of its own first and then renamed into place, so that a sweep
// in another process never finds it there unlocked.
UniqueFd lock_folder_as_owner(std::filesystem::path const& folder) {
    std::string staged = (folder / (std::string(k_owner_lock_name) + ".XXXXXX")).string();
    UniqueFd fd(::mkostemp(staged.data(), O_CLOEXEC));
    if (!fd) return fd;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::rename(staged.c_str(), (folder / k_owner_lock_name).c_str()) != 0) {
        ::unlink(staged.c_str());
        return UniqueFd();
    }
    return fd;
}

bool folder_lock_is_held(std::filesystem::path const& folder) { return owner_lock_of(folder) == OwnerLock::Held; }

bool folder_owner_is_gone(std::filesystem::path const& folder, pid_t owner, std::time_t modified) {
    switch (owner_lock_of(folder)) {
        case OwnerLock::Held: return false;
        case OwnerLock::Free: return true;
        case OwnerLock::Missing: break;
    }
    auto age = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(modified);
    return process_is_gone(owner) && age > k_lock_grace;
}

}  // namespace tesvane
