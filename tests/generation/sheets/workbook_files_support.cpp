#include "generation/sheets/workbook_files.h"

#include <cstdint>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "generation/sheets/biff_bytes.h"
#include "support/temp_dir.h"

namespace tesvane::testing {

namespace {

std::string const kRels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(</Relationships>)";
std::string const kWorkbook =
    R"(<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)"
    R"(<sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)";

std::string workbook_rels(bool shared_strings, bool styles = false) {
    std::string rels =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)";
    if (shared_strings) {
        rels += R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)";
    }
    if (styles) {
        rels += R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)";
    }
    return rels + "</Relationships>";
}

std::string xml_escaped(std::string const& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

// ---- xlsx: ECMA-376 styles with one custom numFmt per cell ----

void write_formatted_xlsx(std::filesystem::path const& path, std::vector<FormattedNumber> const& cells) {
    std::string formats, xfs = R"(<xf numFmtId="0"/>)", rows;
    for (size_t k = 0; k < cells.size(); ++k) {
        formats += fmt::format(R"(<numFmt numFmtId="{}" formatCode="{}"/>)", 164 + k, xml_escaped(cells[k].code));
        xfs += fmt::format(R"(<xf numFmtId="{}" applyNumberFormat="1"/>)", 164 + k);
        rows += fmt::format(R"(<row r="{0}"><c r="A{0}" s="{1}"><v>{2}</v></c></row>)", k + 1, k + 1, cells[k].value);
    }
    std::string styles = R"(<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
                         fmt::format(R"(<numFmts count="{}">)", cells.size()) + formats + "</numFmts>" +
                         fmt::format(R"(<cellXfs count="{}">)", cells.size() + 1) + xfs + "</cellXfs></styleSheet>";
    write_zip(path, {{"_rels/.rels", kRels},
                     {"xl/workbook.xml", kWorkbook},
                     {"xl/_rels/workbook.xml.rels", workbook_rels(false, true)},
                     {"xl/styles.xml", styles},
                     {"xl/worksheets/sheet1.xml", sheet_document(rows)}});
}

// ---- xls: BIFF8 records ([MS-XLS] 2.4) in a version 3 compound file ([MS-CFB] 2.2-2.6) ----

Bytes biff_record(unsigned type, Bytes const& data) {
    Bytes r;
    put_u16(r, type);
    put_u16(r, static_cast<unsigned>(data.size()));
    return r + data;
}

Bytes biff_bof(unsigned kind) {
    Bytes b;
    put_u16(b, 0x0600);
    put_u16(b, kind);
    put_u16(b, 0);
    put_u16(b, 0);
    put_u32(b, 0);
    put_u32(b, 0);
    return biff_record(0x0809, b);
}

// XLUnicodeString (16-bit count) or, without `wide_count`, ShortXLUnicodeString (8-bit count), in 16-bit characters.
Bytes biff_string(std::string const& text, bool wide_count) {
    std::u16string units = utf16(text);
    Bytes b;
    if (wide_count) put_u16(b, static_cast<unsigned>(units.size()));
    else put_u8(b, static_cast<unsigned>(units.size()));
    put_u8(b, 0x01);
    for (char16_t u : units) put_u16(b, u);
    return b;
}

Bytes xls_workbook_stream(std::vector<FormattedNumber> const& cells) {
    Bytes globals = biff_bof(0x0005);
    for (size_t k = 0; k < cells.size(); ++k) {
        Bytes format;
        put_u16(format, static_cast<unsigned>(164 + k));
        globals += biff_record(0x041E, format + biff_string(cells[k].code, true));
    }
    for (size_t k = 0; k <= cells.size(); ++k) {
        Bytes xf;
        put_u16(xf, 0);
        put_u16(xf, k == 0 ? 0 : static_cast<unsigned>(163 + k));
        xf.append(16, '\0');
        globals += biff_record(0x00E0, xf);
    }
    Bytes eof = biff_record(0x000A, {});
    Bytes name = biff_string("Sheet1", false);
    size_t sheet_offset = globals.size() + 4 + 6 + name.size() + eof.size();
    Bytes bound;
    put_u32(bound, static_cast<std::uint32_t>(sheet_offset));
    put_u8(bound, 0);
    put_u8(bound, 0);
    Bytes sheet = biff_bof(0x0010);
    for (size_t k = 0; k < cells.size(); ++k) {
        Bytes number;
        put_u16(number, static_cast<unsigned>(k));
        put_u16(number, 0);
        put_u16(number, static_cast<unsigned>(k + 1));
        put_f64(number, cells[k].value);
        sheet += biff_record(0x0203, number);
    }
    return globals + biff_record(0x0085, bound + name) + eof + sheet + eof;
}

Bytes compound_file(std::string const& stream_name, Bytes stream) {
    constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFree = 0xFFFFFFFF, kFatSector = 0xFFFFFFFD;
    std::uint64_t stream_size = stream.size();
    stream.resize((stream.size() + 511) / 512 * 512, '\0');
    auto stream_sectors = static_cast<std::uint32_t>(stream.size() / 512);
    auto entry = [](std::string const& name, unsigned type, std::uint32_t start, std::uint64_t size, std::uint32_t child) {
        Bytes e;
        std::u16string units = utf16(name);
        for (char16_t u : units) put_u16(e, u);
        e.resize(64, '\0');
        put_u16(e, static_cast<unsigned>(units.size() * 2 + 2));
        put_u8(e, type);
        put_u8(e, 1);
        put_u32(e, kFree);  // left sibling
        put_u32(e, kFree);  // right sibling
        put_u32(e, child);
        e.append(36, '\0');  // class id, state bits, times
        put_u32(e, start);
        put_u64(e, size);
        return e;
    };
    Bytes directory = entry("Root Entry", 5, kEnd, 0, 1) + entry(stream_name, 2, 0, stream_size, kFree);
    directory.resize(512, '\0');
    std::uint32_t dir_sector = stream_sectors, fat_sector = stream_sectors + 1;
    Bytes fat;
    for (std::uint32_t k = 0; k < stream_sectors; ++k) put_u32(fat, k + 1 < stream_sectors ? k + 1 : kEnd);
    put_u32(fat, kEnd);
    put_u32(fat, kFatSector);
    EXPECT_LE(fat.size(), 512u) << "the test's compound file holds one allocation sector";
    fat.resize(512, '\xFF');
    Bytes header = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    header.append(16, '\0');
    for (unsigned v : {0x3Eu, 3u, 0xFFFEu, 9u, 6u}) put_u16(header, v);
    header.append(6, '\0');
    for (std::uint32_t v : {0u, 1u, dir_sector, 0u, 4096u, kEnd, 0u, kEnd, 0u}) put_u32(header, v);
    put_u32(header, fat_sector);
    for (int k = 1; k < 109; ++k) put_u32(header, kFree);
    return header + stream + directory + fat;
}

// ---- xlsb: BIFF12 records ([MS-XLSB] 2.1.4) in the package parts ----

void write_formatted_xlsb(std::filesystem::path const& path, std::vector<FormattedNumber> const& cells) {
    Bytes workbook, styles, sheet;
    Bytes bundle;
    put_u32(bundle, 0);
    put_u32(bundle, 1);
    put_wide(bundle, "rId1");
    put_wide(bundle, "Sheet1");
    xlsb_record(workbook, 156, bundle);  // BrtBundleSh
    std::vector<std::string> codes;
    for (auto const& cell : cells) codes.push_back(cell.code);
    xlsb_formats(styles, codes);
    xlsb_cell_xfs(styles, cells.size());
    for (size_t k = 0; k < cells.size(); ++k) {
        Bytes row, cell;
        put_u32(row, static_cast<std::uint32_t>(k));
        row.append(11, '\0');
        xlsb_record(sheet, 0, row);  // BrtRowHdr
        put_u32(cell, 0);
        put_u32(cell, static_cast<std::uint32_t>(k + 1));
        put_f64(cell, cells[k].value);
        xlsb_record(sheet, 5, cell);  // BrtCellReal
    }
    std::string relationships =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.bin"/>)"
        R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.bin"/>)"
        R"(</Relationships>)";
    std::string root = kRels;
    root.replace(root.find("xl/workbook.xml"), 15, "xl/workbook.bin");
    write_zip(path, {{"_rels/.rels", root},
                     {"xl/_rels/workbook.bin.rels", relationships},
                     {"xl/workbook.bin", workbook},
                     {"xl/styles.bin", styles},
                     {"xl/worksheets/sheet1.bin", sheet}});
}

}  // namespace

