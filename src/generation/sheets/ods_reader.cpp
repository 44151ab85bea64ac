// OpenDocument spreadsheets (ods): OpenDocument 1.2 Part 1 §9.1 (tables), §19.385 (value types),
// §16.27 (data styles), read from content.xml in one streaming pass.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <unordered_map>

#include "generation/sheets/fast_xml.h"
#include "generation/sheets/workbook_reader.h"
#include "generation/sheets/zip_xml.h"

namespace tesvane {

namespace {

// Caps the spaces one s element adds: its count is just a number in the file, and c="4000000000"
// would otherwise grow the cell text by that many bytes.
constexpr std::uint64_t kMaxSpaces = 1024;

// Reads a repeat attribute, with 1 for one that is missing, zero, negative or not a number, so a
// cell or row counts at least once. A number too large for 64 bits becomes UINT64_MAX, which
// saturating_add keeps from wrapping round to a small position.
std::uint64_t repeat_count(char const* value) {
    if (!value) return 1;
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(value, value + std::strlen(value), n);
    if (ec == std::errc::result_out_of_range) return UINT64_MAX;
    if (ec != std::errc() || n == 0) return 1;
    return n;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// "PT08H30M00S", "P1DT12H", "-PT1H": seconds, or nothing when it is not a plain duration.
std::optional<double> duration_seconds(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && text[i] == '-') { negative = true; ++i; }
    if (i >= text.size() || text[i] != 'P') return std::nullopt;
    ++i;
    double total = 0;
    bool in_time = false, any = false;
    while (i < text.size()) {
        // T switches to the time units. M is accepted as minutes after it and refused before it,
        // where it would mean months, which have no fixed length.
        if (text[i] == 'T') { in_time = true; ++i; continue; }
        size_t start = i;
        while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) ++i;
        if (start == i || i >= text.size()) return std::nullopt;
        double value = std::strtod(std::string(text.substr(start, i - start)).c_str(), nullptr);
        char unit = text[i++];
        // "P1DT12H" adds 1 × 86400 and then 12 × 3600, giving 129600. A unit on the wrong side of
        // T, or an unknown one, ends in the last branch.
        if (!in_time && unit == 'D') total += value * 86400;
        else if (in_time && unit == 'H') total += value * 3600;
        else if (in_time && unit == 'M') total += value * 60;
        else if (in_time && unit == 'S') total += value;
        else return std::nullopt;
        any = true;
    }
    if (!any) return std::nullopt;
    return negative ? -total : total;
}

// Collects styles, table names and the first table's cells from the parser's events. A cell's
// attributes are read at its start tag, its text gathers from the paragraphs inside, and it is
// written to the grid at its end tag. Later tables are walked for their names, and their cells are
// dropped in finish_cell. Styles have to arrive before the cells that use them, since they are
// looked up while a cell starts.
class ContentHandler : public XmlHandler {
public:
    explicit ContentHandler(SheetGrid& grid) : m_grid(grid) {}

    std::vector<std::string> names;
    // Kept apart from the parser's own status, so that OdsReader::open can still succeed and hand
    // out the sheet names.
    Status sheet_failure;  //!< a fault inside the first table's cells

