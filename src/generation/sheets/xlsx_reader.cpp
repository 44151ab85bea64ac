// Office Open XML workbooks (xlsx, xlsm): ECMA-376 Part 1 §18.2 (workbook), §18.3 (sheet),
// §18.4 (shared strings), §18.8 (styles), read as streams.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <fmt/format.h>
#include <future>
#include <optional>
#include <thread>
#include <unordered_map>

#include "generation/sheets/fast_xml.h"
#include "generation/sheets/number_format.h"
#include "generation/sheets/workbook_reader.h"
#include "generation/sheets/xlsx_common.h"
#include "generation/sheets/zip_xml.h"
#include "lib/unicode_text.h"

namespace tesvane {

namespace {

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool truthy(char const* value) {
    return value && (std::string_view(value) == "1" || std::string_view(value) == "true");
}

// §18.8: cellXfs' numFmtId per xf, through numFmts and the built-in codes.
struct StylesHandler : XmlHandler {
    std::unordered_map<unsigned, std::string> codes;
    std::vector<unsigned> xf_formats;
    bool in_cell_xfs = false;
    void start(std::string_view name, XmlAttributes const& a) override {
        if (name == "numFmt") {
            char const* id = a.get("numFmtId");
            char const* code = a.get("formatCode");
            if (id && code) codes[static_cast<unsigned>(std::strtoul(id, nullptr, 10))] = code;
        } else if (name == "cellXfs") {
            in_cell_xfs = true;
        } else if (name == "xf" && in_cell_xfs) {
            char const* id = a.get("numFmtId");
            xf_formats.push_back(id ? static_cast<unsigned>(std::strtoul(id, nullptr, 10)) : 0);
        }
    }
    void end(std::string_view name) override {
        if (name == "cellXfs") in_cell_xfs = false;
    }
};

struct SharedStringsHandler : XmlHandler {
    StringPool* pool;
    std::string current;
    bool in_t = false;
    int phonetic = 0;
    void start(std::string_view name, XmlAttributes const&) override {
        if (name == "si") current.clear();
        else if (name == "t") in_t = true;
        else if (name == "rPh") ++phonetic;
    }
    void end(std::string_view name) override {
        if (name == "t") in_t = false;
        else if (name == "rPh") --phonetic;
        else if (name == "si") {
            // Kept as the cell text it becomes: rendered once here, not once per cell that uses it.
            CellValue cell;
            cell.kind = CellKind::Text;
            std::string decoded = decode_ooxml_escapes(current);
            cell.text = decoded;
            if (!pool->add(cell_text(cell))) failure = too_many_cells_error();
        }
    }
    void text(std::string_view t) override {
        if (in_t && phonetic == 0) current.append(t);
    }
};

struct SheetHandler : XmlHandler {
    SheetGrid* grid;
    StringPool const* strings;  //!< the shared strings, already rendered as cell texts
    std::vector<FormatClass> const* formats;
    bool date1904 = false;
    //! Reading a later part of the sheet: its first row must say its number.
    bool mid_sheet = false;

    std::uint64_t row = 0;      // 0-based current row
    bool any_row = false;
    std::uint64_t column = 0;   // 0-based next column
    bool in_cell = false, in_v = false, in_is = false, in_t = false;
    int phonetic = 0;
    std::string type;
    unsigned style = 0;
    std::uint64_t cell_row = 0, cell_column = 0;
    std::string value, inline_text;

    void start(std::string_view name, XmlAttributes const& a) override {
        if (name == "row") {
            char const* r = a.get("r");
            std::uint64_t next = any_row ? row + 1 : 0;
            if (r) {
                std::uint64_t parsed = 0;
                auto [p, ec] = std::from_chars(r, r + std::strlen(r), parsed);
                if (ec != std::errc() || parsed == 0 || parsed > kMaxSheetIndex) {
                    failure = index_too_large_error();
                    return;
                }
                next = parsed - 1;
            }
            if (!r && !any_row && mid_sheet) {
                failure = make_error("the part does not know its first row");
                return;
            }
            row = next;
            any_row = true;
            column = 0;
        } else if (name == "c") {
            in_cell = true;
            value.clear();
            inline_text.clear();
            char const* t = a.get("t");
            type = t ? t : "n";
            char const* s = a.get("s");
            style = s ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 0;
            cell_row = row;
            cell_column = column;
            if (char const* ref = a.get("r")) {
                if (!parse_cell_reference(ref, cell_row, cell_column)) {
                    failure = index_too_large_error();
                    return;
                }
            }
        } else if (in_cell) {
            if (name == "v") in_v = true;
            else if (name == "is") in_is = true;
            else if (name == "t" && in_is) in_t = true;
            else if (name == "rPh") ++phonetic;
        }
    }

