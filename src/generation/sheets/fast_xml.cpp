/*
 * Scans XML chunk by chunk and drives an XmlHandler with start, text and end calls, building no
 * tree. FastXmlParser::feed joins a chunk with the unfinished token kept in m_pending and calls
 * parse, which passes complete tags and texts to start_tag, end_tag and text and reports how much
 * it consumed. m_stack carries the open elements from chunk to chunk, and m_line the line for
 * error messages. The encoding is decided before the first callback; when it is not UTF-8 the
 * scanner stops, and parse_entry or parse_zip_xml_fast starts over with expat.
 */
#include "generation/sheets/fast_xml.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "lib/unicode_text.h"

namespace tesvane {

namespace {

// No single tag, comment or entity may make the scanner hold more than this.
constexpr size_t kMaxPending = 4u << 20;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Most values and texts are a few bytes long: a plain loop beats memchr's set-up for those.
char const* find_byte(char const* from, char c, size_t n) {
    size_t quick = n < 32 ? n : 32;
    for (size_t i = 0; i < quick; ++i) {
        if (from[i] == c) return from + i;
    }
    if (n <= 32) return nullptr;
    return static_cast<char const*>(std::memchr(from + 32, c, n - 32));
}

bool valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t start = i;
        char32_t c = decode_utf8(text, i);
        // A genuine U+FFFD takes three bytes, so the replacement character after a one-byte step
        // can only mean a malformed sequence.
        if (c == 0xFFFD && i == start + 1) return false;
    }
    return true;
}

// XML 1.0 §2.11 and §3.3.3: CR LF and a lone CR read as LF, and in an attribute value every
// white-space character (a line end counted once) reads as a space. Character references are
// appended by the caller untouched, so &#13; stays a CR.
void append_normalised(std::string& out, std::string_view plain, bool attribute) {
    for (size_t k = 0; k < plain.size(); ++k) {
        char c = plain[k];
        if (c == '\r') {
            // Skipping the LF makes CR LF count once: in an attribute it becomes one space, not
            // two.
            if (k + 1 < plain.size() && plain[k + 1] == '\n') ++k;
            c = '\n';
        }
        if (attribute && (c == '\t' || c == '\n')) c = ' ';
        out += c;
    }
}

// What one pass over a value or text found: the bytes that need more than a plain copy.
struct Scan {
    bool entity_or_line_end = false;  //!< "&" or CR (and, for attributes, TAB or LF)
    bool less_than = false;
    bool non_ascii = false;
};

// One loop instead of a find_first_of per byte: values and texts are mostly a few plain bytes.
Scan scan(std::string_view raw, bool attribute) {
    // All three findings refer to the raw bytes, before references are decoded: "&lt;" sets
    // entity_or_line_end but not less_than, which lets start_tag refuse only a literal "<".
    Scan found;
    for (char c : raw) {
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x80) found.non_ascii = true;
        else if (c == '&' || c == '\r' || (attribute && (c == '\t' || c == '\n'))) found.entity_or_line_end = true;
        else if (c == '<') found.less_than = true;
    }
    return found;
}

// Element names are mostly one to three bytes: a loop beats a call to memcmp.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

std::string_view local_part(std::string_view name) {
    // x:row gives row, so handlers see the same name whatever prefix a document uses. Tag matching
    // still compares the full names.
    size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

Error FastXmlParser::syntax(std::string_view reason, std::string_view data, size_t at) const {
    // m_line is the line on which data begins, so it may only advance together with the bytes
    // consumed. Line ends before the error position are added here; the clamp keeps an offset past
    // the end in range.
    size_t line = m_line + static_cast<size_t>(std::count(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min(at, data.size())), '\n'));
    return make_error(fmt::format("{} 不是有效的 XML（第 {} 行：{}）", m_part, line, reason));
}

