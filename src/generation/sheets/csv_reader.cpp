/*
 * Decodes the bytes of a delimited text file to UTF-8 and splits the text into rows of trimmed
 * fields. decode_csv_bytes chooses the decoder: byte-order marks first, then a check for valid
 * UTF-8, and GBK for what is left. Decoding reports no error, since bytes that fit no character
 * are replaced or repaired. parse_csv works on the decoded text with a state machine that looks at
 * one byte at a time and gives odd quoting a meaning instead of refusing it.
 */
#include "generation/sheets/csv_reader.h"

#include <cstdint>
#include <memory>
#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include "lib/unicode_text.h"

namespace tesvane {

namespace {

bool valid_utf8(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        auto b = static_cast<unsigned char>(bytes[pos]);
        if (b < 0x80) {
            ++pos;
            continue;
        }
        size_t start = pos;
        if (decode_utf8(bytes, pos) == 0xFFFD && pos == start + 1) {
            // U+FFFD itself is EF BF BD; a one-byte advance means malformed input.
            return false;
        }
    }
    return true;
}

// WHATWG UTF-8 decoding: each longest start of a sequence that cannot go on becomes one U+FFFD,
// so a character cut short is one U+FFFD, not one per byte (ICU's U8_NEXT follows the same rule).
std::string decode_utf8_whatwg(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    auto const* s = reinterpret_cast<std::uint8_t const*>(bytes.data());
    size_t i = 0;
    while (i < bytes.size()) {
        UChar32 c;
        U8_NEXT_OR_FFFD(s, i, bytes.size(), c);
        append_utf8(out, static_cast<char32_t>(c));
    }
    return out;
}

// WHATWG UTF-16 decoding: lone surrogates and an odd last byte become U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian) {
    std::string out;
    // A two-byte unit takes at most three bytes in UTF-8.
    out.reserve(bytes.size() * 3 / 2);
    auto unit = [&](size_t i) -> char32_t {
        auto a = static_cast<unsigned char>(bytes[i]);
        auto b = static_cast<unsigned char>(bytes[i + 1]);
        return big_endian ? (a << 8 | b) : (b << 8 | a);
    };
    size_t i = 0;
    while (i + 1 < bytes.size()) {
        char32_t c = unit(i);
        i += 2;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < bytes.size()) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. When this unit is no
                // low surrogate, i has not moved past it, so the next round decodes it on its own.
                char32_t low = unit(i);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    i += 2;
                    append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                    continue;
                }
            }
            c = 0xFFFD;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    if (i < bytes.size()) append_utf8(out, 0xFFFD);
    return out;
}

std::string decode_gb18030_run(UConverter* converter, std::string_view bytes) {
    if (bytes.empty()) return {};
    // Roomy on purpose: a buffer too small would count as a failure and send the run to
    // repair_utf8.
    std::u16string units(bytes.size() * 2 + 4, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    ucnv_reset(converter);
    int32_t length = ucnv_toUChars(converter, reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()),
                                   bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    // A failure affects this run only; decode_gbk still converts the others.
    if (U_FAILURE(status)) return repair_utf8(bytes);
    units.resize(static_cast<size_t>(length));
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        char32_t c = units[i];
        // ICU hands back UTF-16, so a surrogate pair is joined here to come out as one UTF-8
        // character.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        append_utf8(out, c);
    }
    return out;
}

// The WHATWG GBK decoder is its gb18030 decoder; ICU's converter agrees except that a lone 0x80
// in lead position is U+20AC there. Runs between such bytes go through ICU.
std::string decode_gbk(std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open("gb18030", &status), ucnv_close);
    if (U_FAILURE(status)) return repair_utf8(bytes);
    auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    auto in = [](unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    std::string out;
    // i steps over whole characters, while run marks the first byte not yet converted. The steps
    // matter because 0x80 is also a valid second byte: 81 80 80 is one pair and then one euro
    // sign.
    size_t run = 0, i = 0;
    while (i < bytes.size()) {
        unsigned char b = byte(i);
        if (b < 0x80 || b == 0xFF) {
            ++i;
        } else if (b == 0x80) {
            out += decode_gb18030_run(converter.get(), bytes.substr(run, i - run));
            append_utf8(out, 0x20AC);
            run = ++i;
        } else if (i + 1 < bytes.size() && in(byte(i + 1), 0x30, 0x39)) {
            // The four-byte form alternates lead byte and digit. When it is incomplete, only the
            // first byte is passed and the digit is looked at again as ASCII.
            bool four = i + 3 < bytes.size() && in(byte(i + 2), 0x81, 0xFE) && in(byte(i + 3), 0x30, 0x39);
            i += four ? 4 : 1;
        } else if (i + 1 < bytes.size() && (in(byte(i + 1), 0x40, 0x7E) || in(byte(i + 1), 0x80, 0xFE))) {
            i += 2;
        } else {
            ++i;
        }
    }
    // What follows the last lone 0x80, or the whole input when there is none.
    out += decode_gb18030_run(converter.get(), bytes.substr(run));
    return out;
}