    void start(std::string_view name, XmlAttributes const& a) override {
        // Nothing inside a cell annotation counts as cell content. The counter follows nested
        // annotation elements, so skipping stops at the matching end tag.
        if (m_annotation > 0) {
            if (name == "annotation") ++m_annotation;
            return;
        }
        if (name == "time-style") {
            char const* style = a.get("name");
            m_time_style_name = style ? style : "";
            m_time_style = TimeStyle{};
            m_time_style.hours = m_time_style.minutes = m_time_style.seconds = false;
            m_time_style.pad_lead = false;
            // §16.27.18: truncate-on-overflow="false" lets the first field count past its range ([mm]:ss).
            char const* truncate = a.get("truncate-on-overflow");
            m_time_style.elapsed = truncate && std::string_view(truncate) == "false";
            m_in_time_style = true;
        } else if (m_in_time_style) {
            bool field = name == "hours" || name == "minutes" || name == "seconds";
            // The first field alone sets the padding, so this has to run before the flags below
            // are set: long hours followed by short minutes leave pad_lead true.
            if (field && !m_time_style.hours && !m_time_style.minutes && !m_time_style.seconds) {
                char const* s = a.get("style");
                m_time_style.pad_lead = s && std::string_view(s) == "long";
            }
            if (name == "hours") {
                m_time_style.hours = true;
            } else if (name == "minutes") {
                m_time_style.minutes = true;
            } else if (name == "seconds") {
                m_time_style.seconds = true;
                char const* places = a.get("decimal-places");
                if (places) m_time_style.fraction_digits = std::clamp(std::atoi(places), 0, 3);
            } else if (name == "am-pm") {
                m_time_style.twelve_hour = true;
            }
        } else if (name == "style" && !m_in_table) {
            char const* style = a.get("name");
            char const* data_style = a.get("data-style-name");
            // One half of a two-step lookup: cell style to data style here, data style to
            // TimeStyle in m_time_styles. time_style_of joins them, so the two may come in either
            // order.
            if (style && data_style) m_cell_data_styles[style] = data_style;
        } else if (name == "table") {
            // Tables can nest inside cells. Depth 1 is a sheet; deeper ones add no name, and their
            // columns, rows and cells are skipped by the depth test below.
            ++m_table_depth;
            if (m_table_depth == 1) {
                char const* table_name = a.get("name");
                names.emplace_back(table_name ? table_name : "");
                m_in_table = true;
                m_first_table = names.size() == 1;
                m_row = 0;
            }
        } else if (!m_in_table || m_table_depth != 1) {
            return;
        } else if (name == "table-column" && m_first_table) {
            std::uint64_t count = repeat_count(a.get("number-columns-repeated"));
            char const* style = a.get("default-cell-style-name");
            m_column_end = saturating_add(m_column_end, count);
            // An entry holds the column after its last: 2 columns of style A, then 3 of B, give
            // (2, A) and (5, B).
            if (style) m_column_styles.emplace_back(m_column_end, style);
        } else if (name == "table-row") {
            m_row_repeat = repeat_count(a.get("number-rows-repeated"));
            m_column = 0;
            m_row_has_value = false;
        } else if (name == "table-cell" || name == "covered-table-cell") {
            start_cell(a);
        } else if (m_in_cell) {
            if (name == "annotation") {
                m_annotation = 1;
            } else if (name == "p") {
                if (m_paragraphs++ > 0) m_text += '\n';
            } else if (name == "s") {
                std::uint64_t n = std::min(repeat_count(a.get("c")), kMaxSpaces);
                m_text.append(static_cast<size_t>(n), ' ');
            } else if (name == "tab") {
                m_text += '\t';
            } else if (name == "line-break") {
                m_text += '\n';
            }
        }
    }

    void end(std::string_view name) override {
        if (m_annotation > 0) {
            if (name == "annotation") --m_annotation;
            return;
        }
        if (name == "time-style" && m_in_time_style) {
            m_time_styles[m_time_style_name] = m_time_style;
            m_in_time_style = false;
        } else if (name == "table") {
            if (--m_table_depth == 0) {
                m_in_table = false;
                m_first_table = false;
            }
        } else if (!m_in_table || m_table_depth != 1) {
            return;
        } else if (name == "table-cell" || name == "covered-table-cell") {
            finish_cell();
        } else if (name == "table-row") {
            // The row itself is already in the grid, so one less is asked for: row 4 repeated 3
            // times adds 2 copies, and the next row is 7. A row without text is just counted, so
            // long blank runs are not stored.
            if (m_first_table && m_row_has_value && m_row_repeat > 1) {
                fail_sheet(m_grid.repeat_row(m_row, m_row_repeat - 1));
            }
            m_row = saturating_add(m_row, m_row_repeat);
        }
    }

    void text(std::string_view t) override {
        if (m_in_cell && m_paragraphs > 0 && m_annotation == 0) m_text.append(t);
    }

private:
    void fail_sheet(Status status) {
        if (status.ok()) return;
        sheet_failure = std::move(status);
        failure = make_error("stop");  // ends the parse; open() reports sheet_failure instead
    }

