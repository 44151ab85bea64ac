// Workbooks built to cost memory out of proportion to their size, and cells that the reading
// must not lose: the totals are refused before they are spent, and the texts come out whole.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <sys/resource.h>

#include "generation/sheets/load_excel.h"
#include "generation/sheets/workbook_files.h"
#include "generation/sheets/workbook_reader.h"
#include "generation/sheets/zip_xml.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

using testing::Packing;

std::string const kTooMuchText = "表格太大：单元格里的文字合计超过 128 MB，请删去多余的行列后再试";
std::string const kTooManyCells = "表格太大：有内容的区域超过 1000 万个单元格，请删去多余的行列后再试";

// The most this process has held so far, in megabytes; each test runs in a process of its own.
double peak_megabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

class SheetBounds : public ::testing::Test {
protected:
    testing::TempDir dir;
};

// One 1 MB shared string used by 300 cells (a file of a few kilobytes) would be 300 MB of text.
TEST_F(SheetBounds, SharedStringUsedByManyCellsIsRefusedByItsTotal) {
    std::string strings = "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>" +
                          std::string(1u << 20, 'x') + "</t></si></sst>";
    std::string rows;
    for (int row = 1; row <= 300; ++row) rows += fmt::format("<row r=\"{0}\"><c r=\"A{0}\" t=\"s\"><v>0</v></c></row>", row);
    auto path = dir / "shared.xlsx";
    testing::write_xlsx(path, testing::sheet_document(rows), strings);
    ASSERT_LT(std::filesystem::file_size(path), 64u << 10);

    auto reader = open_workbook(path.string(), "xlsx");
    ASSERT_TRUE(reader.ok()) << reader.error().message;
    SheetGrid grid;
    Status status = (*reader)->read_sheet(0, grid);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, kTooMuchText);
    EXPECT_LE(grid.text_bytes(), kMaxSheetTextBytes);
}

// ods repeats: a 1 MB text over 100 columns and 10 rows would be a thousand copies.
TEST_F(SheetBounds, RepeatedOdsTextIsRefusedByItsTotal) {
    std::string cell = "<table:table-cell office:value-type=\"string\" table:number-columns-repeated=\"100\"><text:p>" +
                       std::string(1u << 20, 'y') + "</text:p></table:table-cell>";
    testing::write_ods(dir / "repeat.ods", "<table:table-row table:number-rows-repeated=\"10\">" + cell + "</table:table-row>");
    auto raw = read_raw_sheet((dir / "repeat.ods").string());
    ASSERT_FALSE(raw.ok());
    EXPECT_EQ(raw.error().message, "读取工作表「S」失败：" + kTooMuchText);
}

// Ten rows 2 MB apart, so that each is a part of its own, each with a value in A and one in the
// 6,000,000th column: one such row fits the cap, two do not. The parts claim their cells
// together before they reserve them, so that the refusal costs about one row, not one per part.
TEST_F(SheetBounds, FarCellsInManyPartsAreRefusedBeforeTheirRoomIsTaken) {
    std::string const pad(2u << 20, ' ');
    std::string rows;
    for (int row = 1; row <= 10; ++row) {
        rows += fmt::format("<row r=\"{0}\"><c r=\"A{0}\"><v>1</v></c><c r=\"MCISF{0}\"><v>2</v></c></row>", row) + pad;
    }
    auto path = dir / "far.xlsx";
    testing::write_xlsx(path, testing::sheet_document(pad + rows));
    ASSERT_LT(std::filesystem::file_size(path), 256u << 10);
    double before = peak_megabytes();
    auto raw = read_raw_sheet(path.string());
    ASSERT_FALSE(raw.ok());
    EXPECT_EQ(raw.error().message, "读取工作表「Sheet1」失败：" + kTooManyCells);
    // One row of 6 million empty texts is some 190 MB; one per part would be 1.9 GB.
    EXPECT_LT(peak_megabytes() - before, 450.0);
}

// The central directory's sizes are claims: a 500 MB compressed size for a small entry, or an
// inflated size beyond what deflate can make of its bytes, is refused before a buffer is sized.
TEST_F(SheetBounds, DeclaredZipSizesAreCheckedAgainstTheFile) {
    auto path = dir / "lying.xlsx";
    testing::write_xlsx(path, testing::sheet_document("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
    std::string const original = testing::read_text_file(path);
    size_t central = original.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    ASSERT_EQ(original.compare(central + 46, 11, "_rels/.rels"), 0);  // the first entry
    auto patched = [&](size_t field, std::uint32_t value) {
        std::string bytes = original;
        for (int k = 0; k < 4; ++k) bytes[central + field + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
        return bytes;
    };
    struct Case {
        char const* what;
        size_t field;  // offset in the central directory record
        std::uint32_t value;
    };
    for (Case c : {Case{"compressed size", 20, 500u << 20}, Case{"inflated size", 24, 120u << 20}}) {
        SCOPED_TRACE(c.what);
        testing::write_text_file(path, patched(c.field, c.value));
        double before = peak_megabytes();
        auto result = load_excel(path.string(), -1, {});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, "打开表格失败（" + path.string() + "）：压缩包里的 _rels/.rels 已损坏");
        EXPECT_LT(peak_megabytes() - before, 64.0);
    }
}

// An <rPh> standing in a row, outside any cell (or around cells), is no phonetic run of a cell's
// text; nor is one around a shared string.
TEST_F(SheetBounds, PhoneticRunsOutsideACellLoseNoText) {
    std::string strings =
        "<?xml version=\"1.0\"?><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<rPh><si><t>共享</t></si></rPh><si><r><t>读音</t></r><rPh><t>ドクオン</t></rPh></si></sst>";
    std::string rows =
        "<row r=\"1\"><rPh/><c r=\"A1\" t=\"inlineStr\"><is><t>甲</t></is></c></row>"
        "<row r=\"2\"><rPh><t>x</t></rPh><c r=\"A2\" t=\"inlineStr\"><is><t>乙</t><rPh><t>オツ</t></rPh></is></c>"
        "<c r=\"B2\" t=\"inlineStr\"><is><t>丙</t></is></c></row>"
        "<row r=\"3\"><rPh><c r=\"A3\" t=\"inlineStr\"><is><t>丁</t></is></c></rPh><c r=\"B3\" t=\"s\"><v>0</v></c>"
        "<c r=\"C3\" t=\"s\"><v>1</v></c></row>";
    testing::write_xlsx(dir / "phonetic.xlsx", testing::sheet_document(rows), strings);
    auto raw = read_raw_sheet((dir / "phonetic.xlsx").string());
    ASSERT_TRUE(raw.ok()) << raw.error().message;
    RawTable expected{{"甲", "", ""}, {"乙", "丙", ""}, {"丁", "共享", "读音"}};
    EXPECT_EQ(raw->rows, expected);
}

// A sheet and shared strings declared ISO-8859-1 are read as they declare.
TEST_F(SheetBounds, DeclaredLatin1IsHonoured) {
    std::string const declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n";
    std::string strings = declaration +
                          "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>na\xEFve</t></si></sst>";
    std::string sheet = declaration +
                        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>caf\xE9</t></is></c><c r=\"B1\" t=\"s\"><v>0</v></c></row>"
                        "</sheetData></worksheet>";
    testing::write_xlsx(dir / "latin1.xlsx", sheet, strings);
    auto raw = read_raw_sheet((dir / "latin1.xlsx").string());
    ASSERT_TRUE(raw.ok()) << raw.error().message;
    RawTable expected{{"café", "naïve"}};
    EXPECT_EQ(raw->rows, expected);
}

}  // namespace
}  // namespace tesvane
