/*
 * Turns a path into a shaped table: the extension chooses between the csv and the workbook route,
 * and for workbooks the file's leading bytes and package parts then choose the reader. Both routes
 * end in a RawSheet, whose rows go through header choice and shaping. The steps of reading a
 * workbook each have their own out-of-memory guard, inside an outer one around the whole read. A
 * workbook gives its first sheet alone.
 */
#include "generation/sheets/load_excel.h"

#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "generation/sheets/csv_reader.h"
#include "generation/sheets/regular_file.h"
#include "generation/sheets/workbook_reader.h"
#include "generation/sheets/xlsx_common.h"
#include "generation/sheets/zip_xml.h"
#include "lib/unicode_text.h"

namespace tesvane {

namespace {

std::string display_path(std::string const& path) { return repair_utf8(path); }

// The extension without its dot, in lower case: "DATA.XLSX" gives "xlsx". One that is not valid
// UTF-8 becomes empty, which matches no reader and keeps broken bytes out of the error text.
std::string lower_extension(std::string const& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    if (repair_utf8(ext) != ext) return {};
    return ascii_lower(ext);
}

// "sales.2024.csv" gives "sales.2024", since only the last extension goes. A path without a usable
// file name, such as one ending in a slash, falls back to "CSV".
std::string csv_sheet_name(std::string const& path) {
    std::filesystem::path p(path);
    std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..") return "CSV";
    return repair_utf8(p.stem().string());
}

Result<RawSheet> read_csv(std::string const& path) {
    auto cannot_read = [&] { return make_error(fmt::format("读取文件失败：{}", display_path(path))); };
    auto file = open_regular_file(path);
    if (!file.ok()) return cannot_read();
    // The size is tested before reading, so an oversized file is refused without being loaded.
    if (file->size > kMaxFileBytes) return file_too_large_error();
    std::string bytes;
    if (!read_all(*file, bytes).ok()) return cannot_read();
    std::string text = decode_csv_bytes(std::move(bytes));
    auto rows = parse_csv(text);
    if (!rows.ok()) return make_error("解析 csv 失败");
    return RawSheet{csv_sheet_name(path), std::move(rows).value()};
}

Result<RawSheet> read_workbook(std::string const& path, std::string const& extension) {
    // Guarded here as well as in read_raw_sheet, so that running out of memory is reported with
    // the path and the step.
    auto opened = unless_out_of_memory([&] { return open_workbook(path, extension); });
    if (!opened.ok()) return make_error(fmt::format("打开表格失败（{}）：{}", display_path(path), opened.error().message));
    WorkbookReader& reader = **opened;
    if (reader.sheet_names().empty()) return make_error("表格里没有工作表");
    std::string name = reader.sheet_names().front();
    SheetGrid grid;
    Status status = unless_out_of_memory([&] { return reader.read_sheet(0, grid); });
    if (!status.ok()) return make_error(fmt::format("读取工作表「{}」失败：{}", name, status.error().message));
    auto rows = unless_out_of_memory([&] { return grid.take_table(); });
    if (!rows.ok()) return make_error(fmt::format("读取工作表「{}」失败：{}", name, rows.error().message));
    return RawSheet{std::move(name), std::move(rows).value()};
}

enum class Container { CompoundFile, Zip, Unknown };

// [MS-CFB] 2.2: a compound file begins with its signature; a zip with a local file header, or
// with the end of its central directory when it holds nothing.
Result<Container> container_of(std::string const& path) {
    auto file = open_regular_file(path);
    if (!file.ok()) return file.take_error();
    char head[8];
    ssize_t got = ::pread(file->handle.get(), head, sizeof head, 0);
    // A failed read gives an empty view and a short file a short one; neither can match a longer
    // signature, so the answer is Unknown and not an error.
    std::string_view bytes(head, got > 0 ? static_cast<size_t>(got) : 0);
    if (bytes == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) return Container::CompoundFile;
    if (bytes.starts_with("PK\x03\x04") || bytes.starts_with("PK\x05\x06")) return Container::Zip;
    return Container::Unknown;
}

enum class Package { Xlsx, Xlsb, Ods };

// The workbook a zip package holds, by its main part (the last one named, as the readers take
// it), else by the parts there; the extension decides when they tell nothing.
Package package_kind(ZipArchive const& zip, std::string_view extension) {
    // Targets ending in neither .bin nor .xml leave the choice as it was; workbook.xml followed by
    // workbook.bin gives Xlsb. Targets that cannot be read are no error here, as the part names
    // below decide then.
    std::optional<Package> named;
    if (auto targets = office_document_targets(zip); targets.ok()) {
        for (auto const& t : *targets) {
            std::string target = ZipArchive::entry_key(t);
            if (target.ends_with(".bin")) named = Package::Xlsb;
            else if (target.ends_with(".xml")) named = Package::Xlsx;
        }
    }
    if (named) return *named;
    if (zip.has("mimetype") || zip.has("content.xml")) return Package::Ods;
    if (zip.has("xl/workbook.bin")) return Package::Xlsb;
    if (zip.has("xl/workbook.xml")) return Package::Xlsx;
    if (extension == "ods") return Package::Ods;
    return extension == "xlsb" ? Package::Xlsb : Package::Xlsx;
}

}  // namespace

// The content outranks the extension: a compound file named .xlsx goes to the xls reader, and a
// zip named .xls is opened by what its package holds. The extension must come in lower case and
// without a dot, as lower_extension gives it.
Result<std::unique_ptr<WorkbookReader>> open_workbook(std::string const& path, std::string_view extension) {
    bool zip_extension = extension == "xlsx" || extension == "xlsm" || extension == "xlsb" || extension == "ods";
    if (!zip_extension && extension != "xls") return make_error(fmt::format("不支持的表格类型：{}", extension));
    auto container = container_of(path);
    if (!container.ok()) return container.take_error();
    if (*container == Container::CompoundFile) return open_xls(path);
    // An .xls file that is neither a compound file nor a zip is refused as an xls.
    if (!zip_extension && *container == Container::Unknown) return open_xls(path);
    auto zip = ZipArchive::open(path, extension == "xlsb" || extension == "ods" ? extension : "xlsx");
    // A file named .xls that starts like a zip but does not open as one goes to the xls reader,
    // whose result replaces the zip error.
    if (!zip.ok()) return zip_extension ? zip.take_error() : open_xls(path);
    switch (package_kind(*zip, extension)) {
    case Package::Xlsb: return open_xlsb(std::move(zip).value());
    case Package::Ods: return open_ods(std::move(zip).value());
    case Package::Xlsx: break;
    }
    return open_xlsx(std::move(zip).value());
}

static Result<RawSheet> read_raw_sheet_as_is(std::string const& path) {
    std::string extension = lower_extension(path);
    if (extension == "csv" || extension == "txt") return read_csv(path);
    if (extension == "xlsx" || extension == "xlsm" || extension == "xlsb" || extension == "xls" || extension == "ods") {
        return read_workbook(path, extension);
    }
    return make_error(fmt::format("不支持的数据源类型：.{}（支持 xls / xlsx / xlsb / ods / csv）", extension));
}

Result<RawSheet> read_raw_sheet(std::string const& path) {
    return unless_out_of_memory([&] { return read_raw_sheet_as_is(path); });
}

Result<ExcelData> read_table(std::string const& path, std::int32_t header_row, std::vector<std::string> const& want_vars) {
    return unless_out_of_memory([&]() -> Result<ExcelData> {
        auto raw = read_raw_sheet(path);
        if (!raw.ok()) return raw.take_error();
        // Must come before shape_table, which is given the rows by move.
        std::uint32_t chosen = choose_header_row(raw->rows, header_row, want_vars);
        return shape_table(std::move(raw->sheet), std::move(raw->rows), chosen);
    });
}

Result<ExcelData> load_excel(std::string const& path, std::int32_t header_row, std::vector<std::string> const& want_vars) {
    // Existence comes first, so a missing report.pdf is told as missing and not as an unsupported
    // type.
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return make_error(fmt::format("文件不存在：{}", path));
    return read_table(path, header_row, want_vars);
}

}  // namespace tesvane
