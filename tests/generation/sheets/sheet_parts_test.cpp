// A big xlsx sheet is read in parts on several threads; whatever the parts meet (rows without
// numbers, a broken tag, a comment across a cut), the table and the errors are those of one
// reading front to back.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fstream>
#include <iterator>

#include "generation/sheets/load_excel.h"
#include "generation/sheets/workbook_files.h"
#include "generation/sheets/xlsx_common.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

// About 18 MB of XML in few cells, so that the sheet is cut into parts and still reads quickly.
constexpr int kRows = 40'000;
constexpr int kColumns = 4;

std::string column_name(int column) { return std::string(1, static_cast<char>('A' + column)); }

std::string cell_value(int row, int column) { return fmt::format("{}-{}-{:x>80}", row, column, ""); }

// How rows and cells say where they stand: both numbered; neither; cells only; cells only, two
// rows below the row they stand in; rows numbered from the middle on.
enum class Numbers { Given, Omitted, CellsOnly, CellsBelow, LaterHalf };

// One row per line, so that line numbers in error texts are row numbers plus one.
std::string sheet_xml(Numbers numbers, std::string const& before_middle_row = {}, std::string const& line_end = "\n") {
    std::string xml = "<?xml version=\"1.0\"?>" + line_end +
                      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + line_end;
    for (int row = 1; row <= kRows; ++row) {
        if (row == kRows / 2 + 1) xml += before_middle_row;
        bool row_numbered = numbers == Numbers::Given || (numbers == Numbers::LaterHalf && row > kRows / 2);
        bool cells_numbered = numbers == Numbers::Given || numbers == Numbers::CellsOnly || numbers == Numbers::CellsBelow;
        int cell_row = numbers == Numbers::CellsBelow ? row + 2 : row;
        xml += row_numbered ? fmt::format("<row r=\"{}\">", row) : std::string("<row>");
        for (int column = 0; column < kColumns; ++column) {
            std::string reference = cells_numbered ? fmt::format(" r=\"{}{}\"", column_name(column), cell_row) : "";
            xml += fmt::format("<c{} t=\"inlineStr\"><is><t>{}</t></is></c>", reference, cell_value(row, column));
        }
        xml += "</row>" + line_end;
    }
    return xml + "</sheetData></worksheet>" + line_end;
}

using testing::Packing;

// Stored entries by default: quick to write, and they take the reader's path for stored data.
void write_xlsx(std::filesystem::path const& path, std::string const& sheet, Packing packing = Packing::Stored,
                std::string const* shared_strings = nullptr) {
    testing::write_xlsx(path, sheet, shared_strings ? *shared_strings : std::string(), packing);
}

RawTable expected_table() {
    RawTable table(kRows, RawRow(kColumns));
    for (int row = 1; row <= kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) table[row - 1][column] = cell_value(row, column);
    }
    return table;
}

class SheetParts : public ::testing::Test {
protected:
    testing::TempDir dir;
    std::string path = (dir / "big.xlsx").string();
};

TEST_F(SheetParts, BigSheetIsCutBetweenRowsAndReadAsAWhole) {
    std::string xml = sheet_xml(Numbers::Given);
    auto body = find_sheet_body(xml);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->open_elements, (std::vector<std::string>{"worksheet", "sheetData"}));
    EXPECT_EQ(xml.compare(body->begin, 2, ">\n"), 0);
    for (size_t from : {body->begin, xml.size() / 3, xml.size() / 2}) {
        size_t cut = find_start_tag(xml, from, body->row_tag);
        ASSERT_NE(cut, std::string::npos);
        EXPECT_EQ(xml.compare(cut, 5, "<row "), 0);
        EXPECT_EQ(xml.find("<row ", from), cut);
    }
    EXPECT_EQ(find_start_tag(xml, xml.rfind("<row "), body->row_tag), xml.rfind("<row "));
    EXPECT_EQ(find_start_tag(xml, xml.rfind("<row ") + 1, body->row_tag), std::string::npos);
    EXPECT_EQ(find_start_tag("<rows><row", 0, "<row"), std::string::npos);  // not a row, then cut short
    EXPECT_FALSE(find_sheet_body("<worksheet><sheetData/></worksheet>").has_value());
    EXPECT_FALSE(find_sheet_body("<worksheet><sheetDa").has_value());
    auto prefixed = find_sheet_body("<?xml version=\"1.0\"?><x:worksheet xmlns:x=\"u\"><x:sheetData><x:row r=\"1\">");
    ASSERT_TRUE(prefixed.has_value());
    EXPECT_EQ(prefixed->open_elements, (std::vector<std::string>{"x:worksheet", "x:sheetData"}));
    EXPECT_EQ(prefixed->row_tag, "<x:row");

    write_xlsx(dir / "big.xlsx", xml);
    auto raw = read_raw_sheet(path);
    ASSERT_TRUE(raw.ok()) << raw.error().message;
    EXPECT_EQ(raw->rows, expected_table());
}

