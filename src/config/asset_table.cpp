/*
 * Looks up the page's embedded files and serves them decompressed with their MIME type.
 * serve_asset turns a request path into a list of candidate keys, takes the first one the table
 * contains, decompresses it and labels it by its extension. The table keeps the entries
 * compressed, so each get does the decompression again. Script hashes for the content security
 * policy are held beside the entries and looked up by page key.
 */
#include "config/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "lib/unicode_text.h"

namespace tesvane {

// The entries must be sorted by key in ascending byte order, because find searches by halving. The
// page map holds views and spans, so the texts behind them must outlive the table.
AssetTable::AssetTable(std::span<AssetEntry const> entries, std::span<std::string_view const> global_script_hashes,
                       std::map<std::string_view, std::span<std::string_view const>> page_script_hashes)
    : m_entries(entries), m_global_hashes(global_script_hashes), m_page_hashes(std::move(page_script_hashes)) {}

AssetEntry const* AssetTable::find(std::string_view key) const {
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                               [](AssetEntry const& e, std::string_view k) { return e.key < k; });
    // lower_bound gives the first key not less than the wanted one, which may be a different key
    // or the end, so both are checked.
    return it != m_entries.end() && it->key == key ? &*it : nullptr;
}

bool AssetTable::contains(std::string_view key) const { return find(key) != nullptr; }

// Absent means either an unknown key or data that does not decompress; contains tells the two
// apart.
std::optional<std::string> AssetTable::get(std::string_view key) const {
    AssetEntry const* entry = find(key);
    if (!entry) return std::nullopt;
    auto data = brotli_decompress(entry->compressed);
    if (!data.ok()) return std::nullopt;
    return std::move(data).value();
}

std::vector<std::string_view> AssetTable::csp_hashes(std::string_view page_key) const {
    // The hashes shared by all pages come first; a page without its own entry gets just these.
    std::vector<std::string_view> out(m_global_hashes.begin(), m_global_hashes.end());
    if (auto it = m_page_hashes.find(page_key); it != m_page_hashes.end()) {
        out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
}

// The whole input is offered at once and the output is drained in pieces of up to 16384 bytes. The
// decoder state is destroyed on each path that leaves after its creation.
Result<std::string> brotli_decompress(std::span<std::uint8_t const> compressed, std::size_t limit) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return make_error("brotli: out of memory");
    std::string out;
    std::array<std::uint8_t, 16384> buffer;
    std::size_t available_in = compressed.size();
    std::uint8_t const* next_in = compressed.data();
    // This starting value makes the loop run at least once. The last call can produce bytes too,
    // so they are appended before the result is examined.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        std::size_t produced = buffer.size() - available_out;
        // Tested before the append, so out never grows past limit; data of exactly that size is
        // accepted.
        if (out.size() + produced > limit) {
            BrotliDecoderDestroyInstance(state);
            return make_error("brotli: data larger than the limit");
        }
        out.append(reinterpret_cast<char const*>(buffer.data()), produced);
    }
    BrotliDecoderDestroyInstance(state);
    // No further input will come, so a decoder asking for more means the stream was cut short.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return make_error("brotli: data ends early");
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return make_error("brotli: corrupt data");
    if (available_in != 0) return make_error("brotli: bytes after the end of the stream");
    return out;
}

std::string percent_decode(std::string_view text) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        // "%41" becomes "A": 4 * 16 + 1 = 65. An incomplete or non-hex escape such as "%4" or
        // "%zz" is kept as it stands. Repair waits until the end, because one character may be
        // spread over several escapes.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex(text[i + 1]);
            int lo = hex(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return repair_utf8(bytes);
}

std::vector<std::string> asset_keys_for_path(std::string_view request_path) {
    std::string_view raw = request_path;
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = percent_decode(raw);
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    // "/docs/" yields "/docs", "/docs.html", "/docs/index.html" and "/index.html", tried in that
    // order. The last key sends unknown paths to the start page, so a missing file is answered
    // with that page whenever the table holds it.
    return {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
}

std::optional<ServedAsset> serve_asset(AssetTable const& table, std::string_view request_path) {
    for (auto const& key : asset_keys_for_path(request_path)) {
        if (!table.contains(key)) continue;
        auto body = table.get(key);
        // A key that exists but cannot be decompressed ends the search; going on could return the
        // start page in place of the damaged file.
        if (!body) return std::nullopt;
        return ServedAsset{key, std::move(*body), std::string(asset_mime_type(key))};
    }
    return std::nullopt;
}

std::string_view asset_mime_type(std::string_view key) {
    struct Type {
        std::string_view extension;
        std::string_view mime;
    };
    static constexpr Type k_types[] = {
        {".html", "text/html"},        {".htm", "text/html"},         {".js", "text/javascript"},
        {".mjs", "text/javascript"},   {".css", "text/css"},          {".json", "application/json"},
        {".map", "application/json"},  {".svg", "image/svg+xml"},     {".png", "image/png"},
        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
        {".webp", "image/webp"},       {".ico", "image/x-icon"},      {".woff", "font/woff"},
        {".woff2", "font/woff2"},      {".ttf", "font/ttf"},          {".otf", "font/otf"},
        {".txt", "text/plain"},        {".wasm", "application/wasm"},
    };
    // Only the part after the last slash is searched for a dot, so "/v1.2/readme" has no extension
    // and gets the generic type. The table is in lower case, hence the conversion: "/app.JS" is
    // matched as ".js".
    std::string_view name = key.substr(key.rfind('/') == std::string_view::npos ? 0 : key.rfind('/') + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string const ext = ascii_lower(name.substr(dot));
        for (auto const& t : k_types) {
            if (ext == t.extension) return t.mime;
        }
    }
    return "application/octet-stream";
}

}  // namespace tesvane
