// Office Open XML workbooks (xlsx, xlsm): ECMA-376 Part 1 §18.2 (workbook), §18.3 (sheet),
// §18.4 (shared strings), §18.8 (styles), read as streams.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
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

// A missing attribute (null) counts as false.
bool truthy(char const* value) {
    return value && (std::string_view(value) == "1" || std::string_view(value) == "true");
}

// §18.8: cellXfs' numFmtId per xf, through numFmts and the built-in codes.
struct StylesHandler : XmlHandler {
    std::unordered_map<unsigned, std::string> codes;
    // Indexed by position: a cell's s attribute is the place of its xf in this list.
    std::vector<unsigned> xf_formats;
    // The styles part has xf elements outside cellXfs too, as in cellStyleXfs; counting those
    // would shift the positions that cells refer to.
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
            // An xf without numFmtId still takes its place, with format 0, so that later indexes
            // stay right.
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
    bool in_si = false, in_t = false;
    int phonetic = 0;  //!< open phonetic runs of the current string; one outside a string is not counted
    void start(std::string_view name, XmlAttributes const&) override {
        if (name == "si") {
            current.clear();
            in_si = true;
            phonetic = 0;
        } else if (name == "t") {
            in_t = true;
        } else if (name == "rPh" && in_si) {
            ++phonetic;
        }
    }
    void end(std::string_view name) override {
        if (name == "t") in_t = false;
        else if (name == "rPh" && in_si && phonetic > 0) --phonetic;
        else if (name == "si") {
            in_si = false;
            // Kept as the cell text it becomes: rendered once here, not once per cell that uses it.
            CellValue cell;
            cell.kind = CellKind::Text;
            std::string decoded = decode_ooxml_escapes(current);
            cell.text = decoded;
            Status added = pool->add(cell_text(cell));
            if (!added.ok()) failure = added.take_error();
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
    //! Reading a later part of the sheet, which does not know how many rows came before it.
    bool mid_sheet = false;
    //! A later part whose first row has no number: its rows are counted from the part's start
    //! and moved down when the parts are joined. A numbered row ends such a part's reading.
    bool relative = false;
    //! A relative part that met a cell reference: it took the reference's row for the counted
    //! one and moved its rows down by this much, which the rows before the part must confirm.
    std::optional<std::uint64_t> assumed_base;
    //! The failure came from the grid's caps, which the other parts share.
    bool capped = false;

    // Rows and cells may leave out their r attribute; row, any_row and column then supply the
    // position that follows the previous one.
    std::uint64_t row = 0;      // 0-based current row
    bool any_row = false;
    std::uint64_t column = 0;   // 0-based next column
    bool in_cell = false, in_v = false, in_is = false, in_t = false;
    int phonetic = 0;
    // The cell's t attribute: "s", "inlineStr", "str", "b", "e", "d", or anything else as a number.
    enum class CellType { Shared, Inline, Formula, Boolean, Error, Date, Number } type = CellType::Number;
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
            if (!any_row && mid_sheet && !r) relative = true;
            if (relative && r) {
                failure = make_error("a numbered row in a part counted from its start");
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
            type = cell_type(t ? std::string_view(t) : std::string_view("n"));
            char const* s = a.get("s");
            style = s ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 0;
            cell_row = row;
            cell_column = column;
            phonetic = 0;
            if (char const* ref = a.get("r")) {
                if (!parse_cell_reference(ref, cell_row, cell_column)) {
                    failure = index_too_large_error();
                    return;
                }
                if (relative) take_base_from_reference();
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
            // Only the phonetic runs counted at their start: one standing outside a cell was not.
            if (in_cell && phonetic > 0) --phonetic;
        }
    }

    void text(std::string_view t) override {
        if (in_v) value.append(t);
        else if (in_t && phonetic == 0) inline_text.append(t);
    }

    static CellType cell_type(std::string_view t) {
        if (t == "s") return CellType::Shared;
        if (t == "inlineStr") return CellType::Inline;
        if (t == "str") return CellType::Formula;
        if (t == "b") return CellType::Boolean;
        if (t == "e") return CellType::Error;
        if (t == "d") return CellType::Date;
        return CellType::Number;
    }

    void finish_cell() {
        CellValue cell;
        std::string decoded;
        if (type == CellType::Shared) {
            if (value.empty()) return;
            std::uint64_t index = 0;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
            if (ec != std::errc() || index >= strings->size()) {
                failure = make_error(fmt::format("共享字符串编号 {} 超出范围", value));
                return;
            }
            grid_status(grid->put_shared_text(cell_row, cell_column, strings->at(index)));
            return;
        } else if (type == CellType::Inline) {
            decoded = decode_ooxml_escapes(inline_text);
            cell.kind = CellKind::Text;
            cell.text = decoded;
        } else if (type == CellType::Formula) {
            decoded = decode_ooxml_escapes(value);
            cell.kind = CellKind::Text;
            cell.text = decoded;
        } else if (type == CellType::Boolean) {
            if (value.empty()) return;
            cell.kind = CellKind::Boolean;
            cell.boolean = value == "1" || value == "true";
        } else if (type == CellType::Error) {
            if (value.empty()) return;
            cell.kind = parse_error_name(value, cell.error) ? CellKind::Error : CellKind::Text;
            cell.text = value;
        } else if (type == CellType::Date) {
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
        grid_status(grid->put(cell_row, cell_column, cell));
    }

    // Writers that leave rows unnumbered mostly number the cells: the first reference tells
    // where the part stands, if the rows before it agree (checked when the parts are joined).
    void take_base_from_reference() {
        if (cell_row < row) {
            failure = make_error("a cell reference above the rows counted");
            return;
        }
        std::uint64_t base = cell_row - row;
        grid_status(grid->move_rows_down(base));
        assumed_base = base;
        relative = false;
        row += base;
    }

    void grid_status(Status status) {
        if (status.ok()) return;
        failure = status.take_error();
        capped = true;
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
            // An id without a relationship gets an empty part instead of being skipped, which
            // keeps m_parts in step with m_names; read_sheet() reports the missing data when that
            // sheet is asked for.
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
        std::shared_future<Status> side =
            std::async(std::launch::async, [&] { return read_styles_and_strings(formats, strings); }).share();
        SheetHandler sheet;
        sheet.grid = &grid;
        sheet.strings = &strings;
        sheet.formats = &formats;
        sheet.date1904 = m_date1904;
        std::uint64_t size = m_zip.whole_size(part);
        if (size >= 2 * part_sizes().sheet) return read_sheet_while_inflating(part, static_cast<size_t>(size), side, sheet, grid);
        std::optional<Result<EntryBuffer>> sheet_bytes;
        if (size > 0) sheet_bytes.emplace(m_zip.read_whole(part));
        if (!side.get().ok()) return side.get();
        if (!sheet_bytes) return parse_zip_xml_fast(m_zip, part, sheet);
        if (!sheet_bytes->ok()) return sheet_bytes->take_error();
        return parse_entry(sheet_bytes->value(), part, sheet);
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
            if (m_zip.whole_size(m_shared_strings) >= part_sizes().strings * 2) {
                auto bytes = m_zip.read_whole(m_shared_strings);
                if (!bytes.ok()) return bytes.take_error();
                if (read_shared_strings_in_parts(*bytes, strings)) return {};
                // Read again front to back from the bytes already inflated.
                strings = StringPool();
                return parse_entry(*bytes, m_shared_strings, handler);
            }
            TRY_STATUS(parse_zip_xml_fast(m_zip, m_shared_strings, handler));
        }
        return {};
    }

    // A long list of shared strings cut before <si> tags and read on a few threads, each part
    // into a pool of its own, joined in order. False when any part fails or does not end where
    // the next begins; the caller then reads the list front to back.
    bool read_shared_strings_in_parts(EntryBuffer const& bytes, StringPool& strings) const {
        std::string_view xml = bytes.view();
        if (declares_other_encoding(xml)) return false;
        std::vector<std::string> open_elements;
        auto root = find_root_tag(xml);
        if (!root) return false;
        std::string qualified(root->name);  // "sst" or "x:sst"
        if (!qualified.ends_with("sst")) return false;
        std::string tag = "<" + qualified.substr(0, qualified.size() - 3) + "si";
        std::vector<size_t> cuts{0};
        unsigned threads = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
        size_t step = std::max<size_t>(part_sizes().strings, xml.size() / threads + 1);
        for (size_t at = root->name_end + step; at < xml.size();) {
            at = find_start_tag(xml, at, tag);
            if (at == std::string_view::npos) break;
            cuts.push_back(at);
            at += step;
        }
        if (cuts.size() < 2) return false;
        cuts.push_back(xml.size());
        open_elements.push_back(qualified);
        size_t count = cuts.size() - 1;
        std::vector<StringPool> pools(count);
        std::vector<char> ok(count, 0);
        auto read_part = [&](size_t k) {
            SharedStringsHandler handler;
            handler.pool = &pools[k];
            FastXmlParser parser(handler, m_shared_strings);
            if (k > 0) parser.resume_inside(open_elements);
            bool last = k + 1 == count;
            Status status = parser.feed(xml.substr(cuts[k], cuts[k + 1] - cuts[k]), last);
            if (status.ok() && !last && !parser.ended_inside(open_elements)) status = make_error("part");
            if (status.ok() && parser.wants_other_encoding()) status = make_error("encoding");
            ok[k] = status.ok();
        };
        {
            std::vector<std::future<void>> running;
            for (size_t k = 1; k < count; ++k) running.push_back(std::async(std::launch::async, read_part, k));
            read_part(0);
            for (auto& r : running) r.get();
        }
        if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return false;
        strings = std::move(pools[0]);
        for (size_t k = 1; k < count; ++k) {
            if (!strings.append(pools[k]).ok()) return false;
        }
        return true;
    }

    //! What reading one part of a sheet on its own left for joining the parts in order.
    struct PartOutcome {
        bool ok = false;
        bool capped = false;        //!< failed on a cap that the parts share
        bool relative = false;      //!< rows counted from the part's start
        std::optional<std::uint64_t> assumed_base;  //!< where the part took itself to start
        bool any_row = false;
        std::uint64_t end_row = 0;  //!< the last row element's number (for a relative part, from its start)
        std::size_t lines = 0;      //!< line ends in the part
    };

    //! The last row element's number so far, which rows without a number count on from.
    struct RowCount {
        bool any_row = false;
        std::uint64_t last = 0;
        std::uint64_t next() const { return any_row ? last + 1 : 0; }
        std::uint64_t offset_of(PartOutcome const& part) const { return part.relative ? next() : 0; }
        //! Whether the part can follow these rows as it was read.
        bool fits(PartOutcome const& part) const { return part.ok && (!part.assumed_base || *part.assumed_base == next()); }
        void add(PartOutcome const& part) {
            if (!part.any_row) return;
            last = part.end_row + offset_of(part);
            any_row = true;
        }
    };

    // A big sheet inflated a step at a time on this thread, cut before <row> tags as it comes,
    // while workers read the parts already inflated, each into a grid of its own, joined in
    // order at the end. From the first part that cannot be used (a comment across a cut, a
    // numbered row in a part counted from its start, a cap, a fault) the sheet is read on
    // front to back by read_on_from, which takes up the later parts where it meets them.
    Status read_sheet_while_inflating(std::string const& part, size_t size, std::shared_future<Status> const& side,
                                      SheetHandler const& model, SheetGrid& grid) const {
        struct Shared {
            std::mutex lock;
            std::condition_variable changed;
            std::vector<size_t> cuts{0};  //!< part starts; the entry's size once all is inflated
            std::vector<std::string> open_elements;
            size_t next = 0;  //!< the next part to hand out
            bool done = false, stop = false;
            bool halt = false;            //!< a part met a cap: the inflating stops too
            bool other_encoding = false;  //!< not UTF-8: the entry goes to expat
        } shared;
        EntryBuffer bytes;
        PartSizes const sizes = part_sizes();
        size_t most_parts = size / sizes.stream + 2;
        std::vector<SheetGrid> grids(most_parts);
        std::vector<PartOutcome> outcomes(most_parts);
        SheetBudget budget;
        // False when the part met a cap, which ends the reading in parts.
        auto read_part = [&](size_t k, size_t begin, size_t end, bool last) -> bool {
            grids[k].share_budget(&budget);
            SheetHandler handler = model;
            handler.grid = &grids[k];
            handler.mid_sheet = k > 0;
            FastXmlParser parser(handler, part);
            if (k > 0) parser.resume_inside(shared.open_elements);
            constexpr size_t kSlice = 1u << 20;
            std::string_view all(bytes.data(), size);
            Status status;
            for (size_t at = begin; at < end && status.ok(); at += kSlice) {
                status = parser.feed(all.substr(at, std::min(at + kSlice, end) - at), false);
            }
            // The pages read are not needed again (read_on_from inflates anew).
            bytes.release_range(begin, end);
            if (status.ok()) status = last ? parser.feed({}, true) : parser.end_part();
            if (status.ok() && !last && !parser.ended_inside(shared.open_elements)) status = make_error("part");
            if (status.ok() && parser.wants_other_encoding()) status = make_error("encoding");
            PartOutcome& outcome = outcomes[k];
            outcome.ok = status.ok();
            outcome.capped = !status.ok() && handler.capped;
            outcome.relative = handler.relative;
            outcome.assumed_base = handler.assumed_base;
            outcome.any_row = handler.any_row;
            outcome.end_row = handler.row;
            outcome.lines = parser.line() - 1;
            return !outcome.capped;
        };
        auto work = [&] {
            // The parts need the shared strings and styles.
            if (!side.get().ok()) return;
            while (true) {
                size_t k = 0, begin = 0, end = 0;
                bool last = false;
                {
                    std::unique_lock<std::mutex> hold(shared.lock);
                    shared.changed.wait(hold, [&] { return shared.stop || shared.done || shared.next + 1 < shared.cuts.size(); });
                    if (shared.stop || shared.next + 1 >= shared.cuts.size()) return;
                    k = shared.next++;
                    begin = shared.cuts[k];
                    end = shared.cuts[k + 1];
                    last = shared.done && k + 2 == shared.cuts.size();
                }
                if (!read_part(k, begin, end, last)) {
                    std::lock_guard<std::mutex> hold(shared.lock);
                    shared.stop = shared.halt = true;
                    shared.changed.notify_all();
                    return;
                }
            }
        };
        unsigned threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
        std::vector<std::future<void>> workers;
        // Whatever way this ends, the workers are told to stop before they are waited for.
        struct StopOnExit {
            Shared& shared;
            ~StopOnExit() {
                std::lock_guard<std::mutex> hold(shared.lock);
                shared.stop = true;
                shared.changed.notify_all();
            }
        };
        std::optional<SheetBody> body;
        bool head_seen = false;
        size_t search_from = 0;
        auto cut_more = [&](size_t ready) -> Status {
            std::string_view front(bytes.data(), ready);
            std::lock_guard<std::mutex> hold(shared.lock);
            if (shared.halt) return make_error("halt");
            if (!head_seen && (ready == size || front_tells_encoding(front))) {
                head_seen = true;
                if (declares_other_encoding(front)) {
                    // Not UTF-8: expat reads it whole, inflated at once (quicker than in steps).
                    shared.other_encoding = shared.stop = true;
                    shared.changed.notify_all();
                    return make_error("other encoding");
                }
            }
            if (!head_seen) return {};
            if (ready == size) {
                shared.cuts.push_back(size);
                shared.done = true;
                shared.changed.notify_all();
                return {};
            }
            if (!body) {
                // Looked for in the front only: a sheet whose rows start later is read as one part.
                if (search_from > 0) return {};
                body = find_sheet_body(front.substr(0, std::min<size_t>(ready, sizes.sheet)));
                if (!body) {
                    if (ready >= sizes.sheet) search_from = size;
                    return {};
                }
                shared.open_elements = body->open_elements;
                search_from = body->begin + sizes.stream;
            }
            bool added = false;
            while (search_from < ready && shared.cuts.size() + 1 < grids.size()) {
                size_t at = find_start_tag(front, search_from, body->row_tag);
                if (at == std::string_view::npos) {
                    search_from = std::max(search_from, ready - std::min(ready, body->row_tag.size()));
                    break;
                }
                shared.cuts.push_back(at);
                added = true;
                search_from = at + sizes.stream;
            }
            if (added) shared.changed.notify_all();
            return {};
        };
        Status inflated;
        {
            StopOnExit stop_workers{shared};
            for (unsigned t = 0; t < threads; ++t) workers.push_back(std::async(std::launch::async, work));
            inflated = m_zip.read_in_steps(part, bytes, cut_more, sizes.inflate_step);
            // This thread takes its share of the parts still waiting.
            if (inflated.ok()) work();
        }
        for (auto& w : workers) w.get();
        if (!side.get().ok()) return side.get();
        if (shared.other_encoding) {
            bytes = EntryBuffer();
            SheetHandler handler = model;
            handler.grid = &grid;
            return parse_zip_xml(m_zip, part, handler);
        }
        if (!inflated.ok() && !shared.halt) return inflated;
        size_t count = shared.cuts.size() - 1;
        size_t first_failed = 0;
        RowCount rows;
        size_t line = 1;
        for (; first_failed < count && rows.fits(outcomes[first_failed]); ++first_failed) {
            PartOutcome const& outcome = outcomes[first_failed];
            TRY_STATUS(grid.append(std::move(grids[first_failed]), rows.offset_of(outcome)));
            rows.add(outcome);
            line += outcome.lines;
        }
        if (first_failed == count && shared.done) return {};
        bytes = EntryBuffer();
        // After a cap the later parts are dropped: their cells may be what passed it.
        size_t reusable_end = shared.halt ? first_failed + 1 : count;
        std::vector<size_t> bounds(shared.cuts.begin() + static_cast<std::ptrdiff_t>(first_failed),
                                   shared.cuts.begin() + static_cast<std::ptrdiff_t>(reusable_end));
        bounds.push_back(size);
        std::vector<Region> regions;
        for (size_t k = first_failed; k < reusable_end; ++k) regions.push_back(Region{&grids[k], &outcomes[k]});
        for (size_t k = reusable_end; k < count; ++k) grids[k] = SheetGrid();
        grids[first_failed] = SheetGrid();
        ResumePoint from{rows, line, first_failed == 0};
        return read_on_from(part, model, grid, bounds, regions, from, shared.open_elements);
    }

    //! A part read on its own, which the front-to-back reading may take up.
    struct Region {
        SheetGrid* grid;
        PartOutcome const* outcome;
    };
    //! Where the front-to-back reading starts.
    struct ResumePoint {
        RowCount rows;
        size_t line = 1;
        bool document_start = false;
    };

    // Reads the sheet front to back from bounds.front() into `grid`, inflating it once more.
    // bounds are the starts of the regions (then the entry's end); when the reading stands
    // between elements at the start of a region whose part was read well, it takes that part's
    // cells as they are and goes on after it.
    Status read_on_from(std::string const& part, SheetHandler const& model, SheetGrid& grid, std::vector<size_t> const& bounds,
                        std::vector<Region> const& regions, ResumePoint from, std::vector<std::string> const& open_elements) const {
        SheetHandler handler = model;
        handler.grid = &grid;
        handler.row = from.rows.last;
        handler.any_row = from.rows.any_row;
        std::optional<FastXmlParser> parser;
        size_t line = from.line;
        auto restart = [&] {
            parser.emplace(handler, part);
            parser->resume_inside(open_elements, line);
        };
        if (from.document_start) parser.emplace(handler, part);
        else restart();
        size_t region = 0;
        size_t at = bounds.front();
        bool finished = false;
        EntryBuffer again;
        Status status = m_zip.read_in_steps(part, again, [&](size_t ready) -> Status {
            // The parser keeps what it still needs of the bytes behind it.
            again.release_before(std::min(ready, at));
            while (!finished) {
                size_t end = bounds[region + 1];
                size_t upto = std::min(ready, end);
                if (upto > at) {
                    TRY_STATUS(parser->feed(std::string_view(again.data() + at, upto - at), false));
                    at = upto;
                }
                if (at < end) return {};
                ++region;
                if (region == regions.size()) {
                    TRY_STATUS(parser->feed({}, true));
                    finished = true;
                    break;
                }
                TRY_STATUS(parser->end_part());
                while (region < regions.size() && parser->ended_inside(open_elements) &&
                       RowCount{handler.any_row, handler.row}.fits(*regions[region].outcome)) {
                    PartOutcome const& outcome = *regions[region].outcome;
                    RowCount rows{handler.any_row, handler.row};
                    TRY_STATUS(grid.append(std::move(*regions[region].grid), rows.offset_of(outcome)));
                    rows.add(outcome);
                    handler.row = rows.last;
                    handler.any_row = rows.any_row;
                    line = parser->line() + outcome.lines;
                    at = bounds[region + 1];
                    ++region;
                    restart();
                }
                if (region == regions.size()) {
                    finished = true;
                    break;
                }
            }
            // Nothing is left to read: the rest need not be inflated again (it was, whole and sound).
            return ready == again.size() ? Status{} : make_error("read to the end");
        }, part_sizes().inflate_step);
        if (finished) return {};
        return status;
    }

    ZipArchive m_zip;
    std::vector<std::string> m_names;
    // Same index as m_names; empty when the sheet's relationship was not found.
    std::vector<std::string> m_parts;
    std::string m_shared_strings, m_styles;
    bool m_date1904 = false;
};

// The UTF-16 unit of an "_xHHHH_" escape at `at`, or nothing.
std::optional<char32_t> escaped_unit(std::string_view text, size_t at) {
    if (at + 7 > text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_') return std::nullopt;
    for (size_t k = at + 2; k < at + 6; ++k) {
        if (!hex_digit(text[k])) return std::nullopt;
    }
    std::uint32_t unit = 0;
    std::from_chars(text.data() + at + 2, text.data() + at + 6, unit, 16);
    return static_cast<char32_t>(unit);
}

}  // namespace

std::string decode_ooxml_escapes(std::string_view text) {
    if (text.find("_x") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto unit = escaped_unit(text, i);
        if (!unit) {
            out += text[i++];
            continue;
        }
        i += 7;
        char32_t code = *unit;
        // Characters past U+FFFF are escaped as their two surrogates.
        auto low = code >= 0xD800 && code <= 0xDBFF ? escaped_unit(text, i) : std::nullopt;
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
            i += 7;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        append_utf8(out, code);
    }
    return out;
}

Result<std::unique_ptr<WorkbookReader>> open_xlsx(ZipArchive zip) {
    auto reader = std::make_unique<XlsxReader>(std::move(zip));
    TRY_STATUS(reader->open());
    return std::unique_ptr<WorkbookReader>(std::move(reader));
}

}  // namespace tesvane