bool FastXmlParser::decode(std::string_view raw, std::string& out, bool attribute) {
    // On a false return, out holds whatever was decoded so far and must not be used.
    out.clear();
    size_t i = 0;
    while (i < raw.size()) {
        size_t amp = raw.find('&', i);
        std::string_view plain = raw.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i);
        append_normalised(out, plain, attribute);
        if (amp == std::string_view::npos) break;
        size_t semi = raw.find(';', amp);
        // Between "&" and ";" at most 11 characters are accepted, enough for the longest plain
        // form, #x10FFFF. The limit also stops a stray "&" from pairing with a distant semicolon.
        if (semi == std::string_view::npos || semi - amp > 12) return false;
        std::string_view entity = raw.substr(amp + 1, semi - amp - 1);
        if (entity == "lt") out += '<';
        else if (entity == "gt") out += '>';
        else if (entity == "amp") out += '&';
        else if (entity == "quot") out += '"';
        else if (entity == "apos") out += '\'';
        else if (entity.size() >= 2 && entity[0] == '#') {
            // Only a lower-case x marks hexadecimal; in "&#X41;" the X then fails as a decimal
            // digit.
            bool hex = entity[1] == 'x';
            std::string_view digits = entity.substr(hex ? 2 : 1);
            if (digits.empty()) return false;
            char32_t c = 0;
            for (char d : digits) {
                int v = (d >= '0' && d <= '9') ? d - '0'
                        : (hex && d >= 'a' && d <= 'f') ? d - 'a' + 10
                        : (hex && d >= 'A' && d <= 'F') ? d - 'A' + 10 : -1;
                if (v < 0) return false;
                // "&#x41;" gives 4 * 16 + 1 = 65, the letter A. The range check after each digit
                // keeps the next multiplication from overflowing, however many digits follow.
                c = c * (hex ? 16 : 10) + static_cast<char32_t>(v);
                if (c > 0x10FFFF) return false;
            }
            // NUL and surrogates are refused, so whatever reaches append_utf8 has a valid UTF-8
            // form.
            if (c == 0 || (c >= 0xD800 && c <= 0xDFFF)) return false;
            append_utf8(out, c);
        } else {
            return false;
        }
        i = semi + 1;
    }
    return true;
}

Status FastXmlParser::text(std::string_view data, std::string_view raw, size_t at) {
    if (raw.empty()) return {};
    // Outside the root element only white space may stand, and the handler is not told of it.
    if (m_stack.empty()) {
        for (char c : raw) {
            if (!is_space(c)) return syntax(m_root_done ? "junk after document element" : "syntax error", data, at);
        }
        return {};
    }
    std::string_view value = raw;
    Scan found = scan(raw, false);
    if (found.entity_or_line_end) {
        // m_decoded is reused by later texts and CDATA sections, so the view passed to the handler
        // holds its content only for the duration of the callback.
        if (!decode(raw, m_decoded, false)) return syntax("undefined entity", data, at);
        value = m_decoded;
    }
    // Plain ASCII is valid UTF-8; references decode to valid UTF-8 (surrogates are refused).
    if (found.non_ascii && !valid_utf8(value)) return syntax("not well-formed (invalid token)", data, at);
    // One run of text may arrive in several calls, because parse hands over what it has at the end
    // of a chunk and treats CDATA separately.
    m_handler.text(value);
    return callback_failed() ? m_handler.failure : Status{};
}

Status FastXmlParser::end_tag(std::string_view data, std::string_view name, size_t at) {
    // Compared with its prefix, exactly as start_tag stored it.
    if (m_stack.empty() || !same_name(m_stack.back(), name)) return syntax("mismatched tag", data, at);
    // The element is still on m_stack during this callback and is popped afterwards.
    m_handler.end(local_part(name));
    m_stack.pop_back();
    if (m_stack.empty()) m_root_done = true;
    return callback_failed() ? m_handler.failure : Status{};
}

