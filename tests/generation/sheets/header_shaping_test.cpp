// Header detection and table shaping.

#include <gtest/gtest.h>

#include "generation/sheets/excel_data.h"

namespace tesvane {
namespace {

using Strings = std::vector<std::string>;

// A setting of zero or more is returned without looking at the rows, so 3 comes back even for a
// one-row table. The only limit applied here is the cap of 50, and whether the row exists is left
// to shape_table.
TEST(HeaderChoice, NamedSettingIsCappedAndNotChecked) {
    RawTable rows{{"a"}};
    EXPECT_EQ(choose_header_row(rows, 0, {}), 0u);
    EXPECT_EQ(choose_header_row(rows, 3, {}), 3u);
    EXPECT_EQ(choose_header_row(rows, 60, {}), 50u);
    // 60 is first cut to 50, which is still past the 30 rows, so shape_table refuses. The message
    // names the capped 50, not the 60 that was set.
    RawTable thirty(30, RawRow{"x", "1"});
    auto shaped = shape_table("S", thirty, choose_header_row(thirty, 60, {}));
    ASSERT_FALSE(shaped.ok());
    EXPECT_EQ(shaped.error().message, "表头设在第 50 行，但表格只有 30 行");
}

TEST(HeaderChoice, ShapeRuleFindsTheHeadingBelowATitle) {
    // -1 asks for detection. Row 1 has one non-blank cell and rows 3 and 4 hold numbers, so row 2
    // wins with three texts and numbers below. Results count from 1.
    RawTable rows{{"期末成绩单"}, {"姓名", "科目", "成绩"}, {"张三", "语文", "90"}, {"李四", "数学", "85"}};
    EXPECT_EQ(choose_header_row(rows, -1, {}), 2u);
}

TEST(HeaderChoice, ShapeRuleRefusesNumericHeadingsAndNeedsNumbersBelow) {
    // The numeric "2024" rules out row 1 and the "90" rules out row 2. With no candidate left the
    // answer is 0, which means no header row.
    RawTable year{{"姓名", "2024"}, {"张三", "90"}};
    EXPECT_EQ(choose_header_row(year, -1, {}), 0u);
    RawTable nan{{"姓名", "NaN"}, {"张三", "90"}};
    EXPECT_EQ(choose_header_row(nan, -1, {}), 0u);
    // Both rows are pure text, but neither has a number anywhere below it, so neither can be the
    // heading.
    RawTable text_only{{"姓名", "科目"}, {"张三", "语文"}};
    EXPECT_EQ(choose_header_row(text_only, -1, {}), 0u);
    // More non-blank cells win; an equal count keeps the upper row.
    RawTable wider{{"甲", "乙"}, {"丙", "丁", "戊"}, {"1"}};
    EXPECT_EQ(choose_header_row(wider, -1, {}), 2u);
    RawTable equal{{"甲", "乙"}, {"丙", "丁"}, {"1"}};
    EXPECT_EQ(choose_header_row(equal, -1, {}), 1u);
}

TEST(HeaderChoice, NumbersBelowAreLookedForPastTheScannedRows) {
    // All the text rows tie on two cells, so the upper one that qualifies wins. Row 4 looks down
    // only as far as row 24 and misses the number.
    RawTable rows(25, RawRow{"x", "y"});
    rows[24] = {"5"};
    EXPECT_EQ(choose_header_row(rows, -1, {}), 5u);  // row 5 is the first with row 25 within 20 rows below
}

TEST(HeaderChoice, WantedNamesWinOverShape) {
    // Names are compared after trimming, and the row with more matches wins: row 3 has two, row 2
    // has one, and row 1 has none despite being the widest.
    RawTable rows{{"标题", "说明", "备注", "其他"}, {"姓名", "x"}, {"姓名", "成绩"}, {"1", "2"}};
    EXPECT_EQ(choose_header_row(rows, -1, {"姓名", " 成绩 "}), 3u);
    EXPECT_EQ(choose_header_row(rows, -1, {"姓名"}), 2u);  // equal counts: the upper row
    EXPECT_EQ(choose_header_row(rows, -1, {"没有"}), 1u);  // no match: the shape rule
    EXPECT_EQ(choose_header_row({}, -1, {"姓名"}), 0u);
}

TEST(NumericText, Forms) {
    // A sign, a point with digits on just one side and an exponent are accepted, as are the
    // infinity and NaN words in mixed case.
    for (auto text : {"12", "12.", ".5", "12.5", "-3", "+3", "1e5", "1E-5", "inf", "-Infinity", "NaN", "0"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(is_numeric_text(text));
    }
    // Separators, currency and percent signs, hex and full-width digits make a cell text. An
    // exponent needs digits on both sides of the e, and a partial word such as "infinit" does not
    // count.
    for (auto text : {"1,000", "¥5", "5%", "1 2", "0x10", "１２", ".", "e5", "1e", "1e+", "--1", "infinit", ""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(is_numeric_text(text));
    }
}

TEST(ShapeTable, NoHeaderRow) {
    // With header row 0 every row is data. The third column is blank throughout and is dropped,
    // then the short second row is padded to the remaining width of two.
    auto data = shape_table("S", {{"a", "b", ""}, {"c"}}, 0);
    ASSERT_TRUE(data.ok());
    EXPECT_FALSE(data->hasHeader);
    EXPECT_EQ(data->headerRow, 0u);
    EXPECT_TRUE(data->headers.empty());
    EXPECT_EQ(data->columnLabels, (Strings{"A", "B"}));
    EXPECT_EQ(data->rows, (std::vector<Strings>{{"a", "b"}, {"c", ""}}));
    EXPECT_EQ(data->sampleRow, (Strings{"a", "b"}));
    EXPECT_EQ(data->total, 2u);
}

TEST(ShapeTable, BlankHeaderRowIsRefused) {
    // A row with no cells and a row of whitespace are equally blank, and the ideographic space
    // U+3000 counts as whitespace.
    for (RawRow header : {RawRow{}, RawRow{"  ", "\u3000"}}) {
        auto data = shape_table("S", {{"a"}, {"b"}, header, {"1"}}, 3);
        ASSERT_FALSE(data.ok());
        EXPECT_EQ(data.error().message, "表头设在第 3 行，但那一行是空的，请检查「表头行」设置");
    }
}

TEST(ShapeTable, ShortHeaderLongerRowsAndTrailingBlankColumns) {
    // The header sets the width of headers and columnLabels but does not cut the data, so a row
    // can be longer than headers and must not be indexed by its size.
    auto short_header = shape_table("S", {{"姓名", "成绩"}, {"张三", "90", "备注"}}, 1);
    ASSERT_TRUE(short_header.ok());
    EXPECT_EQ(short_header->headers, (Strings{"姓名", "成绩"}));
    EXPECT_EQ(short_header->columnLabels, (Strings{"A·姓名", "B·成绩"}));
    EXPECT_EQ(short_header->rows, (std::vector<Strings>{{"张三", "90", "备注"}}));
    EXPECT_EQ(short_header->sampleRow.size(), 3u);

    // Only blank columns at the end go. The blank second heading stays so that "c" remains above
    // the third column, and its label is the bare letter.
    auto trailing = shape_table("S", {{"a", "", "c", "", ""}, {"1", "2", "3"}}, 1);
    ASSERT_TRUE(trailing.ok());
    EXPECT_EQ(trailing->headers, (Strings{"a", "", "c"}));
    EXPECT_EQ(trailing->columnLabels, (Strings{"A·a", "B", "C·c"}));
}

TEST(ShapeTable, BlankRowsDroppedButTheSampleRowKeptAndRowNumbersCount) {
    RawTable rows{{"标题"}, {"姓名", "成绩"}, {"", " "}, {"张三", "90"}, {"", ""}, {"李四", "80"}, {"王五", "70"}};
    auto data = shape_table("S", rows, 2);
    ASSERT_TRUE(data.ok());
    EXPECT_EQ(data->headerRow, 2u);
    // The sample is the row directly under the header, taken even when blank, while rows and total
    // leave blank rows out.
    EXPECT_EQ(data->sampleRow, (Strings{"", " "}));
    EXPECT_EQ(data->rows, (std::vector<Strings>{{"张三", "90"}, {"李四", "80"}, {"王五", "70"}}));
    EXPECT_EQ(data->total, 3u);
}

TEST(ShapeTable, EmptyTableAndItsJson) {
    auto data = shape_table("S", {}, choose_header_row({}, -1, {}));
    ASSERT_TRUE(data.ok());
    // The whole string is compared, so key order and unescaped UTF-8 are part of what is checked.
    EXPECT_EQ(to_json(*data).dump(),
              R"({"sheet":"S","hasHeader":false,"headerRow":0,"headers":[],"rows":[],"total":0,"columnLabels":[],"sampleRow":[]})");
    auto one = shape_table("表", {{"名"}, {"甲"}}, 1);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(to_json(*one).dump(),
              R"({"sheet":"表","hasHeader":true,"headerRow":1,"headers":["名"],"rows":[["甲"]],"total":1,"columnLabels":["A·名"],"sampleRow":["甲"]})");
}

TEST(ColumnLetters, BijectiveBase26) {
    // There is no zero digit: 26 is Z, 27 is 1*26+1 or AA, and 702 is 26*26+26 or ZZ. Zero gives
    // no letters.
    std::pair<std::uint64_t, std::string> cases[] = {{0, ""}, {1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}};
    for (auto const& [n, letters] : cases) EXPECT_EQ(column_letters(n), letters) << n;
    EXPECT_EQ(header_label(2, "姓名"), "B·姓名");
    EXPECT_EQ(header_label(2, " "), "B");
}

}  // namespace
}  // namespace tesvane