// Rows without numbers count on from the row before: a part that starts with one counts from its
// start and is moved down when the parts are joined, or takes its place from its first cell
// reference if the rows before it agree; where they do not, or where a numbered row follows, the
// sheet is read on front to back from that part. Parts cut at a bare CR line end read as others.
TEST_F(SheetParts, RowsWithoutNumbersAndBareCrLineEndsReadAsAWhole) {
    struct Case {
        char const* what;
        Numbers numbers;
        char const* line_end;
    };
    for (Case c : {Case{"no numbers", Numbers::Omitted, "\n"}, Case{"cells numbered", Numbers::CellsOnly, "\n"},
                   Case{"cells numbered two rows below", Numbers::CellsBelow, "\n"},
                   Case{"rows numbered from the middle", Numbers::LaterHalf, "\n"}, Case{"bare CR", Numbers::Given, "\r"},
                   Case{"bare CR, no numbers", Numbers::Omitted, "\r"}}) {
        SCOPED_TRACE(c.what);
        write_xlsx(dir / "big.xlsx", sheet_xml(c.numbers, {}, c.line_end));
        auto raw = read_raw_sheet(path);
        ASSERT_TRUE(raw.ok()) << raw.error().message;
        EXPECT_EQ(raw->rows, expected_table());
    }
}

