/*
 * Makes a file refuse writers in one of three ways and records which in m_way, so that
 * make_writable undoes exactly that one. A normal user changes the mode; root sets the immutable
 * attribute and turns to a read-only bind mount when that fails.
 */
#include "support/read_only_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/private_mounts.h"

namespace tesvane::testing {

namespace {

//! Sets or clears the immutable attribute; nothing, or why not.
std::optional<std::string> set_immutable(std::filesystem::path const& path, bool on) {
    // Read access is enough for both ioctl calls. O_NOFOLLOW makes the open fail on a symbolic
    // link instead of changing its target.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::string("open: ") + std::strerror(errno);
    int flags = 0;
    std::optional<std::string> failure;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        failure = std::string("FS_IOC_GETFLAGS: ") + std::strerror(errno);
    } else {
        // FS_IOC_SETFLAGS replaces the whole set, so the flags just read are passed back with one
        // bit changed.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) failure = std::string("FS_IOC_SETFLAGS: ") + std::strerror(errno);
    }
    ::close(fd);
    return failure;
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(std::filesystem::path path) : m_path(std::move(path)) {
    if (::geteuid() != 0) {
        std::error_code ec;
        // The old mode is kept for make_writable to restore.
        m_mode = std::filesystem::status(m_path, ec).permissions();
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_read, ec);
        if (ec) m_failure = "chmod: " + ec.message();
        else m_way = Way::Mode;
        return;
    }
    auto immutable = set_immutable(m_path, true);
    // An empty result means success: the attribute is set.
    if (!immutable) {
        m_way = Way::Immutable;
        return;
    }
    m_mount = std::make_unique<BindMount>(m_path, true);
    if (m_mount->failure()) {
        // Both reasons are joined, since root had two ways and each failed.
        m_failure = *immutable + "; " + *m_mount->failure();
        m_mount.reset();
        return;
    }
    m_way = Way::Mount;
}

ReadOnlyFile::~ReadOnlyFile() { make_writable(); }

void ReadOnlyFile::make_writable() {
    std::error_code ec;
    switch (m_way) {
    case Way::None: break;
    case Way::Mode: std::filesystem::permissions(m_path, m_mode, ec); break;
    case Way::Immutable: (void)set_immutable(m_path, false); break;
    case Way::Mount: m_mount.reset(); break;
    }
    // Makes a second call do nothing, such as the destructor's after an explicit one.
    m_way = Way::None;
}

}  // namespace tesvane::testing
