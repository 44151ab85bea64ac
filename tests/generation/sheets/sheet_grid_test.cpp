// Laying cells out as the raw table: the range of cells with a value, cells out of order, repeats, caps.

#include <gtest/gtest.h>

#include "generation/sheets/sheet_grid.h"

namespace tesvane {
namespace {

TEST(SheetGrid, RangeStartsAtTheFirstValueAndKeepsGaps) {
    SheetGrid grid;
    ASSERT_TRUE(grid.put_text(4, 3, "b").ok());
    ASSERT_TRUE(grid.put_text(2, 2, "a").ok());   // an earlier row after a later one
    ASSERT_TRUE(grid.put_text(4, 1, "c").ok());   // left of the row's first cell
    ASSERT_TRUE(grid.put_text(2, 2, "a2").ok());  // the later value of a cell wins
    ASSERT_TRUE(grid.put_text(3, 9, "").ok());    // empty texts hold no value
    auto table = grid.take_table();
    ASSERT_TRUE(table.ok());
    RawTable expected{{"", "a2", ""}, {"", "", ""}, {"c", "", "b"}};
    EXPECT_EQ(*table, expected);
}

TEST(SheetGrid, RepeatedCellsAndRows) {
    SheetGrid grid;
    ASSERT_TRUE(grid.put_text(0, 0, "x", 3).ok());
    ASSERT_TRUE(grid.repeat_row(0, 2).ok());
    auto table = grid.take_table();
    ASSERT_TRUE(table.ok());
    EXPECT_EQ(*table, (RawTable(3, RawRow{"x", "x", "x"})));
}

TEST(SheetGrid, CapsRefuseRunawaySizes) {
    std::string const too_big = "表格太大：有内容的区域超过 1000 万个单元格，请删去多余的行列后再试";
    SheetGrid corners;
    ASSERT_TRUE(corners.put_text(0, 0, "a").ok());
    Status corner = corners.put_text(1048575, 16383, "z");
    ASSERT_FALSE(corner.ok());
    EXPECT_EQ(corner.error().message, too_big);

    SheetGrid repeats;
    ASSERT_TRUE(repeats.put_text(0, 0, "1", 16384).ok());
    Status status = repeats.repeat_row(0, 1048575);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, too_big);