// Reads "<name attr='v' ...>" at pos; `complete` is false when the buffer ends inside it.
Status FastXmlParser::start_tag(std::string_view data, size_t pos, bool last, size_t& end, bool& complete) {
    // Nothing reaches the handler and end stays unset until the whole tag has been seen. An
    // incomplete tag is therefore simply read again from its "<" once more data has come.
    complete = false;
    size_t i = pos + 1;
    size_t n = data.size();
    while (i < n && !is_space(data[i]) && data[i] != '/' && data[i] != '>') ++i;
    if (i >= n) {
        if (last) return syntax("unclosed token", data, pos);
        return {};
    }
    std::string_view name = data.substr(pos + 1, i - pos - 1);
    if (name.empty()) return syntax("not well-formed (invalid token)", data, pos);
    size_t count = 0;
    bool empty_element = false;
    while (true) {
        while (i < n && is_space(data[i])) ++i;
        if (i >= n) break;
        if (data[i] == '>') { ++i; complete = true; break; }
        if (data[i] == '/') {
            if (i + 1 >= n) break;
            if (data[i + 1] != '>') return syntax("not well-formed (invalid token)", data, i);
            i += 2;
            empty_element = true;
            complete = true;
            break;
        }
        size_t name_start = i;
        while (i < n && data[i] != '=' && !is_space(data[i]) && data[i] != '>' && data[i] != '/') ++i;
        size_t name_end = i;
        while (i < n && is_space(data[i])) ++i;
        if (i >= n) break;
        if (data[i] != '=' || name_end == name_start) return syntax("not well-formed (invalid token)", data, i);
        ++i;
        while (i < n && is_space(data[i])) ++i;
        if (i >= n) break;
        char quote = data[i];
        if (quote != '"' && quote != '\'') return syntax("not well-formed (invalid token)", data, i);
        // The scan goes from quote to quote instead of searching for the next ">", since a value
        // may contain ">" or "/".
        auto const* close = find_byte(data.data() + i + 1, quote, n - i - 1);
        // The value runs past the buffer: moving i to the end leaves complete false.
        if (!close) { i = n; break; }
        size_t value_end = static_cast<size_t>(close - data.data());
        std::string_view raw = data.substr(i + 1, value_end - i - 1);
        Scan found = scan(raw, true);
        if (found.less_than) return syntax("not well-formed (invalid token)", data, i);
        // The strings are kept from tag to tag and the vector only grows, so later tags can reuse
        // their memory. Names sit at even places and values at odd ones: r="A1" s="2" fills places
        // 0 to 3.
        if (m_values.size() < 2 * (count + 1)) m_values.resize(2 * (count + 1));
        m_values[2 * count].assign(data.substr(name_start, name_end - name_start));
        std::string& value = m_values[2 * count + 1];
        if (!found.entity_or_line_end) value.assign(raw);
        else if (!decode(raw, value, true)) return syntax("undefined entity", data, i);
        // Checked after decoding, and only when raw held non-ASCII bytes; references by themselves
        // yield valid UTF-8.
        if (found.non_ascii && !valid_utf8(value)) return syntax("not well-formed (invalid token)", data, i);
        ++count;
        i = value_end + 1;
        // Attributes need white space between them, so a="1"b="2" is refused. At the end of the
        // buffer the question stays open and is settled when the tag is read again.
        if (i < n && !is_space(data[i]) && data[i] != '>' && data[i] != '/') return syntax("not well-formed (invalid token)", data, i);
    }
    if (!complete) {
        if (last) return syntax("unclosed token", data, pos);
        return {};
    }
    end = i;
    // A second root is refused only here, once its start tag is complete.
    if (m_root_done) return syntax("junk after document element", data, pos);
    // The pointers are collected after the loop because a resize of m_values could move the
    // strings and leave earlier pointers dangling. They stay good until the next start tag is
    // read.
    m_attributes.clear();
    for (size_t k = 0; k < 2 * count; ++k) m_attributes.push_back(m_values[k].c_str());
    // A null entry ends the list of name and value pointers, so two attributes make five entries.
    m_attributes.push_back(nullptr);
    m_handler.start(local_part(name), XmlAttributes(m_attributes.data()));
    if (callback_failed()) return m_handler.failure;
    // An element like <c/> gets its end call at once and never enters m_stack; with the stack
    // empty it was the root itself.
    if (empty_element) {
        m_handler.end(local_part(name));
        if (m_stack.empty()) m_root_done = true;
        if (callback_failed()) return m_handler.failure;
    } else {
        // A copy, because the buffer behind name may be gone when the end tag arrives.
        m_stack.emplace_back(name);
    }
    return {};
}

