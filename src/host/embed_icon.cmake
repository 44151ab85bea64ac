# Writes the window icon's raw RGBA bytes as a C++ array (cmake -P, INPUT and OUTPUT given).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
if(NOT size EQUAL 65536)
  message(FATAL_ERROR "${INPUT}: ${size} bytes, expected 65536 (128 x 128 RGBA)")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT} "// Generated from icons/window-icon.rgba.\n#include \"host/window_icon.h\"\n\nnamespace tesvane::host {\n\nnamespace {\nconstexpr std::uint8_t k_pixels[] = {${bytes}};\n}\n\nstd::span<std::uint8_t const> window_icon_rgba() { return k_pixels; }\n\n}  // namespace tesvane::host\n")
