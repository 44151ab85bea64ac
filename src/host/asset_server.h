#pragma once
// Answers the webview's requests on tesvane://localhost/ from the embedded assets.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tesvane::host {

//! The address the window opens.
inline constexpr std::string_view k_start_url = "tesvane://localhost/index.html";

//! The decompressed bytes of one asset key ("/index.html"), or absent when it is not a key.
using AssetLookup = std::function<std::optional<std::string>(std::string const& key)>;

struct AssetResponse {
    std::string key;  //!< the key that answered
    std::string body;
    std::string mime_type;
};

//! Percent-decoding of a request path; a broken escape is kept as written.
std::string percent_decode(std::string_view text);

//! The request path's key with the fallbacks ".html", "/index.html" and "index.html"; absent
//! only when not even "/index.html" is there.
std::optional<AssetResponse> serve_asset(std::string_view request_path, AssetLookup const& lookup);

//! MIME type by the key's extension ("text/html", "text/javascript", ...).
std::string mime_type_for(std::string_view key);

}  // namespace tesvane::host
