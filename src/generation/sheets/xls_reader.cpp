// Excel 97-2003 workbooks (xls): the compound file ([MS-CFB] 2.2-2.6) and the BIFF8 records of
// [MS-XLS] 2.4, with BIFF5 (Excel 5/95) strings in the workbook's code page.

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <optional>
#include <memory>
#include <unicode/ucnv.h>
#include <unordered_map>

#include "generation/sheets/number_format.h"
#include "generation/sheets/regular_file.h"
#include "generation/sheets/workbook_reader.h"
#include "generation/sheets/xlsx_common.h"
#include "lib/unicode_text.h"

namespace tesvane {

namespace {

Error corrupt(std::string_view what) { return make_error(fmt::format("xls 文件已损坏（{}）", what)); }

// The numbers in the file are little-endian. Building them byte by byte works at unaligned
// addresses and on a host of either byte order; the caller makes sure the bytes exist.
std::uint16_t u16(unsigned char const* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(unsigned char const* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
double f64(unsigned char const* p) {
    // The bits are joined as an integer first and then copied, because reading a double through a
    // cast pointer would break the aliasing and alignment rules.
    std::uint64_t bits = u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// ---- [MS-CFB] compound file ----------------------------------------------------------------

constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;

// Holds the whole file in memory and hands out named streams from it. open() must succeed before
// stream() is called, since it loads the sector table, the directory and the mini stream that the
// lookups use. Large streams are chains of sectors in the file; small ones are chains of 64-byte
// pieces inside the mini stream.
class CompoundFile {
public:
    explicit CompoundFile(std::string bytes) : m_bytes(std::move(bytes)) {}

    Status open() {
        static constexpr unsigned char signature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        // The 512 bytes checked here cover each header read below; the last of the 109 table
        // entries ends at 0x4C + 4 * 109 = 512.
        if (m_bytes.size() < 512 || std::memcmp(m_bytes.data(), signature, 8) != 0) {
            return make_error("不是有效的 xls 文件（不是复合文档）");
        }
        auto const* h = data(0);
        unsigned shift = u16(h + 0x1E);
        m_mini_shift = u16(h + 0x20);
        // The sizes are stored as powers of two: 9 means 512 bytes, 12 means 4096, and 6 means
        // mini sectors of 64 bytes. Refusing other values also keeps the shifts and divisions
        // below well defined.
        if ((shift != 9 && shift != 12) || m_mini_shift != 6) return corrupt("扇区大小无效");
        m_sector_size = 1u << shift;
        m_mini_cutoff = u32(h + 0x38);
        std::uint32_t fat_sectors = u32(h + 0x2C);
        std::uint32_t first_dir = u32(h + 0x30);
        std::uint32_t first_mini_fat = u32(h + 0x3C);
        std::uint32_t first_difat = u32(h + 0x44);
        std::uint32_t difat_count = u32(h + 0x48);
        // Rounded up, so a last sector cut short still counts. With 512-byte sectors a file of
        // 1100 bytes has (588 + 511) / 512 = 2 sectors, the second holding 76 bytes.
        m_sector_count = static_cast<std::uint32_t>((m_bytes.size() - 512 + m_sector_size - 1) / m_sector_size);
        // The count comes from the file and sizes the reservation of m_fat below, so it is held to
        // what the file can contain.
        if (fat_sectors > m_sector_count) return corrupt("分配表扇区数超出文件");

        // DIFAT: 109 entries in the header, then a chain of DIFAT sectors.
        std::vector<std::uint32_t> fat_list;
        for (unsigned i = 0; i < 109 && fat_list.size() < fat_sectors; ++i) fat_list.push_back(u32(h + 0x4C + 4 * i));
        std::uint32_t difat = first_difat;
        std::uint32_t seen = 0;
        while (fat_list.size() < fat_sectors && difat != kEndOfChain && difat != kFreeSector) {
            // The counter ends a chain that loops: it may follow one link more than the header
            // announces, and no more links than there are sectors.
            if (difat >= m_sector_count || ++seen > difat_count + 1 || seen > m_sector_count) return corrupt("分配表链无效");
            auto const* s = sector(difat);
            // The last four bytes of such a sector link to the next one, so a 512-byte sector
            // carries 128 - 1 = 127 entries.
            unsigned per = m_sector_size / 4 - 1;
            for (unsigned i = 0; i < per && fat_list.size() < fat_sectors; ++i) fat_list.push_back(u32(s + 4 * i));
            difat = u32(s + 4 * per);
        }
        if (fat_list.size() < fat_sectors) return corrupt("分配表不完整");
        m_fat.reserve(static_cast<size_t>(fat_sectors) * (m_sector_size / 4));
        for (std::uint32_t fs : fat_list) {
            if (fs >= m_sector_count) return corrupt("分配表扇区超出文件");
            auto const* s = sector(fs);
            // The sectors are joined in list order, so m_fat[n] is the sector that follows sector
            // n in its chain. A changed order would send each chain to the wrong place.
            for (unsigned i = 0; i < m_sector_size / 4; ++i) m_fat.push_back(u32(s + 4 * i));
        }

        // The directory's length is not known here, so UINT64_MAX asks read_chain to go on until
        // the chain ends.
        auto dir = read_chain(first_dir, m_fat, m_sector_size, UINT64_MAX, false);
        if (!dir.ok()) return dir.take_error();
        m_directory = std::move(dir).value();
        // One directory entry takes 128 bytes; this makes sure that entry 0, the root, can be read
        // below.
        if (m_directory.size() < 128) return corrupt("目录为空");
        // The root entry's stream is the mini stream.
        std::uint32_t root_start = u32(dir_entry(0) + 0x74);
        std::uint64_t root_size = u32(dir_entry(0) + 0x78);
        // Without a mini table there are no small streams to serve, and both mini members stay
        // empty. read_mini_chain then refuses a chain that points anywhere.
        if (first_mini_fat != kEndOfChain && first_mini_fat != kFreeSector) {
            auto mini_fat = read_chain(first_mini_fat, m_fat, m_sector_size, UINT64_MAX, false);
            if (!mini_fat.ok()) return mini_fat.take_error();
            for (size_t i = 0; i + 4 <= mini_fat->size(); i += 4) {
                m_mini_fat.push_back(u32(reinterpret_cast<unsigned char const*>(mini_fat->data()) + i));
            }
            // A mini stream shorter than the root entry says is accepted here, because
            // read_mini_chain checks each piece against the bytes that were really read.
            auto mini = read_chain(root_start, m_fat, m_sector_size, root_size, false);
            if (!mini.ok()) return mini.take_error();
            m_mini_stream = std::move(mini).value();
        }
        return {};
    }

    //! The stream with this name (ASCII, any case), or nothing.
    Result<std::string> stream(std::u16string_view wanted, bool& found) const {
        // found tells a missing stream from an empty one, as both return an empty string. It is
        // set before the contents are read, so it stays true even if reading them fails.
        found = false;
        for (size_t off = 0; off + 128 <= m_directory.size(); off += 128) {
            auto const* e = reinterpret_cast<unsigned char const*>(m_directory.data()) + off;
            if (e[0x42] != 2) continue;  // stream objects only
            unsigned length = u16(e + 0x40);
            // The length is in bytes and includes the closing zero: "Workbook" has 18 bytes, read
            // as 9 units, of which the loop below drops the last.
            if (length < 2 || length > 64) continue;
            std::u16string name;
            for (unsigned i = 0; i + 1 < length; i += 2) name += static_cast<char16_t>(u16(e + i));
            while (!name.empty() && name.back() == 0) name.pop_back();
            if (!equal_ignoring_case(name, wanted)) continue;
            found = true;
            std::uint32_t start = u32(e + 0x74);
            std::uint64_t size = u32(e + 0x78);
            // The upper half of the size is taken with 4096-byte sectors only; for 512-byte
            // sectors the field is ignored, as it may hold leftovers.
            if (m_sector_size == 4096) size |= static_cast<std::uint64_t>(u32(e + 0x7C)) << 32;
            // No stream can be longer than the file that contains it, so this bounds the memory
            // the chain readers may fill.
            if (size > m_bytes.size()) return corrupt("数据流长度超出文件");
            // The cutoff decides where the start number points: with a cutoff of 4096, a stream of
            // 4095 bytes starts at a mini sector and one of 4096 bytes at a normal sector.
            if (size < m_mini_cutoff) return read_mini_chain(start, size);
            return read_chain(start, m_fat, m_sector_size, size, true);
        }
        return std::string();
    }

private:
    static bool equal_ignoring_case(std::u16string_view a, std::u16string_view b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            // Folding stops at ASCII, which also keeps the argument of tolower within the range it
            // is defined for.
            char16_t x = a[i] < 128 ? static_cast<char16_t>(std::tolower(a[i])) : a[i];
            char16_t y = b[i] < 128 ? static_cast<char16_t>(std::tolower(b[i])) : b[i];
            if (x != y) return false;
        }
        return true;
    }

    unsigned char const* data(size_t offset) const { return reinterpret_cast<unsigned char const*>(m_bytes.data()) + offset; }
    unsigned char const* dir_entry(size_t index) const {
        return reinterpret_cast<unsigned char const*>(m_directory.data()) + index * 128;
    }
    // A sector may be cut short by the end of the file; its missing tail reads as zeros.
    unsigned char const* sector(std::uint32_t index) const {
        // The index must be below m_sector_count, which the callers check first. The offset then
        // lies inside the file, so the length copied for a cut sector is at least one byte. A
        // pointer into m_tail holds only until the next cut sector is read.
        size_t offset = 512 + static_cast<size_t>(index) * m_sector_size;
        if (offset + m_sector_size > m_bytes.size()) {
            m_tail.assign(m_sector_size, '\0');
            std::memcpy(m_tail.data(), m_bytes.data() + offset, m_bytes.size() - offset);
            return reinterpret_cast<unsigned char const*>(m_tail.data());
        }
        return data(offset);
    }

    // Follows a chain, refusing loops (more links than sectors) and links outside the file.
    Result<std::string> read_chain(std::uint32_t start, std::vector<std::uint32_t> const& fat, unsigned unit,
                                   std::uint64_t size, bool exact) const {
        // Gathers whole units and trims at the end: a size of 1300 with 512-byte sectors takes
        // three of them, 1536 bytes, and cuts back to 1300. With exact a chain that ends too early
        // is an error; without it the shorter data is returned.
        std::string out;
        std::uint32_t current = start;
        std::vector<bool> visited(m_sector_count);
        while (current != kEndOfChain && out.size() < size) {
            // The free-sector mark is the largest 32-bit value, so a chain that runs into a free
            // sector is refused here as well.
            if (current >= m_sector_count || current >= fat.size()) return corrupt("扇区链指向文件之外");
            if (visited[current]) return corrupt("扇区链成环");
            visited[current] = true;
            out.append(reinterpret_cast<char const*>(sector(current)), unit);
            current = fat[current];
        }
        if (size != UINT64_MAX) {
            if (out.size() < size) {
                if (exact) return corrupt("数据流比声明的短");
            } else {
                out.resize(static_cast<size_t>(size));
            }
        }
        return out;
    }

    // The same walk as read_chain, but the links come from m_mini_fat and the bytes from
    // m_mini_stream. Mini sector 3 therefore starts at byte 3 * 64 = 192 of the mini stream, not
    // of the file. The declared size must be reached.
    Result<std::string> read_mini_chain(std::uint32_t start, std::uint64_t size) const {
        std::string out;
        std::uint32_t current = start;
        std::vector<bool> visited(m_mini_fat.size());
        unsigned unit = 1u << m_mini_shift;
        while (current != kEndOfChain && out.size() < size) {
            size_t offset = static_cast<size_t>(current) * unit;
            if (current >= m_mini_fat.size() || offset + unit > m_mini_stream.size()) return corrupt("小扇区链指向数据之外");
            if (visited[current]) return corrupt("小扇区链成环");
            visited[current] = true;
            out.append(m_mini_stream, offset, unit);
            current = m_mini_fat[current];
        }
        if (out.size() < size) return corrupt("数据流比声明的短");
        out.resize(static_cast<size_t>(size));
        return out;
    }

    std::string m_bytes;
    // Scratch room for sector(), mutable because the const readers fill it. Two threads may
    // therefore not read streams of one object at the same time.
    mutable std::string m_tail;
    unsigned m_sector_size = 512, m_mini_shift = 6;
    std::uint32_t m_mini_cutoff = 4096, m_sector_count = 0;
    std::vector<std::uint32_t> m_fat, m_mini_fat;
    std::string m_directory, m_mini_stream;
};

// ---- [MS-XLS] records ---------------------------------------------------------------------

enum : std::uint16_t {
    kFormula = 0x0006, kEof = 0x000A, kDateMode = 0x0022, kFilePass = 0x002F, kContinue = 0x003C,
    kCodePage = 0x0042, kBoundSheet = 0x0085, kMulRk = 0x00BD, kRString = 0x00D6, kXf = 0x00E0,
    kSst = 0x00FC, kLabelSst = 0x00FD, kNumber = 0x0203, kLabel = 0x0204, kBoolErr = 0x0205,
    kString = 0x0207, kRk = 0x027E, kFormat = 0x041E, kBof = 0x0809,
};

// A view of one record: data points into the stream that was read, so the stream must outlive the
// record and stay unchanged.
struct Record {
    std::uint16_t type;
    unsigned char const* data;
    std::uint16_t size;
    size_t offset;  // of the record header in the stream
};

// Steps through a stream of records, each a 2-byte type, a 2-byte length and that many bytes. It
// keeps a reference to the stream and a position, so several readers can walk the same stream
// independently.
class RecordReader {
public:
    RecordReader(std::string const& stream, size_t offset) : m_stream(stream), m_offset(offset) {}
    //! False at the end of the stream; a record cut short by the end is an error.
    Result<bool> next(Record& record) {
        // Fewer than four bytes cannot hold a header, so such a remainder counts as the end and
        // not as damage.
        if (m_offset + 4 > m_stream.size()) return false;
        auto const* p = reinterpret_cast<unsigned char const*>(m_stream.data()) + m_offset;
        record.type = u16(p);
        record.size = u16(p + 2);
        record.offset = m_offset;
        if (m_offset + 4 + record.size > m_stream.size()) return corrupt("记录长度超出数据流");
        record.data = p + 4;
        m_offset += 4 + record.size;
        return true;
    }
    //! The type of the next record without consuming it, or 0 at the end.
    std::uint16_t peek() const {
        if (m_offset + 4 > m_stream.size()) return 0;
        return u16(reinterpret_cast<unsigned char const*>(m_stream.data()) + m_offset);
    }

private:
    std::string const& m_stream;
    size_t m_offset;
};

// Bytes of a record and its CONTINUE records; a string's characters may cross into a CONTINUE,
// which then starts with a fresh option byte ([MS-XLS] 2.5.293 XLUnicodeRichExtendedString).
class ContinuedBytes {
public:
    // Stores the pointer and not the bytes, so the data must stay in place while this object is in
    // use. Segments are read in the order they are added.
    void add(unsigned char const* data, size_t size) {
        m_segments.push_back({data, size});
    }
    // Turns true once normalise has stepped past the last segment. After its last byte is read,
    // that segment still counts as unfinished until the next read tries to go on.
    bool at_end() const { return m_segment >= m_segments.size(); }
    // Joins a value that is split between segments. It takes no option byte at a segment start,
    // because those stand only in front of continued characters. On failure the bytes read so far
    // are already consumed.
    bool read(void* out, size_t n) {
        auto* dst = static_cast<unsigned char*>(out);
        while (n > 0) {
            if (!normalise()) return false;
            auto const& s = m_segments[m_segment];
            size_t take = std::min(n, s.second - m_pos);
            std::memcpy(dst, s.first + m_pos, take);
            dst += take;
            n -= take;
            m_pos += take;
        }
        return true;
    }
    bool skip(std::uint64_t n) {
        while (n > 0) {
            if (!normalise()) return false;
            auto const& s = m_segments[m_segment];
            size_t take = static_cast<size_t>(std::min<std::uint64_t>(n, s.second - m_pos));
            n -= take;
            m_pos += take;
        }
        return true;
    }
    bool u8(std::uint8_t& v) { return read(&v, 1); }
    bool u16v(std::uint16_t& v) {
        unsigned char b[2];
        if (!read(b, 2)) return false;
        v = tesvane::u16(b);
        return true;
    }
    bool u32v(std::uint32_t& v) {
        unsigned char b[4];
        if (!read(b, 4)) return false;
        v = tesvane::u32(b);
        return true;
    }
    //! Characters of a string: `count` characters, re-reading the option byte at each segment start.
    bool chars(std::uint32_t count, bool high_byte, std::string& out) {
        std::u16string units;
        while (count > 0) {
            // May change high_byte, since each segment states its own width. Take 10 one-byte
            // characters with 6 bytes left: 6 are read here, then a next segment starting with
            // 0x01 gives the other 4 as 8 bytes.
            if (!normalise(high_byte)) return false;
            auto const& s = m_segments[m_segment];
            size_t width = high_byte ? 2 : 1;
            size_t available = (s.second - m_pos) / width;
            // This happens when a single byte is left for a two-byte character. Characters are not
            // put together across segments, so the string is refused, and the loop cannot spin
            // without progress.
            if (available == 0) return false;
            size_t take = std::min<size_t>(count, available);
            for (size_t i = 0; i < take; ++i) {
                unsigned char const* p = s.first + m_pos + i * width;
                units += high_byte ? static_cast<char16_t>(tesvane::u16(p)) : static_cast<char16_t>(*p);
            }
            m_pos += take * width;
            count -= static_cast<std::uint32_t>(take);
        }
        // Converted after all units are gathered, so a surrogate pair divided between two segments
        // is still joined.
        append_utf16(units, out);
        return true;
    }

    static void append_utf16(std::u16string const& units, std::string& out) {
        for (size_t i = 0; i < units.size(); ++i) {
            char32_t c = units[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. A half without its partner becomes U+FFFD below, so the output stays
                // valid UTF-8.
                c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                c = 0xFFFD;
            }
            append_utf8(out, c);
        }
    }

private:
    // Moves past finished segments; inside a string, a new segment begins with its option byte.
    bool normalise(std::optional<std::reference_wrapper<bool>> high_byte = std::nullopt) {
        // A loop, because segments may be empty, or may hold just the option byte and so be
        // finished as soon as it is taken.
        while (m_segment < m_segments.size() && m_pos >= m_segments[m_segment].second) {
            ++m_segment;
            m_pos = 0;
            if (high_byte && m_segment < m_segments.size()) {
                // An empty segment has no option byte to read; the width stays as it was and the
                // loop moves on.
                if (m_segments[m_segment].second == 0) continue;
                high_byte->get() = (m_segments[m_segment].first[0] & 0x01) != 0;
                m_pos = 1;
            }
        }
        return m_segment < m_segments.size();
    }
    // Lets chars pass its flag directly. The explicit optional selects the overload above; a plain
    // bool& would call this one again without end.
    bool normalise(bool& high_byte) { return normalise(std::optional<std::reference_wrapper<bool>>(high_byte)); }

    std::vector<std::pair<unsigned char const*, size_t>> m_segments;
    size_t m_segment = 0, m_pos = 0;
};

// Gives the name under which ICU knows a code page; 1251 becomes "windows-1251". A name ICU does
// not know makes ucnv_open fail, and set_codepage then leaves the converter null.
std::string codepage_name(std::uint16_t codepage) {
    switch (codepage) {
    case 367: return "US-ASCII";
    case 1200: return "UTF-16LE";
    case 10000: return "macintosh";
    case 32768: return "macintosh";
    case 32769: return "windows-1252";
    default: return fmt::format("windows-{}", codepage);
    }
}

// Reads a workbook in two stages. open() finds the workbook stream and runs read_globals, which
// collects the sheet names and positions, the number formats and the shared strings. read_sheet
// then walks the records of one sheet and turns them into cells with the help of those tables, so
// it needs an open() that succeeded.
class XlsReader final : public WorkbookReader {
public:
    explicit XlsReader(std::string bytes) : m_file(std::move(bytes)) {}
    ~XlsReader() override {
        if (m_converter) ucnv_close(m_converter);
    }

    Status open() {
        TRY_STATUS(m_file.open());
        bool found = false;
        auto workbook = m_file.stream(u"Workbook", found);
        if (!workbook.ok()) return workbook.take_error();
        if (!found) {
            // Excel 5/95 files name their stream "Book". The newer name is tried first, so a file
            // that carries both is read from "Workbook".
            workbook = m_file.stream(u"Book", found);
            if (!workbook.ok()) return workbook.take_error();
        }
        if (!found) {
            bool encrypted = false;
            auto info = m_file.stream(u"EncryptionInfo", encrypted);
            // The flag alone is tested and the result in info is ignored: the stream's presence is
            // the answer, even when its contents cannot be read.
            if (encrypted) return make_error("文件已加密，无法读取");
            return make_error("不是有效的 xls 文件（没有工作簿数据流）");
        }
        m_stream = std::move(workbook).value();
        return read_globals();
    }

    std::vector<std::string> const& sheet_names() const override { return m_names; }

    Status read_sheet(std::size_t index, SheetGrid& grid) override {
        if (index >= m_sheet_offsets.size()) return make_error("工作表的数据缺失");
        size_t offset = m_sheet_offsets[index];
        if (offset >= m_stream.size()) return corrupt("工作表位置超出数据流");
        // A fresh reader for each call, so sheets can be read in any order and more than once.
        RecordReader reader(m_stream, offset);
        Record r;
        auto first = reader.next(r);
        if (!first.ok()) return first.take_error();
        if (!*first || r.type != kBof) return corrupt("工作表不以 BOF 记录开始");
        // The BOF just read opened level 1. Each nested BOF adds a level and each EOF removes one,
        // so the EOF of a chart inside the sheet does not end the sheet.
        int depth = 1;
        while (true) {
            auto more = reader.next(r);
            if (!more.ok()) return more.take_error();
            // A stream that stops between records without the closing EOF is accepted, and the
            // cells read until then are kept.
            if (!*more) break;
            if (r.type == kBof) { ++depth; continue; }  // embedded chart substreams
            if (r.type == kEof) {
                if (--depth == 0) break;
                continue;
            }
            // Records of nested substreams are passed over, otherwise a chart's own number records
            // would land among the sheet's cells.
            if (depth != 1) continue;
            // The reader goes along because a formula may consume the records that follow it.
            TRY_STATUS(sheet_record(r, reader, grid));
        }
        return {};
    }

private:
    Status read_globals() {
        RecordReader reader(m_stream, 0);
        Record r;
        auto first = reader.next(r);
        if (!first.ok()) return first.take_error();
        if (!*first || r.type != kBof || r.size < 4) return make_error("不是有效的 xls 文件（缺少 BOF 记录）");
        // The version settles how strings are laid out in all later records, so it must be known
        // before the first of them is decoded.
        std::uint16_t version = u16(r.data);
        if (version == 0x0600) m_biff8 = true;
        else if (version == 0x0500) m_biff8 = false;
        else return make_error("不支持的 xls 版本（只读 Excel 5.0 及以后的文件）");
        while (true) {
            auto more = reader.next(r);
            if (!more.ok()) return more.take_error();
            if (!*more || r.type == kEof) break;
            switch (r.type) {
            case kFilePass: return make_error("文件已加密，无法读取");
            case kCodePage:
                // Takes effect from here on: 8-bit strings are decoded as their records arrive, so
                // the names and formats that follow use this converter.
                if (r.size >= 2) set_codepage(u16(r.data));
                break;
            case kDateMode:
                if (r.size >= 2) m_date1904 = u16(r.data) == 1;
                break;
            case kBoundSheet: TRY_STATUS(bound_sheet(r)); break;
            case kFormat: TRY_STATUS(format_record(r)); break;
            case kXf:
                // The position in this list is the number by which cells refer to a format; bytes
                // 2 and 3 hold the key into m_format_codes.
                if (r.size >= 4) m_xf_formats.push_back(u16(r.data + 2));
                break;
            case kSst: TRY_STATUS(shared_strings(r, reader)); break;
            default: break;
            }
        }
        // Done after the loop, when both lists are complete, so the order of the format and XF
        // records does not matter.
        m_formats = classify_cell_formats(m_xf_formats, m_format_codes);
        return {};
    }

    void set_codepage(std::uint16_t codepage) {
        if (m_converter) ucnv_close(m_converter);
        // Null is a valid state and makes decode_8bit fall back to Latin-1. Clearing the pointer
        // first also keeps the early return from leaving a closed converter behind.
        m_converter = nullptr;
        if (codepage == 1200) return;
        UErrorCode status = U_ZERO_ERROR;
        m_converter = ucnv_open(codepage_name(codepage).c_str(), &status);
        if (U_FAILURE(status)) m_converter = nullptr;
    }

    // 8-bit text of a BIFF5 file in its code page (Latin-1 when the code page is unknown).
    std::string decode_8bit(unsigned char const* p, size_t n) const {
        std::string out;
        if (!m_converter) {
            // Latin-1 byte values equal their Unicode code points, so each byte is appended as a
            // character: 0xE9 becomes U+00E9.
            for (size_t i = 0; i < n; ++i) append_utf8(out, p[i]);
            return out;
        }
        std::u16string units(n * 2 + 2, u'\0');
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = ucnv_toUChars(m_converter, reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()),
                                       reinterpret_cast<char const*>(p), static_cast<int32_t>(n), &status);
        // Bytes the converter fails on do not fail the workbook; they go through repair_utf8
        // instead.
        if (U_FAILURE(status)) return repair_utf8(std::string_view(reinterpret_cast<char const*>(p), n));
        units.resize(static_cast<size_t>(length));
        ContinuedBytes::append_utf16(units, out);
        return out;
    }

    // A string inside one record: BIFF8 XLUnicodeString (16-bit count when `wide_count`) or BIFF5 bytes.
    Result<std::string> record_string(unsigned char const* p, size_t size, bool wide_count, size_t& used) const {
        // Reads the count, then for BIFF8 a flag byte and two optional sizes, then the characters.
        // For BIFF5 the characters follow the count at once. Each step checks its bytes against
        // size before it reads them.
        size_t count_size = wide_count ? 2 : 1;
        if (size < count_size) return corrupt("字符串记录过短");
        std::uint32_t count = wide_count ? u16(p) : p[0];
        size_t pos = count_size;
        if (!m_biff8) {
            if (pos + count > size) return corrupt("字符串长度超出记录");
            used = pos + count;
            return decode_8bit(p + pos, count);
        }
        if (pos + 1 > size) return corrupt("字符串记录过短");
        std::uint8_t flags = p[pos++];
        std::uint16_t runs = 0;
        std::uint32_t ext = 0;
        // The flags announce fields that stand before the characters: 0x08 a 2-byte number of
        // formatting runs, 0x04 a 4-byte size of extra data. Both must be stepped over to reach
        // the text.
        if (flags & 0x08) {
            if (pos + 2 > size) return corrupt("字符串记录过短");
            runs = u16(p + pos);
            pos += 2;
        }
        if (flags & 0x04) {
            if (pos + 4 > size) return corrupt("字符串记录过短");
            ext = u32(p + pos);
            pos += 4;
        }
        size_t width = (flags & 0x01) ? 2 : 1;
        // Covers the characters alone, since the runs and extra data behind them are not read. A
        // count of 5 with flag 0x01 needs 10 bytes here.
        if (pos + static_cast<size_t>(count) * width > size) return corrupt("字符串长度超出记录");
        ContinuedBytes bytes;
        bytes.add(p + pos, static_cast<size_t>(count) * width);
        std::string out;
        // The result needs no test: the one segment holds exactly count * width bytes, as checked
        // above.
        bytes.chars(count, width == 2, out);
        used = pos + static_cast<size_t>(count) * width + runs * 4u + ext;
        return out;
    }

    Status bound_sheet(Record const& r) {
        // Four bytes of stream position and two further bytes come before the name, whose own
        // length byte makes the seventh.
        if (r.size < 7) return corrupt("工作表记录过短");
        size_t used = 0;
        auto name = record_string(r.data + 6, r.size - 6, false, used);
        if (!name.ok()) return name.take_error();
        // Name and offset are added together, after the name has been decoded, so both lists keep
        // the same length and one index serves both.
        m_names.push_back(std::move(name).value());
        m_sheet_offsets.push_back(u32(r.data));
        return {};
    }

    Status format_record(Record const& r) {
        if (r.size < 3) return corrupt("格式记录过短");
        size_t used = 0;
        // The length of the code takes two bytes in BIFF8 and one in BIFF5, hence m_biff8 as the
        // width of the count.
        auto code = record_string(r.data + 2, r.size - 2, m_biff8, used);
        if (!code.ok()) return code.take_error();
        m_format_codes[u16(r.data)] = std::move(code).value();
        return {};
    }

    // [MS-XLS] 2.4.265 SST with its CONTINUE records.
    Status shared_strings(Record const& r, RecordReader& reader) {
        // All CONTINUE records are gathered before decoding, because a string may begin in one
        // record and end in another. Reading them here also keeps them away from the loop in
        // read_globals.
        ContinuedBytes bytes;
        bytes.add(r.data, r.size);
        Record c;
        while (reader.peek() == kContinue) {
            auto more = reader.next(c);
            if (!more.ok()) return more.take_error();
            bytes.add(c.data, c.size);
        }
        // The first number is read just to get past it. The second bounds the loop but reserves no
        // memory, since it comes from the file and may be far too large.
        std::uint32_t total = 0, unique = 0;
        if (!bytes.u32v(total) || !bytes.u32v(unique)) return corrupt("共享字符串表过短");
        for (std::uint32_t i = 0; i < unique; ++i) {
            std::uint16_t count = 0;
            std::uint8_t flags = 0;
            if (!bytes.u16v(count) || !bytes.u8(flags)) {
                if (bytes.at_end()) break;  // fewer strings than announced: keep those read
                return corrupt("共享字符串表过短");
            }
            std::uint16_t runs = 0;
            std::uint32_t ext = 0;
            if ((flags & 0x08) && !bytes.u16v(runs)) return corrupt("共享字符串表过短");
            if ((flags & 0x04) && !bytes.u32v(ext)) return corrupt("共享字符串表过短");
            std::string text;
            if (!bytes.chars(count, (flags & 0x01) != 0, text)) return corrupt("共享字符串超出记录");
            // Each run takes 4 bytes. The sum is made in 64 bits, because ext alone can fill 32
            // bits and the addition would wrap.
            if (!bytes.skip(static_cast<std::uint64_t>(runs) * 4 + ext)) return corrupt("共享字符串超出记录");
            if (m_strings.size() >= kMaxSheetCells) return too_many_cells_error();
            // Empty strings are stored too: cells refer to a string by its position, so leaving
            // one out would shift the rest.
            m_strings.push_back(std::move(text));
        }
        return {};
    }

    Status put_number(SheetGrid& grid, std::uint16_t row, std::uint16_t column, std::uint16_t xf, double value) {
        FormatClass format;
        // A cell that names an unknown format keeps the default FormatClass, so its number is not
        // lost.
        if (xf < m_formats.size()) format = m_formats[xf];
        return grid.put(row, column, number_cell(value, format, m_date1904));
    }

    Status put_text(SheetGrid& grid, std::uint16_t row, std::uint16_t column, std::string_view text) {
        CellValue cell;
        cell.kind = CellKind::Text;
        // The view is enough because put renders the text into its own string before it returns.
        cell.text = text;
        return grid.put(row, column, cell);
    }

    Status sheet_record(Record const& r, RecordReader& reader, SheetGrid& grid) {
        auto const* p = r.data;
        switch (r.type) {
        case kNumber:
            // Row, column and format number take 2 bytes each and the double 8, which makes 14.
            if (r.size < 14) return corrupt("数值记录过短");
            return put_number(grid, u16(p), u16(p + 2), u16(p + 4), f64(p + 6));
        case kRk:
            if (r.size < 10) return corrupt("数值记录过短");
            return put_number(grid, u16(p), u16(p + 2), u16(p + 4), rk_number(u32(p + 6)));
        case kMulRk: {
            // Six bytes are fixed: row, first column and, at the end, the last column. The number
            // of cells follows from the size and the last column is not read: 24 bytes give (24 -
            // 6) / 6 = 3 cells.
            if (r.size < 6 || (r.size - 6) % 6 != 0) return corrupt("多数值记录长度不对");
            std::uint16_t row = u16(p), column = u16(p + 2);
            size_t count = (r.size - 6) / 6;
            for (size_t i = 0; i < count; ++i) {
                // Entries start after row and first column; each holds a 2-byte format number and
                // a 4-byte packed value.
                auto const* e = p + 4 + i * 6;
                TRY_STATUS(put_number(grid, row, static_cast<std::uint16_t>(column + i), u16(e), rk_number(u32(e + 2))));
            }
            return {};
        }
        case kLabelSst: {
            if (r.size < 10) return corrupt("文本记录过短");
            std::uint32_t index = u32(p + 6);
            // The index comes from the file and the string table may have ended early, so it is
            // checked before use.
            if (index >= m_strings.size()) return corrupt("共享字符串编号超出范围");
            return put_text(grid, u16(p), u16(p + 2), m_strings[index]);
        }
        case kLabel:
        // Both types begin with row, column, format number and a string with a 2-byte count, so
        // one path reads them. What a rich string carries after its text is left unread.
        case kRString: {
            if (r.size < 8) return corrupt("文本记录过短");
            size_t used = 0;
            auto text = record_string(p + 6, r.size - 6, true, used);
            if (!text.ok()) return text.take_error();
            return put_text(grid, u16(p), u16(p + 2), *text);
        }
        case kBoolErr: {
            if (r.size < 8) return corrupt("布尔记录过短");
            CellValue cell;
            // Byte 7 tells which meaning byte 6 has: 0 for a truth value, otherwise an error code.
            // An unknown code leaves the kind Empty, and put then stores nothing.
            if (p[7] == 0) {
                cell.kind = CellKind::Boolean;
                cell.boolean = p[6] != 0;
            } else if (biff_error_kind(p[6], cell.error)) {
                cell.kind = CellKind::Error;
            }
            return grid.put(u16(p), u16(p + 2), cell);
        }
        case kFormula: return formula(r, reader, grid);
        default: return {};
        }
    }

    // [MS-XLS] 2.4.127 FORMULA: the cached result, a string one in the STRING record that follows.
    Status formula(Record const& r, RecordReader& reader, SheetGrid& grid) {
        auto const* p = r.data;
        if (r.size < 20) return corrupt("公式记录过短");
        std::uint16_t row = u16(p), column = u16(p + 2), xf = u16(p + 4);
        auto const* result = p + 6;
        // The 8-byte result is a plain double unless its top two bytes are 0xFFFF. As a double
        // that pattern would be a NaN, so no ordinary number is mistaken for the marker. Otherwise
        // byte 0 gives the type of the result.
        if (u16(result + 6) != 0xFFFF) return put_number(grid, row, column, xf, f64(result));
        CellValue cell;
        switch (result[0]) {
        case 0: {
            // Skip the shared-formula and array records that may come first.
            Record s;
            // Looks ahead with peek so that a record of another type stays unread; read_sheet
            // still has to see it, as it may be the next cell.
            while (reader.peek() != 0 && reader.peek() != kString && (reader.peek() == 0x04BC || reader.peek() == 0x0221 ||
                                                                     reader.peek() == 0x0236)) {
                auto more = reader.next(s);
                if (!more.ok()) return more.take_error();
            }
            if (reader.peek() != kString) return {};
            auto more = reader.next(s);
            if (!more.ok()) return more.take_error();
            ContinuedBytes bytes;
            bytes.add(s.data, s.size);
            // A long result goes on in CONTINUE records. c may go out of scope after each turn,
            // because the segments point into m_stream and not into c.
            while (reader.peek() == kContinue) {
                Record c;
                auto next = reader.next(c);
                if (!next.ok()) return next.take_error();
                bytes.add(c.data, c.size);
            }
            std::string text;
            if (m_biff8) {
                std::uint16_t count = 0;
                std::uint8_t flags = 0;
                // The order of the reads matters: count, then flags, then characters. This string
                // has no run or extra sizes to step over.
                if (!bytes.u16v(count) || !bytes.u8(flags) || !bytes.chars(count, (flags & 0x01) != 0, text)) {
                    return corrupt("公式文本记录过短");
                }
            } else {
                // Without BIFF8 a 2-byte length comes before the text. A record of 7 bytes with
                // length 5 just fits; the first test makes sure the length itself can be read.
                if (s.size < 2 || 2u + u16(s.data) > s.size) return corrupt("公式文本记录过短");
                text = decode_8bit(s.data + 2, u16(s.data));
            }
            return put_text(grid, row, column, text);
        }
        case 1:
            cell.kind = CellKind::Boolean;
            cell.boolean = result[2] != 0;
            return grid.put(row, column, cell);
        case 2:
            // An unknown code leaves the cell Empty, so put ignores it, as for the boolean and
            // error record.
            if (biff_error_kind(result[2], cell.error)) cell.kind = CellKind::Error;
            return grid.put(row, column, cell);
        default: return {};
        }
    }

    CompoundFile m_file;
    // Records and segments point into this string, so it must not change once open() has filled
    // it.
    std::string m_stream;
    bool m_biff8 = true;
    bool m_date1904 = false;
    // Owned here: closed by the destructor and whenever set_codepage replaces it.
    UConverter* m_converter = nullptr;
    std::vector<std::string> m_names;
    std::vector<std::uint32_t> m_sheet_offsets;
    // Keyed by the format number that the XF records refer to.
    std::unordered_map<unsigned, std::string> m_format_codes;
    std::vector<unsigned> m_xf_formats;
    // One entry for each entry of m_xf_formats, looked up by a cell's format number.
    std::vector<FormatClass> m_formats;
    std::vector<std::string> m_strings;
};

}  // namespace

Result<std::unique_ptr<WorkbookReader>> open_xls_bytes(std::string bytes) {
    // The bytes are moved through the constructors into the compound file, so the workbook is not
    // held twice. If open() fails, the reader is destroyed on return and the caller gets just the
    // error.
    auto reader = std::make_unique<XlsReader>(std::move(bytes));
    TRY_STATUS(reader->open());
    return std::unique_ptr<WorkbookReader>(std::move(reader));
}

Result<std::unique_ptr<WorkbookReader>> open_xls(std::string const& path) {
    std::string bytes;
    // Applies the file size cap and the check for a regular file before the contents are parsed.
    TRY_STATUS(read_file_bytes(path, bytes));
    return open_xls_bytes(std::move(bytes));
}

}  // namespace tesvane
