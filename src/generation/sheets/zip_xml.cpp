/*
 * Opens a zip archive, hands out its entries as buffers, strings or chunks, and drives expat over
 * their XML. Part names are folded to one spelling and looked up in an index built when the
 * archive opens. An entry whose directory record is complete and within the caps is sized from
 * that record, read in compressed form under the archive's lock, inflated outside it and checked
 * against its CRC; parse_zip_xml and read fall back to stream for the others. Parsed events reach
 * an XmlHandler with namespace prefixes cut from element names. Failures travel as Status or
 * Result, while memory that runs out outside the parser callbacks is thrown as std::bad_alloc.
 */
#include "generation/sheets/zip_xml.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <expat.h>
#include <fmt/format.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include "generation/sheets/regular_file.h"
#include "generation/sheets/sheet_grid.h"

namespace tesvane {

namespace {

// The parser is created without namespace processing, so names arrive with their prefix: "x:row"
// becomes "row" and "row" stays as it is. Handlers therefore cannot tell apart two namespaces that
// share a local name.
std::string_view local_name(char const* name) {
    std::string_view n(name);
    size_t colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// What the C callbacks get back through expat's user data pointer. The doctype flag lets feed tell
// a refused DTD from a syntax error, since both end as a failed parse.
struct ParseState {
    XmlHandler* handler;
    XML_Parser parser;
    bool doctype = false;
};

// A handler's exception must not unwind through expat's C frames: memory that ran out becomes
// the handler's failure, which stops the parse.
template <typename Call>
void call_handler(void* data, Call const& call) {
    auto* state = static_cast<ParseState*>(data);
    try {
        call(*state->handler);
    } catch (std::bad_alloc const&) {
        state->handler->failure = out_of_memory_error();
    }
    // XML_FALSE makes the stop final, so the parse cannot be resumed. Expat may still deliver a
    // pending event, such as the end of an empty element, so a handler can be called once more
    // after it has failed.
    if (!state->handler->failure.ok()) XML_StopParser(state->parser, XML_FALSE);
}

void on_start(void* data, char const* name, char const** attributes) {
    call_handler(data, [&](XmlHandler& handler) { handler.start(local_name(name), XmlAttributes(attributes)); });
}

void on_end(void* data, char const* name) {
    call_handler(data, [&](XmlHandler& handler) { handler.end(local_name(name)); });
}

// Expat may split one run of text over several calls, at line ends, entities or chunk borders, so
// a handler has to gather the pieces until the element ends.
void on_text(void* data, char const* text, int length) {
    call_handler(data, [&](XmlHandler& handler) { handler.text(std::string_view(text, static_cast<size_t>(length))); });
}

// Spreadsheet parts never need a DTD; refusing it shuts out entity expansion and external entities.
void on_doctype(void* data, char const*, char const*, char const*, int) {
    auto* state = static_cast<ParseState*>(data);
    state->doctype = true;
    XML_StopParser(state->parser, XML_FALSE);
}

// Owns one expat parser for one document. Chunks go through feed in order, and the final call
// passes last = true so that expat can report a document that ends too early.
class XmlParser {
public:
    XmlParser(XmlHandler& handler, std::string const& part) : m_part(part), m_handler(handler) { create(nullptr); }
    ~XmlParser() { XML_ParserFree(m_parser); }
    // Expat holds the address of m_state and the object frees m_parser, so a copy would leave a
    // pointer to the wrong state and free the parser twice.
    XmlParser(XmlParser const&) = delete;
    XmlParser& operator=(XmlParser const&) = delete;

    Status feed(std::string_view chunk, bool last) {
        bool ok = parse(chunk, last);
        // An encoding expat does not know (GB2312, say) is read as UTF-8, as the document's
        // bytes most likely are: the declaration comes first, so nothing has been reported yet.
        if (!ok && m_front_open && XML_GetErrorCode(m_parser) == XML_ERROR_UNKNOWN_ENCODING) {
            // Closed before the retry, so a second failure cannot start another one. The new
            // parser knows nothing of the earlier bytes, so m_front is replayed before the current
            // chunk, which is not in m_front yet.
            m_front_open = false;
            XML_ParserFree(m_parser);
            create("UTF-8");
            ok = parse(m_front, false) && parse(chunk, last);
        }
        // Fed bytes are kept while they total at most 64 KiB. A first chunk of 256 KiB closes the
        // window at once, yet can still be retried itself because this test runs after the parse.
        if (m_front_open && m_front.size() + chunk.size() <= kFrontBytes) {
            m_front.append(chunk);
        } else {
            m_front_open = false;
            m_front = {};
        }
        if (ok) return {};
        // The handler's own failure goes first: stopping the parser leaves only a general
        // "aborted" code in expat, which would otherwise be reported as invalid XML.
        if (!m_state.handler->failure.ok()) return m_state.handler->failure;
        if (m_state.doctype) return make_error(fmt::format("{} 含有文档类型声明，不予读取", m_part));
        return make_error(fmt::format("{} 不是有效的 XML（第 {} 行：{}）", m_part,
                                      XML_GetCurrentLineNumber(m_parser), XML_ErrorString(XML_GetErrorCode(m_parser))));
    }

private:
    static constexpr size_t kFrontBytes = 1u << 16;

    // Without an encoding given, expat honours the document's mark or declaration (UTF-8,
    // UTF-16, ISO-8859-1, US-ASCII) and reads UTF-8 when there is neither.
    void create(char const* encoding) {
        m_parser = XML_ParserCreate(encoding);
        if (!m_parser) throw std::bad_alloc();
        m_state = ParseState{&m_handler, m_parser};
        XML_SetUserData(m_parser, &m_state);
        XML_SetElementHandler(m_parser, on_start, on_end);
        XML_SetCharacterDataHandler(m_parser, on_text);
        XML_SetStartDoctypeDeclHandler(m_parser, on_doctype);
        XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }

    bool parse(std::string_view chunk, bool last) {
        return XML_Parse(m_parser, chunk.data(), static_cast<int>(chunk.size()), last ? XML_TRUE : XML_FALSE) == XML_STATUS_OK;
    }

    std::string m_part;
    XmlHandler& m_handler;
    XML_Parser m_parser = nullptr;
    ParseState m_state;
    std::string m_front;  //!< the bytes fed before, while the encoding may still be refused
    bool m_front_open = true;
};

}  // namespace

// zip_discard closes the archive without writing anything back, which suits one opened read-only.
void ZipArchive::Closer::operator()(zip* z) const { zip_discard(z); }

ZipArchive::~ZipArchive() = default;

// Folds a name for both the index and the lookups, so "XL\Workbook.XML" and "xl/workbook.xml" give
// the same key. Only ASCII letters are lowered; other bytes stay as they are, whatever their
// encoding.
std::string ZipArchive::entry_key(std::string_view name) {
    std::string key(name);
    for (char& c : key) {
        if (c == '\\') c = '/';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

ZipArchive::ZipArchive(zip* archive, std::uint64_t file_size) : m_archive(archive), m_file_size(file_size) {
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        // The raw flag asks for the name's bytes as stored, without libzip guessing an encoding
        // and converting them. An entry without a name is left out of the index and cannot be
        // found later.
        char const* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name) m_entries.emplace(entry_key(name), static_cast<std::uint64_t>(i));
    }
}

Result<ZipArchive> ZipArchive::open(std::string const& path, std::string_view format) {
    auto file = open_regular_file(path);
    if (!file.ok()) return file.take_error();
    int code = 0;
    zip* archive = zip_fdopen(file->handle.get(), ZIP_RDONLY, &code);
    if (archive == nullptr) return make_error(fmt::format("不是有效的 {} 文件（压缩包无法打开）", format));
    // Released only after zip_fdopen has succeeded: on failure the handle still owns the
    // descriptor, and releasing it earlier would leak it.
    file->handle.release();  // the archive owns it now
    return ZipArchive(archive, file->size);
}

// Gives -1 for a name that is not in the index. It takes no lock, so it may be called with m_lock
// held, as read_compressed does.
std::int64_t ZipArchive::locate(std::string const& name) const {
    auto found = m_entries.find(entry_key(name));
    return found == m_entries.end() ? -1 : static_cast<std::int64_t>(found->second);
}

bool ZipArchive::has(std::string const& name) const { return locate(name) >= 0; }

EntryBuffer::EntryBuffer(EntryBuffer&& other) noexcept
    : m_data(other.m_data), m_size(other.m_size), m_mapped(other.m_mapped), m_released(other.m_released) {
    other.m_data = nullptr;
    other.m_size = other.m_mapped = other.m_released = 0;
}

EntryBuffer& EntryBuffer::operator=(EntryBuffer&& other) noexcept {
    if (this != &other) {
        // Unmapping first leaves this buffer empty, so the swaps hand the other one nulls and
        // zeros rather than the old mapping.
        unmap();
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
        std::swap(m_mapped, other.m_mapped);
        std::swap(m_released, other.m_released);
    }
    return *this;
}

EntryBuffer::~EntryBuffer() { unmap(); }

void EntryBuffer::unmap() {
    if (m_data) ::munmap(m_data, m_mapped);
    m_data = nullptr;
    m_size = m_mapped = m_released = 0;
}

// Drops the old contents, then maps whole zero-filled pages. With 4096-byte pages, 5000 bytes map
// 8192 and 0 bytes still map 4096, because mmap refuses a length of zero. On failure the buffer is
// left empty.
bool EntryBuffer::allocate(std::size_t size) {
    unmap();
    std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t mapped = std::max<std::size_t>(page, (size + page - 1) / page * page);
    void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    m_data = static_cast<char*>(memory);
    m_size = size;
    m_mapped = mapped;
    return true;
}

// Gives back the memory of bytes already consumed while the address range stays mapped. Released
// bytes read as zeros afterwards, so the caller must be done with everything before offset. The
// end is rounded down, so the page that holds offset survives: with 4096-byte pages, 10000 becomes
// 8192.
void EntryBuffer::release_before(std::size_t offset) {
    std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t end = std::min(offset, m_size) / page * page;
    // Hand back in steps of a few megabytes: one call per page would cost more than it saves.
    if (end < m_released + (4u << 20)) return;
    ::madvise(m_data + m_released, end - m_released, MADV_DONTNEED);
    // Marks where the next release starts. An offset at or below this mark returns early above, so
    // calls are expected to move forward.
    m_released = end;
}

// Rounds inwards, so bytes outside the range are never lost: with 4096-byte pages, 5000 to 13000
// frees only 8192 to 12288. It is const because the members stay as they are, yet the freed
// contents turn to zeros. It does not move m_released.
void EntryBuffer::release_range(std::size_t begin, std::size_t end) const {
    std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t first = (begin + page - 1) / page * page;
    std::size_t last = std::min(end, m_size) / page * page;
    if (last > first) ::madvise(m_data + first, last - first, MADV_DONTNEED);
}

// What the directory claims about an entry. The sizes must pass check_declared_sizes before memory
// is sized by them, and the CRC is compared only after decompression.
struct ZipArchive::WholeEntry {
    std::uint64_t size = 0, compressed_size = 0;
    std::uint32_t crc = 0;
    bool stored = false;
};

// Fills entry and returns true if the entry can be read in one piece: unencrypted, stored or
// deflated, and within both caps. An index of -1 from locate gives false, so callers can pass it
// on unchecked.
bool ZipArchive::whole_entry(std::int64_t index, WholeEntry& entry) const {
    if (index < 0) return false;
    zip_stat_t info;
    zip_stat_init(&info);
    std::lock_guard<std::mutex> hold(*m_lock);
    if (zip_stat_index(m_archive.get(), static_cast<zip_uint64_t>(index), 0, &info) != 0) return false;
    zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_ENCRYPTION_METHOD;
    // libzip sets a bit in valid for each field it knows, and a field without its bit holds no
    // usable value, so all the needed bits must be there before the fields are read.
    if ((info.valid & needed) != needed || info.encryption_method != ZIP_EM_NONE) return false;
    if (info.comp_method != ZIP_CM_DEFLATE && info.comp_method != ZIP_CM_STORE) return false;
    if (info.size > kMaxWholeEntryBytes || info.comp_size > kMaxZipEntryBytes) return false;
    entry = WholeEntry{info.size, info.comp_size, info.crc, info.comp_method == ZIP_CM_STORE};
    return true;
}

bool ZipArchive::can_read_whole(std::string const& name) const {
    WholeEntry entry;
    return whole_entry(locate(name), entry);
}

namespace {

Error broken_entry_error(std::string const& name) { return make_error(fmt::format("压缩包里的 {} 已损坏", name)); }

}  // namespace

// The central directory's sizes are only claims: before a buffer is sized by them they must fit
// the file (the compressed bytes) and what deflate can make of those bytes (at most 1032 to 1).
Status ZipArchive::check_declared_sizes(std::string const& name, WholeEntry const& entry) const {
    if (entry.compressed_size > m_file_size) return broken_entry_error(name);
    // Stored bytes must match one for one. For deflate the division rounds down, so 1000
    // compressed bytes may claim up to 1033031 bytes (1033031 / 1032 = 1000), while 1033032 gives
    // 1001 and is refused.
    if (entry.stored ? entry.size != entry.compressed_size : entry.size / 1032 > entry.compressed_size) {
        return broken_entry_error(name);
    }
    return {};
}

// The callers have checked the declared sizes before sizing anything by them.
Status ZipArchive::read_compressed(std::string const& name, WholeEntry const& entry, std::string& compressed) const {
    // The libzip handle is shared, so opening, reading and closing the entry happen under the
    // lock. It ends with this method, which lets several threads decompress at the same time.
    std::lock_guard<std::mutex> hold(*m_lock);
    // Asks for the bytes as they lie in the archive. libzip then neither inflates nor checks the
    // CRC, so the callers do both.
    zip_file_t* file = zip_fopen_index(m_archive.get(), static_cast<zip_uint64_t>(locate(name)), ZIP_FL_COMPRESSED);
    if (file == nullptr) return make_error(fmt::format("压缩包里的 {} 无法解压", name));
    // Declared after the lock, so it is destroyed first and the entry is closed while the lock is
    // still held.
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, zip_fclose);
    compressed.resize(static_cast<size_t>(entry.compressed_size));
    zip_int64_t got = compressed.empty() ? 0 : zip_fread(file, compressed.data(), compressed.size());
    if (got < 0 || static_cast<std::uint64_t>(got) != entry.compressed_size) return broken_entry_error(name);
    return {};
}

// Needs room for entry.size bytes at out, and sizes that check_declared_sizes has accepted.
Status ZipArchive::inflate_whole(std::string const& name, WholeEntry const& entry, char* out) const {
    auto broken = [&] { return broken_entry_error(name); };
    std::string compressed;
    TRY_STATUS(read_compressed(name, entry, compressed));
    if (entry.stored) {
        if (entry.compressed_size != entry.size) return broken();
        std::memcpy(out, compressed.data(), compressed.size());
    } else {
        std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
            libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
        if (!inflater) throw std::bad_alloc();
        size_t produced = 0;
        libdeflate_result result = libdeflate_deflate_decompress(inflater.get(), compressed.data(), compressed.size(), out,
                                                                 static_cast<size_t>(entry.size), &produced);
        // Because produced is passed, libdeflate also reports success for a stream that ends short
        // of the given size, so the count needs its own check.
        if (result != LIBDEFLATE_SUCCESS || produced != entry.size) return broken();
    }
    if (libdeflate_crc32(0, out, static_cast<size_t>(entry.size)) != entry.crc) return broken();
    return {};
}

// The result is complete and CRC-checked, or an error. An entry that whole_entry turns down is an
// error here, with no fallback to streaming, so callers ask can_read_whole first.
Result<EntryBuffer> ZipArchive::read_whole(std::string const& name) const {
    WholeEntry entry;
    if (!whole_entry(locate(name), entry)) return make_error(fmt::format("压缩包里的 {} 无法解压", name));
    TRY_STATUS(check_declared_sizes(name, entry));
    EntryBuffer buffer;
    if (!buffer.allocate(static_cast<size_t>(entry.size))) throw std::bad_alloc();
    TRY_STATUS(inflate_whole(name, entry, buffer.data()));
    return buffer;
}

// Zero means either an empty entry or one that cannot be read whole; can_read_whole tells them
// apart.
std::uint64_t ZipArchive::whole_size(std::string const& name) const {
    WholeEntry entry;
    return whole_entry(locate(name), entry) ? entry.size : 0;
}

// Fills out piece by piece and calls progress with the number of bytes ready from the start, so a
// caller can work on the front while the rest is still packed. The intermediate calls come before
// the CRC check, the last one after it. With 10 bytes and a step of 4, progress gets 4, 8 and 10;
// an empty entry gets a single call with 0. An error from progress ends the work.
Status ZipArchive::read_in_steps(std::string const& name, EntryBuffer& out,
                                 std::function<Status(std::size_t)> const& progress, std::size_t step) const {
    WholeEntry entry;
    if (!whole_entry(locate(name), entry)) return make_error(fmt::format("压缩包里的 {} 无法解压", name));
    TRY_STATUS(check_declared_sizes(name, entry));
    if (!out.allocate(static_cast<size_t>(entry.size))) throw std::bad_alloc();
    std::string compressed;
    TRY_STATUS(read_compressed(name, entry, compressed));
    if (entry.stored && entry.compressed_size != entry.size) return broken_entry_error(name);
    // zlib rather than libdeflate: it can stop after every step and go on.
    z_stream inflater{};
    // Negative window bits select raw deflate, as zip entries carry no zlib header or trailer.
    if (!entry.stored && inflateInit2(&inflater, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    // A stored entry never initialises the inflater, and a null pointer keeps inflateEnd from
    // being called on it.
    std::unique_ptr<z_stream, int (*)(z_stream*)> guard(entry.stored ? nullptr : &inflater, inflateEnd);
    inflater.next_in = reinterpret_cast<Bytef*>(compressed.data());
    inflater.avail_in = static_cast<uInt>(compressed.size());
    size_t const kStep = std::max<size_t>(step, 1);
    size_t size = static_cast<size_t>(entry.size);
    size_t ready = 0;
    std::uint32_t crc = 0;
    bool ended = entry.stored;
    if (entry.stored) {
        while (ready < size) {
            size_t step = std::min(kStep, size - ready);
            std::memcpy(out.data() + ready, compressed.data() + ready, step);
            crc = libdeflate_crc32(crc, out.data() + ready, step);
            ready += step;
            if (ready < size) TRY_STATUS(progress(ready));
        }
    }
    while (!ended) {
        // With no room left, one spare byte: a stream that gives more than it declared is broken.
        size_t room = std::min(kStep, size - ready);
        char spare = 0;
        inflater.next_out = reinterpret_cast<Bytef*>(room ? out.data() + ready : &spare);
        inflater.avail_out = static_cast<uInt>(room ? room : 1);
        int result = inflate(&inflater, Z_NO_FLUSH);
        // Input that runs out before the end of the stream gives Z_BUF_ERROR, so a truncated entry
        // ends here instead of looping.
        if (result != Z_OK && result != Z_STREAM_END) return broken_entry_error(name);
        size_t produced = (room ? room : 1) - inflater.avail_out;
        if (produced > room) return broken_entry_error(name);
        crc = libdeflate_crc32(crc, out.data() + ready, produced);
        ready += produced;
        ended = result == Z_STREAM_END;
        // Once all bytes are there, the report is left to the last line, so the full size is not
        // announced before the CRC has matched.
        if (!ended && produced > 0 && ready < size) TRY_STATUS(progress(ready));
    }
    if (ready != size || crc != entry.crc) return broken_entry_error(name);
    return progress(ready);
}

// Decompresses through libzip in chunks of at most 256 KiB, so memory use does not grow with the
// entry. The sink may have received data before damage further on is found, so what it built
// counts only if the returned status is ok.
Status ZipArchive::stream(std::string const& name, std::function<Status(std::string_view)> const& sink) const {
    std::int64_t index = locate(name);
    if (index < 0) return make_error(fmt::format("压缩包里缺少 {}", name));
    // Held while sink runs. The mutex is not recursive, so a sink must not read from the same
    // archive, nor call can_read_whole or whole_size on it.
    std::lock_guard<std::mutex> hold(*m_lock);
    auto too_big = [&] {
        return make_error(fmt::format("压缩包里的 {} 解压后超过 {} MB 的上限", name, kMaxZipEntryBytes >> 20));
    };
    zip_stat_t info;
    zip_stat_init(&info);
    // A declared size past the cap is refused at once; the count below catches a size that lies.
    if (zip_stat_index(m_archive.get(), static_cast<zip_uint64_t>(index), 0, &info) == 0 && (info.valid & ZIP_STAT_SIZE) &&
        info.size > kMaxZipEntryBytes) {
        return too_big();
    }
    zip_file_t* file = zip_fopen_index(m_archive.get(), static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) return make_error(fmt::format("压缩包里的 {} 无法解压", name));
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(file, zip_fclose);
    std::vector<char> buffer(1 << 18);
    std::uint64_t total = 0;
    while (true) {
        zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
        if (got < 0) return make_error(fmt::format("压缩包里的 {} 已损坏", name));
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        // Tested before the sink is called, so it never receives bytes beyond the cap.
        if (total > kMaxZipEntryBytes) return too_big();
        TRY_STATUS(sink(std::string_view(buffer.data(), static_cast<size_t>(got))));
    }
    return {};
}

// A failure on the whole-entry path is returned as it is; streaming is used only for entries that
// whole_entry turns down.
Result<std::string> ZipArchive::read(std::string const& name) const {
    std::string out;
    WholeEntry entry;
    if (whole_entry(locate(name), entry)) {
        TRY_STATUS(check_declared_sizes(name, entry));
        out.resize(static_cast<size_t>(entry.size));
        TRY_STATUS(inflate_whole(name, entry, out.data()));
        return out;
    }
    Status status = stream(name, [&](std::string_view chunk) -> Status {
        out.append(chunk);
        return {};
    });
    if (!status.ok()) return status.take_error();
    return out;
}

// Matches the name without its prefix, and the first match wins. With r:id="rId1" followed by
// id="7", get("id") returns "rId1"; get_qualified("id") returns "7". The list alternates names and
// values and ends with a null. The returned text belongs to expat and lasts only for the current
// callback.
char const* XmlAttributes::get(std::string_view local) const {
    for (char const** a = m_raw; a && *a; a += 2) {
        // One pass over the name for its end and its last colon: names are a few bytes long.
        char const* name = a[0];
        char const* start = name;
        char const* end = name;
        for (; *end; ++end) {
            if (*end == ':') start = end + 1;
        }
        if (static_cast<size_t>(end - start) == local.size() && std::equal(local.begin(), local.end(), start)) return a[1];
    }
    return nullptr;
}

// Compares the full name with its prefix as the document spells it, so it depends on the prefix
// the document chose.
char const* XmlAttributes::get_qualified(std::string_view name) const {
    for (char const** a = m_raw; a && *a; a += 2) {
        if (std::string_view(a[0]) == name) return a[1];
    }
    return nullptr;
}

// Feeds the buffer in 1 MiB slices and gives memory back behind the reader. The contents are used
// up: pages that were released read as zeros afterwards. The closing call has no data and last =
// true, and an empty entry gets just that call.
Status feed_entry(EntryBuffer& entry, std::function<Status(std::string_view, bool)> const& feed) {
    constexpr size_t kSlice = 1u << 20;
    std::string_view all = entry.view();
    for (size_t at = 0; at < all.size(); at += kSlice) {
        TRY_STATUS(feed(all.substr(at, kSlice), false));
        entry.release_before(at + kSlice);
    }
    return feed({}, true);
}

// An entry that can be read whole is fully unpacked and checked before the handler sees its first
// event. A streamed one reaches the handler as it unpacks, with the archive's lock held, so
// handlers must not read other parts of the same archive.
Status parse_zip_xml(ZipArchive const& zip, std::string const& name, XmlHandler& handler) {
    XmlParser parser(handler, name);
    if (zip.can_read_whole(name)) {
        auto entry = zip.read_whole(name);
        if (!entry.ok()) return entry.take_error();
        return parse_entry_expat(*entry, name, handler);
    }
    TRY_STATUS(zip.stream(name, [&](std::string_view chunk) { return parser.feed(chunk, false); }));
    return parser.feed({}, true);
}

// Consumes entry through feed_entry, so its contents must not be relied on after the call.
Status parse_entry_expat(EntryBuffer& entry, std::string const& name, XmlHandler& handler) {
    XmlParser parser(handler, name);
    return feed_entry(entry, [&](std::string_view chunk, bool last) { return parser.feed(chunk, last); });
}

Status parse_xml_text(std::string_view xml, std::string const& name, XmlHandler& handler) {
    XmlParser parser(handler, name);
    return parser.feed(xml, true);
}

// Turns a relationship target into an entry name. From "xl/worksheets/sheet1.xml",
// "../drawings/drawing1.xml" gives "xl/drawings/drawing1.xml", while "/xl/styles.xml" starts at
// the root and gives "xl/styles.xml". Letter case is kept, as the lookup folds it.
std::string resolve_zip_target(std::string const& base_part, std::string const& raw_target) {
    // Some writers use "\\" in targets as in entry names.
    std::string target = raw_target;
    std::replace(target.begin(), target.end(), '\\', '/');
    std::string path;
    if (!target.empty() && target[0] == '/') {
        path = target.substr(1);
    } else {
        size_t slash = base_part.rfind('/');
        path = (slash == std::string::npos ? std::string() : base_part.substr(0, slash + 1)) + target;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    // Running up to and including path.size() covers the piece after the last slash. Empty pieces
    // and "." are dropped, and a ".." with nothing left to remove is ignored, so the result cannot
    // climb above the root.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string piece = path.substr(start, end - start);
        if (piece == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        start = end + 1;
    }
    std::string out;
    for (auto const& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// Returns the relationships of a part with their targets resolved against it. One without Id or
// Target is skipped, and a missing Type becomes an empty string.
Result<std::vector<Relationship>> read_relationships(ZipArchive const& zip, std::string const& part) {
    struct Handler : XmlHandler {
        std::vector<Relationship> list;
        void start(std::string_view name, XmlAttributes const& a) override {
            if (name != "Relationship") return;
            char const* id = a.get("Id");
            char const* type = a.get("Type");
            char const* target = a.get("Target");
            if (id && target) list.push_back(Relationship{id, type ? type : "", target});
        }
        void end(std::string_view) override {}
    } handler;
    size_t slash = part.rfind('/');
    std::string folder = slash == std::string::npos ? "" : part.substr(0, slash + 1);
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and an empty part name gives
    // "_rels/.rels", the package's own list.
    std::string rels = folder + "_rels/" + part.substr(folder.size()) + ".rels";
    // A part without relationships has no such entry, so its absence is an empty list and not an
    // error.
    if (!zip.has(rels)) return std::vector<Relationship>{};
    TRY_STATUS(parse_zip_xml(zip, rels, handler));
    for (auto& r : handler.list) r.target = resolve_zip_target(part, r.target);
    // The list is a member of a local object, which return would copy without the explicit move.
    return std::move(handler.list);
}

}  // namespace tesvane
