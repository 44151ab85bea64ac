// The workbook and CSV readers against the committed fixtures (tests/fixtures/make_fixtures.sh).

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "generation/sheets/csv_reader.h"
#include "generation/sheets/load_excel.h"
#include "generation/sheets/workbook_files.h"
#include "generation/sheets/workbook_reader.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

// Joins the TESVANE_FIXTURES directory, a string literal supplied by the build, with a name that
// carries its format's folder, such as "xlsx/cells.xlsx".
std::string fixture(std::string const& name) { return std::string(TESVANE_FIXTURES) + "/" + name; }

// Builds the 19 rows expected from every cells.* fixture, in sheet order. Two cells depend on the
// format and come in as parameters. The blank pair stands for an empty row inside the range, which
// has to survive reading. WorkbookIsShapedWithTheChosenHeader relies on this shape too: adding a
// row here changes its total of 17 and the 19 in its error text.
RawTable cell_set(std::string_view duration, std::string_view formula_text) {
    return {
        {"整数", "42"}, {"小数", "42.5"}, {"大数", "1000000000000000"}, {"更大数", "100000000000000000000"},
        {"负零", "0"}, {"日期", "2024-03-05"}, {"日期时间", "2024-03-05"}, {"时间", "08:30:00"},
        {"短时间", "8:30"}, {"时长", std::string(duration)}, {"布尔", "TRUE"}, {"错误", "Div0"}, {"无值", "NA"},
        {"公式", "84"}, {"公式文本", std::string(formula_text)}, {"", ""}, {"中文", "张三"}, {"零点一", "0.1"}, {"午夜文本", "2024-03-05"},
    };
}

// One fixture and the two cell texts in which formats differ. The number format tests use the same
// name for a struct with other members; both stand in unnamed namespaces, so they do not clash.
struct FormatCase {
    std::string file;
    std::string duration;      // ods keeps a duration of 24 hours or more as its ISO text
    std::string formula_text;  // LibreOffice's xls export stores 0 as the cached result of a text formula
};

// Holds no state of its own; it exists to carry the parameter. The cases are supplied by the
// instantiation named Formats further down.
class SheetFixtures : public ::testing::TestWithParam<FormatCase> {};

// The same cells, from C3 on, behind a first sheet that is read even though the source hides it.
TEST_P(SheetFixtures, EveryFormatGivesTheSameCellTexts) {
    auto raw = read_raw_sheet(fixture(GetParam().file));
    ASSERT_TRUE(raw.ok()) << raw.error().message;
    EXPECT_EQ(raw->sheet, "成绩");
    // Comparing whole tables checks the shape as well as the texts: the two rows and two columns
    // before C3 must be gone, while the blank row in the middle stays.
    EXPECT_EQ(raw->rows, cell_set(GetParam().duration, GetParam().formula_text));
}

// The 1904 date system counts from 1 January 1904, so its serial numbers are 1462 lower than those
// of the 1900 system. 2024-03-05 is 45356 in one and 43894 in the other. A reader that took 43894
// as a 1900 serial would give 2020-03-04. The second row, 1904-01-02, is serial 1, at the very
// start of the range.
TEST(SheetReader, Date1904Workbooks) {
    RawTable expected{{"日期", "2024-03-05"}, {"早期", "1904-01-02"}};
    for (auto file : {"xlsx/date1904.xlsx", "xls/date1904.xls", "xlsb/date1904.xlsb", "ods/date1904.ods"}) {
        SCOPED_TRACE(file);
        auto raw = read_raw_sheet(fixture(file));
        ASSERT_TRUE(raw.ok()) << raw.error().message;
        EXPECT_EQ(raw->rows, expected);
    }
}

