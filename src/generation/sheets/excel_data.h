#pragma once
// Header detection and table shaping: from raw rows to the ExcelData the page receives.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "generation/sheets/sheet_grid.h"
#include "lib/result.h"

namespace tesvane {

inline constexpr std::uint32_t MAX_HEADER_ROW = 50;
inline constexpr std::size_t HEADER_SCAN_ROWS = 20;

struct ExcelData {
    std::string sheet;
    bool hasHeader = false;
    std::uint32_t headerRow = 0;              //!< 1-based raw row; 0 without a header row
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
    std::uint64_t total = 0;
    std::vector<std::string> columnLabels;
    std::vector<std::string> sampleRow;
};

//! The page's form, keys in the documented order.
nlohmann::ordered_json to_json(ExcelData const& data);

//! Optional sign, then a decimal number with optional exponent, or inf/infinity/nan (any case).
bool is_numeric_text(std::string_view text);

std::uint32_t choose_header_row(RawTable const& rows, std::int32_t header_row, std::vector<std::string> const& want_vars);
Result<ExcelData> shape_table(std::string sheet, RawTable rows, std::uint32_t header_row);

std::string column_letters(std::uint64_t n);
std::string header_label(std::uint64_t j, std::string_view cell);

}  // namespace tesvane