    void end(std::string_view name) override {
        if (name == "c") {
            in_cell = in_v = in_is = in_t = false;
            phonetic = 0;
            column = cell_column + 1;
            finish_cell();
        } else if (name == "v") {
            in_v = false;
        } else if (name == "is") {
            in_is = false;
        } else if (name == "t") {
            in_t = false;
        } else if (name == "rPh") {
            --phonetic;
        }
    }

    void text(std::string_view t) override {
        if (in_v) value.append(t);
        else if (in_t && phonetic == 0) inline_text.append(t);
    }

    void finish_cell() {
        CellValue cell;
        std::string decoded;
        if (type == "s") {
            if (value.empty()) return;
            std::uint64_t index = 0;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
            if (ec != std::errc() || index >= strings->size()) {
                failure = make_error(fmt::format("共享字符串编号 {} 超出范围", value));
                return;
            }
            Status status = grid->put_text(cell_row, cell_column, std::string(strings->at(index)));
            if (!status.ok()) failure = status.take_error();
            return;
        } else if (type == "inlineStr") {
            decoded = decode_ooxml_escapes(inline_text);
            cell.kind = CellKind::Text;
            cell.text = decoded;
        } else if (type == "str") {
            decoded = decode_ooxml_escapes(value);
            cell.kind = CellKind::Text;
            cell.text = decoded;
        } else if (type == "b") {
            if (value.empty()) return;
            cell.kind = CellKind::Boolean;
            cell.boolean = value == "1" || value == "true";
        } else if (type == "e") {
            if (value.empty()) return;
            cell.kind = parse_error_name(value, cell.error) ? CellKind::Error : CellKind::Text;
            cell.text = value;
        } else if (type == "d") {
            if (value.empty()) return;
            cell.kind = CellKind::IsoDateTime;
            cell.text = value;
        } else {
            if (value.empty()) return;
            double number = 0;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (ec != std::errc() || p != value.data() + value.size()) {
                cell.kind = CellKind::Text;
                cell.text = value;
            } else {
                FormatClass format;
                if (style < formats->size()) format = (*formats)[style];
                cell = number_cell(number, format, date1904);
            }
        }
        Status status = grid->put(cell_row, cell_column, cell);
        if (!status.ok()) failure = status.take_error();
    }
};

class XlsxReader final : public WorkbookReader {
public:
    explicit XlsxReader(ZipArchive zip) : m_zip(std::move(zip)) {}

    Status open() {
        auto parts = read_workbook_parts(m_zip, "xl/workbook.xml", "xlsx");
        if (!parts.ok()) return parts.take_error();
        std::string const& workbook = parts->workbook;
        auto const& targets = parts->sheets;
        m_shared_strings = parts->shared_strings;
        m_styles = parts->styles;
        struct Handler : XmlHandler {
            std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
            bool date1904 = false;
            void start(std::string_view name, XmlAttributes const& a) override {
                if (name == "workbookPr") date1904 = truthy(a.get("date1904"));
                if (name == "sheet") {
                    char const* sheet_name = a.get("name");
                    char const* id = a.get("id");
                    sheets.emplace_back(sheet_name ? sheet_name : "", id ? id : "");
                }
            }
            void end(std::string_view) override {}
        } handler;
        TRY_STATUS(parse_zip_xml(m_zip, workbook, handler));
        m_date1904 = handler.date1904;
        for (auto& [name, id] : handler.sheets) {
            m_names.push_back(decode_ooxml_escapes(name));
            auto found = targets.find(id);
            m_parts.push_back(found == targets.end() ? std::string() : found->second);
        }
        return {};
    }

    std::vector<std::string> const& sheet_names() const override { return m_names; }