// The duration is one and a half days: the Excel formats give the plain number 1.5, and ods gives
// the same length as 36 hours. The last three files must match the ordinary ones cell for cell,
// since only the names inside the package differ.
INSTANTIATE_TEST_SUITE_P(Formats, SheetFixtures,
                         ::testing::Values(FormatCase{"xlsx/cells.xlsx", "1.5", "甲乙"}, FormatCase{"xlsx/cells.xlsm", "1.5", "甲乙"},
                                           FormatCase{"xls/cells.xls", "1.5", "0"}, FormatCase{"xlsb/cells.xlsb", "1.5", "甲乙"},
                                           FormatCase{"ods/cells.ods", "PT36H00M00S", "甲乙"},
                                           // Part names are case-insensitive, and "\\" in entry names reads as "/".
                                           FormatCase{"xlsx/part_names_other_case.xlsx", "1.5", "甲乙"},
                                           FormatCase{"xlsb/part_names_other_case.xlsb", "1.5", "甲乙"},
                                           FormatCase{"xlsx/backslash_entry_names.xlsx", "1.5", "甲乙"}),
                         [](auto const& info) {
                             // googletest accepts only letters, digits and underscores in a case
                             // name and wants each name to be unique. "xlsx/cells.xlsm" has its
                             // slash at 4 and its dot at 10, so 5 characters are taken, giving
                             // "cells_xlsm". Keeping the extension separates the cells.* files
                             // from one another. The file must have one slash and one dot for this
                             // to work.
                             std::string name = info.param.file;
                             size_t slash = name.find('/');
                             name = name.substr(slash + 1, name.find('.') - slash - 1) + "_" + name.substr(name.find('.') + 1);
                             return name;
                         });

// A row spanning 4,096 columns must not make the rows after it reserve that width.
TEST(SheetReader, OneWideRowLeavesTheOtherRowsTheirOwnSpan) {
    // Opens the workbook directly and fills a grid here, because read_raw_sheet returns just the
    // finished table, without the counts of cells and slots that are checked below.
    auto reader = open_workbook(fixture("xlsx/wide_first_row.xlsx"), "xlsx");
    ASSERT_TRUE(reader.ok()) << reader.error().message;
    SheetGrid grid;
    ASSERT_TRUE((*reader)->read_sheet(0, grid).ok());
    // A row counts the cells from its first value to its last, gaps included: 4,096 for the wide
    // row and one for each of the 2,000 narrow rows.
    EXPECT_EQ(grid.cell_count(), 4096u + 2000u);
    // The extra 4,096 allows for spare room in one row. If all 2,001 rows reserved the full width,
    // that would be 8,196,096 slots, which is still under the cap of 10 million cells, so the read
    // would succeed and this check alone would notice.
    EXPECT_LE(grid.allocated_slots(), grid.cell_count() + 4096u);
}

TEST(SheetReader, LineEndsReadAsLineFeeds) {
    auto raw = read_raw_sheet(fixture("xlsx/line_ends.xlsx"));
    ASSERT_TRUE(raw.ok()) << raw.error().message;
    // An XML parser turns a literal CR LF or a lone CR into one LF. The CR that remains in the
    // first cell therefore has to come from an escaped one, and the reader must not fold it away
    // afterwards.
    RawTable expected{{"ABC\r\nDEF"}, {"one\ntwo\nthree"}, {"x\ny"}};
    EXPECT_EQ(raw->rows, expected);
}

// _xHHHH_ escapes: an escaped surrogate pair is one character, a lone surrogate U+FFFD.
TEST(SheetReader, EscapedCharactersInStrings) {
    testing::TempDir dir;
    // Four shared strings, numbered from 0 in this order: a proper surrogate pair, a lone high
    // surrogate between letters, a pair in the wrong order, and an escaped carriage return.
    std::string strings =
        R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<si><t>_xD83D__xDE00_</t></si><si><t>a_xD83D_b</t></si><si><t>_xDE00__xD83D_</t></si><si><t>x_x000D_y</t></si></sst>)";
    // A1 to D1 point at the shared strings by index, and E1 holds its text inline, so the escapes
    // are checked on both routes by which a string reaches a cell.
    std::string rows = R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c>)"
                       R"(<c r="D1" t="s"><v>3</v></c><c r="E1" t="inlineStr"><is><t>笑_xD83D__xDE00_</t></is></c></row>)";
    testing::write_xlsx(dir / "escapes.xlsx", testing::sheet_document(rows), strings);
    auto raw = read_raw_sheet((dir / "escapes.xlsx").string());
    ASSERT_TRUE(raw.ok()) << raw.error().message;
    // D83D and DE00 combine as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, one character. In the
    // reversed order neither half finds its partner, so two replacement characters result. The
    // escaped 000D stays a CR, since it is decoded after the XML parser has dealt with line ends.
    RawTable expected{{"😀", "a\uFFFDb", "\uFFFD\uFFFD", "x\ry", "笑😀"}};
    EXPECT_EQ(raw->rows, expected);
}

