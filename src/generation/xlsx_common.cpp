/*
 * Packs shared strings end to end in one buffer and turns A1-style cell references into zero-based
 * indexes, refusing whatever passes the sheet caps.
 */
#include "generation/xlsx_common.h"

#include "generation/sheet_grid.h"

namespace tesvane {

bool StringPool::add(std::string_view text) {
    if (m_ends.size() >= kMaxSheetCells) return false;
    m_data.append(text);
    m_ends.push_back(m_data.size());
    return true;
}

std::string_view StringPool::at(std::size_t index) const {
    // Only the end of each string is stored, so its start is the previous end: after "ab" and "c"
    // the ends are 2 and 3, and at(1) covers byte 2. The index must be below size(), and the view
    // lasts only until the next add().
    std::uint64_t begin = index == 0 ? 0 : m_ends[index - 1];
    return std::string_view(m_data).substr(begin, m_ends[index] - begin);
}

bool parse_cell_reference(std::string_view reference, std::uint64_t& row, std::uint64_t& column) {
    size_t i = 0;
    std::uint64_t col = 0;
    while (i < reference.size() && i < 8) {
        char c = reference[i];
        if (c == '$') { ++i; continue; }
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        // Letters count from A = 1 with no zero digit: "AB" gives 1 * 26 + 2 = 28, stored below as
        // column 27.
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
    if (digits == 0 || i != reference.size() || r == 0 || r > kMaxSheetIndex) return false;
    // The outputs are written after the last check, so a refused reference leaves them untouched.
    row = r - 1;
    column = col - 1;
    return true;
}

}  // namespace tesvane
