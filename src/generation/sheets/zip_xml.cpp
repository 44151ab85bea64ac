#include "generation/sheets/zip_xml.h"

#include <algorithm>
#include <expat.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zip.h>

#include "generation/sheets/regular_file.h"

namespace tesvane {

namespace {

std::string_view local_name(char const* name) {
    std::string_view n(name);
    size_t colon = n.rfind(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

struct ParseState {
    XmlHandler* handler;
    XML_Parser parser;
    bool doctype = false;
};

void on_start(void* data, char const* name, char const** attributes) {
    auto* state = static_cast<ParseState*>(data);
    state->handler->start(local_name(name), XmlAttributes(attributes));
    if (!state->handler->failure.ok()) XML_StopParser(state->parser, XML_FALSE);
}

void on_end(void* data, char const* name) {
    auto* state = static_cast<ParseState*>(data);
    state->handler->end(local_name(name));
    if (!state->handler->failure.ok()) XML_StopParser(state->parser, XML_FALSE);
}

void on_text(void* data, char const* text, int length) {
    auto* state = static_cast<ParseState*>(data);
    state->handler->text(std::string_view(text, static_cast<size_t>(length)));
    if (!state->handler->failure.ok()) XML_StopParser(state->parser, XML_FALSE);
}

// Spreadsheet parts never need a DTD; refusing it shuts out entity expansion and external entities.
void on_doctype(void* data, char const*, char const*, char const*, int) {
    auto* state = static_cast<ParseState*>(data);
    state->doctype = true;
    XML_StopParser(state->parser, XML_FALSE);
}

class XmlParser {
public:
    XmlParser(XmlHandler& handler, std::string const& part) : m_part(part) {
        m_parser = XML_ParserCreate("UTF-8");
        m_state = ParseState{&handler, m_parser};
        XML_SetUserData(m_parser, &m_state);
        XML_SetElementHandler(m_parser, on_start, on_end);
        XML_SetCharacterDataHandler(m_parser, on_text);
        XML_SetStartDoctypeDeclHandler(m_parser, on_doctype);
        XML_SetParamEntityParsing(m_parser, XML_PARAM_ENTITY_PARSING_NEVER);
    }
    ~XmlParser() { XML_ParserFree(m_parser); }
    XmlParser(XmlParser const&) = delete;
    XmlParser& operator=(XmlParser const&) = delete;

    Status feed(std::string_view chunk, bool last) {
        if (XML_Parse(m_parser, chunk.data(), static_cast<int>(chunk.size()), last ? XML_TRUE : XML_FALSE) == XML_STATUS_OK) {
            return {};
        }
        if (!m_state.handler->failure.ok()) return m_state.handler->failure;
        if (m_state.doctype) return make_error(fmt::format("{} 含有文档类型声明，不予读取", m_part));
        return make_error(fmt::format("{} 不是有效的 XML（第 {} 行：{}）", m_part,
                                      XML_GetCurrentLineNumber(m_parser), XML_ErrorString(XML_GetErrorCode(m_parser))));
    }

private:
    std::string m_part;
    XML_Parser m_parser;
    ParseState m_state;
};

}  // namespace

void ZipArchive::Closer::operator()(zip* z) const { zip_discard(z); }

ZipArchive::~ZipArchive() = default;

std::string ZipArchive::entry_key(std::string_view name) {
    std::string key(name);
    for (char& c : key) {
        if (c == '\\') c = '/';
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

ZipArchive::ZipArchive(zip* archive) : m_archive(archive) {
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        char const* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name) m_entries.emplace(entry_key(name), static_cast<std::uint64_t>(i));
    }
}

Result<ZipArchive> ZipArchive::open(std::string const& path, std::string_view format) {
    auto file = open_regular_file(path);
    if (!file.ok()) return file.take_error();
    int code = 0;
    zip* archive = zip_fdopen(file->handle.get(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        // Password-protected Office files are compound files holding the encrypted package.
        char head[8];
        ssize_t got = ::pread(file->handle.get(), head, sizeof head, 0);
        if (got == sizeof head && std::string_view(head, sizeof head) == "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") {
            return make_error("文件已加密，无法读取");
        }
        return make_error(fmt::format("不是有效的 {} 文件（压缩包无法打开）", format));
    }
    file->handle.release();  // the archive owns it now
    return ZipArchive(archive);
}

std::int64_t ZipArchive::locate(std::string const& name) const {
    auto found = m_entries.find(entry_key(name));
    return found == m_entries.end() ? -1 : static_cast<std::int64_t>(found->second);
}

bool ZipArchive::has(std::string const& name) const { return locate(name) >= 0; }

Status ZipArchive::stream(std::string const& name, std::function<Status(std::string_view)> const& sink) const {
    std::int64_t index = locate(name);
    if (index < 0) return make_error(fmt::format("压缩包里缺少 {}", name));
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
        if (total > kMaxZipEntryBytes) {
            return make_error(fmt::format("压缩包里的 {} 解压后超过 {} MB 的上限", name, kMaxZipEntryBytes >> 20));
        }
        TRY_STATUS(sink(std::string_view(buffer.data(), static_cast<size_t>(got))));
    }
    return {};
}

Result<std::string> ZipArchive::read(std::string const& name) const {
    std::string out;
    Status status = stream(name, [&](std::string_view chunk) -> Status {
        out.append(chunk);
        return {};
    });
    if (!status.ok()) return status.take_error();
    return out;
}

char const* XmlAttributes::get(std::string_view local) const {
    for (char const** a = m_raw; a && *a; a += 2) {
        if (local_name(a[0]) == local) return a[1];
    }
    return nullptr;
}

char const* XmlAttributes::get_qualified(std::string_view name) const {
    for (char const** a = m_raw; a && *a; a += 2) {
        if (std::string_view(a[0]) == name) return a[1];
    }
    return nullptr;
}

Status parse_zip_xml(ZipArchive const& zip, std::string const& name, XmlHandler& handler) {
    XmlParser parser(handler, name);
    TRY_STATUS(zip.stream(name, [&](std::string_view chunk) { return parser.feed(chunk, false); }));
    return parser.feed({}, true);
}

Status parse_xml_text(std::string_view xml, std::string const& name, XmlHandler& handler) {
    XmlParser parser(handler, name);
    return parser.feed(xml, true);
}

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
    std::string rels = folder + "_rels/" + part.substr(folder.size()) + ".rels";
    if (!zip.has(rels)) return std::vector<Relationship>{};
    TRY_STATUS(parse_zip_xml(zip, rels, handler));
    for (auto& r : handler.list) r.target = resolve_zip_target(part, r.target);
    return std::move(handler.list);
}

}  // namespace tesvane