// ods times under mm:ss, [mm]:ss (elapsed) and ss.0 show those fields only.
TEST(SheetReader, OdsTimesShowTheirFormatsFields) {
    auto raw = read_raw_sheet(fixture("ods/time_formats.ods"));
    ASSERT_TRUE(raw.ok()) << raw.error().message;
    // 61:30 can come only from the elapsed format: plain mm starts again at 00 after 59 minutes.
    RawTable expected{{"00:00"}, {"30:05"}, {"61:30"}, {"12.5"}};
    EXPECT_EQ(raw->rows, expected);
}

// BIFF5 stores strings as bytes in the workbook's code page, not as Unicode. The sheet name is
// such a string as well, so both it and the cells are compared.
TEST(SheetReader, Biff5StringsUseTheWorkbookCodePage) {
    auto raw = read_raw_sheet(fixture("xls/biff5_gbk.xls"));
    ASSERT_TRUE(raw.ok()) << raw.error().message;
    EXPECT_EQ(raw->sheet, "成绩");
    RawTable expected{{"张三", "2024-03-05", "42"}};
    EXPECT_EQ(raw->rows, expected);
}

// When a shared string runs on into a CONTINUE record, the new record starts with a fresh flag
// byte that says whether the characters take one byte or two. "ab" fits in one byte each and the
// two Chinese characters need two, so a reader that kept the first width, or took the flag for
// text, would garble the string.
TEST(SheetReader, SharedStringAcrossContinueSwitchesCharacterWidth) {
    auto raw = read_raw_sheet(fixture("xls/sst_string_across_continue.xls"));
    ASSERT_TRUE(raw.ok()) << raw.error().message;
    RawTable expected{{"ab汉字"}};
    EXPECT_EQ(raw->rows, expected);
}

// A FORMULA record does not hold a text result itself; the text follows in a STRING record, which
// may in turn run on into CONTINUE. The reader has to keep the cell's position until that text
// arrives.
TEST(SheetReader, CachedTextOfAFormulaAcrossContinue) {
    auto raw = read_raw_sheet(fixture("xls/formula_string_result.xls"));
    ASSERT_TRUE(raw.ok()) << raw.error().message;
    RawTable expected{{"甲乙丙"}};
    EXPECT_EQ(raw->rows, expected);
}

// The range follows from the cells that hold values. A dimension stated by the file, cells with
// nothing but formatting, and repeated empty cells ahead of a value must add no rows or columns,
// so both files give a 1 x 1 table.
TEST(SheetReader, FormattedEmptyCellsAndForgedDimensionsDoNotWidenTheRange) {
    auto raw = read_raw_sheet(fixture("xlsx/forged_dimension.xlsx"));
    ASSERT_TRUE(raw.ok()) << raw.error().message;
    RawTable expected{{"only"}};
    EXPECT_EQ(raw->rows, expected);
    auto repeats = read_raw_sheet(fixture("ods/empty_repeats_then_value.ods"));
    ASSERT_TRUE(repeats.ok()) << repeats.error().message;
    RawTable last{{"end"}};
    EXPECT_EQ(repeats->rows, last);
}

// A damaged or refused file and the error text it must end in.
struct HostileCase {
    std::string file;
    std::string message;  // after the path part
};

// Carries the parameter for the Files instantiation below, and has no state.
class HostileFiles : public ::testing::TestWithParam<HostileCase> {};

