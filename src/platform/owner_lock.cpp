#include "platform/owner_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>

namespace tesvane {

namespace {

constexpr auto k_lock_grace = std::chrono::minutes(1);

enum class OwnerLock { Held, Free, Missing };

OwnerLock owner_lock_of(std::filesystem::path const& folder) {
    UniqueFd fd(::open((folder / k_owner_lock_name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return OwnerLock::Missing;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return OwnerLock::Held;
    }
    return OwnerLock::Free;
}

bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

UniqueFd lock_folder_as_owner(std::filesystem::path const& folder) {
    UniqueFd fd(::open((folder / k_owner_lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return UniqueFd();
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