Status FastXmlParser::parse(std::string_view data, bool last, size_t& consumed, bool before_tag) {
    size_t pos = 0;
    size_t n = data.size();
    // An unfinished token is no error while more data may come: consumed points at its first byte
    // so that feed keeps it. On the last chunk it is an error.
    auto wait_or_fail = [&](size_t at) -> Status {
        if (last) return syntax("unclosed token", data, at);
        if (n - at > kMaxPending) return syntax("token too long", data, at);
        consumed = at;
        return {};
    };
    while (pos < n) {
        if (data[pos] != '<') {
            auto const* lt = find_byte(data.data() + pos, '<', n - pos);
            size_t stop = lt ? static_cast<size_t>(lt - data.data()) : n;
            // With before_tag the caller vouches that a tag follows this text, so nothing needs to
            // be held back.
            if (!lt && !last && !before_tag) {
                // Keep a possibly cut entity reference or UTF-8 sequence for the next chunk.
                size_t amp = data.rfind('&');
                if (amp != std::string_view::npos && amp >= pos && data.find(';', amp) == std::string_view::npos) stop = amp;
                // A CR at the cut may be the first half of a CR LF.
                if (stop > pos && data[stop - 1] == '\r') --stop;
                // Looks back for the lead byte of the last character. For a tail of E4 BD, the
                // second step finds E4, which needs 3 bytes and has 2, so both wait.
                for (size_t back = 1; back <= 3 && back <= stop - pos; ++back) {
                    auto b = static_cast<unsigned char>(data[stop - back]);
                    if (b < 0x80) break;
                    if (b >= 0xC0) {
                        size_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
                        if (length > back) stop -= back;
                        break;
                    }
                }
            }
            TRY_STATUS(text(data, data.substr(pos, stop - pos), pos));
            pos = stop;
            if (!lt) {
                // Held bytes go back to an "&" without a semicolon. Beyond 16 of them no reference
                // accepted by decode can come of it, so waiting longer is pointless.
                if (pos < n && n - pos > 16) return syntax("undefined entity", data, pos);
                consumed = pos;
                return {};
            }
            continue;
        }
        if (pos + 1 >= n) return wait_or_fail(pos);
        char next = data[pos + 1];
        if (next == '?' || next == '!') {
            std::string_view rest = data.substr(pos);
            // "<![CDATA[" and "<!DOCTYPE" are nine bytes long; with fewer, a construct cut by the
            // chunk could be taken for an invalid one.
            if (next == '!' && rest.size() < 9 && !last) return wait_or_fail(pos);
            std::string_view close;
            bool cdata = false;
            if (next == '?') {
                close = "?>";
            } else if (rest.starts_with("<!--")) {
                close = "-->";
            } else if (rest.starts_with("<![CDATA[")) {
                close = "]]>";
                cdata = true;
            } else if (rest.starts_with("<!DOCTYPE") || rest.starts_with("<!doctype")) {
                // With document types refused, no document can declare entities of its own, and
                // decode needs only the predefined names and numeric references.
                return make_error(fmt::format("{} 含有文档类型声明，不予读取", m_part));
            } else {
                return syntax("not well-formed (invalid token)", data, pos);
            }
            // The opening of a CDATA section contains no "]]>", so for CDATA found is at least 9
            // and the length below cannot wrap.
            size_t found = rest.find(close, 2);
            if (found == std::string_view::npos) return wait_or_fail(pos);
            if (cdata) {
                if (m_stack.empty()) return syntax("syntax error", data, pos);
                std::string_view content = rest.substr(9, found - 9);
                if (!valid_utf8(content)) return syntax("not well-formed (invalid token)", data, pos);
                // References have no meaning inside CDATA, so only line ends are converted, and
                // only when a CR is present.
                if (content.find('\r') != std::string_view::npos) {
                    m_decoded.clear();
                    append_normalised(m_decoded, content, false);
                    content = m_decoded;
                }
                m_handler.text(content);
                if (callback_failed()) return m_handler.failure;
            }
            pos += found + close.size();
            continue;
        }
        if (next == '/') {
            auto const* gt = find_byte(data.data() + pos, '>', n - pos);
            if (!gt) return wait_or_fail(pos);
            size_t close = static_cast<size_t>(gt - data.data());
            // White space is allowed before the ">" of an end tag but not after its "</".
            std::string_view name = data.substr(pos + 2, close - pos - 2);
            while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
            TRY_STATUS(end_tag(data, name, pos));
            pos = close + 1;
            continue;
        }
        size_t end = 0;
        bool complete = false;
        TRY_STATUS(start_tag(data, pos, last, end, complete));
        if (!complete) return wait_or_fail(pos);
        pos = end;
    }
    consumed = pos;
    return {};
}

