#pragma once
// Zip containers (libzip) and streaming XML (expat) for the xlsx, xlsm, xlsb and ods readers,
// with a cap on what any entry may decompress to and no document type declarations at all.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/result.h"

struct zip;

namespace tesvane {

//! Most bytes one zip entry may decompress to; zip bombs stop here.
inline constexpr std::uint64_t kMaxZipEntryBytes = 512ull << 20;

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

    //! The key an entry name is found by: "\\" as "/", ASCII letters lower-cased.
    static std::string entry_key(std::string_view name);

private:
    explicit ZipArchive(zip* archive);
    //! The entry's index, or -1.
    std::int64_t locate(std::string const& name) const;
    struct Closer { void operator()(zip* z) const; };
    std::unique_ptr<zip, Closer> m_archive;
    std::unordered_map<std::string, std::uint64_t> m_entries;  //!< entry_key → index; the first entry wins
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

//! Parses one zip entry as XML into the handler. `part` names the entry in error texts.
Status parse_zip_xml(ZipArchive const& zip, std::string const& name, XmlHandler& handler);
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
