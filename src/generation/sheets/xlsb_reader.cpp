// Excel binary workbooks (xlsb): the BIFF12 records of [MS-XLSB] 2.1.4 and 2.4 inside the zip
// parts workbook.bin, styles.bin, sharedStrings.bin and the sheet, every field bounds-checked.

#include <cstring>
#include <fmt/format.h>
#include <unordered_map>

#include "generation/sheets/number_format.h"
#include "generation/sheets/workbook_reader.h"
#include "generation/sheets/xlsx_common.h"
#include "generation/sheets/zip_xml.h"
#include "lib/unicode_text.h"

namespace tesvane {

namespace {

// The values matter to read_sheet, which skips types above kFmlaError (11) except kCellRString
// (62); a further cell type with a higher number would need its own exception there.
enum : std::uint32_t {
    kRowHdr = 0, kCellBlank = 1, kCellRk = 2, kCellError = 3, kCellBool = 4, kCellReal = 5, kCellSt = 6,
    kCellIsst = 7, kFmlaString = 8, kFmlaNum = 9, kFmlaBool = 10, kFmlaError = 11, kSstItem = 19,
    kFmt = 44, kXf = 47, kCellRString = 62, kWbProp = 153, kBundleSh = 156, kBeginCellXfs = 617, kEndCellXfs = 618,
};

Error corrupt(std::string_view part, std::string_view what) {
    return make_error(fmt::format("xlsb 文件已损坏（{}：{}）", part, what));
}

// The data is a view into the stream's bytes, so the buffer returned by the zip read must outlive
// every record taken from it.
struct Record {
    std::uint32_t type = 0;
    std::string_view data;
};

// [MS-XLSB] 2.1.4: a record type of 1-2 bytes and a size of 1-4 bytes, 7 bits each.
class RecordStream {
public:
    explicit RecordStream(std::string_view bytes) : m_bytes(bytes) {}
    //! False at the end; a record whose header or body is cut short is an error.
    bool next(Record& record, bool& bad) {
        bad = false;
        if (m_pos >= m_bytes.size()) return false;
        // The low seven bits of each byte come first and the high bit says another byte follows.
        // Type 617 arrives as E9 04: 0x69 + (4 << 7) = 105 + 512. A second byte that still asks
        // for more marks the record bad.
        std::uint32_t type = 0;
        for (int i = 0; i < 2; ++i) {
            if (m_pos >= m_bytes.size()) { bad = true; return false; }
            auto b = static_cast<unsigned char>(m_bytes[m_pos++]);
            type |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) break;
            if (i == 1) { bad = true; return false; }
        }
        std::uint32_t size = 0;
        for (int i = 0; i < 4; ++i) {
            if (m_pos >= m_bytes.size()) { bad = true; return false; }
            auto b = static_cast<unsigned char>(m_bytes[m_pos++]);
            size |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
            if (!(b & 0x80)) break;
            if (i == 3) { bad = true; return false; }
        }
        // Compared with what is left rather than as m_pos + size, which needs no sum that could
        // overflow. A size of 0 passes and gives an empty record.
        if (size > m_bytes.size() - m_pos) { bad = true; return false; }
        record.type = type;
        record.data = m_bytes.substr(m_pos, size);
        m_pos += size;
        return true;
    }

private:
    std::string_view m_bytes;
    size_t m_pos = 0;
};

// A little-endian cursor over one record's data. A read that does not fit returns false without
// moving past the end, so callers chain reads with || and report the first failure; bytes left
// unread at the end of a record are ignored.
class Fields {
public:
    explicit Fields(std::string_view data, size_t pos = 0) : m_data(data), m_pos(pos) {}
    bool u8(std::uint8_t& v) {
        if (m_pos + 1 > m_data.size()) return false;
        v = static_cast<std::uint8_t>(m_data[m_pos++]);
        return true;
    }
    bool u16(std::uint16_t& v) {
        if (m_pos + 2 > m_data.size()) return false;
        auto const* p = reinterpret_cast<unsigned char const*>(m_data.data()) + m_pos;
        v = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
        m_pos += 2;
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (m_pos + 4 > m_data.size()) return false;
        auto const* p = reinterpret_cast<unsigned char const*>(m_data.data()) + m_pos;
        v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
            (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
        m_pos += 4;
        return true;
    }
    bool f64(double& v) {
        std::uint32_t lo, hi;
        if (!u32(lo) || !u32(hi)) return false;
        std::uint64_t bits = lo | (static_cast<std::uint64_t>(hi) << 32);
        std::memcpy(&v, &bits, sizeof v);
        return true;
    }
    //! XLWideString: a 32-bit character count and UTF-16LE; a null one (0xFFFFFFFF) is empty.
    bool wide_string(std::string& out, bool nullable = false) {
        std::uint32_t count;
        if (!u32(count)) return false;
        // Only the count is consumed and `out` is left as it was, so the caller must pass an empty
        // string to get an empty result.
        if (nullable && count == 0xFFFFFFFF) return true;
        // Dividing the bytes left by two bounds the count before the loop, which then indexes `p`
        // without further checks.
        if (count > (m_data.size() - m_pos) / 2) return false;
        out.clear();
        auto const* p = reinterpret_cast<unsigned char const*>(m_data.data()) + m_pos;
        for (std::uint32_t i = 0; i < count; ++i) {
            char32_t c = static_cast<char32_t>(p[2 * i] | (p[2 * i + 1] << 8));
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count) {
                char32_t low = static_cast<char32_t>(p[2 * i + 2] | (p[2 * i + 3] << 8));
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                    // U+1F600. The extra ++i steps over the low half.
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            // A half without its partner becomes U+FFFD, since a lone surrogate has no valid UTF-8
            // form.
            if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
            append_utf8(out, c);
        }
        m_pos += static_cast<size_t>(count) * 2;
        return true;
    }

private:
    std::string_view m_data;
    size_t m_pos;
};

// open() must succeed before the other methods are of use: it fills the sheet names, their parts
// and the date system. Each read_sheet call then reads the styles and shared strings afresh, so
// nothing is cached between sheets.
class XlsbReader final : public WorkbookReader {
public:
    explicit XlsbReader(ZipArchive zip) : m_zip(std::move(zip)) {}