Status FastXmlParser::feed(std::string_view chunk, bool last) {
    // Later chunks are accepted and ignored; callers learn the reason from wants_other_encoding.
    if (m_other_encoding) return {};  // the document is expat's
    std::string_view data = chunk;
    if (!m_pending.empty() && m_checked_start) {
        // Finish the token cut at the end of the last chunk with a little of this one, then
        // go on in the chunk itself rather than copying all of it behind the pending bytes.
        size_t old = m_pending.size();
        size_t take = std::min<size_t>(chunk.size(), 16384);
        m_pending.append(chunk.substr(0, take));
        size_t consumed = 0;
        // Counts as the end of the document only if the entire last chunk fitted in; otherwise the
        // rest is still to come from chunk itself.
        TRY_STATUS(parse(m_pending, last && take == chunk.size(), consumed));
        m_line += static_cast<size_t>(std::count(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(consumed), '\n'));
        // The old token is finished. With old = 10 and consumed = 16000, scanning goes on at byte
        // 15990 of the chunk.
        if (consumed >= old) {
            chunk = chunk.substr(consumed - old);
            m_pending.clear();
            data = chunk;
        } else {
            // The token outlasts the bytes borrowed. Only the unread old ones are kept before the
            // whole chunk is appended, so the borrowed bytes do not appear twice.
            m_pending = m_pending.substr(consumed, old - consumed);
            m_pending.append(chunk);
            data = m_pending;
        }
    } else if (!m_pending.empty()) {
        m_pending.append(chunk);
        data = m_pending;
    }
    if (!m_checked_start) {
        // The declaration is read whole before the encoding is decided, as expat would read it.
        if (!last && !front_tells_encoding(data)) {
            // When m_pending was not empty, the chunk has already been appended above.
            if (m_pending.empty()) m_pending.assign(chunk);
            return {};
        }
        m_checked_start = true;
        size_t skip = data.starts_with("\xEF\xBB\xBF") ? 3 : 0;
        if (declares_other_encoding(data)) {
            // Set before the first call of parse, so the handler has seen nothing and can be given
            // to expat unchanged.
            m_other_encoding = true;
            return {};
        }
        if (skip) {
            m_pending.assign(data.substr(skip));
            data = m_pending;
        }
    }
    size_t consumed = 0;
    Status status = parse(data, last, consumed);
    if (!status.ok()) return status;
    m_line += static_cast<size_t>(std::count(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(consumed), '\n'));
    // data may be a view into m_pending, so the tail is copied out before m_pending is
    // overwritten.
    std::string rest(data.substr(consumed));
    m_pending = std::move(rest);
    // Also catches empty input, where no root element was ever completed.
    if (last && (!m_root_done || !m_stack.empty())) {
        return make_error(fmt::format("{} 不是有效的 XML（第 {} 行：{}）", m_part, m_line, "no element found"));
    }
    return {};
}

void FastXmlParser::resume_inside(std::vector<std::string> open_elements, std::size_t line) {
    // Names run from the outermost to the innermost element and need their prefixes, since end_tag
    // compares the last one with the full name in the tag.
    m_stack = std::move(open_elements);
    // A start in mid-document has no declaration to look at, so the encoding check is skipped.
    m_checked_start = true;
    m_root_done = false;
    m_pending.clear();
    m_line = line;
}

