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

// Builds one text per si from its t elements and adds it to the pool when the si closes. Each si
// adds an entry, even an empty one, because cells refer to strings by their position in the list.
struct SharedStringsHandler : XmlHandler {
    StringPool* pool;
    std::string current;
    bool in_t = false;
    // Depth of open rPh elements. Their t holds a reading aid and not part of the string, so text
    // is taken only at depth 0.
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
        // Appends because rich text splits one string over several t elements, and a text may also
        // arrive in pieces.
        if (in_t && phonetic == 0) current.append(t);
    }
};

// Turns the row, c, v, is and t elements into grid entries. start() settles a cell's position,
// type and style, text() collects its raw content, and end() of the c hands it to finish_cell(),
// which interprets it. The strings and formats pointed to must be complete before parsing begins,
// as cells are resolved while the sheet is read.
struct SheetHandler : XmlHandler {
    SheetGrid* grid;
    StringPool const* strings;  //!< the shared strings, already rendered as cell texts
    std::vector<FormatClass> const* formats;
    bool date1904 = false;
    //! Reading a later part of the sheet: its first row must say its number.
    bool mid_sheet = false;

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
            // The row after the previous one, or row 0 for the first; an r attribute replaces it.
            // After r="5" (row 4), a row without r becomes row 5.
            std::uint64_t next = any_row ? row + 1 : 0;
            if (r) {
                std::uint64_t parsed = 0;
                auto [p, ec] = std::from_chars(r, r + std::strlen(r), parsed);
                // The number in the file counts from 1, so 0 is refused before the subtraction
                // below could wrap around.
                if (ec != std::errc() || parsed == 0 || parsed > kMaxSheetIndex) {
                    failure = index_too_large_error();
                    return;
                }
                next = parsed - 1;
            }
            // A part that starts in the middle cannot count the rows before it, and starting from
            // 0 would put its cells in the wrong rows. Failing here makes read_sheet read the
            // sheet again from the front.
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
            // A cell without t is a number.
            type = cell_type(t ? std::string_view(t) : std::string_view("n"));
            char const* s = a.get("s");
            style = s ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 0;
            // The counted position is the default. A reference in r replaces both the row and the
            // column, without changing the current row for the cells that follow.
            cell_row = row;
            cell_column = column;
            if (char const* ref = a.get("r")) {
                if (!parse_cell_reference(ref, cell_row, cell_column)) {
                    failure = index_too_large_error();
                    return;
                }
            }
        } else if (in_cell) {
            // Elements are looked at only inside a cell, and t only inside is, so a t elsewhere
            // adds nothing to the inline text.
            if (name == "v") in_v = true;
            else if (name == "is") in_is = true;
            else if (name == "t" && in_is) in_t = true;
            else if (name == "rPh") ++phonetic;
        }
    }

    void end(std::string_view name) override {
        if (name == "c") {
            // Also clears what a cell left open, so that nothing carries over into the next one.
            in_cell = in_v = in_is = in_t = false;
            phonetic = 0;
            // Set from the cell's real column and not by counting: after a cell at B5 (column 1),
            // a cell without r goes to column 2.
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

    static CellType cell_type(std::string_view t) {
        if (t == "s") return CellType::Shared;
        if (t == "inlineStr") return CellType::Inline;
        if (t == "str") return CellType::Formula;
        if (t == "b") return CellType::Boolean;
        if (t == "e") return CellType::Error;
        if (t == "d") return CellType::Date;
        return CellType::Number;
    }

    // Interprets the collected text by the cell's type and stores it at cell_row and cell_column.
    // Shared, boolean, error, date and numeric cells without a value return early and store
    // nothing, so a cell that carries only a style leaves no entry.
    void finish_cell() {
        CellValue cell;
        std::string decoded;
        if (type == CellType::Shared) {
            if (value.empty()) return;
            std::uint64_t index = 0;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), index);
            // An index equal to the pool's size is already out of range. This check is needed
            // because StringPool::at does not make one.
            if (ec != std::errc() || index >= strings->size()) {
                failure = make_error(fmt::format("共享字符串编号 {} 超出范围", value));
                return;
            }
            // The pool holds texts already rendered by SharedStringsHandler, so they go in through
            // put_text, with no CellValue built or rendered again.
            Status status = grid->put_text(cell_row, cell_column, std::string(strings->at(index)));
            if (!status.ok()) failure = status.take_error();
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
            // An error name that is not recognised is kept as plain text, so the cell's content is
            // not lost.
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
            // The number must use up the whole value: "12" is a number, while "12abc" parses as 12
            // but stops early and is kept as text.
            if (ec != std::errc() || p != value.data() + value.size()) {
                cell.kind = CellKind::Text;
                cell.text = value;
            } else {
                FormatClass format;
                // A style number past the list, or a workbook without styles, falls back to the
                // default FormatClass.
                if (style < formats->size()) format = (*formats)[style];
                cell = number_cell(number, format, date1904);
            }
        }
        Status status = grid->put(cell_row, cell_column, cell);
        if (!status.ok()) failure = status.take_error();
    }
};

