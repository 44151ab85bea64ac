/*
 * Gathers non-empty cell texts row by row, then turns them into a dense table cut to the used
 * area. put and put_text append to the newest row entry and repeat_row copies it, while m_cells
 * counts stored texts against kMaxSheetCells. take_table merges the entries, moves the texts out
 * and leaves the grid empty.
 */
#include "generation/sheet_grid.h"

#include <algorithm>
#include <fmt/format.h>

namespace tesvane {

Error too_many_cells_error() {
    return make_error(fmt::format("表格太大：有内容的区域超过 {} 万个单元格，请删去多余的行列后再试",
                                  kMaxSheetCells / 10000));
}

Error index_too_large_error() {
    return make_error(fmt::format("表格太大：行号或列号超过 {}，请删去多余的行列后再试", kMaxSheetIndex));
}

Status SheetGrid::check_count(std::uint64_t more) {
    // The first test keeps the sum from wrapping: a huge `more` is refused before it is added to
    // m_cells.
    if (more > kMaxSheetCells || m_cells + more > kMaxSheetCells) return too_many_cells_error();
    return {};
}

SheetGrid::Row& SheetGrid::row_at(std::uint64_t row) {
    auto index = static_cast<std::uint32_t>(row);
    // Only the newest entry is compared, so rows 5, 3, 5 make three entries.
    if (!m_rows.empty() && m_rows.back().index == index) return m_rows.back();
    // Rows out of order get a second entry; take_table sorts and merges them.
    if (!m_rows.empty() && m_rows.back().index > index) m_sorted = false;
    m_rows.push_back(Row{index, {}});
    return m_rows.back();
}

Status SheetGrid::put(std::uint64_t row, std::uint64_t column, CellValue const& cell) {
    if (cell.kind == CellKind::Empty) return {};
    return put_text(row, column, cell_text(cell));
}

Status SheetGrid::put_text(std::uint64_t row, std::uint64_t column, std::string text, std::uint64_t repeat) {
    if (text.empty() || repeat == 0) return {};
    // Checking the column first keeps the subtraction from going below zero, and subtracting
    // avoids an overflow in column + repeat. row_at narrows to 32 bits without a check of its own.
    if (row >= kMaxSheetIndex || column >= kMaxSheetIndex || repeat > kMaxSheetIndex - column) {
        return index_too_large_error();
    }
    TRY_STATUS(check_count(repeat));
    Row& r = row_at(row);
    // Copies go to all but the last column, which takes the moved text: column 4 with repeat 3
    // fills 4, 5 and 6.
    for (std::uint64_t k = 1; k < repeat; ++k) r.cells.emplace_back(static_cast<std::uint32_t>(column + k - 1), text);
    r.cells.emplace_back(static_cast<std::uint32_t>(column + repeat - 1), std::move(text));
    m_cells += repeat;
    return {};
}

Status SheetGrid::repeat_row(std::uint64_t from, std::uint64_t count) {
    // Blank rows never get an entry, so repeating one finds a different last index and adds
    // nothing.
    if (count == 0 || m_rows.empty() || m_rows.back().index != from) return {};
    if (from + count >= kMaxSheetIndex) return index_too_large_error();
    std::uint64_t per_row = m_rows.back().cells.size();
    if (per_row == 0) return {};
    // Dividing first ensures that per_row * count below cannot overflow.
    if (count > kMaxSheetCells / per_row) return too_many_cells_error();
    TRY_STATUS(check_count(per_row * count));
    // A separate copy stays usable while the loop grows m_rows.
    Row source = m_rows.back();
    for (std::uint64_t k = 1; k <= count; ++k) {
        m_rows.push_back(Row{static_cast<std::uint32_t>(from + k), source.cells});
    }
    m_cells += per_row * count;
    return {};
}

Result<RawTable> SheetGrid::take_table() {
    RawTable table;
    if (m_cells == 0) return table;
    if (!m_sorted) {
        // Stability keeps entries of the same row in insertion order, which the overriding below
        // depends on.
        std::stable_sort(m_rows.begin(), m_rows.end(), [](Row const& a, Row const& b) { return a.index < b.index; });
    }
    std::uint32_t first_row = UINT32_MAX, last_row = 0, first_col = UINT32_MAX, last_col = 0;
    for (auto const& r : m_rows) {
        if (r.cells.empty()) continue;
        first_row = std::min(first_row, r.index);
        last_row = std::max(last_row, r.index);
        for (auto const& c : r.cells) {
            first_col = std::min(first_col, c.first);
            last_col = std::max(last_col, c.first);
        }
    }
    std::uint64_t height = std::uint64_t(last_row) - first_row + 1;
    std::uint64_t width = std::uint64_t(last_col) - first_col + 1;
    // Few cells can span a huge area: two at (0,0) and (9999,9999) need 100,000,000 places, so the
    // rectangle is checked before it is allocated.
    if (height * width > kMaxSheetCells) return too_many_cells_error();
    table.resize(height);
    for (auto& r : m_rows) {
        if (r.cells.empty()) continue;
        RawRow& out = table[r.index - first_row];
        // A second entry for the same row finds it already sized and merges into it.
        if (out.empty()) out.resize(width);
        // A later cell at the same place overrides an earlier one, as in the file.
        for (auto& c : r.cells) out[c.first - first_col] = std::move(c.second);
        r.cells = {};
    }
    for (auto& row : table) {
        // Gap rows get the full width too, so the table stays rectangular.
        if (row.empty()) row.resize(width);
    }
    m_rows.clear();
    m_cells = 0;
    return table;
}

}  // namespace tesvane
