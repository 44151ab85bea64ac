#pragma once
// The workbook readers behind one interface: sheet names in workbook order, and the cells of a sheet.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "generation/sheets/sheet_grid.h"
#include "lib/result.h"

namespace tesvane {

class WorkbookReader {
public:
    virtual ~WorkbookReader() = default;
    //! Every sheet's name, in the workbook's own order, hidden ones included.
    virtual std::vector<std::string> const& sheet_names() const = 0;
    //! Reads the sheet at `index` of sheet_names() into `grid`.
    virtual Status read_sheet(std::size_t index, SheetGrid& grid) = 0;
};

class ZipArchive;

//! Opens a workbook as what its bytes are: a compound file is read as xls, a zip package as the
//! xlsx, xlsb or ods its parts make it. The lower-cased extension (xlsx, xlsm, xlsb, xls or ods)
//! decides only where the bytes do not, and names the type in the error texts.
Result<std::unique_ptr<WorkbookReader>> open_workbook(std::string const& path, std::string_view extension);

Result<std::unique_ptr<WorkbookReader>> open_xlsx(ZipArchive zip);
Result<std::unique_ptr<WorkbookReader>> open_xlsb(ZipArchive zip);
Result<std::unique_ptr<WorkbookReader>> open_xls(std::string const& path);
Result<std::unique_ptr<WorkbookReader>> open_ods(ZipArchive zip);
//! An xls file held in memory (the fuzz target and tests use it).
Result<std::unique_ptr<WorkbookReader>> open_xls_bytes(std::string bytes);

//! Decodes the `_xHHHH_` escapes of Office Open XML strings (ECMA-376 Part 1 §22.9.2.19).
std::string decode_ooxml_escapes(std::string_view text);

}  // namespace tesvane