// Corrupt and hostile files end in one of the documented texts, never a crash or a hang.
TEST_P(HostileFiles, RefusedWithTheDocumentedText) {
    std::string path = fixture(GetParam().file);
    auto result = load_excel(path, -1, {});
    ASSERT_FALSE(result.ok());
    std::string message = GetParam().message;
    // A message that starts with the full-width colon is an error from opening the workbook, whose
    // text begins with the path. The path depends on the build's fixture directory, so it is added
    // here. Other messages are compared as they stand.
    if (message.starts_with("：")) message = "打开表格失败（" + path + "）" + message;
    EXPECT_EQ(result.error().message, message);
}

// Must stand above the instantiation, which builds several messages from it. The limit is on the
// rectangle that spans the values, so two cells far apart are enough to pass it.
std::string const kTooBig = "表格太大：有内容的区域超过 1000 万个单元格，请删去多余的行列后再试";

// The form of each message also records the stage at which the file is refused. Those with the
// colon fail while the workbook is opened, and those naming a sheet fail while that sheet is read.
// For example, a document type declaration is met at opening in ods, whose content.xml is parsed
// then, but at sheet reading in xlsx. Moving a check from one stage to the other changes the text.
INSTANTIATE_TEST_SUITE_P(
    Files, HostileFiles,
    ::testing::Values(
        HostileCase{"xlsx/not_a_zip.xlsx", "：不是有效的 xlsx 文件（压缩包无法打开）"},
        HostileCase{"xlsx/truncated_zip.xlsx", "：不是有效的 xlsx 文件（压缩包无法打开）"},
        HostileCase{"xlsx/encrypted_package.xlsx", "：文件已加密，无法读取"},
        HostileCase{"xlsx/no_workbook.xlsx", "：不是有效的 xlsx 文件（缺少工作簿）"},
        HostileCase{"xlsx/zip_bomb_sheet.xlsx", "读取工作表「Sheet1」失败：压缩包里的 xl/worksheets/sheet1.xml 解压后超过 512 MB 的上限"},
        HostileCase{"xlsx/entity_expansion.xlsx", "读取工作表「Sheet1」失败：xl/worksheets/sheet1.xml 含有文档类型声明，不予读取"},
        HostileCase{"xlsx/external_entity.xlsx", "读取工作表「Sheet1」失败：xl/worksheets/sheet1.xml 含有文档类型声明，不予读取"},
        HostileCase{"xlsx/stray_cell_far_away.xlsx", "读取工作表「Sheet1」失败：" + kTooBig},
        HostileCase{"xlsx/shared_string_past_end.xlsx", "读取工作表「Sheet1」失败：共享字符串编号 7 超出范围"},
        HostileCase{"xlsx/sheet_crc_wrong.xlsx", "读取工作表「Sheet1」失败：压缩包里的 xl/worksheets/sheet1.xml 已损坏"},
        HostileCase{"xlsx/sheet_size_short.xlsx", "读取工作表「Sheet1」失败：压缩包里的 xl/worksheets/sheet1.xml 已损坏"},
        HostileCase{"xlsx/malformed_xml.xlsx",
                    "读取工作表「Sheet1」失败：xl/worksheets/sheet1.xml 不是有效的 XML（第 1 行：mismatched tag）"},
        HostileCase{"ods/huge_repeat_counts.ods", "读取工作表「S」失败：" + kTooBig},
        HostileCase{"ods/entity_expansion.ods", "：content.xml 含有文档类型声明，不予读取"},
        HostileCase{"ods/no_content.ods", "：不是有效的 ods 文件（缺少 content.xml）"},
        HostileCase{"ods/no_tables.ods", "表格里没有工作表"},
        HostileCase{"ods/encrypted.ods", "：文件已加密，无法读取"},
        HostileCase{"xls/not_a_compound_file.xls", "：不是有效的 xls 文件（不是复合文档）"},
        HostileCase{"xls/truncated_header.xls", "：不是有效的 xls 文件（不是复合文档）"},
        HostileCase{"xls/sector_loop.xls", "：xls 文件已损坏（扇区链成环）"},
        HostileCase{"xls/chain_outside_file.xls", "：xls 文件已损坏（扇区链指向文件之外）"},
        HostileCase{"xls/directory_outside_file.xls", "：xls 文件已损坏（扇区链指向文件之外）"},
        HostileCase{"xls/encrypted_filepass.xls", "：文件已加密，无法读取"},
        HostileCase{"xls/encryption_info_only.xls", "：文件已加密，无法读取"},
        HostileCase{"xls/record_length_past_end.xls", "读取工作表「Sheet1」失败：xls 文件已损坏（记录长度超出数据流）"},
        HostileCase{"xls/sst_index_past_end.xls", "读取工作表「Sheet1」失败：xls 文件已损坏（共享字符串编号超出范围）"},
        HostileCase{"xls/label_longer_than_record.xls", "读取工作表「Sheet1」失败：xls 文件已损坏（字符串长度超出记录）"},
        HostileCase{"xls/stray_cell_far_away.xls", "读取工作表「Sheet1」失败：" + kTooBig},
        HostileCase{"xlsb/stray_cell_far_away.xlsb", "读取工作表「成绩」失败：" + kTooBig},
        HostileCase{"xlsb/sst_index_past_end.xlsb",
                    "读取工作表「成绩」失败：xlsb 文件已损坏（xl/worksheets/sheet1.bin：共享字符串编号超出范围）"},
        HostileCase{"xlsb/record_length_past_end.xlsb",
                    "读取工作表「成绩」失败：xlsb 文件已损坏（xl/worksheets/sheet1.bin：记录长度超出数据）"},
        HostileCase{"xlsb/string_longer_than_record.xlsb",
                    "读取工作表「成绩」失败：xlsb 文件已损坏（xl/worksheets/sheet1.bin：单元格记录过短）"}),
    [](auto const& info) {
        std::string name = info.param.file;
        for (char& c : name) {
            // The cast matters: isalnum is undefined for a negative char. "xls/sector_loop.xls"
            // becomes "xls_sector_loop_xls", and the folder stays part of the name.
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return name;
    });

// ---- CSV ----

TEST(CsvDecoding, EveryEncodingGivesTheSameText) {
    RawTable expected{{"姓名", "科目", "成绩"}, {"张三", "语文", "90"}, {"李四", "数学", "85.5"}};
    for (auto name : {"utf8_plain", "utf8_bom", "utf16le_bom", "utf16be_bom", "gbk"}) {
        SCOPED_TRACE(name);
        auto raw = read_raw_sheet(fixture(std::string("csv/") + name + ".csv"));
        ASSERT_TRUE(raw.ok()) << raw.error().message;
        EXPECT_EQ(raw->rows, expected);
        // A CSV file has no sheet name of its own, so the file name without its extension takes
        // that place.
        EXPECT_EQ(raw->sheet, name);
    }
}

TEST(CsvDecoding, ByteRules) {
    using namespace std::string_literals;
    // Inputs are split into adjacent literals because a hex escape takes in every hex digit after
    // it: "\xBFa" would be read as one escape. The s suffix keeps the zero bytes inside the UTF-16
    // inputs, where a plain literal would end at the first one.
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"\xEF\xBB\xBF" "a\xFF"s, "a\xEF\xBF\xBD"},   // UTF-8 mark: malformed bytes become U+FFFD
        // A character cut short is one U+FFFD, as WHATWG's decoder gives; a byte that cannot
        // continue it starts afresh.
        {"\xEF\xBB\xBF" "\xE6\x9D,b"s, "\xEF\xBF\xBD,b"},
        {"\xEF\xBB\xBF" "a\xF0\x9F\x98"s, "a\xEF\xBF\xBD"},
        {"\xEF\xBB\xBF" "\xF0\x9F\xE6\x9D\x8E"s, "\xEF\xBF\xBD李"},
        {"\xEF\xBB\xBF" "\xE0\x80\x80"s, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: each byte
        {"\xEF\xBB\xBF" "\xED\xA0\x80"s, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: each byte
        {"\xEF\xBB\xBF" "\xF4\x90\x80\x80"s, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xEF\xBB\xBF" "\xC3"s, "\xEF\xBF\xBD"},
        {"\xFF\xFE" "a\0\x00\xD8"s, "a\xEF\xBF\xBD"}, // UTF-16LE with a lone surrogate
        {"\xFF\xFE\xFE\xFF\0a"s, "a"},                 // the second mark selects UTF-16BE
        {"\xFF\xFE" "a\0b"s, "a\xEF\xBF\xBD"},         // an odd last byte
        {"\x80", "\xE2\x82\xAC"},                                   // GBK's lone 0x80 is the euro sign
        {"\xD6\xD0\x80\xCE\xC4", "中€文"},
        {"\xFE\xFF\0a\0b"s, "ab"},                                   // GBK path: FE FF selects UTF-16BE
        {"abc", "abc"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        // Calls the decoder without the parser, so commas and replacement characters are compared
        // exactly. In E6 9D followed by a comma, the cut character gives one U+FFFD and the comma
        // survives, so it can still separate fields. In F0 9F E6 9D 8E, the E6 ends the broken
        // character and begins a good one.
        EXPECT_EQ(decode_csv_bytes(c.bytes), c.text);
    }
}

TEST(CsvParsing, LenientQuotingBlankLinesAndTrimming) {
    // A quote opens a quoted field only at the field's start, so x"y keeps its quote. Text after a
    // closing quote is joined on, so "c"d gives cd, and a doubled quote gives one. A line break
    // inside quotes belongs to the field. The empty line and the line of two spaces leave a single
    // {""} between them, ",," gives three empty fields, and the last record needs no line end.
    auto rows = parse_csv("\"a\"\"b\",x\"y,\"c\"d\n\"multi\nline\",2\r\n\r\n  \n,,\n a , b \nlast");
    ASSERT_TRUE(rows.ok());
    RawTable expected{{"a\"b", "x\"y", "cd"}, {"multi\nline", "2"}, {""}, {"", "", ""}, {"a", "b"}, {"last"}};
    EXPECT_EQ(*rows, expected);
}

TEST(CsvParsing, RecordsOfDifferentLengthsAndAnEmptyFile) {
    auto rows = read_raw_sheet(fixture("csv/ragged.csv"));
    ASSERT_TRUE(rows.ok());
    // Records keep their own lengths here; they are not padded to the widest, unlike the rows of a
    // SheetGrid.
    RawTable expected{{"1", "2"}, {"1", "2", "3", "4", "5"}, {"1", "2", "3"}};
    EXPECT_EQ(rows->rows, expected);
    // An empty file is a success with no rows and no column labels, not an error, and it still
    // gets its sheet name.
    auto empty = load_excel(fixture("csv/empty.csv"), -1, {});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->total, 0u);
    EXPECT_TRUE(empty->columnLabels.empty());
    EXPECT_EQ(empty->sheet, "empty");
}

// ---- reader choice and the call's own errors ----

TEST(LoadExcel, ReaderChosenByLowerCasedExtension) {
    testing::TempDir dir;
    testing::write_text_file(dir / "DATA.CSV", "a,b\n");
    auto csv = load_excel((dir / "DATA.CSV").string(), 0, {});
    ASSERT_TRUE(csv.ok()) << csv.error().message;
    // Lower-casing serves to choose the reader; the sheet name keeps the case of the file name.
    EXPECT_EQ(csv->sheet, "DATA");

    std::filesystem::copy_file(fixture("xlsx/cells.xlsx"), dir / "data.Xlsx");
    auto xlsx = load_excel((dir / "data.Xlsx").string(), 0, {});
    ASSERT_TRUE(xlsx.ok()) << xlsx.error().message;
    EXPECT_EQ(xlsx->sheet, "成绩");

    // A name that is nothing but ".csv" counts as a file without an extension, as std::filesystem
    // has it, so its message shows a bare dot just like "noextension".
    struct Case {
        std::string name, message;
    } refused[] = {
        {"data.tsv", "不支持的数据源类型：.tsv（支持 xls / xlsx / xlsb / ods / csv）"},
        {"noextension", "不支持的数据源类型：.（支持 xls / xlsx / xlsb / ods / csv）"},
        {".csv", "不支持的数据源类型：.（支持 xls / xlsx / xlsb / ods / csv）"},
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.name);
        // The file is created first so that the refusal concerns its type and not a missing file.
        testing::write_text_file(dir / c.name, "a,b\n");
        auto result = load_excel((dir / c.name).string(), 0, {});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, c.message);
    }
}

