#pragma once
// The body of the load_excel command: check the file, pick the reader, read, then shape the table.

#include <cstdint>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "generation/sheets/excel_data.h"
#include "lib/result.h"

namespace tesvane {

//! Runs one step of reading a table: memory that runs out in it (for a buffer, or for the stack
//! of a reading thread) ends the step with a text (out_of_memory_error) instead of the program.
template <typename Step>
auto unless_out_of_memory(Step const& step) -> decltype(step()) {
    try {
        return step();
    } catch (std::bad_alloc const&) {
        return out_of_memory_error();
    } catch (std::system_error const& e) {
        if (e.code() != std::errc::resource_unavailable_try_again) throw;
        return out_of_memory_error();
    }
}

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
