#pragma once
// Little-endian writers for the binary workbooks the tests and the xlsb fixture generator build.
// Header-only, with no project library, so that tests/fixtures/xlsb/make_xlsb.cpp builds on its own.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tesvane::testing {

using Bytes = std::string;

inline void put_u8(Bytes& b, unsigned v) { b += static_cast<char>(v & 0xFF); }
inline void put_u16(Bytes& b, unsigned v) {
    put_u8(b, v);
    put_u8(b, v >> 8);
}
inline void put_u32(Bytes& b, std::uint32_t v) {
    put_u16(b, v & 0xFFFF);
    put_u16(b, v >> 16);
}
inline void put_u64(Bytes& b, std::uint64_t v) {
    put_u32(b, static_cast<std::uint32_t>(v));
    put_u32(b, static_cast<std::uint32_t>(v >> 32));
}
inline void put_f64(Bytes& b, double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    put_u64(b, bits);
}

//! UTF-8 → UTF-16 units; the input is the tests' own well-formed text.
inline std::u16string utf16(std::string const& utf8) {
    std::u16string units;
    for (size_t i = 0; i < utf8.size();) {
        auto c = static_cast<unsigned char>(utf8[i]);
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : c & (0x7F >> n);
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += static_cast<size_t>(n);
        if (cp >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(cp);
        }
    }
    return units;
}

//! XLWideString ([MS-XLSB] 2.5.166): a 32-bit count of UTF-16 units, then the units.
inline void put_wide(Bytes& b, std::string const& utf8) {
    std::u16string units = utf16(utf8);
    put_u32(b, static_cast<std::uint32_t>(units.size()));
    for (char16_t u : units) put_u16(b, u);
}

//! A BIFF12 record ([MS-XLSB] 2.1.4): type and size as 7-bit groups; `forged_size` writes a wrong size on purpose.
inline void xlsb_record(Bytes& out, std::uint32_t type, Bytes const& payload, std::int64_t forged_size = -1) {
    auto size = forged_size >= 0 ? static_cast<std::uint32_t>(forged_size) : static_cast<std::uint32_t>(payload.size());
    for (std::uint32_t value : {type, size}) {
        do {
            unsigned byte = value & 0x7F;
            value >>= 7;
            put_u8(out, value ? byte | 0x80 : byte);
        } while (value);
    }
    out += payload;
}

//! BrtFmt records giving the codes the ids 164, 165, … in order.
inline void xlsb_formats(Bytes& out, std::vector<std::string> const& codes) {
    for (size_t k = 0; k < codes.size(); ++k) {
        Bytes format;
        put_u16(format, static_cast<unsigned>(164 + k));
        put_wide(format, codes[k]);
        xlsb_record(out, 44, format);
    }
}

//! The cell formats: style 0 plain, style k (1..count) under number format 163 + k.
inline void xlsb_cell_xfs(Bytes& out, size_t count) {
    xlsb_record(out, 617, {});  // BrtBeginCellXFs
    for (size_t k = 0; k <= count; ++k) {
        Bytes xf;
        put_u16(xf, 0);
        put_u16(xf, k == 0 ? 0 : static_cast<unsigned>(163 + k));
        xf.append(12, '\0');
        xlsb_record(out, 47, xf);  // BrtXF
    }
    xlsb_record(out, 618, {});  // BrtEndCellXFs
}

}  // namespace tesvane::testing
