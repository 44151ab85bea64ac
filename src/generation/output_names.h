#pragma once
// Output file names of generated rows: the row number, zero-padded to three digits, and the cleaned name value.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesvane {

//! At most this many characters of the name value go into a file name.
inline constexpr size_t MAX_NAME_CHARS = 60;

//! At most this many bytes in a whole output file name: LibreOffice writes its lock file
//! ".~lock." + name + "#" beside the output, and that name too must fit in a file name's 255 bytes.
inline constexpr size_t MAX_OUTPUT_NAME_BYTES = 255 - 7 - 1;

//! Replaces the quotation mark, * / : < > ? \ | and every character below U+0020 with "_".
std::string sanitize_file_name(std::string_view text);

//! sanitize_file_name, trimmed, trailing "." and " " removed, cut to MAX_NAME_CHARS characters
//! and then to whole characters within `max_bytes` bytes (nothing removed after a cut).
std::string clean_output_name(std::string_view name_value, size_t max_bytes = MAX_OUTPUT_NAME_BYTES);

//! "007" or "007_name": the row number padded to at least three digits and the cleaned name,
//! cut so that the stem, "." and `ext` stay within MAX_OUTPUT_NAME_BYTES, and so does the row's
//! work file, the stem + ".fodt" that LibreOffice opens.
std::string output_stem(std::uint64_t seq, std::string_view name_value, std::string_view ext);

//! The cell that names a row's file: nameColumn 0 or more picks that cell, -3 the row number,
//! other negatives the first cell; "" past the row's end.
std::string name_value_of(std::vector<std::string> const& row, std::int32_t name_column, std::uint64_t seq);

//! The value that fills a mapping's tokens: the cell at columnIndex, the row number for -3, "" otherwise.
std::string mapped_value_of(std::vector<std::string> const& row, std::int32_t column_index, std::uint64_t seq);

}  // namespace tesvane