    SheetGrid far;
    Status index = far.put_text(kMaxSheetIndex, 0, "x");
    ASSERT_FALSE(index.ok());
    EXPECT_EQ(index.error().message, "表格太大：行号或列号超过 16777216，请删去多余的行列后再试");
}

// A rectangle past the cap is refused by the cell that makes it so, not when the table is taken.
TEST(SheetGrid, RectangleIsCappedWhileRowsArrive) {
    SheetGrid grid;
    ASSERT_TRUE(grid.put_text(0, 0, "a").ok());
    ASSERT_TRUE(grid.put_text(0, 99, "b").ok());  // 100 columns wide
    for (std::uint64_t row = 1; row < 99'999; ++row) ASSERT_TRUE(grid.put_text(row, 0, "x").ok()) << row;
    ASSERT_TRUE(grid.put_text(99'999, 0, "x").ok());  // 100,000 x 100: exactly the cap
    Status past = grid.put_text(100'000, 0, "x");
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error().message, "表格太大：有内容的区域超过 1000 万个单元格，请删去多余的行列后再试");

    SheetGrid repeated;
    ASSERT_TRUE(repeated.put_text(0, 0, "a", 1000).ok());
    ASSERT_TRUE(repeated.repeat_row(0, 9'999).ok());  // 10,000 rows of 1,000
    EXPECT_FALSE(repeated.put_text(10'000, 0, "b").ok());
}

// One wide row (A1 and FAN1) followed by many narrow ones: every later row holds only its own span.
TEST(SheetGrid, OneWideRowDoesNotWidenTheRowsAfterIt) {
    SheetGrid grid;
    ASSERT_TRUE(grid.put_text(0, 0, "A1").ok());
    ASSERT_TRUE(grid.put_text(0, 4095, "FAN1").ok());
    constexpr std::uint64_t kRows = 2000;  // 2,001 x 4,096 stays under the cap
    for (std::uint64_t row = 1; row <= kRows; ++row) ASSERT_TRUE(grid.put_text(row, 0, "x").ok());
    EXPECT_EQ(grid.cell_count(), 4096 + kRows);
    // The wide row, the narrow rows, and at most the last row's unreturned room.
    EXPECT_LE(grid.allocated_slots(), 4096 + kRows + 4096);

    // Rows of equal width reserve their width once and keep no slack.
    SheetGrid even;
    for (std::uint64_t row = 0; row < 100; ++row) {
        for (std::uint64_t column = 0; column < 20; ++column) ASSERT_TRUE(even.put_text(row, column, "v").ok());
    }
    EXPECT_EQ(even.allocated_slots(), even.cell_count());
}

// Grids reading parts of one sheet at once share the cap: each alone fits, together they do not.
TEST(SheetGrid, GridsOfOneSheetShareTheCap) {
    SheetBudget budget;
    SheetGrid first, second;
    first.share_budget(&budget);
    second.share_budget(&budget);
    ASSERT_TRUE(first.put_text(0, 0, "a", 1000).ok());
    ASSERT_TRUE(first.repeat_row(0, 5'999).ok());  // 6 million cells
    ASSERT_TRUE(second.put_text(6'000, 0, "b", 1000).ok());
    Status past = second.repeat_row(6'000, 4'999);  // 5 million more
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error().message, "表格太大：有内容的区域超过 1000 万个单元格，请删去多余的行列后再试");
}

// Grids of one sheet read in parts claim their cells together before they reserve them: a row
// that would take the parts past the cap is refused without the room for it.
TEST(SheetGrid, PartsClaimTheSharedCapBeforeReserving) {
    SheetBudget budget;
    SheetGrid first, second;
    first.share_budget(&budget);
    second.share_budget(&budget);
    ASSERT_TRUE(first.put_text(0, 0, "a").ok());
    ASSERT_TRUE(first.put_text(0, 5'999'999, "b").ok());  // 6 million cells
    ASSERT_TRUE(second.put_text(1, 0, "c").ok());
    Status past = second.put_text(1, 4'999'999, "d");     // 5 million more
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error().message, "表格太大：有内容的区域超过 1000 万个单元格，请删去多余的行列后再试");
    EXPECT_LT(second.allocated_slots(), 4096u);
    EXPECT_EQ(second.cell_count(), 1u);
}

// Text is counted as well as cells, every copy of a repeat included, before any copy is made;
// a value written over gives back its bytes.
TEST(SheetGrid, TotalTextIsCappedBeforeCopiesAreMade) {
    std::string const too_much = "表格太大：单元格里的文字合计超过 128 MB，请删去多余的行列后再试";
    std::string const quarter(kMaxSheetTextBytes / 4, 'x');
    SheetGrid grid;
    ASSERT_TRUE(grid.put_text(0, 0, quarter, 2).ok());
    ASSERT_TRUE(grid.put_shared_text(1, 0, quarter).ok());
    ASSERT_TRUE(grid.put_text(1, 1, "small").ok());
    ASSERT_TRUE(grid.put_shared_text(1, 1, quarter).ok());  // in place of "small"
    EXPECT_EQ(grid.text_bytes(), kMaxSheetTextBytes);       // exactly the cap
    Status one_more = grid.put_shared_text(2, 0, "y");
    ASSERT_FALSE(one_more.ok());
    EXPECT_EQ(one_more.error().message, too_much);

    SheetGrid repeats;  // 1,000 copies of 1 MB
    Status repeated = repeats.put_text(0, 0, std::string(1u << 20, 'x'), 1000);
    ASSERT_FALSE(repeated.ok());
    EXPECT_EQ(repeated.error().message, too_much);
    EXPECT_EQ(repeats.text_bytes(), 0u);
    EXPECT_EQ(repeats.allocated_slots(), 0u);

    SheetGrid rows;  // a row of 10 MB repeated on 20 rows
    ASSERT_TRUE(rows.put_text(0, 0, std::string(1u << 20, 'x'), 10).ok());
    Status repeated_rows = rows.repeat_row(0, 20);
    ASSERT_FALSE(repeated_rows.ok());
    EXPECT_EQ(repeated_rows.error().message, too_much);
    EXPECT_EQ(rows.text_bytes(), 10u << 20);
    EXPECT_EQ(rows.cell_count(), 10u);
}

// Parts are joined in order; a part whose rows come before the ones already held is sorted in.
TEST(SheetGrid, AppendedPartsKeepRowOrderAndLaterValues) {
    SheetGrid whole, later, earlier;
    ASSERT_TRUE(whole.put_text(2, 0, "c").ok());
    ASSERT_TRUE(later.put_text(3, 1, "d").ok());
    ASSERT_TRUE(earlier.put_text(0, 0, "a").ok());
    ASSERT_TRUE(earlier.put_text(2, 0, "c2").ok());  // the same cell again, later in the document
    ASSERT_TRUE(whole.append(std::move(later)).ok());
    ASSERT_TRUE(whole.append(std::move(earlier)).ok());
    auto table = whole.take_table();
    ASSERT_TRUE(table.ok());
    RawTable expected{{"a", ""}, {"", ""}, {"c2", ""}, {"", "d"}};
    EXPECT_EQ(*table, expected);

    // A part whose rows carry no numbers counts them from its start; joined, they move down.
    SheetGrid numbered, counted;
    ASSERT_TRUE(numbered.put_text(0, 0, "r1").ok());
    ASSERT_TRUE(counted.put_text(0, 0, "r2").ok());
    ASSERT_TRUE(counted.put_text(2, 1, "r4").ok());
    ASSERT_TRUE(numbered.append(std::move(counted), 1).ok());
    auto moved = numbered.take_table();
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(*moved, (RawTable{{"r1", ""}, {"r2", ""}, {"", ""}, {"", "r4"}}));
}

}  // namespace
}  // namespace tesvane