    Status read_sheet(std::size_t index, SheetGrid& grid) override {
        if (index >= m_parts.size() || m_parts[index].empty() || !m_zip.has(m_parts[index])) {
            return make_error("工作表的数据缺失");
        }
        std::string const& part = m_parts[index];
        std::vector<FormatClass> formats;
        StringPool strings;
        // Styles and shared strings on a second thread while this one inflates the sheet.
        auto side = std::async(std::launch::async, [&] { return read_styles_and_strings(formats, strings); });
        std::optional<Result<EntryBuffer>> sheet_bytes;
        if (m_zip.can_read_whole(part)) sheet_bytes.emplace(m_zip.read_whole(part));
        TRY_STATUS(side.get());
        SheetHandler sheet;
        sheet.grid = &grid;
        sheet.strings = &strings;
        sheet.formats = &formats;
        sheet.date1904 = m_date1904;
        if (!sheet_bytes) return parse_zip_xml_fast(m_zip, part, sheet);
        if (!sheet_bytes->ok()) return sheet_bytes->take_error();
        EntryBuffer& bytes = sheet_bytes->value();
        unsigned threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
        if (auto plan = plan_sheet_parts(bytes.view(), threads)) {
            if (read_sheet_in_parts(bytes, *plan, part, sheet, grid)) return {};
            // A part failed: read the sheet once more front to back (the parts gave their pages
            // back), so that errors come as they stand in the document.
            sheet_bytes.reset();
            grid = SheetGrid();
            return parse_zip_xml_fast(m_zip, part, sheet);
        }
        bool other_encoding = false;
        Status status = parse_entry_fast(bytes, part, sheet, other_encoding);
        if (!other_encoding) return status;
        sheet_bytes.reset();
        return parse_zip_xml(m_zip, part, sheet);
    }

private:
    Status read_styles_and_strings(std::vector<FormatClass>& formats, StringPool& strings) const {
        if (!m_styles.empty() && m_zip.has(m_styles)) {
            StylesHandler styles;
            TRY_STATUS(parse_zip_xml(m_zip, m_styles, styles));
            formats = classify_cell_formats(styles.xf_formats, styles.codes);
        }
        if (!m_shared_strings.empty() && m_zip.has(m_shared_strings)) {
            SharedStringsHandler handler;
            handler.pool = &strings;
            TRY_STATUS(parse_zip_xml_fast(m_zip, m_shared_strings, handler));
        }
        return {};
    }

    // The parts of a big sheet read on threads of their own, each into a grid of its own, joined
    // in order. False when any part fails or does not end where the next begins; the caller
    // then reads the sheet front to back.
    static bool read_sheet_in_parts(EntryBuffer& bytes, SheetPartPlan const& plan, std::string const& part,
                                    SheetHandler const& model, SheetGrid& grid) {
        size_t count = plan.cuts.size() - 1;
        std::vector<SheetGrid> grids(count);
        std::vector<Status> results(count);
        std::atomic<std::uint64_t> budget{0};
        auto read_part = [&](size_t k) {
            grids[k].share_budget(&budget);
            SheetHandler handler = model;
            handler.grid = &grids[k];
            handler.mid_sheet = k > 0;
            FastXmlParser parser(handler, part);
            if (k > 0) parser.resume_inside(plan.open_elements);
            size_t begin = plan.cuts[k], end = plan.cuts[k + 1];
            bool last = k + 1 == count;
            constexpr size_t kSlice = 1u << 20;
            std::string_view all = bytes.view();
            Status status;
            size_t kept = begin;  // the pages from here on are still held
            for (size_t at = begin; at < end && status.ok(); at += kSlice) {
                size_t stop = std::min(at + kSlice, end);
                status = parser.feed(all.substr(at, stop - at), false);
                // The pages read are not needed again (a failed part makes the caller inflate
                // anew); given back a few megabytes at a time, as the threads share the address space's lock.
                if (stop - kept >= (4u << 20) || stop == end) {
                    bytes.release_range(kept, stop);
                    kept = stop;
                }
            }
            if (status.ok() && last) status = parser.feed({}, true);
            if (status.ok() && !last && !parser.ended_inside(plan.open_elements)) status = make_error("part");
            if (status.ok() && parser.wants_other_encoding()) status = make_error("encoding");
            results[k] = std::move(status);
        };
        {
            std::vector<std::future<void>> running;
            for (size_t k = 1; k < count; ++k) running.push_back(std::async(std::launch::async, read_part, k));
            read_part(0);
            for (auto& r : running) r.get();
        }
        for (auto const& r : results) {
            if (!r.ok()) return false;
        }
        for (auto& g : grids) {
            if (!grid.append(std::move(g)).ok()) return false;
        }
        return true;
    }

    ZipArchive m_zip;
    std::vector<std::string> m_names;
    std::vector<std::string> m_parts;
    std::string m_shared_strings, m_styles;
    bool m_date1904 = false;
};

}  // namespace

std::string decode_ooxml_escapes(std::string_view text) {
    if (text.find("_x") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && hex_digit(text[i + 2]) && hex_digit(text[i + 3]) &&
            hex_digit(text[i + 4]) && hex_digit(text[i + 5]) && text[i + 6] == '_') {
            auto code = static_cast<char32_t>(std::strtoul(std::string(text.substr(i + 2, 4)).c_str(), nullptr, 16));
            if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
            append_utf8(out, code);
            i += 7;
        } else {
            out += text[i++];
        }
    }
    return out;
}

Result<std::unique_ptr<WorkbookReader>> open_xlsx(std::string const& path) {
    auto zip = ZipArchive::open(path, "xlsx");
    if (!zip.ok()) return zip.take_error();
    auto reader = std::make_unique<XlsxReader>(std::move(zip).value());
    TRY_STATUS(reader->open());
    return std::unique_ptr<WorkbookReader>(std::move(reader));
}

}  // namespace tesvane