// A workbook is read by what its bytes are, under any of the workbook extensions; only a real
// password-protected package is reported as encrypted.
TEST(LoadExcel, WorkbookReadByItsBytesWhateverItsExtension) {
    testing::TempDir dir;
    // The expected texts follow the source format, not the new name: xls bytes give "0" for the
    // text formula under any extension, and ods bytes keep the ISO duration even when named .xlsx.
    struct Case {
        std::string fixture, name, duration, formula_text;
    } cases[] = {
        {"xls/cells.xls", "cells.xlsx", "1.5", "0"},      {"xls/cells.xls", "cells.xlsb", "1.5", "0"},
        {"xlsx/cells.xlsx", "cells.xls", "1.5", "甲乙"},  {"xlsb/cells.xlsb", "cells.xlsx", "1.5", "甲乙"},
        {"xlsx/cells.xlsx", "cells.xlsb", "1.5", "甲乙"}, {"ods/cells.ods", "cells.xlsx", "PT36H00M00S", "甲乙"},
        {"xlsx/cells.xlsx", "cells.ods", "1.5", "甲乙"},  {"xls/cells.xls", "cells.xlsm", "1.5", "0"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.fixture + " as " + c.name);
        std::filesystem::path renamed = dir / c.name;
        // Several cases copy to the same name, such as cells.xlsx, and without overwrite_existing
        // copy_file would throw on the second one.
        std::filesystem::copy_file(fixture(c.fixture), renamed, std::filesystem::copy_options::overwrite_existing);
        auto raw = read_raw_sheet(renamed.string());
        ASSERT_TRUE(raw.ok()) << raw.error().message;
        EXPECT_EQ(raw->sheet, "成绩");
        EXPECT_EQ(raw->rows, cell_set(c.duration, c.formula_text));
    }

    // A password-protected xlsx is a compound file, the same container that xls uses. Neither the
    // container nor the extension settles the matter; the reader has to look at the streams
    // inside.
    struct Refused {
        std::string name, message;
    } refused[] = {
        {"encrypted.xls", "文件已加密，无法读取"},       // a password-protected xlsx named .xls
        {"filepass.xlsx", "文件已加密，无法读取"},       // a password-protected xls named .xlsx
        {"document.xlsx", "不是有效的 xls 文件（没有工作簿数据流）"},  // a compound file that holds no workbook
        {"text.xlsx", "不是有效的 xlsx 文件（压缩包无法打开）"},
        {"text.xls", "不是有效的 xls 文件（不是复合文档）"},
    };
    std::filesystem::copy_file(fixture("xlsx/encrypted_package.xlsx"), dir / "encrypted.xls");
    std::filesystem::copy_file(fixture("xls/encrypted_filepass.xls"), dir / "filepass.xlsx");
    // 5000 bytes is above the 4,096 below which a compound file keeps a stream in its mini stream,
    // so this one belongs in ordinary sectors.
    testing::write_compound_file(dir / "document.xlsx", "WordDocument", std::string(5000, 'w'));
    // Plain text matches no workbook signature, so the extension decides which error is given:
    // .xlsx reports a zip that cannot be opened, .xls a file that is not a compound document.
    testing::write_text_file(dir / "text.xlsx", "姓名,成绩\n张三,90\n");
    testing::write_text_file(dir / "text.xls", "姓名,成绩\n张三,90\n");
    for (auto const& c : refused) {
        SCOPED_TRACE(c.name);
        std::string path = (dir / c.name).string();
        auto result = load_excel(path, -1, {});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "打开表格失败（" + path + "）：" + c.message);
    }
}

