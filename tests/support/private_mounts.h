#pragma once
// Small file systems only this test process sees: a mount namespace of its own, entered as root
// or as the root of a new user namespace, and tmpfs mounts inside it.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace tesvane::testing {

//! Enters a private mount namespace (once per process). Nothing, or why it cannot (the caller skips).
std::optional<std::string> enter_private_mount_namespace();

//! A tmpfs of a given size over an existing folder, unmounted again by the destructor.
class TmpfsMount {
public:
    TmpfsMount(std::filesystem::path dir, size_t bytes, bool read_only = false);
    ~TmpfsMount();
    TmpfsMount(TmpfsMount const&) = delete;
    TmpfsMount& operator=(TmpfsMount const&) = delete;
    //! Why the mount failed (the caller skips); nothing when it is mounted.
    std::optional<std::string> const& failure() const { return m_failure; }
    //! Changes its size; nothing, or why it failed.
    std::optional<std::string> resize(size_t bytes);

private:
    std::filesystem::path m_dir;
    std::optional<std::string> m_failure;
};

//! A path bound onto itself (a file or a folder), read-only when asked: a file that is a mount
//! point cannot be removed or replaced, and nothing can be written below a read-only one.
class BindMount {
public:
    explicit BindMount(std::filesystem::path path, bool read_only = true);
    ~BindMount();
    BindMount(BindMount const&) = delete;
    BindMount& operator=(BindMount const&) = delete;
    //! Why the mount failed (the caller skips); nothing when it is mounted.
    std::optional<std::string> const& failure() const { return m_failure; }

private:
    std::filesystem::path m_path;
    std::optional<std::string> m_failure;
    bool m_mounted = false;
};

}  // namespace tesvane::testing
