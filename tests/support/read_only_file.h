#pragma once
// A file that this process cannot open for writing until it is made writable again.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tesvane::testing {

class BindMount;

//! Refuses writers the way a read-only file refuses a user: by its mode for a user, by the
//! immutable attribute for root (who opens any mode for writing), else by a read-only bind mount.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(std::filesystem::path path);
    //! Writable again.
    ~ReadOnlyFile();
    ReadOnlyFile(ReadOnlyFile const&) = delete;
    ReadOnlyFile& operator=(ReadOnlyFile const&) = delete;
    //! Why the file could not be made read-only (the caller skips); nothing when it is.
    std::optional<std::string> const& failure() const { return m_failure; }
    void make_writable();

private:
    enum class Way { None, Mode, Immutable, Mount };
    std::filesystem::path m_path;
    std::optional<std::string> m_failure;
    Way m_way = Way::None;
    std::filesystem::perms m_mode{};
    std::unique_ptr<BindMount> m_mount;
};

}  // namespace tesvane::testing
