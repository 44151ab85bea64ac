#pragma once
// Shared by the reader fuzz targets: inputs go through a file, because the readers open paths.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tesvane::fuzz {

//! A file name of this process in the temporary folder, with the given extension.
std::string scratch_path(char const* extension);

//! The first `count` pieces of `input` cut at `separator`; missing pieces are empty, the rest is dropped.
std::vector<std::string> split_parts(std::string_view input, std::string_view separator, size_t count);

//! Writes bytes to the path (replacing it).
void write_bytes(std::string const& path, uint8_t const* data, size_t size);

//! Writes a zip archive of (name, content) entries to the path.
void write_zip(std::string const& path, std::vector<std::pair<std::string, std::string>> const& entries);

//! Reads the file as the load_excel body would, discarding the result: only crashes, hangs and leaks count.
void read_quietly(std::string const& path);

}  // namespace tesvane::fuzz
