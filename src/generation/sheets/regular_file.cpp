#include "generation/sheets/regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tesvane {

Error file_too_large_error() {
    return make_error(fmt::format("表格太大：文件超过 {} MB 的上限，请删去多余的行列后再试", kMaxFileBytes >> 20));
}

Result<RegularFile> open_regular_file(std::string const& path) {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
    UniqueFd handle(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (handle.get() < 0) return make_error("无法读取文件");
    struct stat info;
    if (::fstat(handle.get(), &info) != 0) return make_error("无法读取文件");
    if (!S_ISREG(info.st_mode)) return make_error("不是普通文件，无法读取");
    // Regular files ignore O_NONBLOCK, but clear it so nothing later depends on that.
    int flags = ::fcntl(handle.get(), F_GETFL);
    if (flags >= 0) ::fcntl(handle.get(), F_SETFL, flags & ~O_NONBLOCK);
    return RegularFile{std::move(handle), static_cast<std::uint64_t>(info.st_size)};
}

Status read_all(RegularFile& file, std::string& bytes) {
    if (file.size > kMaxFileBytes) return file_too_large_error();
    bytes.clear();
    bytes.reserve(static_cast<size_t>(file.size));
    char buffer[1 << 16];
    while (true) {
        ssize_t got = ::read(file.handle.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return make_error("无法读取文件");
        if (got == 0) break;
        // The file may grow while it is read.
        if (bytes.size() + static_cast<size_t>(got) > kMaxFileBytes) return file_too_large_error();
        bytes.append(buffer, static_cast<size_t>(got));
    }
    return {};
}

Status read_file_bytes(std::string const& path, std::string& bytes) {
    auto file = open_regular_file(path);
    if (!file.ok()) return file.take_error();
    return read_all(*file, bytes);
}

}  // namespace tesvane
