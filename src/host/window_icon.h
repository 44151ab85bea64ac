#pragma once
// The window icon built into the program: 128 x 128 pixels, RGBA, rows from the top.

#include <cstdint>
#include <span>

namespace tesvane::host {

inline constexpr int k_window_icon_size = 128;

//! 65536 bytes, made from icons/window-icon.rgba at build time.
std::span<std::uint8_t const> window_icon_rgba();

}  // namespace tesvane::host
