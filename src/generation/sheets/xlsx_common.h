#pragma once
// Pieces shared by the Office Open XML, BIFF12 and BIFF8 readers: package parts, a compact shared-string
// table, A1 references, error codes and RK numbers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "generation/sheets/sheet_cell.h"
#include "lib/result.h"

namespace tesvane {

//! Shared strings in one buffer: a table of a million short strings costs bytes, not allocations.
class StringPool {
public:
    //! Fails when the table would pass the cell or the text cap (a forged count or a bomb).
    Status add(std::string_view text);
    std::size_t size() const { return m_ends.size(); }
    //! Adds the texts of a pool read from a later part of the same list; fails past the caps.
    Status append(StringPool const& later);
    std::string_view at(std::size_t index) const;

private:
    std::string m_data;
    std::vector<std::uint64_t> m_ends;
};

class ZipArchive;

//! The parts a workbook's relationships name: the workbook itself, its sheets by relationship id,
//! the shared strings and the styles (the last two empty when absent).
struct WorkbookParts {
    std::string workbook;
    std::unordered_map<std::string, std::string> sheets;
    std::string shared_strings, styles;
};
//! The targets of the officeDocument relationships in _rels/.rels, in their order; the last names the workbook.
Result<std::vector<std::string>> office_document_targets(ZipArchive const& zip);
//! Follows _rels/.rels to the workbook (`fallback` when unnamed) and reads its relationships;
//! `format` names the file type in the error text.
Result<WorkbookParts> read_workbook_parts(ZipArchive const& zip, std::string const& fallback, std::string_view format);

//! The error kinds of BIFF8 and BIFF12 error codes ([MS-XLS] 2.5.97.2); false for unknown codes.
bool biff_error_kind(std::uint8_t code, CellError& error);
//! An RK number: a 30-bit integer or the top of a double, optionally divided by 100 ([MS-XLS] 2.5.217).
double rk_number(std::uint32_t rk);

//! "AB12" → row 11, column 27 (0-based); false when malformed or past the sheet index cap.
bool parse_cell_reference(std::string_view reference, std::uint64_t& row, std::uint64_t& column);

//! A sheet smaller than twice this is read on one thread; its rows start within this much of the front.
inline constexpr std::size_t kSheetPartBytes = 8u << 20;
//! The parts of a sheet read while it inflates: small, so that little is left once all is inflated.
inline constexpr std::size_t kStreamPartBytes = 2u << 20;
//! A part of the shared strings read on a thread of its own is at least this long.
inline constexpr std::size_t kStringPartBytes = 2u << 20;

//! The sizes above and the step a big sheet is inflated in, as the xlsx reader uses them. The
//! fuzz targets shrink them, so that small inputs are read in parts too, and compare the
//! result with a reading that never cuts.
struct PartSizes {
    std::size_t sheet = kSheetPartBytes;
    std::size_t stream = kStreamPartBytes;
    std::size_t strings = kStringPartBytes;
    std::size_t inflate_step = 1u << 20;
};
PartSizes& part_sizes();

//! The document's first element: where its "<" stands, where its name ends and the name
//! ("sst", "x:worksheet"); nothing when the text holds no start tag.
struct RootTag {
    std::size_t open = 0;
    std::size_t name_end = 0;
    std::string_view name;
};
std::optional<RootTag> find_root_tag(std::string_view xml);

//! Where sheetData's content begins (its start tag's ">"), the elements open there and the
//! row tag with the document's prefix; nothing when the text holds no such start.
struct SheetBody {
    std::size_t begin = 0;
    std::vector<std::string> open_elements;
    std::string row_tag;    //!< "<row" with the same prefix
};
std::optional<SheetBody> find_sheet_body(std::string_view xml);
//! The first start tag `tag` ("<row", "<x:si") at or after `from`, or npos (also when the text ends right after it).
std::size_t find_start_tag(std::string_view xml, std::size_t from, std::string const& tag);

}  // namespace tesvane
