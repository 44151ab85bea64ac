#pragma once
// What a spreadsheet number format makes of a number: a plain number, a date, a time of day or a duration.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "generation/sheets/sheet_cell.h"

namespace tesvane {

struct FormatClass {
    CellKind kind = CellKind::Number;  //!< Number, Date, TimeOfDay or Duration
    TimeStyle time;                    //!< the fields of a time-of-day format
};

//! Classifies a format code (the first section decides, as for positive numbers).
FormatClass classify_format(std::string_view code);

//! The code of a built-in number format id (ECMA-376 Part 1 §18.8.30, East-Asian ids as in zh-CN);
//! empty for ids without one.
std::string_view builtin_format_code(unsigned id);

//! One class per cell format record (xf): its format id looked up in the file's own codes, else
//! among the built-in ones.
std::vector<FormatClass> classify_cell_formats(std::vector<unsigned> const& xf_format_ids,
                                               std::unordered_map<unsigned, std::string> const& codes);

//! A number cell with its format's class applied.
CellValue number_cell(double value, FormatClass const& format, bool date1904);

}  // namespace tesvane
