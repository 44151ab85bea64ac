#pragma once
// Opening the data file: regular files only (links followed), so that a FIFO cannot block the
// call and a device cannot feed it without end, and a cap on what is read whole.

#include <cstdint>
#include <string>

#include "lib/result.h"
#include "platform/process.h"

namespace tesvane {

//! Most bytes a csv/txt or xls file may hold, the same cap as one zip entry's content.
inline constexpr std::uint64_t kMaxFileBytes = 512ull << 20;

struct RegularFile {
    UniqueFd handle;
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