    // Resets what the last cell left behind, then turns the typed attributes into a kind and a
    // value. A number, date or time without its value attribute keeps the default kind. Text and
    // error cells are completed in finish_cell, because their paragraphs have not been read yet.
    void start_cell(XmlAttributes const& a) {
        m_in_cell = true;
        m_text.clear();
        m_paragraphs = 0;
        m_cell_repeat = repeat_count(a.get("number-columns-repeated"));
        m_cell = CellValue{};
        m_string_value.reset();
        // Both attributes are called value-type and differ in prefix alone, so they are asked for
        // by full name. An error in the second wins over the type in the first.
        char const* type = a.get_qualified("office:value-type");
        char const* calc_type = a.get_qualified("calcext:value-type");
        m_cell_type = type ? type : "";
        if (calc_type && std::string_view(calc_type) == "error") m_cell_type = "error";
        if (m_cell_type == "float" || m_cell_type == "percentage" || m_cell_type == "currency") {
            char const* v = a.get("value");
            if (v) {
                m_cell.kind = CellKind::Number;
                m_cell.number = std::strtod(v, nullptr);
            }
        } else if (m_cell_type == "date") {
            char const* v = a.get("date-value");
            if (v) {
                m_value = v;
                m_cell.kind = CellKind::IsoDateTime;
            }
        } else if (m_cell_type == "time") {
            char const* v = a.get("time-value");
            if (v) {
                m_value = v;
                auto seconds = duration_seconds(m_value);
                // A time of day has to be a fraction of a day below 1: PT08H30M00S is 30600
                // seconds, stored as about 0.354. PT30H is 108000 seconds, so it stays a duration
                // with its original text, as do negative values and ones duration_seconds cannot
                // read.
                if (seconds && *seconds >= 0 && *seconds < 86400) {
                    m_cell.kind = CellKind::TimeOfDay;
                    m_cell.number = *seconds / 86400.0;
                    m_cell.time = time_style_of(a.get("style-name"));
                } else {
                    m_cell.kind = CellKind::IsoDuration;
                }
            }
        } else if (m_cell_type == "boolean") {
            char const* v = a.get("boolean-value");
            m_cell.kind = CellKind::Boolean;
            m_cell.boolean = v && std::string_view(v) == "true";
        } else if (m_cell_type == "string") {
            m_cell.kind = CellKind::Text;
            // An optional, so that an attribute that is present but empty still replaces the
            // paragraph text.
            if (char const* v = a.get_qualified("office:string-value")) m_string_value = v;
        } else if (m_cell_type == "error") {
            m_cell.kind = CellKind::Error;
        }
    }

    TimeStyle time_style_of(char const* cell_style) {
        std::string style = cell_style ? cell_style : "";
        if (style.empty()) {
            // A cell without a style of its own looks to the columns, taking the first entry whose
            // end lies past m_column: with (2, A) and (5, B), column 2 gives B.
            for (auto const& [end, name] : m_column_styles) {
                if (m_column < end) {
                    style = name;
                    break;
                }
            }
        }
        auto data = m_cell_data_styles.find(style);
        if (data != m_cell_data_styles.end()) {
            auto time = m_time_styles.find(data->second);
            if (time != m_time_styles.end()) return time->second;
        }
        return TimeStyle{};
    }

    // Both ways out advance m_column by the repeat, even for a cell with nothing to show;
    // otherwise the cells after it would land too far left.
    void finish_cell() {
        m_in_cell = false;
        if (!m_first_table) {
            m_column = saturating_add(m_column, m_cell_repeat);
            return;
        }
        CellValue cell = m_cell;
        switch (cell.kind) {
        case CellKind::Text: cell.text = m_string_value ? std::string_view(*m_string_value) : std::string_view(m_text); break;
        case CellKind::IsoDateTime:
        case CellKind::IsoDuration: cell.text = m_value; break;
        case CellKind::Error:
            // The error's name comes from the cell's paragraphs; a text that is no known error
            // name is kept as plain text.
            if (!parse_error_name(m_text, cell.error)) {
                cell.kind = CellKind::Text;
                cell.text = m_text;
            }
            break;
        default: break;
        }
        if (cell.kind != CellKind::Empty) {
            std::string text = cell_text(cell);
            if (!text.empty()) {
                m_row_has_value = true;
                fail_sheet(m_grid.put_text(m_row, m_column, std::move(text), m_cell_repeat));
            }
        }
        m_column = saturating_add(m_column, m_cell_repeat);
    }

