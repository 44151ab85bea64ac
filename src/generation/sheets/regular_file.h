#pragma once
// Opening the data file: regular files only (links followed), so that a FIFO cannot block the
// call and a device cannot feed it without end, and a cap on what is read whole.

#include <cstdint>
#include <string>

#include "lib/result.h"

namespace tesvane {

//! Most bytes a csv/txt or xls file may hold, the same cap as one zip entry's content.
inline constexpr std::uint64_t kMaxFileBytes = 512ull << 20;

//! An open file descriptor, closed with its owner.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    FileHandle(FileHandle&& other) noexcept : m_fd(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(FileHandle const&) = delete;
    FileHandle& operator=(FileHandle const&) = delete;
    ~FileHandle();

    int get() const { return m_fd; }
    //! Gives the descriptor up (to a library that closes it itself).
    int release();

private:
    int m_fd = -1;
};

struct RegularFile {
    FileHandle handle;
    std::uint64_t size = 0;
};

//! Opens without blocking and refuses anything that is not a regular file ("不是普通文件，无法读取").
Result<RegularFile> open_regular_file(std::string const& path);

//! The rest of an opened file; refused past kMaxFileBytes with file_too_large_error().
Status read_all(RegularFile& file, std::string& bytes);
//! open_regular_file, then read_all.
Status read_file_bytes(std::string const& path, std::string& bytes);

Error file_too_large_error();

}  // namespace tesvane
