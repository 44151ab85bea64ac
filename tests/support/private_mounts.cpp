/*
 * Moves the test process into a mount namespace of its own and mounts tmpfs or bind mounts there.
 * Both mount classes enter the namespace first, keep the reason of a failure instead of throwing,
 * and unmount in their destructor. The process stays in the namespace after the mounts are gone.
 */
#include "support/private_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace tesvane::testing {

namespace {

// Call it directly after the failing call, before anything else can overwrite errno.
std::string errno_text(char const* what) { return std::string(what) + ": " + std::strerror(errno); }

bool write_proc_file(char const* path, std::string const& text) {
    std::ofstream out(path);
    out << text;
    // The kernel refuses a bad value at the write itself. Without the flush the text would still
    // sit in the buffer and the stream would look good here.
    out.flush();
    return static_cast<bool>(out);
}

// A user namespace in which this process is root, mapped to the real user.
std::optional<std::string> enter_user_namespace() {
    // Both ids are read before unshare, since in a new namespace without maps they read as the
    // overflow id.
    uid_t uid = ::geteuid();
    gid_t gid = ::getegid();
    // The kernel refuses CLONE_NEWUSER to a process with several threads, so this has to run
    // before a test starts any.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return errno_text("unshare(CLONE_NEWUSER | CLONE_NEWNS)");
    // An unprivileged process may write gid_map only after setgroups is denied, hence the order.
    // For user 1000 the uid line is `0 1000 1`: root inside is 1000 outside, for one id.
    if (!write_proc_file("/proc/self/setgroups", "deny") ||
        !write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return "cannot write the user namespace's id maps";
    return std::nullopt;
}

std::optional<std::string> enter_namespace_once() {
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return errno_text("unshare(CLONE_NEWNS)");
    } else if (auto why = enter_user_namespace()) {
        return why;
    }
    // Nothing mounted here may reach the machine's own mount table.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno_text("mount --make-rprivate /");
    return std::nullopt;
}

}  // namespace

std::optional<std::string> enter_private_mount_namespace() {
    // Kept for the life of the process, a failure as well, so later mounts share the one namespace
    // or report the same reason.
    static std::optional<std::string> const result = enter_namespace_once();
    return result;
}

TmpfsMount::TmpfsMount(std::filesystem::path dir, size_t bytes, bool read_only) : m_dir(std::move(dir)) {
    m_failure = enter_private_mount_namespace();
    if (m_failure) return;
    std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    unsigned long flags = MS_NOSUID | MS_NODEV | (read_only ? MS_RDONLY : 0);
    if (::mount("tesvane-test", m_dir.c_str(), "tmpfs", flags, options.c_str()) != 0) m_failure = errno_text("mount tmpfs");
}

TmpfsMount::~TmpfsMount() {
    // MNT_DETACH takes the mount away even while files on it are open, where a plain unmount fails
    // as busy.
    if (!m_failure) ::umount2(m_dir.c_str(), MNT_DETACH);
}

std::optional<std::string> TmpfsMount::resize(size_t bytes) {
    std::string options = "size=" + std::to_string(bytes);
    // A remount replaces the mount's flags, so nosuid and nodev are given again.
    if (::mount("tesvane-test", m_dir.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return errno_text("remount tmpfs");
    return std::nullopt;
}

BindMount::BindMount(std::filesystem::path path, bool read_only) : m_path(std::move(path)) {
    m_failure = enter_private_mount_namespace();
    if (m_failure) return;
    if (::mount(m_path.c_str(), m_path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        m_failure = errno_text("mount --bind");
        return;
    }
    // Set before the read-only step, so that the destructor also undoes a bind whose remount
    // failed.
    m_mounted = true;
    // The first bind call ignores MS_RDONLY; a bind mount becomes read-only only through a second,
    // remounting call.
    if (read_only && ::mount(nullptr, m_path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        m_failure = errno_text("mount -o remount,bind,ro");
}

BindMount::~BindMount() {
    if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
}

}  // namespace tesvane::testing
