#pragma once
// Workbooks written by the tests themselves: zip entries given as texts, the smallest xlsx
// and ods packages around a sheet, so that big but compressible files need not be committed, and
// small xlsx, xls and xlsb workbooks of numbers under number formats.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tesvane::testing {

enum class Packing { Stored, Deflated };

//! Writes a zip of (name, content) entries; stored entries are quick to write, deflated ones small.
void write_zip(std::filesystem::path const& path, std::vector<std::pair<std::string, std::string>> const& entries,
               Packing packing = Packing::Deflated);

//! An xlsx whose one sheet "Sheet1" is `sheet`, with `shared_strings` when it is not empty.
void write_xlsx(std::filesystem::path const& path, std::string const& sheet, std::string const& shared_strings = {},
                Packing packing = Packing::Deflated);

//! The sheet document around `rows` (the content of sheetData).
std::string sheet_document(std::string const& rows);

//! An ods whose content.xml holds one table named "S" with `rows` (table-row elements).
void write_ods(std::filesystem::path const& path, std::string const& rows);

//! A number cell and the format code it is shown with.
struct FormattedNumber {
    std::string code;
    double value;
};

enum class WorkbookType { Xlsx, Xls, Xlsb };

//! A workbook of that type whose one sheet "Sheet1" holds the numbers down column A, each under
//! its own custom format (ids from 164 on), in the 1900 date system.
void write_formatted_numbers(std::filesystem::path const& path, WorkbookType type, std::vector<FormattedNumber> const& cells);

//! A compound file (as xls files and password-protected packages are) holding one stream.
void write_compound_file(std::filesystem::path const& path, std::string const& stream_name, std::string const& stream);

}  // namespace tesvane::testing
