// Number formats as real workbooks carry them, in many languages: each code with a number under
// it must give one text, the same in xlsx, xls and xlsb.

#include <gtest/gtest.h>

#include "generation/sheets/load_excel.h"
#include "generation/sheets/workbook_files.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

struct FormatCase {
    std::string code;
    double value;
    std::string text;
};

// 45356 is 5 March 2024 in the 1900 date system; 0.3541666666666667 is 08:30.
FormatCase const kFormats[] = {
    // General as each language's Excel and export tools write it: never a date.
    {"General", 1001, "1001"},
    {"G/通用格式", 1001, "1001"},
    {"G/通用格式", 99.5, "99.5"},
    {"G/標準", 1001, "1001"},
    {"G/표준", 99.5, "99.5"},
    {"Standard", 99.5, "99.5"},
    {"Standard", 45356, "45356"},
    {"G/通用格式\"元\"", 99.5, "99.5"},
    {"\"¥\"G/通用格式", 1001, "1001"},
    {"[DBNum1][$-804]G/通用格式", 1001, "1001"},
    {"[DBNum2][$RMB]General;[Red][DBNum2][$RMB]General", 1001, "1001"},
    {"G/通用格式;-G/通用格式;\"零\"", 45356, "45356"},
    // Plain numbers, currency, accounting, percent, text.
    {"#,##0.00_ ;[红色]-#,##0.00 ", -1234.5, "-1234.5"},
    {"0_);[Red]\\(0\\)", 42, "42"},
    {"@", 42, "42"},
    {"0.00%", 0.125, "0.125"},
    {"0.00E+00", 1234.5, "1234.5"},
    {"\"¥\"#,##0.00;\"¥\"\\-#,##0.00", 99.5, "99.5"},
    {"[$¥-804]#,##0.00", 99.5, "99.5"},
    {"#,##0.00 [$€-407]", 99.5, "99.5"},
    {"_ \"¥\"* #,##0.00_ ;_ \"¥\"* \\-#,##0.00_ ;_ \"¥\"* \"-\"??_ ;_ @_ ", 1234.5, "1234.5"},
    {"_-* #,##0.00_-;\\-* #,##0.00_-;_-* \"-\"??_-;_-@_-", 45356, "45356"},
    {"#,##0\"元\";[Red]-#,##0\"元\"", 45356, "45356"},
    {"\"Day\" 0", 45356, "45356"},
    // Dates as Chinese-language Excel and WPS write them.
    {"yyyy\"年\"m\"月\"d\"日\"", 45356, "2024-03-05"},
    {"m\"月\"d\"日\"", 45356, "2024-03-05"},
    {"[$-zh-CN]yyyy年m月d日", 45356, "2024-03-05"},
    {"[DBNum1][$-804]yyyy\"年\"m\"月\"d\"日\"", 45356, "2024-03-05"},
    {"yyyy/m/d h:mm:ss", 45356.354166666664, "2024-03-05"},
    {"yyyy-mm-dd;@", 45356, "2024-03-05"},
    {"d-mmm-yy", 45356, "2024-03-05"},
    {"[$-F800]dddd, mmmm dd, yyyy", 45356, "2024-03-05"},
    {"B1yyyy-mm-dd", 45356, "2024-03-05"},
    // East Asian date codes alone: weekdays, eras, Buddhist years.
    {"aaaa", 45356, "2024-03-05"},
    {"[$-804]aaaa", 45356, "2024-03-05"},
    {"aaa", 45356, "2024-03-05"},
    {"[$-411]ggge\"年\"", 45356, "2024-03-05"},
    {"[$-41E]bbbb", 45356, "2024-03-05"},
    // Times of day and durations.
    {"上午/下午h\"时\"mm\"分\"", 0.3541666666666667, "8:30 AM"},
    {"h\"时\"mm\"分\"ss\"秒\"", 0.3541666666666667, "8:30:00"},
    {"mm\"分\"ss\"秒\"", 0.010416666666666666, "15:00"},
    {"mm:ss", 0.010416666666666666, "15:00"},
    {"hh:mm:ss.000", 0.5 + 0.5 / 86400, "12:00:00.500"},
    {"[h]:mm:ss", 1.5, "1.5"},
    // Big numbers under General and 0 keep the digits the sheet shows.
    {"General", 1.10101199003077E+17, "110101199003077000"},
    {"G/通用格式", 6.02214076E+23, "602214076000000000000000"},
    {"0", 1e20, "100000000000000000000"},
};

class NumberFormats : public ::testing::TestWithParam<testing::WorkbookType> {};

// The file extension, which also names the test case.
std::string extension(testing::WorkbookType type) {
    switch (type) {
    case testing::WorkbookType::Xlsx: return "xlsx";
    case testing::WorkbookType::Xls: return "xls";
    case testing::WorkbookType::Xlsb: return "xlsb";
    }
    return {};
}

TEST_P(NumberFormats, EachCodeGivesItsText) {
    testing::TempDir dir;
    auto type = GetParam();
    std::string name = "formats." + extension(type);
    std::vector<testing::FormattedNumber> cells;
    for (auto const& c : kFormats) cells.push_back({c.code, c.value});
    testing::write_formatted_numbers(dir / name, type, cells);
    auto raw = read_raw_sheet((dir / name).string());
    ASSERT_TRUE(raw.ok()) << raw.error().message;
    ASSERT_EQ(raw->rows.size(), std::size(kFormats));
    for (size_t k = 0; k < std::size(kFormats); ++k) {
        SCOPED_TRACE(kFormats[k].code);
        ASSERT_EQ(raw->rows[k].size(), 1u);
        EXPECT_EQ(raw->rows[k][0], kFormats[k].text);
    }
}

INSTANTIATE_TEST_SUITE_P(Workbooks, NumberFormats,
                         ::testing::Values(testing::WorkbookType::Xlsx, testing::WorkbookType::Xls, testing::WorkbookType::Xlsb),
                         [](auto const& info) { return extension(info.param); });

}  // namespace
}  // namespace tesvane
