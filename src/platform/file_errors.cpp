/*
 * Words errno values for the user, with the system's text as fallback, and asks statvfs whether a
 * folder's disk can take another file.
 */
#include "platform/file_errors.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "platform/process.h"

namespace tesvane {

std::string file_error_reason(int error_number) {
    switch (error_number) {
    case EACCES: return "没有权限";
    case EPERM: return "不允许此操作";
    case EROFS: return "只读文件系统";
    case ENOSPC: return "磁盘已满";
    case EDQUOT: return "超出磁盘配额";
    case EBUSY: return "文件正被占用";
    case EISDIR: return "同名的是一个文件夹";
    default: return system_error_text(error_number);
    }
}

bool has_room_for_a_file(std::filesystem::path const& dir) {
    struct statvfs info {};
    if (::statvfs(dir.c_str(), &info) != 0) return true;
    // Blocks open to unprivileged users, counted in f_frsize units and widened before multiplying;
    // 256 blocks of 4096 bytes give 1048576, which just passes.
    std::uint64_t free_bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    bool free_inode = info.f_files == 0 || info.f_favail > 0;  // some file systems count no inodes
    return free_bytes >= k_min_free_bytes && free_inode;
}

}  // namespace tesvane
