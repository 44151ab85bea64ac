#include "generation/sheets/workbook_files.h"

#include <gtest/gtest.h>
#include <zip.h>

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

std::string workbook_rels(bool shared_strings) {
    std::string rels =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)";
    if (shared_strings) {
        rels += R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)";
    }
    return rels + "</Relationships>";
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

}  // namespace tesvane::testing
