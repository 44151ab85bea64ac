/*
 * Gives each caller a profile folder of its own by two means: a table of the folders busy in this
 * process, and a file lock that other processes see. acquire tries the wanted folder and then
 * numbered siblings until one is free in both. release drops the file lock first and the table
 * entry second. One mutex guards the table.
 */
#include "lo/profile_lease.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/owner_lock.h"

namespace tesvane {

namespace fs = std::filesystem;

namespace {

struct Registry {
    std::mutex mutex;
    std::set<std::string> busy;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

// One spelling per folder, so "a/b" and "a/b/" count as the same profile.
std::string key_of(fs::path const& folder) {
    std::error_code ec;
    fs::path absolute = fs::absolute(folder, ec);
    if (ec) absolute = folder;
    // Purely textual: links are not resolved. The size test below keeps the root "/" from becoming
    // an empty key.
    std::string key = absolute.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

fs::path alternative(fs::path const& wanted, unsigned number) {
    fs::path base = wanted;
    // A trailing slash leaves the filename empty: "x/p/" is cut to "x/p" first, which then gives
    // "x/p_alt_1".
    if (base.filename().empty() && base.has_parent_path()) base = base.parent_path();
    return base.parent_path() / (base.filename().string() + "_alt_" + std::to_string(number));
}

enum class LockState { Taken, Busy, Unavailable };

// An exclusive lock on the folder's lock file, made with the folder when missing.
LockState lock_folder(fs::path const& folder, UniqueFd& lock) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    UniqueFd fd = open_lock_file(folder / k_profile_lock_name, O_RDWR | O_CREAT);
    if (!fd) return LockState::Unavailable;
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return LockState::Busy;
        if (errno != EINTR) return LockState::Unavailable;
    }
    lock = std::move(fd);
    return LockState::Taken;
}

}  // namespace

// The exchange empties the source's folder, so its destructor does not erase the table entry this
// lease now answers for.
ProfileLease::ProfileLease(ProfileLease&& other) noexcept
    : m_folder(std::exchange(other.m_folder, {})), m_lock(std::move(other.m_lock)) {}

ProfileLease& ProfileLease::operator=(ProfileLease&& other) noexcept {
    if (this != &other) {
        release();
        m_folder = std::exchange(other.m_folder, {});
        m_lock = std::move(other.m_lock);
    }
    return *this;
}

ProfileLease::~ProfileLease() { release(); }

void ProfileLease::release() {
    // Closed before the table entry goes, so a thread that finds the folder free in the table does
    // not run into this lease's own descriptor.
    m_lock = UniqueFd();
    if (m_folder.empty()) return;
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.busy.erase(key_of(m_folder));
    m_folder.clear();
}

ProfileLease ProfileLease::acquire(fs::path const& wanted) {
    // No folder: LibreOffice's own default profile, which is not ours to lock.
    if (wanted.empty()) return ProfileLease();
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    fs::path chosen = wanted;
    UniqueFd held;
    // The continue runs the step too: wanted, wanted_alt_1, wanted_alt_2, each built from wanted
    // and not from the last try.
    for (unsigned number = 1;; chosen = alternative(wanted, number++)) {
        if (reg.busy.count(key_of(chosen)) != 0) continue;
        // Unavailable also ends the search, with held left empty.
        if (lock_folder(chosen, held) != LockState::Busy) break;
    }
    reg.busy.insert(key_of(chosen));
    return ProfileLease(chosen, std::move(held));
}

bool ProfileLease::in_use(fs::path const& folder) {
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        if (reg.busy.count(key_of(folder)) != 0) return true;
    }
    // No O_CREAT, so asking makes no file. A lock won by this probe goes with fd at the return.
    UniqueFd fd = open_lock_file(folder / k_profile_lock_name, O_RDONLY);
    if (!fd) return false;
    return ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace tesvane