// Reads one workbook from an open zip archive. open() must succeed first: it fills the names,
// parts and date system that read_sheet() depends on. Strings and styles are read anew for each
// read_sheet() call and are not kept in the reader.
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

    // Picks one of three ways by the sheet's unpacked size. From 16 MiB (2 * kSheetPartBytes) it
    // is parsed in parts while it inflates; below that it is inflated whole and parsed on this
    // thread; with a reported size of 0 it goes straight to parse_zip_xml_fast. The first two have
    // a fallback that reads the sheet again, for a failed part or for another encoding.
    Status read_sheet(std::size_t index, SheetGrid& grid) override {
        if (index >= m_parts.size() || m_parts[index].empty() || !m_zip.has(m_parts[index])) {
            return make_error("工作表的数据缺失");
        }
        std::string const& part = m_parts[index];
        // Declared before side, because the task writes to both by reference. On an early exit
        // side is destroyed first and, as the last holder of the async state, waits for the task
        // to finish.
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
        bool streamed = size >= 2 * kSheetPartBytes;
        if (streamed) {
            auto status = read_sheet_while_inflating(part, static_cast<size_t>(size), side, sheet, grid);
            if (status) return *status;
            // A part failed: read the sheet once more front to back, so that errors come as
            // they stand in the document.
            grid = SheetGrid();
            // The workers parsed with copies of sheet, so this one still has its starting state
            // and can be used again.
            return parse_zip_xml_fast(m_zip, part, sheet);
        }
        std::optional<Result<EntryBuffer>> sheet_bytes;
        if (size > 0) sheet_bytes.emplace(m_zip.read_whole(part));
        // Must come before any parsing on this path: finish_cell reads strings and formats, which
        // the task may still be filling. Its error also takes precedence over one from inflating
        // the sheet.
        if (!side.get().ok()) return side.get();
        if (!sheet_bytes) return parse_zip_xml_fast(m_zip, part, sheet);
        if (!sheet_bytes->ok()) return sheet_bytes->take_error();
        bool other_encoding = false;
        Status status = parse_entry_fast(sheet_bytes->value(), part, sheet, other_encoding);
        if (!other_encoding) return status;
        // Frees the inflated copy before the entry is read a second time by the parser for other
        // encodings.
        sheet_bytes.reset();
        return parse_zip_xml(m_zip, part, sheet);
    }

