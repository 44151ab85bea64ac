/*
 * Collects cell texts row by row and turns them into one dense rectangle of strings. put renders a
 * cell and hands it to put_text, which checks the caps, widens the known rectangle, finds the row
 * and writes the text into that row's span of columns. repeat_row copies the last row downwards,
 * and append joins a grid filled from a later part of the sheet. Rows may arrive out of order:
 * that merely clears m_sorted, and take_table then sorts and merges before it lays the rows out.
 * take_table moves the texts out, so it comes last.
 */
#include "generation/sheets/sheet_grid.h"

#include <algorithm>
#include <iterator>
#include <fmt/format.h>

namespace tesvane {

Error too_many_cells_error() {
    return make_error(fmt::format("表格太大：有内容的区域超过 {} 万个单元格，请删去多余的行列后再试",
                                  kMaxSheetCells / 10000));
}

Error index_too_large_error() {
    return make_error(fmt::format("表格太大：行号或列号超过 {}，请删去多余的行列后再试", kMaxSheetIndex));
}

// The first test keeps the sum in the second from wrapping when more is huge. Callers ask here
// before they allocate and call add_slots once the slots exist.
Status SheetGrid::check_count(std::uint64_t more) {
    if (more > kMaxSheetCells || m_slots + more > kMaxSheetCells) return too_many_cells_error();
    return {};
}

Status SheetGrid::add_slots(std::uint64_t more) {
    m_slots += more;
    if (m_budget) {
        // In steps, so that the grids of one sheet do not meet on the counter for every cell;
        // together they pass the cap by at most a step each.
        m_unbudgeted += more;
        if (m_unbudgeted >= 4096) {
            // fetch_add returns the value before the addition, so the step is added again to get
            // the new total. Relaxed order is enough because the counter guards no other data.
            std::uint64_t total = m_budget->fetch_add(m_unbudgeted, std::memory_order_relaxed) + m_unbudgeted;
            m_unbudgeted = 0;
            if (total > kMaxSheetCells) return too_many_cells_error();
        }
    }
    return {};
}

Status SheetGrid::append(SheetGrid&& later) {
    if (later.m_slots == 0) return {};
    if (m_slots == 0) {
        // The move assignment also takes later's budget pointer, so this grid's own one is saved
        // and put back.
        std::atomic<std::uint64_t>* budget = m_budget;
        *this = std::move(later);
        m_budget = budget;
        return {};
    }
    if (m_slots + later.m_slots > kMaxSheetCells) return too_many_cells_error();
    // Checked before any row moves, so a refused append leaves the rows of both grids as they
    // were.
    TRY_STATUS(extend_range(later.m_first_row, later.m_last_row, later.m_first_column, later.m_end_column));
    // Equal indexes count as unsorted too: a row split between the two parts has an entry in each,
    // and only the sorting path of take_table merges them.
    if (!later.m_sorted || later.m_rows.front().index <= m_rows.back().index) m_sorted = false;
    m_rows.insert(m_rows.end(), std::make_move_iterator(later.m_rows.begin()), std::make_move_iterator(later.m_rows.end()));
    m_slots += later.m_slots;
    later.m_rows.clear();
    later.m_slots = 0;
    return {};
}

// The rectangle is what take_table will lay out, so it is held to the cap while cells arrive
// rather than when the memory is already spent.
Status SheetGrid::extend_range(std::uint64_t row_first, std::uint64_t row_last, std::uint64_t column_first,
                               std::uint64_t column_end) {
    if (m_slots > 0) {
        row_first = std::min(row_first, m_first_row);
        row_last = std::max(row_last, m_last_row);
        column_first = std::min(column_first, m_first_column);
        column_end = std::max(column_end, m_end_column);
    }
    std::uint64_t height = row_last - row_first + 1;
    std::uint64_t width = column_end - column_first;
    // Testing the height first keeps the product well within 64 bits. A value at row 0, column 0
    // and another at row 9999, column 1000 span 10000 x 1001 = 10,010,000 cells and are refused,
    // though just two hold text.
    if (height > kMaxSheetCells || height * width > kMaxSheetCells) return too_many_cells_error();
    m_first_row = row_first;
    m_last_row = row_last;
    m_first_column = column_first;
    m_end_column = column_end;
    return {};
}

// Looks at the last entry alone, so cells in row order cost no search. The returned reference
// lasts until m_rows next grows.
SheetGrid::Row& SheetGrid::row_at(std::uint64_t row) {
    auto index = static_cast<std::uint32_t>(row);
    if (!m_rows.empty() && m_rows.back().index == index) return m_rows.back();
    if (!m_rows.empty()) {
        // The finished row gives back the room it was given beyond its own span, so one wide row
        // cannot make every later row hold its width.
        Row& finished = m_rows.back();
        if (finished.cells.capacity() > finished.cells.size()) finished.cells.shrink_to_fit();
        m_width_hint = finished.cells.size();
        // Rows out of order get a second entry; take_table sorts and merges them.
        if (finished.index > index) m_sorted = false;
    }
    m_rows.push_back(Row{index, 0, {}});
    return m_rows.back();
}

std::uint64_t SheetGrid::allocated_slots() const {
    std::uint64_t total = 0;
    for (auto const& r : m_rows) total += r.cells.capacity();
    return total;
}

Status SheetGrid::put(std::uint64_t row, std::uint64_t column, CellValue const& cell) {
    if (cell.kind == CellKind::Empty) return {};
    return put_text(row, column, cell_text(cell));
}

Status SheetGrid::put_text(std::uint64_t row, std::uint64_t column, std::string text, std::uint64_t repeat) {
    if (text.empty() || repeat == 0) return {};
    // The repeat test is written as a subtraction so that column + repeat cannot wrap; column is
    // already known to be below the limit there.
    if (row >= kMaxSheetIndex || column >= kMaxSheetIndex || repeat > kMaxSheetIndex - column) {
        return index_too_large_error();
    }
    TRY_STATUS(check_count(repeat));
    if (m_slots == 0 || row < m_first_row || row > m_last_row || column < m_first_column || column + repeat > m_end_column) {
        TRY_STATUS(extend_range(row, row, column, column + repeat));
    }
    Row& r = row_at(row);
    std::uint64_t end = column + repeat;
    if (r.cells.empty()) {
        r.first = static_cast<std::uint32_t>(column);
    } else if (column < r.first) {
        // The value lies left of the row's span, so the gap is filled with empty texts. If the row
        // holds column 5 alone, a value for column 2 inserts 3 slots, moves first to 2 and leaves
        // 4 cells.
        std::uint64_t more = r.first - column;
        TRY_STATUS(check_count(more));
        r.cells.insert(r.cells.begin(), static_cast<size_t>(more), std::string());
        TRY_STATUS(add_slots(more));
        r.first = static_cast<std::uint32_t>(column);
    }
    std::uint64_t span = end - r.first;
    if (span > r.cells.size()) {
        std::uint64_t more = span - r.cells.size();
        TRY_STATUS(check_count(more));
        // Rows tend to be as wide as the one before; past that, grow by doubling (the slack is
        // given back when the row is finished).
        if (r.cells.capacity() < span) {
            // A new row starts with the room of the previous row's span, a growing one doubles up
            // to the cap. With capacity 8 and a span of 9 needed, 16 slots are reserved.
            std::uint64_t grown = r.cells.empty() ? m_width_hint : std::min(2 * r.cells.capacity(), kMaxSheetCells);
            std::uint64_t room = std::max(span, grown);
            r.cells.reserve(static_cast<size_t>(room));
        }
        r.cells.resize(static_cast<size_t>(span));
        TRY_STATUS(add_slots(more));
    }
    size_t at = static_cast<size_t>(column - r.first);
    // The last place takes the text by move, so a single cell costs no copy.
    for (std::uint64_t k = 1; k < repeat; ++k) r.cells[at + k - 1] = text;
    r.cells[at + repeat - 1] = std::move(text);
    return {};
}

Status SheetGrid::repeat_row(std::uint64_t from, std::uint64_t count) {
    // Works on the last entry alone: when row from stored no value, the last entry has another
    // index and there is nothing to copy.
    if (count == 0 || m_rows.empty() || m_rows.back().index != from) return {};
    if (from + count >= kMaxSheetIndex) return index_too_large_error();
    std::uint64_t per_row = m_rows.back().cells.size();
    if (per_row == 0) return {};
    // Dividing avoids a product that could wrap for a large count.
    if (count > kMaxSheetCells / per_row) return too_many_cells_error();
    TRY_STATUS(check_count(per_row * count));
    TRY_STATUS(extend_range(from, from + count, m_rows.back().first, m_rows.back().first + per_row));
    // A copy, because push_back may reallocate m_rows and would leave a reference to its last row
    // dangling.
    Row source = m_rows.back();
    for (std::uint64_t k = 1; k <= count; ++k) {
        m_rows.push_back(Row{static_cast<std::uint32_t>(from + k), source.first, source.cells});
    }
    return add_slots(per_row * count);
}

// Two entries for one row (cells given out of order): the later entry's values win.
void SheetGrid::merge_into(Row& target, Row& later) {
    std::uint32_t first = std::min(target.first, later.first);
    // The merged span covers both entries. Columns 2 to 4 and columns 4 to 5 give first 2, end 6
    // and 4 cells; column 4 takes the later text unless that is empty.
    std::uint64_t end = std::max<std::uint64_t>(target.first + target.cells.size(), later.first + later.cells.size());
    std::vector<std::string> cells(static_cast<size_t>(end - first));
    for (size_t k = 0; k < target.cells.size(); ++k) cells[target.first - first + k] = std::move(target.cells[k]);
    for (size_t k = 0; k < later.cells.size(); ++k) {
        if (!later.cells[k].empty()) cells[later.first - first + k] = std::move(later.cells[k]);
    }
    target.first = first;
    target.cells = std::move(cells);
    later.cells = {};
}

Result<RawTable> SheetGrid::take_table() {
    RawTable table;
    if (m_slots == 0) return table;
    if (!m_sorted) {
        // Stable, so entries for the same row stay in order of arrival, which merge_into needs to
        // let the later one win.
        std::stable_sort(m_rows.begin(), m_rows.end(), [](Row const& a, Row const& b) { return a.index < b.index; });
        size_t kept = 0;
        for (size_t i = 0; i < m_rows.size(); ++i) {
            if (kept > 0 && m_rows[kept - 1].index == m_rows[i].index) {
                merge_into(m_rows[kept - 1], m_rows[i]);
            } else {
                // Entries are compacted in place; kept never passes i, and the test avoids moving
                // an entry onto itself.
                if (kept != i) m_rows[kept] = std::move(m_rows[i]);
                ++kept;
            }
        }
        m_rows.resize(kept);
    }
    std::uint32_t first_row = UINT32_MAX, last_row = 0, first_col = UINT32_MAX;
    std::uint64_t end_col = 0;
    for (auto const& r : m_rows) {
        if (r.cells.empty()) continue;
        first_row = std::min(first_row, r.index);
        last_row = std::max(last_row, r.index);
        first_col = std::min(first_col, r.first);
        end_col = std::max<std::uint64_t>(end_col, r.first + r.cells.size());
    }
    std::uint64_t height = std::uint64_t(last_row) - first_row + 1;
    std::uint64_t width = end_col - first_col;
    if (height > kMaxSheetCells || height * width > kMaxSheetCells) return too_many_cells_error();
    table.resize(static_cast<size_t>(height));
    for (auto& r : m_rows) {
        if (r.cells.empty()) continue;
        RawRow& out = table[r.index - first_row];
        out = std::move(r.cells);
        // Aligns the row with the leftmost column: a row starting at column 5 in a table starting
        // at column 2 gets 3 empty texts in front. The resize then fills the right side.
        if (r.first > first_col) out.insert(out.begin(), r.first - first_col, std::string());
        out.resize(static_cast<size_t>(width));
    }
    for (auto& row : table) {
        // Row numbers without an entry are still empty vectors here; they become blank rows of
        // full width so that the table stays rectangular.
        if (row.empty()) row.resize(static_cast<size_t>(width));
    }
    m_rows.clear();
    m_slots = 0;
    return table;
}

}  // namespace tesvane