    SheetGrid& m_grid;
    int m_table_depth = 0;
    int m_annotation = 0;
    bool m_in_table = false, m_first_table = false, m_in_cell = false, m_row_has_value = false;
    std::uint64_t m_row = 0, m_column = 0, m_row_repeat = 1, m_cell_repeat = 1;
    std::uint64_t m_column_end = 0;
    std::vector<std::pair<std::uint64_t, std::string>> m_column_styles;
    std::string m_cell_type, m_text, m_value;
    std::optional<std::string> m_string_value;
    int m_paragraphs = 0;
    CellValue m_cell;
    bool m_in_time_style = false;
    std::string m_time_style_name;
    TimeStyle m_time_style;
    std::unordered_map<std::string, TimeStyle> m_time_styles;
    std::unordered_map<std::string, std::string> m_cell_data_styles;
};

// OpenDocument 1.2 Part 3 §3.8: a password-protected document lists the encryption data of its
// parts in the manifest; the parts themselves are then not XML at all.
Status refuse_encrypted(ZipArchive const& zip) {
    std::string const manifest = "META-INF/manifest.xml";
    if (!zip.has(manifest)) return {};
    struct Handler : XmlHandler {
        bool encrypted = false;
        void start(std::string_view name, XmlAttributes const&) override {
            if (name == "encryption-data") encrypted = true;
        }
        void end(std::string_view) override {}
    } handler;
    // A broken manifest is left to the parts themselves to report.
    if (!parse_zip_xml(zip, manifest, handler).ok()) return {};
    if (handler.encrypted) return make_error("文件已加密，无法读取");
    return {};
}

class OdsReader final : public WorkbookReader {
public:
    Status open(ZipArchive const& zip) {
        TRY_STATUS(refuse_encrypted(zip));
        if (!zip.has("content.xml")) return make_error("不是有效的 ods 文件（缺少 content.xml）");
        // One handler serves both documents, so that the styles read from styles.xml are still
        // there when the cells arrive.
        ContentHandler handler(m_grid);
        // Data styles of named cell styles live in styles.xml; the cells are in content.xml.
        if (zip.has("styles.xml")) TRY_STATUS(parse_zip_xml(zip, "styles.xml", handler));
        Status status = parse_zip_xml_fast(zip, "content.xml", handler);
        m_names = std::move(handler.names);
        if (!handler.sheet_failure.ok()) {
            m_sheet_failure = std::move(handler.sheet_failure);
            return {};
        }
        return status;
    }

    std::vector<std::string> const& sheet_names() const override { return m_names; }

    Status read_sheet(std::size_t index, SheetGrid& grid) override {
        // content.xml was read once at open; the first table's cells are already in m_grid.
        if (index != 0) return make_error("只能读取第一个工作表");
        if (!m_sheet_failure.ok()) return m_sheet_failure;
        // Moved out, so the table can be taken once per reader.
        grid = std::move(m_grid);
        return {};
    }

private:
    std::vector<std::string> m_names;
    SheetGrid m_grid;
    Status m_sheet_failure;
};

}  // namespace

Result<std::unique_ptr<WorkbookReader>> open_ods(ZipArchive zip) {
    auto reader = std::make_unique<OdsReader>();
    // The archive is needed during open alone: the cells are in the reader's grid afterwards, and
    // `zip` ends with this function.
    TRY_STATUS(reader->open(zip));
    return std::unique_ptr<WorkbookReader>(std::move(reader));
}

}  // namespace tesvane
