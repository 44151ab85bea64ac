#pragma once
// Output file names of generated rows: the row number, zero-padded to three digits, and the cleaned name value.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesvane {

//! At most this many characters of the name value go into a file name.
inline constexpr size_t MAX_NAME_CHARS = 60;

//! Replaces the quotation mark, * / : < > ? \ | and every character below U+0020 with "_".
std::string sanitize_file_name(std::string_view text);

//! sanitize_file_name, trimmed, trailing "." and " " removed, cut to MAX_NAME_CHARS characters.
std::string clean_output_name(std::string_view name_value);

//! "007" or "007_name": the row number padded to at least three digits and the cleaned name.
std::string output_stem(std::uint64_t seq, std::string_view name_value);

//! The cell that names a row's file: nameColumn 0 or more picks that cell, -3 the row number,
//! other negatives the first cell; "" past the row's end.
std::string name_value_of(std::vector<std::string> const& row, std::int32_t name_column, std::uint64_t seq);

//! The value that fills a mapping's tokens: the cell at columnIndex, the row number for -3, "" otherwise.
std::string mapped_value_of(std::vector<std::string> const& row, std::int32_t column_index, std::uint64_t seq);

}  // namespace tesvane