void write_zip(std::filesystem::path const& path, std::vector<std::pair<std::string, std::string>> const& entries,
               Packing packing) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    // The contents stay the caller's until zip_close has written them.
    for (auto const& [name, content] : entries) {
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
        ASSERT_GE(index, 0);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 packing == Packing::Stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
    }
    ASSERT_EQ(zip_close(archive), 0);
}

void write_xlsx(std::filesystem::path const& path, std::string const& sheet, std::string const& shared_strings,
                Packing packing) {
    std::vector<std::pair<std::string, std::string>> entries = {
        {"_rels/.rels", kRels},
        {"xl/workbook.xml", kWorkbook},
        {"xl/_rels/workbook.xml.rels", workbook_rels(!shared_strings.empty())},
        {"xl/worksheets/sheet1.xml", sheet}};
    if (!shared_strings.empty()) entries.emplace_back("xl/sharedStrings.xml", shared_strings);
    write_zip(path, entries, packing);
}

std::string sheet_document(std::string const& rows) {
    return "<?xml version=\"1.0\"?>\n<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>\n" +
           rows + "</sheetData></worksheet>\n";
}

void write_ods(std::filesystem::path const& path, std::string const& rows) {
    std::string content =
        R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0">)"
        R"(<office:body><office:spreadsheet><table:table table:name="S">)" +
        rows + "</table:table></office:spreadsheet></office:body></office:document-content>";
    write_zip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}, {"content.xml", content}});
}

void write_compound_file(std::filesystem::path const& path, std::string const& stream_name, std::string const& stream) {
    Bytes padded = stream;
    // Streams under 4096 bytes would live in the mini stream.
    if (padded.size() < 4096) padded.resize(4096, '\0');
    write_text_file(path, compound_file(stream_name, padded));
}

void write_formatted_numbers(std::filesystem::path const& path, WorkbookType type, std::vector<FormattedNumber> const& cells) {
    switch (type) {
    case WorkbookType::Xlsx: write_formatted_xlsx(path, cells); break;
    case WorkbookType::Xls: write_compound_file(path, "Workbook", xls_workbook_stream(cells)); break;
    case WorkbookType::Xlsb: write_formatted_xlsb(path, cells); break;
    }
}

}  // namespace tesvane::testing
