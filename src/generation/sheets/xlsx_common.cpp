/*
 * Holds the steps that several workbook readers need: finding a package's parts, storing shared
 * strings, and decoding cell references, error codes and packed numbers. A reader first follows
 * the relationships to the workbook part and from there to the sheets, strings and styles.
 * StringPool then keeps the strings as one buffer plus end offsets, so that cells can fetch them
 * by index. The tag searches at the end work on raw XML text and give the places where a large
 * part can be cut for reading in pieces.
 */
#include "generation/sheets/xlsx_common.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "generation/sheets/sheet_grid.h"
#include "generation/sheets/zip_xml.h"

namespace tesvane {

// The list is held whole while the sheet is read, so it is held to the table's caps too.
Status StringPool::add(std::string_view text) {
    // Both caps are tested before anything changes, so a refused text leaves the pool as it was.
    if (m_ends.size() >= kMaxSheetCells) return too_many_cells_error();
    if (m_data.size() + text.size() > kMaxSheetTextBytes) return text_too_large_error();
    m_data.append(text);
    // Only ends are stored; a text begins where the one before it ends. "ab", "" and "cde" give 2,
    // 2, 5, so at(2) is the three bytes from offset 2.
    m_ends.push_back(m_data.size());
    return {};
}

Status StringPool::append(StringPool const& later) {
    if (m_ends.size() + later.m_ends.size() > kMaxSheetCells) return too_many_cells_error();
    if (m_data.size() + later.m_data.size() > kMaxSheetTextBytes) return text_too_large_error();
    // Taken before the append, since the later pool's offsets count from its own start: with 5
    // bytes here, its end 2 becomes 7.
    std::uint64_t base = m_data.size();
    m_data.append(later.m_data);
    m_ends.reserve(m_ends.size() + later.m_ends.size());
    for (std::uint64_t end : later.m_ends) m_ends.push_back(base + end);
    return {};
}

// The index must be below size(). The view points into the pool's buffer, so a later add or append
// may invalidate it.
std::string_view StringPool::at(std::size_t index) const {
    std::uint64_t begin = index == 0 ? 0 : m_ends[index - 1];
    return std::string_view(m_data).substr(begin, m_ends[index] - begin);
}

// One mutable instance for the whole process, with no lock: change the sizes only while no sheet
// is being read.
PartSizes& part_sizes() {
    static PartSizes sizes;
    return sizes;
}

Result<std::vector<std::string>> office_document_targets(ZipArchive const& zip) {
    auto root = read_relationships(zip, "");
    if (!root.ok()) return root.take_error();
    std::vector<std::string> targets;
    for (auto const& r : *root) {
        // Only the ending is compared, because the transitional and strict forms of the standard
        // use different namespace prefixes.
        if (r.type.ends_with("/officeDocument")) targets.push_back(r.target);
    }
    return targets;
}

Result<WorkbookParts> read_workbook_parts(ZipArchive const& zip, std::string const& fallback, std::string_view format) {
    WorkbookParts parts;
    parts.workbook = fallback;
    auto targets = office_document_targets(zip);
    if (!targets.ok()) return targets.take_error();
    if (!targets->empty()) parts.workbook = targets->back();
    if (!zip.has(parts.workbook)) return make_error(fmt::format("不是有效的 {} 文件（缺少工作簿）", format));
    auto rels = read_relationships(zip, parts.workbook);
    if (!rels.ok()) return rels.take_error();
    for (auto const& r : *rels) {
        // Every relationship is entered, not just those of sheets; readers look up only the ids
        // that the workbook's sheet list gives.
        parts.sheets[r.id] = r.target;
        if (r.type.ends_with("/sharedStrings")) parts.shared_strings = r.target;
        if (r.type.ends_with("/styles")) parts.styles = r.target;
    }
    return parts;
}

bool biff_error_kind(std::uint8_t code, CellError& error) {
    switch (code) {
    case 0x00: error = CellError::Null; return true;
    case 0x07: error = CellError::Div0; return true;
    case 0x0F: error = CellError::Value; return true;
    case 0x17: error = CellError::Ref; return true;
    case 0x1D: error = CellError::Name; return true;
    case 0x24: error = CellError::Num; return true;
    case 0x2A: error = CellError::NA; return true;
    case 0x2B: error = CellError::GettingData; return true;
    default: return false;
    }
}

double rk_number(std::uint32_t rk) {
    double value;
    if (rk & 0x02) {
        // The signed shift keeps the sign and drops the two flag bits: 0xC0E7 holds 12345 with
        // both flags set, giving 123.45.
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        // The other 30 bits are the top of a double whose low bits are zero: 0x3FF00000 is 1.0,
        // and 0x3FF00001 is 0.01.
        std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return (rk & 0x01) ? value / 100 : value;
}

bool parse_cell_reference(std::string_view reference, std::uint64_t& row, std::uint64_t& column) {
    size_t i = 0;
    std::uint64_t col = 0;
    // The limit of 8 characters keeps `col` far from overflow before its range is checked.
    while (i < reference.size() && i < 8) {
        char c = reference[i];
        if (c == '$') { ++i; continue; }
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        // Letters count from 1, not 0, so "AB" is 1 * 26 + 2 = 28, which becomes column 27 below.
        col = col * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
        ++i;
    }
    if (col == 0 || col > kMaxSheetIndex) return false;
    if (i < reference.size() && reference[i] == '$') ++i;
    std::uint64_t r = 0;
    size_t digits = 0;
    while (i < reference.size() && reference[i] >= '0' && reference[i] <= '9' && digits < 10) {
        r = r * 10 + static_cast<std::uint64_t>(reference[i] - '0');
        ++i;
        ++digits;
    }
    // Text left after the digits and row 0 are both refused; the outputs are written only on
    // success.
    if (digits == 0 || i != reference.size() || r == 0 || r > kMaxSheetIndex) return false;
    row = r - 1;
    column = col - 1;
    return true;
}

std::optional<RootTag> find_root_tag(std::string_view xml) {
    size_t root = 0;
    // Steps over the XML declaration, comments and a doctype, which start with "<?" or "<!".
    while ((root = xml.find('<', root)) != std::string_view::npos && root + 1 < xml.size() &&
           (xml[root + 1] == '?' || xml[root + 1] == '!')) {
        ++root;
    }
    if (root == std::string_view::npos) return std::nullopt;
    size_t root_end = xml.find_first_of(" \t\r\n>/", root + 1);
    if (root_end == std::string_view::npos) return std::nullopt;
    return RootTag{root, root_end, xml.substr(root + 1, root_end - root - 1)};
}

std::optional<SheetBody> find_sheet_body(std::string_view xml) {
    size_t data = xml.find("sheetData");
    if (data == std::string_view::npos) return std::nullopt;
    size_t open = xml.rfind('<', data);
    if (open == std::string_view::npos) return std::nullopt;
    std::string qualified(xml.substr(open + 1, data + 9 - open - 1));  // "sheetData" or "x:sheetData"
    // 9 is the length of "sheetData". What precedes it is the namespace prefix, so "x:sheetData"
    // gives "x:" and the row tag "<x:row".
    std::string prefix = qualified.substr(0, qualified.size() - 9);
    size_t body = xml.find('>', data);
    // A self-closed sheetData has no rows, hence no body.
    if (body == std::string_view::npos || xml[body - 1] == '/') return std::nullopt;
    auto root = find_root_tag(xml);
    if (!root || root->open >= open) return std::nullopt;
    SheetBody found;
    found.begin = body;
    found.open_elements = {std::string(root->name), qualified};
    found.row_tag = "<" + prefix + "row";
    return found;
}

size_t find_start_tag(std::string_view xml, size_t from, std::string const& tag) {
    size_t at = from;
    while ((at = xml.find(tag, at)) != std::string_view::npos) {
        // The character after the name is not there yet, so the match cannot be judged; a caller
        // still receiving text can search again.
        if (at + tag.size() >= xml.size()) return std::string_view::npos;
        char next = xml[at + tag.size()];
        // The name must end here, or "<row" would also match "<rowBreaks".
        if (next == ' ' || next == '>' || next == '\t' || next == '\r' || next == '\n') return at;
        at += tag.size();
    }
    return std::string_view::npos;
}

}  // namespace tesvane