// A big sheet in another encoding than UTF-8 goes to expat whole, as its declaration says.
TEST_F(SheetParts, BigSheetsInOtherEncodingsAreReadAsDeclared) {
    std::string xml = sheet_xml(Numbers::Given);
    std::string latin1 = xml;
    latin1.replace(0, latin1.find('\n'), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
    size_t first = latin1.find(cell_value(1, 0));
    latin1.replace(first, cell_value(1, 0).size(), "caf\xE9");
    write_xlsx(dir / "big.xlsx", latin1, Packing::Deflated);
    auto raw = read_raw_sheet(path);
    ASSERT_TRUE(raw.ok()) << raw.error().message;
    RawTable expected = expected_table();
    expected[0][0] = "café";
    EXPECT_EQ(raw->rows, expected);

    std::string utf16 = "\xFF\xFE";  // the text is ASCII: each byte and a zero
    for (char c : xml) {
        utf16 += c;
        utf16 += '\0';
    }
    write_xlsx(dir / "big.xlsx", utf16, Packing::Deflated);
    raw = read_raw_sheet(path);
    ASSERT_TRUE(raw.ok()) << raw.error().message;
    EXPECT_EQ(raw->rows, expected_table());
}

// A fault in a later part is reported with its line in the whole document.
TEST_F(SheetParts, FaultInALaterPartNamesItsLine) {
    std::string xml = sheet_xml(Numbers::Given);
    std::string row = "<row r=\"35000\">";
    size_t at = xml.find("</row>", xml.find(row));
    xml.replace(at, 6, "</rox>");
    write_xlsx(dir / "big.xlsx", xml);
    auto raw = read_raw_sheet(path);
    ASSERT_FALSE(raw.ok());
    EXPECT_EQ(raw.error().message, "读取工作表「Sheet1」失败：xl/worksheets/sheet1.xml 不是有效的 XML（第 35002 行：mismatched tag）");
}

// A comment holding rows across the middle cut: its rows are not cells.
TEST_F(SheetParts, RowsInsideACommentAreNotRead) {
    std::string fake;
    while (fake.size() < (3u << 20)) fake += "<row r=\"1\"><c r=\"A1\"><v>999</v></c></row>";
    write_xlsx(dir / "big.xlsx", sheet_xml(Numbers::Given, "<!-- " + fake + " -->"));
    auto raw = read_raw_sheet(path);
    ASSERT_TRUE(raw.ok()) << raw.error().message;
    EXPECT_EQ(raw->rows, expected_table());
}

// A deflated sheet is inflated a step at a time while its parts are read.
TEST_F(SheetParts, DeflatedSheetReadsAsAWhole) {
    write_xlsx(dir / "big.xlsx", sheet_xml(Numbers::Given), Packing::Deflated);
    auto raw = read_raw_sheet(path);
    ASSERT_TRUE(raw.ok()) << raw.error().message;
    EXPECT_EQ(raw->rows, expected_table());
}

// Damage in the middle of the compressed sheet: the entry is named as broken, whatever the
// parts already read made of the bytes before it.
TEST_F(SheetParts, DamagedDeflatedSheetIsReportedBroken) {
    std::string xml = sheet_xml(Numbers::Given);
    write_xlsx(dir / "big.xlsx", xml, Packing::Deflated);
    std::string bytes = testing::read_text_file(dir / "big.xlsx");
    // The sheet is the largest entry, so its data holds the file's middle.
    for (size_t k = 0; k < 64; ++k) bytes[bytes.size() / 2 + k] = static_cast<char>(bytes[bytes.size() / 2 + k] ^ 0x5A);
    testing::write_text_file(dir / "big.xlsx", bytes);
    auto raw = read_raw_sheet(path);
    ASSERT_FALSE(raw.ok());
    EXPECT_EQ(raw.error().message, "读取工作表「Sheet1」失败：压缩包里的 xl/worksheets/sheet1.xml 已损坏");
}

// A long list of shared strings, one per line, used in order by a small sheet.
constexpr int kStrings = 60'000;
std::string shared_string(int index) { return fmt::format("共享{}-{:y>70}", index, ""); }

std::string shared_strings_xml() {
    std::string xml = fmt::format(
        "<?xml version=\"1.0\"?>\n<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" uniqueCount=\"{}\">\n",
        kStrings);
    for (int k = 0; k < kStrings; ++k) {
        if (k % 2) xml += fmt::format("<si><t>{}</t></si>\n", shared_string(k));
        else xml += fmt::format("<si><r><t>{}</t></r><rPh><t>x</t></rPh></si>\n", shared_string(k));
    }
    return xml + "</sst>\n";
}

std::string sheet_of_shared_strings() {
    std::string xml = "<?xml version=\"1.0\"?>\n<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>\n";
    for (int row = 1; row <= kStrings; ++row) {
        xml += fmt::format("<row r=\"{0}\"><c r=\"A{0}\" t=\"s\"><v>{1}</v></c></row>\n", row, kStrings - row);
    }
    return xml + "</sheetData></worksheet>\n";
}

TEST_F(SheetParts, LongSharedStringListIsReadInOrder) {
    std::string strings = shared_strings_xml();
    ASSERT_GE(strings.size(), 2 * kStringPartBytes);
    write_xlsx(dir / "big.xlsx", sheet_of_shared_strings(), Packing::Deflated, &strings);
    auto raw = read_raw_sheet(path);
    ASSERT_TRUE(raw.ok()) << raw.error().message;
    ASSERT_EQ(raw->rows.size(), static_cast<size_t>(kStrings));
    for (int row = 1; row <= kStrings; ++row) {
        ASSERT_EQ(raw->rows[row - 1], RawRow{shared_string(kStrings - row)}) << "row " << row;
    }
}

TEST_F(SheetParts, FaultLateInSharedStringsNamesItsLine) {
    std::string strings = shared_strings_xml();
    size_t at = strings.find("</t>", strings.find(shared_string(kStrings - 10)));
    strings.replace(at, 4, "</x>");
    size_t line = 1 + static_cast<size_t>(std::count(strings.begin(), strings.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    write_xlsx(dir / "big.xlsx", sheet_of_shared_strings(), Packing::Deflated, &strings);
    auto raw = read_raw_sheet(path);
    ASSERT_FALSE(raw.ok());
    EXPECT_EQ(raw.error().message,
              fmt::format("读取工作表「Sheet1」失败：xl/sharedStrings.xml 不是有效的 XML（第 {} 行：mismatched tag）", line));
}

}  // namespace
}  // namespace tesvane
