#pragma once
// The body of the load_excel command: check the file, pick the reader, read, then shape the table.

#include <cstdint>
#include <string>
#include <vector>

#include "generation/sheets/excel_data.h"
#include "lib/result.h"

namespace tesvane {

//! `header_row`: negative = automatic, 0 = none, else the 1-based row; `want_vars` guide automatic detection.
Result<ExcelData> load_excel(std::string const& path, std::int32_t header_row, std::vector<std::string> const& want_vars);

//! Raw rows and sheet name of a data source, then header choice and shaping.
Result<ExcelData> read_table(std::string const& path, std::int32_t header_row, std::vector<std::string> const& want_vars);

//! The raw table and sheet name of a file, before header detection (tests, fuzzing, the benchmark).
struct RawSheet {
    std::string sheet;
    RawTable rows;
};
Result<RawSheet> read_raw_sheet(std::string const& path);

}  // namespace tesvane
