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
    ASSERT_TRUE(corners.put_text(1048575, 16383, "z").ok());
    auto table = corners.take_table();
    ASSERT_FALSE(table.ok());
    EXPECT_EQ(table.error().message, too_big);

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

}  // namespace
}  // namespace tesvane