    Status open() {
        auto parts = read_workbook_parts(m_zip, "xl/workbook.bin", "xlsb");
        if (!parts.ok()) return parts.take_error();
        std::string const& workbook = parts->workbook;
        auto const& targets = parts->sheets;
        m_shared_strings = parts->shared_strings;
        m_styles = parts->styles;
        auto bytes = m_zip.read(workbook);
        if (!bytes.ok()) return bytes.take_error();
        RecordStream records(*bytes);
        Record r;
        bool bad = false;
        while (records.next(r, bad)) {
            Fields f(r.data);
            if (r.type == kWbProp) {
                std::uint32_t flags = 0;
                // A record too short for the flags is tolerated and leaves the date system
                // unchanged.
                if (f.u32(flags)) m_date1904 = (flags & 0x01) != 0;
            } else if (r.type == kBundleSh) {
                std::uint32_t state, tab;
                std::string id, name;
                // The state is read only to reach the fields behind it, which is why hidden sheets
                // are listed like the others.
                if (!f.u32(state) || !f.u32(tab) || !f.wide_string(id, true) || !f.wide_string(name)) {
                    return corrupt(workbook, "工作表记录长度不对");
                }
                m_names.push_back(std::move(name));
                auto found = targets.find(id);
                // A sheet whose id has no relationship still gets an entry, an empty one, so that
                // m_parts keeps step with m_names. The workbook opens, and only reading that sheet
                // fails.
                m_parts.push_back(found == targets.end() ? std::string() : found->second);
            }
        }
        // next() returns false both at the end and on damage; `bad` tells the two apart once the
        // loop is over.
        if (bad) return corrupt(workbook, "记录长度超出数据");
        return {};
    }

