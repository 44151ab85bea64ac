#pragma once
// The embedded web files: Brotli-compressed constants by key, the request-path rules, MIME types.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace tesvane {

//! One embedded file: its key (a path beginning with "/") and its Brotli-compressed bytes.
struct AssetEntry {
    std::string_view key;
    std::span<std::uint8_t const> compressed;
};

//! A descriptor over constants of the program; it owns nothing and keeps no decompressed copy.
class AssetTable {
public:
    AssetTable() = default;
    AssetTable(std::span<AssetEntry const> entries, std::span<std::string_view const> global_script_hashes,
               std::map<std::string_view, std::span<std::string_view const>> page_script_hashes = {});

    //! The decompressed bytes of `key` (looked up exactly), decompressed afresh on every call.
    std::optional<std::string> get(std::string_view key) const;
    bool contains(std::string_view key) const;

    //! Every entry, ordered by key.
    std::span<AssetEntry const> entries() const { return m_entries; }
    //! The global script hashes followed by the page's own ("'sha256-…'" each).
    std::vector<std::string_view> csp_hashes(std::string_view page_key) const;
    std::span<std::string_view const> global_script_hashes() const { return m_global_hashes; }

private:
    AssetEntry const* find(std::string_view key) const;

    std::span<AssetEntry const> m_entries;  // sorted by key (the generator writes them so)
    std::span<std::string_view const> m_global_hashes;
    std::map<std::string_view, std::span<std::string_view const>> m_page_hashes;
};

//! The table generated from dist/ at build time; empty when there was no dist/.
AssetTable embedded_asset_table();

//! Decompresses a whole Brotli stream; refuses truncated or corrupt data and output past `limit`.
Result<std::string> brotli_decompress(std::span<std::uint8_t const> compressed, std::size_t limit = 256u << 20);

//! Percent-decoding; a "%" not followed by two hex digits stays as written, and bytes that do
//! not form UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);

//! The keys tried for a request path, in order: the path itself, then with ".html", with
//! "/index.html", and "/index.html" last (a trailing "/" dropped and the path percent-decoded first).
std::vector<std::string> asset_keys_for_path(std::string_view request_path);

struct ServedAsset {
    std::string key;  //!< the key that answered
    std::string body;
    std::string mime_type;
};

//! The first key of `asset_keys_for_path` that the table holds; absent only when not even
//! "/index.html" is there (or its data cannot be decompressed).
std::optional<ServedAsset> serve_asset(AssetTable const& table, std::string_view request_path);

//! MIME type by the key's extension; "application/octet-stream" when unknown.
std::string_view asset_mime_type(std::string_view key);

}  // namespace tesvane
