/*
 * Turns a request path into an asset key, tries that key and its fallbacks against the caller's
 * lookup, and returns the first hit. serve_asset strips the query, the fragment and one trailing
 * slash, then decodes the rest through percent_decode. The MIME type comes from the key that
 * answered, not from the path requested, so a page found through the ".html" fallback is still
 * typed as HTML.
 */
#include "host/asset_server.h"

#include <array>
#include <utility>

namespace tesvane::host {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so a "%" in the last two positions is copied as it
        // stands. "%41" gives 4 * 16 + 1 = 65, the letter A. Output is not scanned again, so
        // "%2541" becomes "%41".
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::optional<AssetResponse> serve_asset(std::string_view request_path, AssetLookup const& lookup) {
    std::string_view path = request_path;
    // The cut comes before decoding, so an escaped "%3F" stays part of the key instead of starting
    // a query.
    if (auto query = path.find_first_of("?#"); query != std::string_view::npos) path = path.substr(0, query);
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = percent_decode(path);
    std::string key;
    if (decoded.empty()) key = "index.html";
    else key = decoded.starts_with('/') ? decoded.substr(1) : decoded;

    // "/help/" tries /help, /help.html, /help/index.html and then /index.html, so an unknown path
    // gets the start page when that asset exists.
    std::array<std::string, 4> const candidates{key, key + ".html", key + "/index.html", "index.html"};
    for (auto const& candidate : candidates) {
        std::string full = "/" + candidate;
        if (auto body = lookup(full)) return AssetResponse{full, std::move(*body), mime_type_for(full)};
    }
    return std::nullopt;
}

std::string mime_type_for(std::string_view key) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"},        {".htm", "text/html"},        {".js", "text/javascript"},
        {".mjs", "text/javascript"},   {".css", "text/css"},         {".json", "application/json"},
        {".svg", "image/svg+xml"},     {".png", "image/png"},        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},       {".gif", "image/gif"},        {".webp", "image/webp"},
        {".ico", "image/x-icon"},      {".woff", "font/woff"},       {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},          {".otf", "font/otf"},         {".wasm", "application/wasm"},
        {".txt", "text/plain"},        {".map", "application/json"}, {".wav", "audio/wav"},
        {".mp3", "audio/mpeg"},
    };
    std::string lower = lower_ascii(key);
    auto slash = lower.rfind('/');
    auto dot = lower.rfind('.');
    // A dot before the last slash belongs to a folder name: "/v1.2/readme" has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "application/octet-stream";
    std::string_view extension = std::string_view(lower).substr(dot);
    for (auto const& [ext, type] : types)
        if (extension == ext) return std::string(type);
    return "application/octet-stream";
}

}  // namespace tesvane::host
