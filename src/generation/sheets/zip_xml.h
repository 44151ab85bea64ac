#pragma once
// Zip containers (libzip) and streaming XML (expat) for the xlsx, xlsm, xlsb and ods readers,
// with a cap on what any entry may decompress to and no document type declarations at all.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/result.h"

struct zip;

namespace tesvane {

//! Most bytes one zip entry may decompress to; zip bombs stop here.
inline constexpr std::uint64_t kMaxZipEntryBytes = 512ull << 20;
//! Largest entry inflated whole into memory; bigger ones (an ods content.xml of 250 MB) are
//! streamed so that the text and the table are never both held in full.
inline constexpr std::uint64_t kMaxWholeEntryBytes = 128ull << 20;

//! One zip entry inflated whole, in pages of its own: a parser reading it front to back hands
//! the pages behind it back to the system, so the entry and the table it becomes do not add up.
class EntryBuffer {
public:
    EntryBuffer() = default;
    EntryBuffer(EntryBuffer&& other) noexcept;
    EntryBuffer& operator=(EntryBuffer&& other) noexcept;
    EntryBuffer(EntryBuffer const&) = delete;
    EntryBuffer& operator=(EntryBuffer const&) = delete;
    ~EntryBuffer();

    //! Fresh zeroed pages for `size` bytes; false when the system has none.
    bool allocate(std::size_t size);
    char* data() { return m_data; }
    std::string_view view() const { return {m_data, m_size}; }
    std::size_t size() const { return m_size; }
    //! Gives back the whole pages before `offset`; their bytes must not be read again.
    void release_before(std::size_t offset);
    //! Gives back the whole pages inside [begin, end); safe for disjoint ranges from several threads.
    void release_range(std::size_t begin, std::size_t end) const;

private:
    void unmap();
    char* m_data = nullptr;
    std::size_t m_size = 0, m_mapped = 0, m_released = 0;
};

//! A zip container whose entries are found as Open Packaging names are: case-insensitively
//! (ASCII), with "\\" in an entry's name read as "/".
class ZipArchive {
public:
    //! Opens the file (a regular file only); `format` names it in the error text ("xlsx", "ods", ...).
    static Result<ZipArchive> open(std::string const& path, std::string_view format);
    ZipArchive(ZipArchive&&) noexcept = default;
    ZipArchive& operator=(ZipArchive&&) noexcept = default;
    ~ZipArchive();

    bool has(std::string const& name) const;
    //! Streams the entry in chunks to `sink`; a sink error stops the read and is returned.
    Status stream(std::string const& name, std::function<Status(std::string_view)> const& sink) const;
    //! The whole entry (for the small parts: rels, workbook, styles).
    Result<std::string> read(std::string const& name) const;
    //! True when the entry's size is known (a stored or deflated entry, not encrypted) and at
    //! most kMaxWholeEntryBytes, so that read_whole can take it.
    bool can_read_whole(std::string const& name) const;
    //! The whole entry inflated in one step (libdeflate), its size and CRC checked; callers ask
    //! can_read_whole first. Safe to call from several threads at once.
    Result<EntryBuffer> read_whole(std::string const& name) const;
    //! The entry's size when can_read_whole takes it, else 0.
    std::uint64_t whole_size(std::string const& name) const;
    //! As read_whole, but into `out` (allocated here) `step` bytes at a time, calling `progress`
    //! with the bytes ready so far after each step, so that readers can start on the front while
    //! the rest inflates; an error from `progress` stops the inflating and is returned.
    Status read_in_steps(std::string const& name, EntryBuffer& out, std::function<Status(std::size_t)> const& progress,
                         std::size_t step = 1u << 20) const;

    //! The key an entry name is found by: "\\" as "/", ASCII letters lower-cased.
    static std::string entry_key(std::string_view name);

private:
    ZipArchive(zip* archive, std::uint64_t file_size);
    //! The entry's index, or -1.
    std::int64_t locate(std::string const& name) const;
    struct WholeEntry;
    //! Size, method and CRC when the entry can be inflated whole.
    bool whole_entry(std::int64_t index, WholeEntry& entry) const;
    //! Inflates the entry into `out`, which holds exactly the entry's size.
    Status inflate_whole(std::string const& name, WholeEntry const& entry, char* out) const;
    //! Fails (as broken) when the entry's declared sizes cannot be true of this file.
    Status check_declared_sizes(std::string const& name, WholeEntry const& entry) const;
    //! The entry's bytes as stored in the archive.
    Status read_compressed(std::string const& name, WholeEntry const& entry, std::string& compressed) const;
    struct Closer { void operator()(zip* z) const; };
    std::unique_ptr<zip, Closer> m_archive;
    std::unique_ptr<std::mutex> m_lock = std::make_unique<std::mutex>();  //!< libzip's calls, one at a time
    std::unordered_map<std::string, std::uint64_t> m_entries;  //!< entry_key → index; the first entry wins
    std::uint64_t m_file_size = 0;
};

//! Attributes of one element, names without their namespace prefix.
class XmlAttributes {
public:
    explicit XmlAttributes(char const** raw) : m_raw(raw) {}
    //! The value of the attribute with this local name, or null.
    char const* get(std::string_view local) const;
    //! The value of the attribute with this exact qualified name (prefix kept), or null.
    char const* get_qualified(std::string_view name) const;

private:
    char const** m_raw;
};

//! Callbacks of a streaming parse; element names come without their prefix.
struct XmlHandler {
    virtual ~XmlHandler() = default;
    virtual void start(std::string_view name, XmlAttributes const& attributes) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void text(std::string_view) {}
    //! An error raised by a callback stops the parse and becomes its result.
    Status failure;
};

//! Feeds an entry to `feed` front to back in slices (the last call with `last` set and no
//! bytes), handing back the pages already fed.
Status feed_entry(EntryBuffer& entry, std::function<Status(std::string_view, bool)> const& feed);

//! Parses one zip entry as XML into the handler. `part` names the entry in error texts.
Status parse_zip_xml(ZipArchive const& zip, std::string const& name, XmlHandler& handler);
//! Parses an entry already inflated with expat (documents in other encodings than UTF-8).
Status parse_entry_expat(EntryBuffer& entry, std::string const& name, XmlHandler& handler);
//! Parses an XML text held in memory.
Status parse_xml_text(std::string_view xml, std::string const& name, XmlHandler& handler);

//! Resolves a relationship target against the folder of the part that names it ("xl/" + "worksheets/sheet1.xml").
std::string resolve_zip_target(std::string const& base_part, std::string const& target);

//! Relationship id → target (resolved) and type, from a .rels part; empty when the part is missing.
struct Relationship {
    std::string id, type, target;
};
Result<std::vector<Relationship>> read_relationships(ZipArchive const& zip, std::string const& part);

}  // namespace tesvane
