#pragma once
// Workbooks written by the tests themselves: zip entries given as texts, and the smallest xlsx
// and ods packages around a sheet, so that big but compressible files need not be committed.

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

}  // namespace tesvane::testing
