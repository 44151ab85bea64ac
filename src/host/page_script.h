#pragma once
// The script placed into the page at document start: window.__TESVANE__ (see docs/bridge.md).

#include <string_view>

namespace tesvane::host {

//! Name of the script message handler that carries calls ("window.webkit.messageHandlers.<name>").
inline constexpr char const* k_message_handler = "tesvane";

//! Defines invoke, transformCallback and runCallback; the bytes of page_bridge.js, built in.
std::string_view page_bridge_script();

}  // namespace tesvane::host