private:
    // Runs on the second thread. A part that is not named or not in the archive is no error:
    // formats or strings just stay empty, and a cell that then refers to a shared string fails the
    // range check in finish_cell.
    Status read_styles_and_strings(std::vector<FormatClass>& formats, StringPool& strings) const {
        if (!m_styles.empty() && m_zip.has(m_styles)) {
            StylesHandler styles;
            TRY_STATUS(parse_zip_xml(m_zip, m_styles, styles));
            formats = classify_cell_formats(styles.xf_formats, styles.codes);
        }
        if (!m_shared_strings.empty() && m_zip.has(m_shared_strings)) {
            // From 4 MiB on, so that two parts of the smallest useful length fit.
            if (m_zip.whole_size(m_shared_strings) >= kStringPartBytes * 2) {
                auto bytes = m_zip.read_whole(m_shared_strings);
                if (!bytes.ok()) return bytes.take_error();
                if (read_shared_strings_in_parts(*bytes, strings)) return {};
                // The failed attempt may have joined some pools already; without this reset the
                // full read would add its strings after them and shift the indexes.
                strings = StringPool();
            }
            SharedStringsHandler handler;
            handler.pool = &strings;
            TRY_STATUS(parse_zip_xml_fast(m_zip, m_shared_strings, handler));
        }
        return {};
    }

    // A long list of shared strings cut before <si> tags and read on a few threads, each part
    // into a pool of its own, joined in order. False when any part fails or does not end where
    // the next begins; the caller then reads the list front to back.
    bool read_shared_strings_in_parts(EntryBuffer const& bytes, StringPool& strings) const {
        std::string_view xml = bytes.view();
        std::vector<std::string> open_elements;
        auto root = find_root_tag(xml);
        if (!root) return false;
        std::string qualified(root->name);  // "sst" or "x:sst"
        if (!qualified.ends_with("sst")) return false;
        // Keeps the document's prefix: "x:sst" gives "<x:si", and "sst" gives "<si".
        std::string tag = "<" + qualified.substr(0, qualified.size() - 3) + "si";
        std::vector<size_t> cuts{0};
        unsigned threads = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
        // Adding 1 keeps the number of parts within the thread count: 20 MiB on 4 threads gives
        // steps of 5242881 bytes, and a fifth part would start past the end.
        size_t step = std::max<size_t>(kStringPartBytes, xml.size() / threads + 1);
        for (size_t at = root->name_end + step; at < xml.size();) {
            at = find_start_tag(xml, at, tag);
            if (at == std::string_view::npos) break;
            cuts.push_back(at);
            at += step;
        }
        // Only the start at 0 was found, so there is nothing to share out.
        if (cuts.size() < 2) return false;
        cuts.push_back(xml.size());
        open_elements.push_back(qualified);
        size_t count = cuts.size() - 1;
        std::vector<StringPool> pools(count);
        // One char per part and not vector<bool>, whose packed bits would make threads write to
        // the same byte.
        std::vector<char> ok(count, 0);
        auto read_part = [&](size_t k) {
            SharedStringsHandler handler;
            handler.pool = &pools[k];
            FastXmlParser parser(handler, m_shared_strings);
            // Later parts begin at an si tag, so the parser is told that the root element is
            // already open.
            if (k > 0) parser.resume_inside(open_elements);
            bool last = k + 1 == count;
            Status status = parser.feed(xml.substr(cuts[k], cuts[k + 1] - cuts[k]), last);
            // Checks the cut itself: a part before the last must stop with the root still open, or
            // the next part would start from a wrong state.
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
            // Each pool kept within the cell cap on its own; append checks their sum.
            if (!strings.append(pools[k])) return false;
        }
        return true;
    }

    // A big sheet inflated a step at a time on this thread, cut before <row> tags as it comes,
    // while workers read the parts already inflated, each into a grid of its own, joined in
    // order at the end. Nothing when a part fails or does not end where the next begins: the
    // caller then reads the sheet front to back. An inflating error is the result as it stands.
    std::optional<Status> read_sheet_while_inflating(std::string const& part, size_t size,
                                                     std::shared_future<Status> const& side, SheetHandler const& model,
                                                     SheetGrid& grid) const {
        // State passed between the inflating thread and the workers, guarded by lock. Part k runs
        // from cuts[k] to cuts[k + 1], so a part can be handed out only once the cut after it is
        // known.
        struct Shared {
            std::mutex lock;
            std::condition_variable changed;
            std::vector<size_t> cuts{0};  //!< part starts; the entry's size once all is inflated
            std::vector<std::string> open_elements;
            size_t next = 0;  //!< the next part to hand out
            bool done = false, stop = false, failed = false;
        } shared;
        // Workers read from this buffer while later bytes are still being inflated into it. They
        // keep to ranges below a published cut, which are already filled.
        EntryBuffer bytes;
        // Sized once, because workers hold pointers into it and a reallocation would break them. A
        // 20 MiB sheet gets 10 + 2 = 12 grids, and cut_more stops cutting before the parts could
        // outnumber them.
        std::vector<SheetGrid> grids(size / kStreamPartBytes + 2);
        // One counter for all the part grids, atomic because several parts are read at the same
        // time.
        std::atomic<std::uint64_t> budget{0};
        auto read_part = [&](size_t k, size_t begin, size_t end, bool last) -> Status {
            grids[k].share_budget(&budget);
            SheetHandler handler = model;
            handler.grid = &grids[k];
            handler.mid_sheet = k > 0;
            FastXmlParser parser(handler, part);
            // Read without the lock: the list is set before the first cut after 0 is published and
            // does not change afterwards, and a part with k > 0 exists only after that.
            if (k > 0) parser.resume_inside(shared.open_elements);
            constexpr size_t kSlice = 1u << 20;
            std::string_view all(bytes.data(), size);
            Status status;
            // Fed in slices of 1 MiB, so that a failure ends the loop without reading the rest of
            // a long part.
            for (size_t at = begin; at < end && status.ok(); at += kSlice) {
                status = parser.feed(all.substr(at, std::min(at + kSlice, end) - at), false);
            }
            // The pages read are not needed again (a failed part makes the caller inflate anew).
            bytes.release_range(begin, end);
            // The slices above are all fed as not final; this empty feed tells the parser that the
            // document ends here.
            if (status.ok() && last) status = parser.feed({}, true);
            if (status.ok() && !last && !parser.ended_inside(shared.open_elements)) status = make_error("part");
            if (status.ok() && parser.wants_other_encoding()) status = make_error("encoding");
            return status;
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
                    // With nothing left to hand out, the wait can only have ended because all is
                    // inflated, so the worker is finished.
                    if (shared.stop || shared.next + 1 >= shared.cuts.size()) return;
                    k = shared.next++;
                    begin = shared.cuts[k];
                    end = shared.cuts[k + 1];
                    // True just for the part that ends at the final cut: with cuts of 0, a and
                    // size, part 1 is last because 1 + 2 == 3.
                    last = shared.done && k + 2 == shared.cuts.size();
                }
                if (!read_part(k, begin, end, last).ok()) {
                    std::lock_guard<std::mutex> hold(shared.lock);
                    // Setting stop makes the other workers leave after their current part, and
                    // makes cut_more return an error that breaks off the inflating.
                    shared.failed = shared.stop = true;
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
        // 0 until the sheet's body is looked for successfully, then the offset where the search
        // for the next cut begins; the full size means the search was given up.
        size_t search_from = 0;
        auto cut_more = [&](size_t ready) -> Status {
            std::string_view front(bytes.data(), ready);
            std::lock_guard<std::mutex> hold(shared.lock);
            if (shared.stop) return make_error("stop");
            // The end of the entry is the final cut. It is published together with done under one
            // lock, so a worker that takes the last part also sees that it is the last.
            if (ready == size) {
                shared.cuts.push_back(size);
                shared.done = true;
                shared.changed.notify_all();
                return {};
            }
            if (!body) {
                // Looked for in the front only: a sheet whose rows start later is read as one part.
                if (search_from > 0) return {};
                body = find_sheet_body(front.substr(0, std::min<size_t>(ready, kSheetPartBytes)));
                if (!body) {
                    // While less than 8 MiB is ready the search is repeated with each step; after
                    // that the sheet stays a single part.
                    if (ready >= kSheetPartBytes) search_from = size;
                    return {};
                }
                shared.open_elements = body->open_elements;
                search_from = body->begin + kStreamPartBytes;
            }
            bool added = false;
            while (search_from < ready && shared.cuts.size() + 1 < grids.size()) {
                size_t at = find_start_tag(front, search_from, body->row_tag);
                if (at == std::string_view::npos) {
                    // Steps back by the tag's length, since a tag may be split between two steps:
                    // with 1000 bytes ready and "<row", the search resumes at 996. The max keeps
                    // it from moving back before the earlier start.
                    search_from = std::max(search_from, ready - std::min(ready, body->row_tag.size()));
                    break;
                }
                shared.cuts.push_back(at);
                added = true;
                // The next cut lies at least 2 MiB further on, which keeps the parts from becoming
                // too small.
                search_from = at + kStreamPartBytes;
            }
            if (added) shared.changed.notify_all();
            return {};
        };
        Status inflated;
        {
            // After a good inflate, stop is set only when work() has returned on this thread, so
            // no waiting part is dropped. A part already handed out is still read to its end.
            StopOnExit stop_workers{shared};
            for (unsigned t = 0; t < threads; ++t) workers.push_back(std::async(std::launch::async, work));
            inflated = m_zip.read_in_steps(part, bytes, cut_more);
            // This thread takes its share of the parts still waiting.
            if (inflated.ok()) work();
        }
        // The grids are not touched before this point, as workers may still be writing to them.
        for (auto& w : workers) w.get();
        if (!side.get().ok()) return side.get();
        // When a worker failed, the inflating may have been broken off by cut_more's own "stop"
        // error, which must not reach the caller; the sheet is read again instead.
        if (!inflated.ok() && !shared.failed) return inflated;
        if (shared.failed) return std::nullopt;
        for (size_t k = 0; k + 1 < shared.cuts.size(); ++k) {
            // Joined in part order, which is document order. If joining fails midway the grid is
            // partly filled, and the caller replaces it before reading again.
            if (!grid.append(std::move(grids[k])).ok()) return std::nullopt;
        }
        return Status{};
    }

    ZipArchive m_zip;
    std::vector<std::string> m_names;
    // Same index as m_names; empty when the sheet's relationship was not found.
    std::vector<std::string> m_parts;
    std::string m_shared_strings, m_styles;
    bool m_date1904 = false;
};

}  // namespace

