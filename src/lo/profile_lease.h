#pragma once
// Keeps two LibreOffice processes of this application off one profile folder at the same time.

#include <filesystem>
#include <string>

namespace tesvane {

//! The right to use one profile folder; released when the lease goes.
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

    //! Takes `wanted` when no process of ours uses it. Otherwise takes the first free sibling named
    //! after it with "_alt_" and a number (lo_profile_alt_1, ...): a second soffice on a busy
    //! profile hands its files to the first one and waits for it instead of doing the work.
    static ProfileLease acquire(std::filesystem::path const& wanted);

    //! True while some lease holds the folder (tests).
    static bool in_use(std::filesystem::path const& folder);

private:
    explicit ProfileLease(std::filesystem::path folder) : m_folder(std::move(folder)) {}
    void release();
    std::filesystem::path m_folder;
};

}  // namespace tesvane
