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

Error text_too_large_error() {
    return make_error(fmt::format("表格太大：单元格里的文字合计超过 {} MB，请删去多余的行列后再试", kMaxSheetTextBytes >> 20));
}

Error out_of_memory_error() { return make_error("内存不足，表格读不进来：请删去多余的行列，或关掉别的程序后再试"); }

namespace {

// Takes `need` more from a shared counter, `ahead` more when the cap leaves room for it.
bool claim_shared(std::atomic<std::uint64_t>& counter, std::uint64_t& claimed, std::uint64_t need, std::uint64_t ahead,
                  std::uint64_t cap) {
    for (std::uint64_t want : {need + ahead, need}) {
        std::uint64_t total = counter.fetch_add(want, std::memory_order_relaxed) + want;
        if (total <= cap) {
            claimed += want;
            return true;
        }
        counter.fetch_sub(want, std::memory_order_relaxed);
    }
    return false;
}

}  // namespace

Status SheetGrid::claim(std::uint64_t cells, std::uint64_t bytes) {
    if (cells > kMaxSheetCells || m_slots + cells > kMaxSheetCells) return too_many_cells_error();
    if (bytes > kMaxSheetTextBytes || m_text_bytes + bytes > kMaxSheetTextBytes) return text_too_large_error();
    if (!m_budget) return {};
    if (m_slots + cells > m_claimed_cells &&
        !claim_shared(m_budget->cells, m_claimed_cells, m_slots + cells - m_claimed_cells, 4096, kMaxSheetCells)) {
        return too_many_cells_error();
    }
    if (m_text_bytes + bytes > m_claimed_bytes &&
        !claim_shared(m_budget->text_bytes, m_claimed_bytes, m_text_bytes + bytes - m_claimed_bytes, 1u << 16,
                      kMaxSheetTextBytes)) {
        return text_too_large_error();
    }
    return {};
}

Status SheetGrid::append(SheetGrid&& later, std::uint64_t row_offset) {
    if (later.m_slots == 0) return {};
    TRY_STATUS(later.move_rows_down(row_offset));
    if (m_slots == 0) {
        SheetBudget* budget = m_budget;
        std::uint64_t claimed_cells = m_claimed_cells, claimed_bytes = m_claimed_bytes;
        *this = std::move(later);
        m_budget = budget;
        m_claimed_cells = claimed_cells;
        m_claimed_bytes = claimed_bytes;
        return {};
    }
    if (m_slots + later.m_slots > kMaxSheetCells) return too_many_cells_error();
    if (m_text_bytes + later.m_text_bytes > kMaxSheetTextBytes) return text_too_large_error();
    TRY_STATUS(extend_range(later.m_first_row, later.m_last_row, later.m_first_column, later.m_end_column));
    if (!later.m_sorted || later.m_rows.front().index <= m_rows.back().index) m_sorted = false;
    m_rows.insert(m_rows.end(), std::make_move_iterator(later.m_rows.begin()), std::make_move_iterator(later.m_rows.end()));
    m_slots += later.m_slots;
    m_text_bytes += later.m_text_bytes;
    later.m_rows.clear();
    later.m_slots = 0;
    later.m_text_bytes = 0;
    return {};
}

Status SheetGrid::move_rows_down(std::uint64_t offset) {
    if (offset == 0 || m_slots == 0) return {};
    if (m_last_row + offset >= kMaxSheetIndex) return index_too_large_error();
    for (auto& r : m_rows) r.index += static_cast<std::uint32_t>(offset);
    m_first_row += offset;
    m_last_row += offset;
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
    return place(row, column, std::move(text), repeat);
}

Status SheetGrid::put_shared_text(std::uint64_t row, std::uint64_t column, std::string_view text) {
    return place(row, column, text, 1);
}

