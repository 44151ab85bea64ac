/*
 * Hands out profile folders so that no two live leases in this process hold the same one. Taken
 * folders are kept as normalized path strings in one mutex-guarded set: acquiring inserts a
 * string, and destroying or overwriting the lease erases it. The set knows nothing of other
 * processes or of what lies on disk.
 */
#include "lo/profile_lease.h"

#include <mutex>
#include <set>
#include <string>
#include <utility>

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
    std::string key = absolute.lexically_normal().string();
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return key;
}

// Drops a trailing slash first, else the suffix would become a name inside the folder: "/p/lo/"
// with 2 gives "/p/lo_alt_2".
fs::path alternative(fs::path const& wanted, unsigned number) {
    fs::path base = wanted;
    if (base.filename().empty() && base.has_parent_path()) base = base.parent_path();
    return base.parent_path() / (base.filename().string() + "_alt_" + std::to_string(number));
}

}  // namespace

// The source is left with an empty folder, which makes its own release do nothing.
ProfileLease::ProfileLease(ProfileLease&& other) noexcept : m_folder(std::exchange(other.m_folder, {})) {}

ProfileLease& ProfileLease::operator=(ProfileLease&& other) noexcept {
    if (this != &other) {
        release();
        m_folder = std::exchange(other.m_folder, {});
    }
    return *this;
}

ProfileLease::~ProfileLease() { release(); }

void ProfileLease::release() {
    if (m_folder.empty()) return;
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.busy.erase(key_of(m_folder));
    m_folder.clear();
}

ProfileLease ProfileLease::acquire(fs::path const& wanted) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    fs::path chosen = wanted;
    // Search and insert happen under one lock, so two threads cannot pick the same folder.
    for (unsigned number = 1; reg.busy.count(key_of(chosen)) != 0; ++number) chosen = alternative(wanted, number);
    reg.busy.insert(key_of(chosen));
    return ProfileLease(chosen);
}

bool ProfileLease::in_use(fs::path const& folder) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    return reg.busy.count(key_of(folder)) != 0;
}

}  // namespace tesvane