Status FastXmlParser::end_part() {
    // Markup cut short (a comment across the cut) stays held: the part then does not end between elements.
    if (m_pending.empty() || m_pending[0] == '<' || !m_checked_start) return {};
    size_t consumed = 0;
    // A tag is known to follow, so text held at the cut is handed over: a trailing CR becomes LF,
    // while an unfinished reference is now an error.
    TRY_STATUS(parse(m_pending, false, consumed, true));
    m_line += static_cast<size_t>(std::count(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(consumed), '\n'));
    m_pending.erase(0, consumed);
    return {};
}

bool front_tells_encoding(std::string_view data) {
    std::string_view head = data.starts_with("\xEF\xBB\xBF") ? data.substr(3) : data;
    // False means wait for more: five bytes are needed to recognise "<?xml". feed does not ask on
    // the last chunk, so a tiny document is still scanned.
    if (head.size() < 5) return false;
    if (!head.starts_with("<?xml")) return true;
    // The size limit ends the wait for a declaration that never closes.
    return head.find("?>") != std::string_view::npos || data.size() >= kMaxPending;
}

bool declares_other_encoding(std::string_view data) {
    // A leading NUL fits big-endian UTF-16 without a mark, where "<" is 00 3C.
    if (data.starts_with("\xFE\xFF") || data.starts_with("\xFF\xFE") || (!data.empty() && data[0] == '\0')) return true;
    std::string_view head = data.starts_with("\xEF\xBB\xBF") ? data.substr(3) : data;
    if (!head.starts_with("<?xml")) return false;
    std::string_view declaration = head.substr(0, head.find("?>"));
    size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return false;
    size_t quote = declaration.find_first_of("\"'", at);
    // A missing opening quote passes npos on, so the one test below covers both quotes.
    // encoding="GBK" leads to true; UTF-8 in any case, or no encoding at all, to false.
    size_t end = quote == std::string_view::npos ? quote : declaration.find(declaration[quote], quote + 1);
    if (end == std::string_view::npos) return false;
    std::string encoding = ascii_lower(declaration.substr(quote + 1, end - quote - 1));
    return encoding != "utf-8" && encoding != "utf8";
}

// Reads a whole entry; `other_encoding` tells that it must go to expat instead.
Status parse_entry_fast(EntryBuffer& entry, std::string const& name, XmlHandler& handler, bool& other_encoding) {
    FastXmlParser parser(handler, name);
    return feed_entry(entry, [&](std::string_view chunk, bool last) -> Status {
        TRY_STATUS(parser.feed(chunk, last));
        other_encoding = parser.wants_other_encoding();
        // This error only makes feed_entry stop. parse_entry looks at the flag before the status,
        // so the message goes no further.
        if (other_encoding) return make_error("other encoding");
        return {};
    });
}

Status parse_entry(EntryBuffer& entry, std::string const& name, XmlHandler& handler) {
    bool other = false;
    Status status = parse_entry_fast(entry, name, handler, other);
    // The scanner stopped at the declaration, before any page was handed back.
    if (other) return parse_entry_expat(entry, name, handler);
    return status;
}

Status parse_zip_xml_fast(ZipArchive const& zip, std::string const& name, XmlHandler& handler) {
    if (zip.can_read_whole(name)) {
        auto entry = zip.read_whole(name);
        if (!entry.ok()) return entry.take_error();
        return parse_entry(*entry, name, handler);
    }
    FastXmlParser parser(handler, name);
    bool other = false;
    Status status = zip.stream(name, [&](std::string_view chunk) -> Status {
        TRY_STATUS(parser.feed(chunk, false));
        if (parser.wants_other_encoding()) {
            other = true;
            return make_error("other encoding");
        }
        return {};
    });
    // Tested before the status, which in this case holds only the error used to stop the stream.
    if (other) return parse_zip_xml(zip, name, handler);
    if (!status.ok()) return status;
    // The empty last chunk makes the parser finish held text and report an unclosed document.
    TRY_STATUS(parser.feed({}, true));
    // A document too short to settle its encoding earlier is decided only by that last call, so
    // the question is asked once more.
    if (parser.wants_other_encoding()) return parse_zip_xml(zip, name, handler);
    return {};
}

}  // namespace tesvane
