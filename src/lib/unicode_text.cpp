/*
 * Steps through UTF-8 one code point at a time, and trimming, repair and prefix cutting all rest
 * on that one step. decode_utf8 moves the caller's position by at least one byte, so loops that
 * run while the position is inside the text always end. Because the walkers share it, they agree
 * on where a character starts and on how damaged bytes count. Nothing is kept between calls, and
 * results are new strings.
 */
#include "lib/unicode_text.h"

#include <unicode/uchar.h>

namespace tesvane {

bool is_unicode_white_space(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

// The caller must pass a position inside the text, since the lead byte is read unchecked.
// Ill-formed input advances by a single byte, so the bytes after it are looked at again: a cut-off
// E2 82 at the end gives two U+FFFD, not one.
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
    // Leads C0, C1 and F5 to FF fall through to the error branch, as no well-formed sequence
    // starts with them. E2 82 AC starts with c = 2, then becomes 0x82 and 0x20AC.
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
    // The lead byte alone can't rule out overlong forms, surrogates or values past the last code
    // point. E0 80 80 passes the loop with c = 0, which is below its min of 0x800.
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

namespace {

// Bytes that can begin or end a White_Space character: the ASCII ones, and the lead and last
// bytes of U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool may_begin_white_space(unsigned char b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20 || b == 0xC2 || (b >= 0xE1 && b <= 0xE3); }
// Only a cheap filter that lets through all non-ASCII bytes; trimmed_end decodes the sequence
// before it removes anything.
bool may_end_white_space(unsigned char b) { return (b >= 0x09 && b <= 0x0D) || b == 0x20 || b >= 0x80; }

bool is_valid_white_space_at(std::string_view text, size_t start, size_t& next) {
    next = start;
    char32_t c = decode_utf8(text, next);
    // Tells a decoding error from a real U+FFFD in the text: the real one is EF BF BD and advances
    // by three bytes, the error by one.
    bool valid = !(c == 0xFFFD && next == start + 1 && static_cast<unsigned char>(text[start]) >= 0x80);
    return valid && is_unicode_white_space(c);
}

size_t trimmed_begin(std::string_view text) {
    size_t begin = 0;
    size_t next = 0;
    while (begin < text.size() && may_begin_white_space(static_cast<unsigned char>(text[begin])) &&
           is_valid_white_space_at(text, begin, next)) {
        begin = next;
    }
    return begin;
}

// Walks back one code point at a time; a sequence that does not decode to exactly the end stops it,
// so invalid UTF-8 is never removed (forward decoding would see the same last sequence).
size_t trimmed_end(std::string_view text, size_t begin) {
    size_t end = text.size();
    while (end > begin && may_end_white_space(static_cast<unsigned char>(text[end - 1]))) {
        size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        size_t next = 0;
        // Decoding must land exactly on end. For "x", a space and a stray 80, start backs up to
        // the space, whose decoding stops one byte short of end, so both stay.
        if (!is_valid_white_space_at(text.substr(0, end), start, next) || next != end) break;
        end = start;
    }
    return end;
}

}  // namespace

// For text that is all white space, begin equals the size and trimmed_end returns that same value,
// so the length is 0 and can't wrap around.
std::string trim_unicode(std::string_view text) {
    size_t begin = trimmed_begin(text);
    return std::string(text.substr(begin, trimmed_end(text, begin) - begin));
}
bool is_blank(std::string_view text) { return trimmed_begin(text) == text.size(); }

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}

// Well-formed text comes back byte for byte, so comparing the result with the input tests for
// validity. One bad byte grows to three, so the result can be longer than the input.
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

// kept trails pos by one character, so the one that crosses the limit is dropped whole. For "a€"
// (1 + 3 bytes) and a limit of 3, pos goes 1, 4 and the result is "a".
std::string first_code_points_within_bytes(std::string_view text, size_t max_bytes) {
    size_t kept = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        decode_utf8(text, pos);
        if (pos > max_bytes) break;
        kept = pos;
    }
    return std::string(text.substr(0, kept));
}

}  // namespace tesvane