    std::vector<std::string> const& sheet_names() const override { return m_names; }

    Status read_sheet(std::size_t index, SheetGrid& grid) override {
        if (index >= m_parts.size() || m_parts[index].empty() || !m_zip.has(m_parts[index])) {
            return make_error("工作表的数据缺失");
        }
        std::vector<FormatClass> formats;
        // Styles and strings come before the cells, because number cells need their format class
        // and shared-string cells are resolved at once by index.
        TRY_STATUS(read_styles(formats));
        StringPool strings;
        TRY_STATUS(read_shared_strings(strings));
        auto bytes = m_zip.read(m_parts[index]);
        if (!bytes.ok()) return bytes.take_error();
        std::string const& part = m_parts[index];
        RecordStream records(*bytes);
        Record r;
        bool bad = false;
        // Cell records carry only a column; their row is that of the latest row header, kept here
        // across records.
        std::uint64_t row = 0;
        while (records.next(r, bad)) {
            if (r.type == kRowHdr) {
                std::uint32_t rw;
                if (!Fields(r.data).u32(rw)) return corrupt(part, "行记录过短");
                row = rw;
                continue;
            }
            if (r.type > kFmlaError && r.type != kCellRString) continue;
            Fields f(r.data);
            std::uint32_t column, style_flags;
            if (!f.u32(column) || !f.u32(style_flags)) return corrupt(part, "单元格记录过短");
            // The low 24 bits are the index into the cell formats; the top byte is dropped, so
            // 0x01000005 means style 5.
            std::uint32_t style = style_flags & 0x00FFFFFF;
            CellValue cell;
            // Declared beside `cell`, outside the switch, so the text is still alive when the cell
            // is put into the grid below.
            std::string text;
            bool ok = true;
            switch (r.type) {
            case kCellBlank: continue;
            case kCellRk: {
                std::uint32_t rk = 0;
                ok = f.u32(rk);
                // A style index past the list, as when the workbook has no styles part, falls back
                // to a default FormatClass instead of failing the sheet.
                if (ok) cell = number_cell(rk_number(rk), style < formats.size() ? formats[style] : FormatClass{}, m_date1904);
                break;
            }
            case kCellReal:
            case kFmlaNum: {
                double v = 0;
                ok = f.f64(v);
                if (ok) cell = number_cell(v, style < formats.size() ? formats[style] : FormatClass{}, m_date1904);
                break;
            }
            case kCellError:
            case kFmlaError: {
                std::uint8_t code = 0;
                ok = f.u8(code);
                // An unknown code is not an error of the file: the cell keeps its default kind and
                // is still put.
                if (ok && biff_error_kind(code, cell.error)) cell.kind = CellKind::Error;
                break;
            }
            case kCellBool:
            case kFmlaBool: {
                std::uint8_t v = 0;
                ok = f.u8(v);
                cell.kind = CellKind::Boolean;
                cell.boolean = v != 0;
                break;
            }
            case kCellSt:
            case kFmlaString:
                ok = f.wide_string(text);
                cell.kind = CellKind::Text;
                cell.text = text;
                break;
            case kCellRString: {
                std::uint8_t flags;
                // The flags byte is read only to step over it; whatever follows the text in the
                // record is ignored.
                ok = f.u8(flags) && f.wide_string(text);
                cell.kind = CellKind::Text;
                cell.text = text;
                break;
            }
            case kCellIsst: {
                std::uint32_t isst = 0;
                ok = f.u32(isst);
                // StringPool::at does not check its index, so the range is checked here. With no
                // shared strings part the pool is empty and any index is refused.
                if (ok && isst >= strings.size()) return corrupt(part, "共享字符串编号超出范围");
                if (ok) {
                    cell.kind = CellKind::Text;
                    cell.text = strings.at(isst);
                }
                break;
            }
            default: continue;
            }
            // One check serves all the cases above, and it stands before put so that a half-read
            // cell never reaches the grid. Cells put earlier stay there when an error is returned.
            if (!ok) return corrupt(part, "单元格记录过短");
            TRY_STATUS(grid.put(row, column, cell));
        }
        if (bad) return corrupt(part, "记录长度超出数据");
        return {};
    }

private:
    // Turns the styles part into one FormatClass per cell format, in file order, since cells refer
    // to them by position. A missing part is no error and leaves `formats` empty; on failure it is
    // not touched.
    Status read_styles(std::vector<FormatClass>& formats) const {
        if (m_styles.empty() || !m_zip.has(m_styles)) return {};
        auto bytes = m_zip.read(m_styles);
        if (!bytes.ok()) return bytes.take_error();
        std::unordered_map<unsigned, std::string> codes;
        std::vector<unsigned> xf_formats;
        // Xf records can also stand outside the cell formats. Counting those would shift every
        // index that cells use, so only the ones between the begin and end records are kept.
        bool in_cell_xfs = false;
        RecordStream records(*bytes);
        Record r;
        bool bad = false;
        while (records.next(r, bad)) {
            Fields f(r.data);
            if (r.type == kFmt) {
                std::uint16_t id;
                std::string code;
                if (!f.u16(id) || !f.wide_string(code)) return corrupt(m_styles, "格式记录长度不对");
                // A later record with the same id replaces the earlier code.
                codes[id] = std::move(code);
            } else if (r.type == kBeginCellXfs) {
                in_cell_xfs = true;
            } else if (r.type == kEndCellXfs) {
                in_cell_xfs = false;
            } else if (r.type == kXf && in_cell_xfs) {
                std::uint16_t parent, id;
                if (!f.u16(parent) || !f.u16(id)) return corrupt(m_styles, "格式记录长度不对");
                if (xf_formats.size() >= kMaxSheetCells) return too_many_cells_error();
                xf_formats.push_back(id);
            }
        }
        if (bad) return corrupt(m_styles, "记录长度超出数据");
        formats = classify_cell_formats(xf_formats, codes);
        return {};
    }

