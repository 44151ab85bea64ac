#pragma once
// CSV and TXT data sources: decoding the bytes (UTF-8, UTF-16 with a mark, else GBK) and lenient parsing.

#include <string>
#include <string_view>

#include "generation/sheets/sheet_grid.h"
#include "lib/result.h"

namespace tesvane {

//! UTF-8 text of a CSV file's bytes, by the byte-order marks, UTF-8 validity and then GBK.
std::string decode_csv_bytes(std::string bytes);

//! Records split at commas with double-quote quoting, empty lines skipped, every field trimmed.
Result<RawTable> parse_csv(std::string_view text);

}  // namespace tesvane