// Replaces each _xHHHH_ with the character of that hex code: "_x0041_" becomes "A". Anything that
// does not match exactly, such as "_x41_", is copied unchanged.
std::string decode_ooxml_escapes(std::string_view text) {
    if (text.find("_x") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (i + 7 <= text.size() && text[i] == '_' && text[i + 1] == 'x' && hex_digit(text[i + 2]) && hex_digit(text[i + 3]) &&
            hex_digit(text[i + 4]) && hex_digit(text[i + 5]) && text[i + 6] == '_') {
            auto code = static_cast<char32_t>(std::strtoul(std::string(text.substr(i + 2, 4)).c_str(), nullptr, 16));
            // A surrogate is not a character by itself and has no valid UTF-8 form, so U+FFFD
            // takes its place.
            if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
            append_utf8(out, code);
            // Moves past the whole escape, so its result is not decoded again: "_x005F_x0041_"
            // gives "_" and then the plain "x0041_".
            i += 7;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Returns a reader only after its open() has succeeded, so the caller can ask for names and sheets
// at once. The reader takes over the archive.
Result<std::unique_ptr<WorkbookReader>> open_xlsx(std::string const& path) {
    auto zip = ZipArchive::open(path, "xlsx");
    if (!zip.ok()) return zip.take_error();
    auto reader = std::make_unique<XlsxReader>(std::move(zip).value());
    TRY_STATUS(reader->open());
    return std::unique_ptr<WorkbookReader>(std::move(reader));
}

}  // namespace tesvane