    // Cells refer to strings by position, so each item is added, even an empty or repeated one: of
    // "a", "", "a" the last must stay index 2.
    Status read_shared_strings(StringPool& strings) const {
        if (m_shared_strings.empty() || !m_zip.has(m_shared_strings)) return {};
        auto bytes = m_zip.read(m_shared_strings);
        if (!bytes.ok()) return bytes.take_error();
        RecordStream records(*bytes);
        Record r;
        bool bad = false;
        std::string text;
        while (records.next(r, bad)) {
            if (r.type != kSstItem) continue;
            Fields f(r.data);
            std::uint8_t flags;
            // `text` can be reused between items because wide_string clears it before filling it.
            if (!f.u8(flags) || !f.wide_string(text)) return corrupt(m_shared_strings, "字符串记录长度不对");
            TRY_STATUS(strings.add(text));
        }
        if (bad) return corrupt(m_shared_strings, "记录长度超出数据");
        return {};
    }

    ZipArchive m_zip;
    std::vector<std::string> m_names;
    // Parallel to m_names: the part for each sheet, or an empty string when no relationship names
    // one.
    std::vector<std::string> m_parts;
    std::string m_shared_strings, m_styles;
    bool m_date1904 = false;
};

}  // namespace

Result<std::unique_ptr<WorkbookReader>> open_xlsb(ZipArchive zip) {
    auto reader = std::make_unique<XlsbReader>(std::move(zip));
    // The reader is handed out only once open() has succeeded; otherwise the error is returned and
    // the reader is destroyed here.
    TRY_STATUS(reader->open());
    return std::unique_ptr<WorkbookReader>(std::move(reader));
}

}  // namespace tesvane
