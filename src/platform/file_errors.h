#pragma once
// The reason of a failed file operation, as the user is told it.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tesvane {

//! Why a file could not be written or removed, in the user's words where there are some
//! (no room, read-only, in use), else the system's text.
std::string file_error_reason(int error_number);

//! Below this much free space a file system counts as full: a page of a PDF with pictures needs as much.
inline constexpr std::uint64_t k_min_free_bytes = 1024 * 1024;

//! The folder's file system has room for another file (free space and a free inode). Without an
//! answer the disk is not blamed.
bool has_room_for_a_file(std::filesystem::path const& dir);

}  // namespace tesvane