template <typename Text>
Status SheetGrid::place(std::uint64_t row, std::uint64_t column, Text&& text, std::uint64_t repeat) {
    if (text.empty() || repeat == 0) return {};
    if (row >= kMaxSheetIndex || column >= kMaxSheetIndex || repeat > kMaxSheetIndex - column) {
        return index_too_large_error();
    }
    if (repeat > kMaxSheetCells) return too_many_cells_error();
    // Every copy is counted before the first is made: a long text repeated is refused unmade.
    if (text.size() > kMaxSheetTextBytes / repeat) return text_too_large_error();
    std::uint64_t bytes = text.size() * repeat;
    // Values written over give their bytes back (cells given again in the same row).
    std::uint64_t freed = 0;
    if (!m_rows.empty() && m_rows.back().index == row) {
        Row const& last = m_rows.back();
        std::uint64_t from = std::max<std::uint64_t>(column, last.first);
        std::uint64_t to = std::min<std::uint64_t>(column + repeat, last.first + last.cells.size());
        for (std::uint64_t c = from; c < to; ++c) freed += last.cells[static_cast<size_t>(c - last.first)].size();
    }
    bytes -= std::min(bytes, freed);
    TRY_STATUS(claim(repeat, bytes));
    if (m_slots == 0 || row < m_first_row || row > m_last_row || column < m_first_column || column + repeat > m_end_column) {
        TRY_STATUS(extend_range(row, row, column, column + repeat));
    }
    Row& r = row_at(row);
    std::uint64_t end = column + repeat;
    if (r.cells.empty()) {
        r.first = static_cast<std::uint32_t>(column);
    } else if (column < r.first) {
        std::uint64_t more = r.first - column;
        TRY_STATUS(claim(more, bytes));
        r.cells.insert(r.cells.begin(), static_cast<size_t>(more), std::string());
        m_slots += more;
        r.first = static_cast<std::uint32_t>(column);
    }
    std::uint64_t span = end - r.first;
    if (span > r.cells.size()) {
        std::uint64_t more = span - r.cells.size();
        TRY_STATUS(claim(more, bytes));
        // Rows tend to be as wide as the one before; past that, grow by doubling (the slack is
        // given back when the row is finished).
        if (r.cells.capacity() < span) {
            std::uint64_t grown = r.cells.empty() ? m_width_hint : std::min(2 * r.cells.capacity(), kMaxSheetCells);
            std::uint64_t room = std::max(span, grown);
            r.cells.reserve(static_cast<size_t>(room));
        }
        r.cells.resize(static_cast<size_t>(span));
        m_slots += more;
    }
    size_t at = static_cast<size_t>(column - r.first);
    m_text_bytes = m_text_bytes + text.size() * repeat - freed;
    for (std::uint64_t k = 1; k < repeat; ++k) r.cells[at + k - 1] = text;
    r.cells[at + repeat - 1] = std::forward<Text>(text);
    return {};
}

Status SheetGrid::repeat_row(std::uint64_t from, std::uint64_t count) {
    if (count == 0 || m_rows.empty() || m_rows.back().index != from) return {};
    if (from + count >= kMaxSheetIndex) return index_too_large_error();
    Row const& last = m_rows.back();
    std::uint64_t per_row = last.cells.size();
    if (per_row == 0) return {};
    if (count > kMaxSheetCells / per_row) return too_many_cells_error();
    std::uint64_t row_bytes = 0;
    for (auto const& cell : last.cells) row_bytes += cell.size();
    if (row_bytes > 0 && count > kMaxSheetTextBytes / row_bytes) return text_too_large_error();
    TRY_STATUS(claim(per_row * count, row_bytes * count));
    TRY_STATUS(extend_range(from, from + count, last.first, last.first + per_row));
    size_t source = m_rows.size() - 1;
    m_rows.reserve(m_rows.size() + static_cast<size_t>(count));
    for (std::uint64_t k = 1; k <= count; ++k) {
        m_rows.push_back(Row{static_cast<std::uint32_t>(from + k), m_rows[source].first, m_rows[source].cells});
    }
    m_slots += per_row * count;
    m_text_bytes += row_bytes * count;
    return {};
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
