#pragma once
// Collects a sheet's cell texts as a reader finds them and lays them out as the raw table:
// the rectangle of the cells that hold a value, with caps against forged or runaway sizes.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "generation/sheets/sheet_cell.h"
#include "lib/result.h"

namespace tesvane {

using RawRow = std::vector<std::string>;
using RawTable = std::vector<RawRow>;

//! Most cells a sheet's rectangle may hold (about 10 million empty texts is some 320 MB).
inline constexpr std::uint64_t kMaxSheetCells = 10'000'000;
//! Most bytes of cell text a table may hold. The page gets the table as one JSON text, which the
//! webview holds as one string of at most 2^31 - 1 characters: even if every byte needed the
//! six of a \u escape and every text went out twice (the first data row is also sampleRow, a
//! heading also its column label), 128 MB of text and the quotes of 10 million cells stay below
//! that; ordinary text gives a reply of about its own size.
inline constexpr std::uint64_t kMaxSheetTextBytes = 128ull << 20;
//! Largest row or column index a reader accepts (0-based); beyond any real spreadsheet.
inline constexpr std::uint64_t kMaxSheetIndex = 1u << 24;

//! What the grids of one sheet read in parts at once have claimed together: each claims its
//! cells and text here before it reserves memory for them, so that together they stay within the caps.
struct SheetBudget {
    std::atomic<std::uint64_t> cells{0};
    std::atomic<std::uint64_t> text_bytes{0};
};

class SheetGrid {
public:
    //! Renders and stores one cell; empty texts are not kept. Fails past the caps.
    Status put(std::uint64_t row, std::uint64_t column, CellValue const& cell);
    //! Stores an already rendered text, `repeat` times to the right (ods repeats).
    Status put_text(std::uint64_t row, std::uint64_t column, std::string text, std::uint64_t repeat = 1);
    //! As put_text, for a text that many cells share (xlsx shared strings): copied only once
    //! the caps have room for it.
    Status put_shared_text(std::uint64_t row, std::uint64_t column, std::string_view text);
    //! Copies the cells of row `from` onto the `count` rows after it (ods repeated rows).
    Status repeat_row(std::uint64_t from, std::uint64_t count);

    //! Cells kept so far, the gaps inside rows included.
    std::uint64_t cell_count() const { return m_slots; }
    //! Bytes of cell text kept so far.
    std::uint64_t text_bytes() const { return m_text_bytes; }
    //! Cell slots allocated so far (kept cells plus reserved room); what the grid's memory follows.
    std::uint64_t allocated_slots() const;

    //! Claims this grid's cells and text also from `budget`, shared with the other grids of one
    //! sheet read in parts at once.
    void share_budget(SheetBudget* budget) { m_budget = budget; }
    //! Adds the cells of a grid that read a later part of the same sheet, its rows moved down by
    //! `row_offset` (a part whose rows carry no numbers counts them from its start); fails past the caps.
    Status append(SheetGrid&& later, std::uint64_t row_offset = 0);

    //! Moves every row down by `offset` (rows counted from a part's start, once the part learns
    //! where it stands); fails past the row index cap.
    Status move_rows_down(std::uint64_t offset);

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
    template <typename Text>
    Status place(std::uint64_t row, std::uint64_t column, Text&& text, std::uint64_t repeat);
    //! Makes room in the caps (and the shared budget) for `cells` more slots and `bytes` more
    //! text, before any memory is reserved for them.
    Status claim(std::uint64_t cells, std::uint64_t bytes);
    Status extend_range(std::uint64_t row_first, std::uint64_t row_last, std::uint64_t column_first,
                        std::uint64_t column_end);
    static void merge_into(Row& target, Row& later);

    std::vector<Row> m_rows;
    bool m_sorted = true;
    std::uint64_t m_slots = 0;
    std::uint64_t m_width_hint = 0;  //!< span of the row before the current one
    std::uint64_t m_text_bytes = 0;
    SheetBudget* m_budget = nullptr;
    // Claimed from m_budget so far: a little ahead of what is used, so that the grids of one
    // sheet do not meet on the counters for every cell.
    std::uint64_t m_claimed_cells = 0, m_claimed_bytes = 0;
    // The rectangle of the values so far (rows inclusive, columns end-exclusive), valid once m_slots > 0.
    std::uint64_t m_first_row = 0, m_last_row = 0, m_first_column = 0, m_end_column = 0;
};

//! The texts used when a sheet is refused for its size.
Error too_many_cells_error();
Error index_too_large_error();
Error text_too_large_error();
//! The text when memory ran out while a table was read.
Error out_of_memory_error();

}  // namespace tesvane
