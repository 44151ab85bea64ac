#pragma once
// Shared by the reader fuzz targets: inputs go through a file, because the readers open paths.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tesvane::fuzz {

//! A file name of this process in the temporary folder, with the given extension.
std::string scratch_path(char const* extension);

//! Writes bytes to the path (replacing it).
void write_bytes(std::string const& path, uint8_t const* data, size_t size);

//! Writes a zip archive of (name, content) entries to the path.
void write_zip(std::string const& path, std::vector<std::pair<std::string, std::string>> const& entries);

//! Reads the file as the load_excel body would, discarding the result: only crashes, hangs and leaks count.
void read_quietly(std::string const& path);

}  // namespace tesvane::fuzz