TEST(LoadExcel, MissingFileAndUnreadableCsv) {
    testing::TempDir dir;
    std::string missing = (dir / "没有.csv").string();
    auto result = load_excel(missing, -1, {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "文件不存在：" + missing);

    // A directory does exist, so it must give the read error and not the text for a missing file.
    std::filesystem::create_directory(dir / "folder.csv");
    auto folder = load_excel((dir / "folder.csv").string(), -1, {});
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().message, "读取文件失败：" + (dir / "folder.csv").string());
}

// Only regular files are read: a FIFO must not block the call, a device must not feed it without end.
TEST(LoadExcel, SpecialFilesAreRefusedWithoutBlocking) {
    testing::TempDir dir;
    // Opening a FIFO for reading normally waits for a writer, and there is none here. A reader
    // that opened it before checking its type would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.xlsx").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.xls").c_str(), 0600), 0);
    // /dev/zero never reaches an end of file. Going through links also shows that the type checked
    // is that of the target, as link.csv confirms from the other side.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.csv");
    std::filesystem::create_symlink("/dev/zero", dir / "zero.ods");
    std::filesystem::create_symlink(fixture("csv/utf8_plain.csv"), dir / "link.csv");
    // CSV files give the plain read error, while workbooks give the opening error with its reason.
    struct Case {
        std::string name, message;
    } cases[] = {
        {"pipe.csv", "读取文件失败：" + (dir / "pipe.csv").string()},
        {"zero.csv", "读取文件失败：" + (dir / "zero.csv").string()},
        {"pipe.xlsx", "打开表格失败（" + (dir / "pipe.xlsx").string() + "）：不是普通文件，无法读取"},
        {"pipe.xls", "打开表格失败（" + (dir / "pipe.xls").string() + "）：不是普通文件，无法读取"},
        {"zero.ods", "打开表格失败（" + (dir / "zero.ods").string() + "）：不是普通文件，无法读取"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = load_excel((dir / c.name).string(), -1, {});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, c.message);
    }
    auto linked = load_excel((dir / "link.csv").string(), 0, {});  // a link to a regular file is followed
    ASSERT_TRUE(linked.ok()) << linked.error().message;
    // Header row 0 means that no row is taken as the header, so the line of column names counts
    // among the three.
    EXPECT_EQ(linked->total, 3u);
}

