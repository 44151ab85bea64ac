#pragma once
// Collects a sheet's cell texts as a reader finds them and lays them out as the raw table:
// the rectangle of the cells that hold a value, with caps against forged or runaway sizes.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "generation/sheets/sheet_cell.h"
#include "lib/result.h"

namespace tesvane {

using RawRow = std::vector<std::string>;
using RawTable = std::vector<RawRow>;

//! Most cells a sheet's rectangle may hold (about 10 million empty texts is some 320 MB).
inline constexpr std::uint64_t kMaxSheetCells = 10'000'000;
//! Largest row or column index a reader accepts (0-based); beyond any real spreadsheet.
inline constexpr std::uint64_t kMaxSheetIndex = 1u << 24;

class SheetGrid {
public:
    //! Renders and stores one cell; empty texts are not kept. Fails past the caps.
    Status put(std::uint64_t row, std::uint64_t column, CellValue const& cell);
    //! Stores an already rendered text, `repeat` times to the right (ods repeats).
    Status put_text(std::uint64_t row, std::uint64_t column, std::string text, std::uint64_t repeat = 1);
    //! Copies the cells of row `from` onto the `count` rows after it (ods repeated rows).
    Status repeat_row(std::uint64_t from, std::uint64_t count);

    //! Cells kept so far, the gaps inside rows included.
    std::uint64_t cell_count() const { return m_slots; }
    //! Cell slots allocated so far (kept cells plus reserved room); what the grid's memory follows.
    std::uint64_t allocated_slots() const;

    //! Counts this grid's cells also in `budget`, shared with the other grids of one sheet read
    //! in parts at once, so that together they stay within the cap.
    void share_budget(std::atomic<std::uint64_t>* budget) { m_budget = budget; }
    //! Adds the cells of a grid that read a later part of the same sheet; fails past the caps.
    Status append(SheetGrid&& later);

    //! The rectangle from the first to the last row and column that hold a value; consumes the grid.
    Result<RawTable> take_table();

private:
    // A row keeps the span from its first to its last value: cells[k] is column first + k.
    // Storing rows already laid out keeps a single copy of every text in memory.
    struct Row {
        std::uint32_t index = 0;
        std::uint32_t first = 0;
        std::vector<std::string> cells;
    };
    Row& row_at(std::uint64_t row);
    //! Whether `more` slots would still fit this grid's cap.
    Status check_count(std::uint64_t more);
    //! Counts new slots, here and in the shared budget.
    Status add_slots(std::uint64_t more);
    Status extend_range(std::uint64_t row_first, std::uint64_t row_last, std::uint64_t column_first,
                        std::uint64_t column_end);
    static void merge_into(Row& target, Row& later);

    std::vector<Row> m_rows;
    bool m_sorted = true;
    std::uint64_t m_slots = 0;
    std::uint64_t m_width_hint = 0;  //!< span of the row before the current one
    std::atomic<std::uint64_t>* m_budget = nullptr;
    std::uint64_t m_unbudgeted = 0;  //!< slots not yet added to m_budget
    // The rectangle of the values so far (rows inclusive, columns end-exclusive), valid once m_slots > 0.
    std::uint64_t m_first_row = 0, m_last_row = 0, m_first_column = 0, m_end_column = 0;
};

//! The texts used when a sheet is refused for its size.
Error too_many_cells_error();
Error index_too_large_error();

}  // namespace tesvane