// substr stops at the end of the bytes, so input shorter than the mark compares unequal.
bool starts(std::string_view bytes, std::string_view mark) { return bytes.substr(0, mark.size()) == mark; }

// WHATWG "decode": a byte-order mark overrides the given encoding.
std::string whatwg_decode(std::string_view bytes, bool utf16le_fallback) {
    if (starts(bytes, "\xEF\xBB\xBF")) return decode_utf8_whatwg(bytes.substr(3));
    if (starts(bytes, "\xFF\xFE")) return decode_utf16(bytes.substr(2), false);
    if (starts(bytes, "\xFE\xFF")) return decode_utf16(bytes.substr(2), true);
    return utf16le_fallback ? decode_utf16(bytes, false) : decode_gbk(bytes);
}

}  // namespace

std::string decode_csv_bytes(std::string bytes) {
    if (starts(bytes, "\xEF\xBB\xBF")) return decode_utf8_whatwg(std::string_view(bytes).substr(3));
    // The remainder is checked for a mark again, so FF FE followed by EF BB BF is read on as
    // UTF-8.
    if (starts(bytes, "\xFF\xFE")) return whatwg_decode(std::string_view(bytes).substr(2), true);
    // Has to come before GBK, whose byte pairs also cover many UTF-8 sequences and would turn them
    // into other characters. FE FF is never valid UTF-8, so big-endian text fails this test and
    // whatwg_decode recognises its mark.
    if (valid_utf8(bytes)) return bytes;
    return whatwg_decode(bytes, false);
}

Result<RawTable> parse_csv(std::string_view text) {
    RawTable rows;
    RawRow record;
    std::string field;
    enum class State { RecordStart, FieldStart, Unquoted, Quoted, QuoteInQuoted } state = State::RecordStart;
    auto end_field = [&] {
        // Quoted fields are trimmed too, so quotes do not preserve outer white space.
        record.push_back(trim_unicode(field));
        field.clear();
    };
    auto end_record = [&] {
        // The last field is still open at a line end: "a," gives two fields, the second one empty.
        end_field();
        size_t width = record.size();
        rows.push_back(std::move(record));
        record = RawRow();
        record.reserve(width);  // the next record is likely as long
        state = State::RecordStart;
    };
    for (char c : text) {
        switch (state) {
        case State::RecordStart:
            // This also swallows the LF of a CR LF, whose CR has already ended the record.
            if (c == '\r' || c == '\n') break;  // empty line: no record
            state = State::FieldStart;
            [[fallthrough]];
        case State::FieldStart:
            // A quote opens quoting only as the first byte of a field. In a"b, or behind a leading
            // space, it is ordinary text.
            if (c == '"') { state = State::Quoted; break; }
            state = State::Unquoted;
            [[fallthrough]];
        case State::Unquoted:
            if (c == ',') { end_field(); state = State::FieldStart; }
            else if (c == '\r' || c == '\n') end_record();
            else field += c;
            break;
        case State::Quoted:
            // Commas and line ends inside quotes are kept as text; only a quote changes the state.
            if (c == '"') state = State::QuoteInQuoted;
            else field += c;
            break;
        case State::QuoteInQuoted:
            // A doubled quote stands for one quote. Other text behind a closing quote is joined
            // on, so "a"b reads ab.
            if (c == '"') { field += '"'; state = State::Quoted; }
            else if (c == ',') { end_field(); state = State::FieldStart; }
            else if (c == '\r' || c == '\n') end_record();
            else { field += c; state = State::Unquoted; }
            break;
        }
    }
    // Flushes a last line without a line end, or an unclosed quote. After a final line end the
    // state is RecordStart, so no extra row appears.
    if (state != State::RecordStart) end_record();
    return rows;
}

}  // namespace tesvane