// A csv/txt or xls file past 512 MB is refused before it is read (the file here is sparse).
TEST(LoadExcel, FilesPastTheSizeCapAreRefused) {
    testing::TempDir dir;
    std::string const too_big = "表格太大：文件超过 512 MB 的上限，请删去多余的行列后再试";
    for (auto name : {"big.csv", "big.txt", "big.xls"}) {
        SCOPED_TRACE(name);
        testing::write_text_file(dir / name, "a,b\n");
        // Growing the file this way writes no data. The size is 536,870,913 bytes, one past the
        // cap, so it also pins down where the limit lies.
        std::filesystem::resize_file(dir / name, (512ull << 20) + 1);
        auto result = load_excel((dir / name).string(), -1, {});
        ASSERT_FALSE(result.ok());
        // Only the workbook route wraps the text in the opening error with the path; csv and txt
        // return it bare.
        std::string expected = std::string(name).ends_with(".xls")
                                   ? "打开表格失败（" + (dir / name).string() + "）：" + too_big
                                   : too_big;
        EXPECT_EQ(result.error().message, expected);
    }
}

TEST(LoadExcel, WorkbookIsShapedWithTheChosenHeader) {
    // Header rows count from 1, so this takes the first row, 整数 and 42, as the header.
    auto data = load_excel(fixture("xlsx/cells.xlsx"), 1, {});
    ASSERT_TRUE(data.ok()) << data.error().message;
    EXPECT_TRUE(data->hasHeader);
    EXPECT_EQ(data->headers, (std::vector<std::string>{"整数", "42"}));
    // A label is the column letter, a middle dot and the header text.
    EXPECT_EQ(data->columnLabels, (std::vector<std::string>{"A·整数", "B·42"}));
    EXPECT_EQ(data->total, 17u);  // 18 rows below the header, one of them blank
    // The limit is the raw row count of 19, header and blank row included, not the 17 data rows.
    auto too_far = load_excel(fixture("xlsx/cells.xlsx"), 25, {});
    ASSERT_FALSE(too_far.ok());
    EXPECT_EQ(too_far.error().message, "表头设在第 25 行，但表格只有 19 行");
}

}  // namespace
}  // namespace tesvane
