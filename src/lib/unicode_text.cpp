#include "lib/unicode_text.h"

#include <unicode/uchar.h>

namespace tesvane {

bool is_unicode_white_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

char32_t decode_utf8(std::string_view text, size_t& pos) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    int length = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) { length = 2; c = lead & 0x1F; min = 0x80; }
    else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; c = lead & 0x0F; min = 0x800; }
    else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; c = lead & 0x07; min = 0x10000; }
    else { ++pos; return 0xFFFD; }
    if (pos + length > text.size()) { ++pos; return 0xFFFD; }
    for (int i = 1; i < length; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) { ++pos; return 0xFFFD; }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) { ++pos; return 0xFFFD; }
    pos += length;
    return c;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string trim_unicode(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        char32_t c = decode_utf8(text, next);
        bool valid = !(c == 0xFFFD && next == begin + 1 && static_cast<unsigned char>(text[begin]) >= 0x80);
        if (!valid || !is_unicode_white_space(c)) break;
        begin = next;
    }
    size_t end = begin;
    size_t pos = begin;
    while (pos < text.size()) {
        size_t start = pos;
        char32_t c = decode_utf8(text, pos);
        bool valid = !(c == 0xFFFD && pos == start + 1 && static_cast<unsigned char>(text[start]) >= 0x80);
        if (!valid || !is_unicode_white_space(c)) end = pos;
    }
    return std::string(text.substr(begin, end - begin));
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

std::string repair_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) append_utf8(out, decode_utf8(text, pos));
    return out;
}

std::string first_code_points(std::string_view text, size_t count) {
    size_t pos = 0;
    for (size_t taken = 0; pos < text.size() && taken < count; ++taken) decode_utf8(text, pos);
    return std::string(text.substr(0, pos));
}

}  // namespace tesvane
