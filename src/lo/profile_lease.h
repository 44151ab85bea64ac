#pragma once
// Keeps two LibreOffice processes off one profile folder at the same time, across processes too.

#include <filesystem>
#include <string>

#include "platform/process.h"

namespace tesvane {

//! Name of the lock file a lease holds inside its profile folder.
inline constexpr char const* k_profile_lock_name = ".tesvane-lease";

//! The right to use one profile folder; released when the lease goes and every soffice that was
//! handed its lock (`lock_fd`) has ended.
class ProfileLease {
public:
    ProfileLease() = default;
    ProfileLease(ProfileLease&& other) noexcept;
    ProfileLease& operator=(ProfileLease&& other) noexcept;
    ProfileLease(ProfileLease const&) = delete;
    ProfileLease& operator=(ProfileLease const&) = delete;
    ~ProfileLease();

    //! The folder to hand to LibreOffice: the one asked for when it was free, else a sibling.
    std::filesystem::path const& folder() const { return m_folder; }
    //! The locked descriptor of the folder's lock file (-1 when none could be made). A soffice
    //! given it holds the folder for as long as it runs, even when this program is gone.
    int lock_fd() const { return m_lock.get(); }

    //! Takes `wanted` when no process uses it: none of ours by the lease table, none at all by the
    //! lock file in the folder. Otherwise takes the first free sibling named after it with "_alt_"
    //! and a number (lo_profile_alt_1, ...): a second soffice on a busy profile hands its files to
    //! the first one and waits for it instead of doing the work. A folder whose lock file cannot be
    //! made (read-only) is taken on the table alone.
    static ProfileLease acquire(std::filesystem::path const& wanted);

    //! True while some lease, of this process or another, holds the folder.
    static bool in_use(std::filesystem::path const& folder);

private:
    ProfileLease(std::filesystem::path folder, UniqueFd lock) : m_folder(std::move(folder)), m_lock(std::move(lock)) {}
    void release();
    std::filesystem::path m_folder;
    UniqueFd m_lock;
};

}  // namespace tesvane
