#include "lo/fodt_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "lib/unicode_text.h"

namespace tesvane {

namespace {

constexpr std::string_view k_annotation = "office:annotation";
constexpr std::string_view k_annotation_open = "<office:annotation";
constexpr std::string_view k_text_input = "text:text-input";

bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when `name` in the markup ends at `pos`: an element name stops at white space, "/" or ">".
bool name_ends_at(std::string_view xml, size_t pos) {
    return pos >= xml.size() || is_tag_space(xml[pos]) || xml[pos] == '/' || xml[pos] == '>';
}

enum class TagKind { Open, Empty, Close, Other };

struct TagInfo {
    TagKind kind = TagKind::Other;
    std::string_view name;
};

// `tag` is what lies between "<" and ">".
TagInfo parse_tag(std::string_view tag) {
    if (tag.empty() || tag[0] == '!' || tag[0] == '?') return {};
    if (tag[0] == '/') {
        std::string_view name = tag.substr(1);
        size_t end = 0;
        while (end < name.size() && !is_tag_space(name[end])) ++end;
        return {TagKind::Close, name.substr(0, end)};
    }
    size_t end = 0;
    while (end < tag.size() && !is_tag_space(tag[end]) && tag[end] != '/') ++end;
    return {tag.back() == '/' ? TagKind::Empty : TagKind::Open, tag.substr(0, end)};
}

// The character a tag stands for in plain text, or 0.
char tag_character(TagInfo const& tag) {
    if (tag.kind == TagKind::Close) return (tag.name == "text:p" || tag.name == "text:h") ? '\n' : 0;
    if (tag.kind == TagKind::Other) return 0;
    if (tag.name == "text:s") return ' ';
    if (tag.name == "text:tab") return '\t';
    if (tag.name == "text:line-break") return '\n';
    return 0;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (true) {
        size_t hit = text.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

void decode_named_references(std::string& text) {
    replace_all(text, "&lt;", "<");
    replace_all(text, "&gt;", ">");
    replace_all(text, "&quot;", "\"");
    replace_all(text, "&apos;", "'");
    replace_all(text, "&amp;", "&");
}

bool is_xml_forbidden(char32_t c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF;
}

// Where a tag starting at `pos` ("<") ends (just past its ">"), or npos when it never closes.
size_t tag_end(std::string_view xml, size_t pos) {
    size_t close = xml.find('>', pos + 1);
    return close == std::string_view::npos ? close : close + 1;
}

// The first "<" + name from `from` that begins a start or empty-element tag named exactly `name`
// (`open` is "<" + name), or npos.
size_t find_open_text(std::string_view xml, std::string_view open, size_t from) {
    while (from < xml.size()) {
        auto const* hit = static_cast<char const*>(memmem(xml.data() + from, xml.size() - from, open.data(), open.size()));
        if (!hit) break;
        size_t pos = static_cast<size_t>(hit - xml.data());
        if (name_ends_at(xml, pos + open.size())) return pos;
        from = pos + 1;
    }
    return std::string_view::npos;
}

size_t find_start_tag(std::string_view xml, std::string_view name, size_t from) {
    return find_open_text(xml, "<" + std::string(name), from);
}

// The "<" of the end tag that closes an element named `name` whose content starts at `from`,
// counting nested elements of the same name; npos when it never closes.
size_t matching_end_tag(std::string_view xml, std::string_view name, size_t from) {
    if (name.empty()) return std::string_view::npos;
    size_t depth = 1;
    for (size_t pos = xml.find(name, from); pos != std::string_view::npos; pos = xml.find(name, pos + name.size())) {
        if (pos < from + 1 || !name_ends_at(xml, pos + name.size())) continue;
        if (xml[pos - 1] == '/' && pos >= from + 2 && xml[pos - 2] == '<') {
            if (--depth == 0) return pos - 2;
        } else if (xml[pos - 1] == '<') {
            size_t end = tag_end(xml, pos - 1);
            if (end == std::string_view::npos) return end;
            if (xml[end - 2] != '/') ++depth;
        }
    }
    return std::string_view::npos;
}

// When a comment (office:annotation) starts at `lt`: just past its end tag, or npos when it never
// closes. Nothing when no comment starts there.
std::optional<size_t> annotation_at(std::string_view xml, size_t lt) {
    if (xml.compare(lt + 1, k_annotation.size(), k_annotation) != 0) return std::nullopt;
    if (!name_ends_at(xml, lt + 1 + k_annotation.size())) return std::nullopt;
    size_t gt = tag_end(xml, lt);
    if (gt == std::string_view::npos) return gt;
    if (xml[gt - 2] == '/') return std::nullopt;  // an empty comment is a plain tag
    size_t close = matching_end_tag(xml, k_annotation, gt);
    return close == std::string_view::npos ? close : tag_end(xml, close);
}

// Calls `visit(name, from, to)` for each attribute of the tag (from "<" to ">"), `from` and `to`
// bounding its value inside the quotes; stops at the first malformed attribute.
template <typename Visit>
void for_each_attribute(std::string_view tag, Visit visit) {
    size_t pos = 1;
    while (pos < tag.size() && !is_tag_space(tag[pos]) && tag[pos] != '/' && tag[pos] != '>') ++pos;
    while (true) {
        while (pos < tag.size() && is_tag_space(tag[pos])) ++pos;
        size_t name_start = pos;
        while (pos < tag.size() && !is_tag_space(tag[pos]) && tag[pos] != '=' && tag[pos] != '/' && tag[pos] != '>') ++pos;
        if (pos == name_start) return;
        std::string_view name = tag.substr(name_start, pos - name_start);
        while (pos < tag.size() && is_tag_space(tag[pos])) ++pos;
        if (pos >= tag.size() || tag[pos] != '=') return;
        ++pos;
        while (pos < tag.size() && is_tag_space(tag[pos])) ++pos;
        if (pos >= tag.size() || (tag[pos] != '"' && tag[pos] != '\'')) return;
        size_t close = tag.find(tag[pos], pos + 1);
        if (close == std::string_view::npos) return;
        visit(name, pos + 1, close);
        pos = close + 1;
    }
}

std::optional<std::string_view> attribute_of(std::string_view tag, std::string_view wanted) {
    std::optional<std::string_view> found;
    for_each_attribute(tag, [&](std::string_view name, size_t from, size_t to) {
        if (!found && name == wanted) found = tag.substr(from, to - from);
    });
    return found;
}

// A link target: LibreOffice writes "{" and "}" there as %7B and %7D.
bool is_link_attribute(std::string_view name) { return name == "xlink:href"; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte that "%XX" at `pos` stands for, or nothing.
std::optional<char> percent_byte_at(std::string_view text, size_t pos) {
    if (pos + 2 >= text.size() || text[pos] != '%') return std::nullopt;
    int high = hex_digit(text[pos + 1]);
    int low = hex_digit(text[pos + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    return static_cast<char>(high * 16 + low);
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
        if (auto byte = percent_byte_at(text, pos)) {
            out.push_back(*byte);
            pos += 3;
        } else {
            out.push_back(text[pos++]);
        }
    }
    return out;
}

// Appends each attribute value of the tag (from "<" to ">") that holds a "{", one per line; a link
// target percent-decoded.
void append_attribute_values(std::string_view tag, std::string& out) {
    for_each_attribute(tag, [&](std::string_view name, size_t from, size_t to) {
        std::string_view raw = tag.substr(from, to - from);
        std::string value = is_link_attribute(name) ? percent_decoded(raw) : std::string(raw);
        if (value.find('{') == std::string::npos) return;
        out.append(value);
        out.push_back('\n');
    });
}

void attribute_values_into(std::string_view fragment, std::string& out) {
    size_t pos = 0;
    while ((pos = fragment.find('<', pos)) != std::string_view::npos) {
        if (auto end = annotation_at(fragment, pos)) {
            if (*end == std::string_view::npos) return;
            pos = *end;
            continue;
        }
        size_t end = tag_end(fragment, pos);
        if (end == std::string_view::npos) return;
        std::string_view tag = fragment.substr(pos, end - pos);
        auto kind = parse_tag(tag.substr(1, tag.size() - 2)).kind;
        if (kind == TagKind::Open || kind == TagKind::Empty) append_attribute_values(tag, out);
        pos = end;
    }
}

// The content of the document's own part `name`: the root element or a child of it, never an
// element of an object embedded deeper (a chart in a header has a body of its own).
std::optional<std::string_view> root_part(std::string_view xml, std::string_view name) {
    int depth = 0;
    size_t pos = 0;
    while ((pos = xml.find('<', pos)) != std::string_view::npos) {
        if (xml.compare(pos, 4, "<!--") == 0) {
            size_t close = xml.find("-->", pos + 4);
            if (close == std::string_view::npos) return std::nullopt;
            pos = close + 3;
            continue;
        }
        size_t end = tag_end(xml, pos);
        if (end == std::string_view::npos) return std::nullopt;
        TagInfo tag = parse_tag(xml.substr(pos + 1, end - pos - 2));
        if (tag.name.empty()) {
            pos = end;
            continue;
        }
        if (tag.kind == TagKind::Other || tag.kind == TagKind::Close) {
            if (tag.kind == TagKind::Close && depth > 0) --depth;
            pos = end;
            continue;
        }
        if (tag.name == name) {
            if (tag.kind == TagKind::Empty) return xml.substr(end, 0);
            size_t close = matching_end_tag(xml, name, end);
            if (close == std::string_view::npos) return std::nullopt;
            return xml.substr(end, close - end);
        }
        if (tag.kind == TagKind::Empty) {
            pos = end;
        } else if (depth == 0) {
            depth = 1;
            pos = end;
        } else {
            // Past the child's end tag too: only the root's own end may bring the depth back to 0.
            size_t close = matching_end_tag(xml, tag.name, end);
            if (close == std::string_view::npos) return std::nullopt;
            pos = tag_end(xml, close);
            if (pos == std::string_view::npos) return std::nullopt;
        }
    }
    return std::nullopt;
}

// The parts of the document whose text is the template's text.
template <typename Visit>
void visit_text_parts(std::string_view xml, Visit visit) {
    if (auto styles = root_part(xml, "office:master-styles")) visit(*styles);
    if (auto body = root_part(xml, "office:body")) {
        visit(*body);
    } else {
        visit(xml);
    }
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_reference_char(char c) { return is_ascii_alnum(c) || c == '#'; }

// True when `pos` lies inside a character reference ("&amp;", "&#x0d;"), after its "&" and up to
// its ";": a token begins and ends only between characters.
bool splits_reference(std::string_view text, size_t pos) {
    constexpr size_t longest = 12;
    if (pos == 0 || pos >= text.size()) return false;
    size_t amp = pos;
    while (amp > 0 && pos - amp < longest && is_reference_char(text[amp - 1])) --amp;
    if (amp == 0 || text[amp - 1] != '&') return false;
    size_t semicolon = pos;
    while (semicolon < text.size() && semicolon - pos < longest && is_reference_char(text[semicolon])) ++semicolon;
    return semicolon < text.size() && text[semicolon] == ';';
}

// Elements whose content is paragraph text; the other text fields, and the document's
// properties, hold character data only, where LibreOffice reads no line break or space element.
bool holds_character_data_only(std::string_view name) {
    if (name.starts_with("meta:") || name.starts_with("dc:")) return true;
    if (!name.starts_with("text:")) return false;
    static constexpr std::string_view paragraph_text[] = {"text:p",    "text:h",          "text:span",      "text:a",
                                                          "text:meta", "text:meta-field", "text:ruby-base"};
    return std::find(std::begin(paragraph_text), std::end(paragraph_text), name) == std::end(paragraph_text);
}

// How a tag next to a filled value counts when ODF collapses spaces: a paragraph's start drops a
// following space as a space does; text:s, a tab or a line break keep it; spans and markers are
// looked through.
enum class SpaceRole { Space, Other, Transparent };

SpaceRole space_role(TagInfo const& tag) {
    static constexpr std::string_view inline_elements[] = {"text:span", "text:a", "text:meta", "text:ruby", "text:ruby-base"};
    static constexpr std::string_view markers[] = {"text:bookmark",         "text:bookmark-start", "text:bookmark-end",
                                                   "text:soft-page-break",  "text:reference-mark", "text:reference-mark-start",
                                                   "text:reference-mark-end", "office:annotation-end"};
    auto in = [&](auto const& names) { return std::find(std::begin(names), std::end(names), tag.name) != std::end(names); };
    switch (tag.kind) {
    case TagKind::Open:
        if (tag.name == "text:p" || tag.name == "text:h") return SpaceRole::Space;
        return in(inline_elements) ? SpaceRole::Transparent : SpaceRole::Other;
    case TagKind::Close: return in(inline_elements) ? SpaceRole::Transparent : SpaceRole::Other;
    case TagKind::Empty: return in(markers) ? SpaceRole::Transparent : SpaceRole::Other;
    case TagKind::Other: return SpaceRole::Other;
    }
    return SpaceRole::Other;
}

// True when the text ends in a space that ODF would merge with a following one (the start of the
// text is not known here, so it counts as no space).
bool ends_in_collapsing_space(std::string_view text) {
    size_t end = text.size();
    while (end > 0) {
        char c = text[end - 1];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return true;
        if (c != '>') return false;
        size_t lt = text.rfind('<', end - 1);
        if (lt == std::string_view::npos) return false;
        switch (space_role(parse_tag(text.substr(lt + 1, end - lt - 2)))) {
        case SpaceRole::Space: return true;
        case SpaceRole::Other: return false;
        case SpaceRole::Transparent: end = lt; break;
        }
    }
    return false;
}

// The position of a literal space that follows `from` with only spans and markers between, or npos.
size_t space_after(std::string_view text, size_t from) {
    size_t pos = from;
    while (pos < text.size() && text[pos] == '<') {
        size_t end = tag_end(text, pos);
        if (end == std::string_view::npos) return end;
        if (space_role(parse_tag(text.substr(pos + 1, end - pos - 2))) != SpaceRole::Transparent) return std::string_view::npos;
        pos = end;
    }
    return pos < text.size() && text[pos] == ' ' ? pos : std::string_view::npos;
}

constexpr std::string_view k_one_space = "<text:s/>";

// The forms a value takes, by where its token stands.
enum class Form { Text, Attribute, Link, Data };

struct PreparedFill {
    std::string_view token;
    std::string text_value;       //!< paragraph text
    std::string attribute_value;  //!< a quoted attribute
    std::string link_value;       //!< a link target
    std::string data_value;       //!< a field's or a document property's character data

    std::string const& value(Form form) const {
        switch (form) {
        case Form::Text: return text_value;
        case Form::Attribute: return attribute_value;
        case Form::Link: return link_value;
        case Form::Data: return data_value;
        }
        return text_value;
    }
};

// The token in a link target, each byte written as itself or percent-encoded; returns the end.
std::optional<size_t> match_link_at(std::string_view text, size_t pos, std::string_view token) {
    for (char wanted : token) {
        if (pos < text.size() && text[pos] == wanted) {
            ++pos;
        } else if (auto byte = percent_byte_at(text, pos); byte && *byte == wanted) {
            pos += 3;
        } else {
            return std::nullopt;
        }
    }
    return pos;
}

// One walk over the document that fills (or, without output, counts) every token.
class FillWalk {
public:
    FillWalk(std::string_view xml, std::span<PreparedFill const> fills, std::string* out)
        : m_xml(xml), m_fills(fills), m_out(out) {
        for (auto const& fill : fills) {
            auto byte = static_cast<unsigned char>(fill.token[0]);
            if (!m_first[byte]) ++m_distinct_first;
            m_first[byte] = true;
            m_only_first = fill.token[0];
        }
    }

    std::uint64_t run() {
        size_t n = m_xml.size();
        // Plain stretches are copied whole: the walk stops only at a token's first character and at
        // comments, found by forward scans, so the many tags of the styles cost nothing.
        size_t next_first = next_candidate(0);
        size_t next_comment = find_comment(0);
        size_t next_encoded = find_encoded(0);
        size_t j = 0;  // never inside a tag
        while (j < n) {
            if (next_first < j) next_first = next_candidate(j);
            if (next_comment < j) next_comment = find_comment(j);
            if (next_encoded < j) next_encoded = find_encoded(j);
            if (next_comment < next_first && next_comment <= next_encoded) {
                // A comment's start inside a tag is part of that tag.
                size_t lt = std::min(open_tag_before(j, next_comment), next_comment);
                append(j, lt);
                j = emit_markup(lt);
                continue;
            }
            // A token's first character percent-encoded: a link target's, when it stands in a tag.
            if (next_encoded < next_first) {
                if (size_t lt = open_tag_before(j, next_encoded); lt != std::string_view::npos) {
                    append(j, lt);
                    j = emit_markup(lt);
                } else {
                    next_encoded = find_encoded(next_encoded + 1);
                }
                continue;
            }
            if (next_first >= n) {
                append(j, n);
                break;
            }
            if (size_t lt = open_tag_before(j, next_first); lt != std::string_view::npos) {
                append(j, lt);
                j = emit_markup(lt);
                continue;
            }
            append(j, next_first);
            j = fill_or_copy_at(next_first);
        }
        return m_count;
    }

    //! The whole text taken as one attribute value, link target or field content.
    std::uint64_t run_exact(Form form) {
        fill_exact(m_xml, form);
        return m_count;
    }

private:
    // The "<" of a tag still open at `pos`, looking back no further than `from` (outside any tag).
    size_t open_tag_before(size_t from, size_t pos) const {
        char const* base = m_xml.data();
        auto const* gt = static_cast<char const*>(memrchr(base + from, '>', pos - from));
        size_t after = gt ? static_cast<size_t>(gt - base) + 1 : from;
        // The first "<": a tag runs from it to the next ">", whatever "<" stands between.
        auto const* lt = static_cast<char const*>(memchr(base + after, '<', pos - after));
        return lt ? static_cast<size_t>(lt - base) : std::string_view::npos;
    }

    // True when the nearest tag before `pos` opens a field or a property (their content has no tags).
    // The tag runs from the last "<" to the next ">": a ">" in the text after it ends nothing.
    bool in_character_data(size_t pos) const {
        char const* base = m_xml.data();
        auto const* lt = static_cast<char const*>(memrchr(base, '<', pos));
        if (!lt) return false;
        auto const* gt = static_cast<char const*>(memchr(lt, '>', pos - static_cast<size_t>(lt - base)));
        if (!gt) return false;
        TagInfo tag = parse_tag(std::string_view(lt + 1, static_cast<size_t>(gt - lt - 1)));
        return tag.kind == TagKind::Open && holds_character_data_only(tag.name);
    }

    size_t find_comment(size_t from) const { return std::min(find_open_text(m_xml, k_annotation_open, from), m_xml.size()); }

    size_t next_candidate(size_t from) const { return next_candidate_in(m_xml, from); }

    // The next "%XX" from `from` that spells some token's first character, or the text's size.
    size_t find_encoded(size_t from) const {
        for (size_t pos = m_xml.find('%', from); pos != std::string_view::npos; pos = m_xml.find('%', pos + 1)) {
            auto byte = percent_byte_at(m_xml, pos);
            if (byte && m_first[static_cast<unsigned char>(*byte)]) return pos;
        }
        return m_xml.size();
    }

    // The first place from `from` in `text` where some token's first character stands, or its size.
    size_t next_candidate_in(std::string_view text, size_t from) const {
        if (m_distinct_first == 0) return text.size();
        if (m_distinct_first == 1) return std::min(text.find(m_only_first, from), text.size());
        while (from < text.size() && !m_first[static_cast<unsigned char>(text[from])]) ++from;
        return from;
    }

    void append(size_t from, size_t to) {
        if (m_out) m_out->append(m_xml.substr(from, to - from));
    }

    // A tag or a whole comment at `lt`; returns where the walk goes on.
    size_t emit_markup(size_t lt) {
        if (auto end = annotation_at(m_xml, lt)) {
            size_t stop = std::min(*end, m_xml.size());
            append(lt, stop);
            return stop;
        }
        size_t end = tag_end(m_xml, lt);
        if (end == std::string_view::npos) {
            append(lt, m_xml.size());
            return m_xml.size();
        }
        emit_tag(lt, end);
        return end;
    }

    // Intact tokens in attribute values are filled; names, end tags, comments and declarations stay.
    void emit_tag(size_t start, size_t end) {
        std::string_view tag = m_xml.substr(start, end - start);
        if (tag.size() < 3 || tag[1] == '/' || tag[1] == '!' || tag[1] == '?') {
            append(start, end);
            return;
        }
        size_t copied = 0;
        for_each_attribute(tag, [&](std::string_view name, size_t from, size_t to) {
            if (m_out) m_out->append(tag.substr(copied, from - copied));
            fill_exact(tag.substr(from, to - from), is_link_attribute(name) ? Form::Link : Form::Attribute);
            copied = to;
        });
        if (m_out) m_out->append(tag.substr(copied));
    }

    // The end of an intact token at `pos` that begins and ends between characters, or nothing.
    std::optional<size_t> exact_match_at(std::string_view text, size_t pos, std::string_view token, Form form) const {
        std::optional<size_t> end;
        if (form == Form::Link) {
            end = match_link_at(text, pos, token);
        } else if (text.substr(pos).starts_with(token)) {
            end = pos + token.size();
        }
        if (end && (splits_reference(text, pos) || splits_reference(text, *end))) return std::nullopt;
        return end;
    }

    // Intact tokens only, each by its value in the given form.
    void fill_exact(std::string_view text, Form form) {
        // A link target may spell a token's first character percent-encoded: every byte is a candidate.
        auto next = [&](size_t from) { return form == Form::Link ? std::min(from, text.size()) : next_candidate_in(text, from); };
        size_t copied = 0;
        for (size_t pos = next(0); pos < text.size(); pos = next(pos)) {
            PreparedFill const* hit = nullptr;
            size_t end = 0;
            for (auto const& fill : m_fills) {
                if (auto found = exact_match_at(text, pos, fill.token, form)) {
                    hit = &fill;
                    end = *found;
                    break;
                }
            }
            if (!hit) {
                ++pos;
                continue;
            }
            ++m_count;
            if (m_out) {
                m_out->append(text.substr(copied, pos - copied));
                m_out->append(hit->value(form));
            }
            pos = end;
            copied = pos;
        }
        if (m_out) m_out->append(text.substr(copied));
    }

    size_t fill_or_copy_at(size_t j) {
        for (auto const& fill : m_fills) {
            if (fill.token[0] != m_xml[j]) continue;
            auto end = match_at(j, fill.token);
            if (!end || splits_reference(m_xml, j) || splits_reference(m_xml, *end)) continue;
            ++m_count;
            if (!m_out) {
                emit_markup_between(j, *end);
                return *end;
            }
            if (in_character_data(j)) {
                m_out->append(fill.data_value);
                emit_markup_between(j, *end);
                return *end;
            }
            append_text_value(fill.text_value);
            emit_markup_between(j, *end);
            return keep_following_space(*end);
        }
        if (m_out) m_out->push_back(m_xml[j]);
        return j + 1;
    }

    // A value that begins with a space right after a space would lose it: that one becomes text:s.
    void append_text_value(std::string_view value) {
        size_t space = space_after(value, 0);
        if (space == std::string_view::npos || !ends_in_collapsing_space(*m_out)) {
            m_out->append(value);
            return;
        }
        m_out->append(value.substr(0, space));
        m_out->append(k_one_space);
        m_out->append(value.substr(space + 1));
    }

    // The template's space after a value that ended in a space (an empty one, say) would be lost:
    // it becomes text:s. Returns where the walk goes on.
    size_t keep_following_space(size_t end) {
        if (!ends_in_collapsing_space(*m_out)) return end;
        size_t space = space_after(m_xml, end);
        if (space == std::string_view::npos) return end;
        for (size_t pos = end; pos < space;) pos = emit_markup(pos);
        m_out->append(k_one_space);
        return space + 1;
    }

    // Tries the token at `start`, skipping whole tags and comments before each further token
    // character; returns just past the last matched character. A tag the text reads as a character
    // (a paragraph's end, a space element) ends the attempt, as that character would.
    std::optional<size_t> match_at(size_t start, std::string_view token) const {
        size_t k = start + 1;
        for (size_t t = 1; t < token.size(); ++t) {
            // Only between characters: '<' never occurs inside a UTF-8 sequence.
            while (k < m_xml.size() && m_xml[k] == '<') {
                auto annotation = annotation_at(m_xml, k);
                size_t end = annotation ? *annotation : tag_end(m_xml, k);
                if (end == std::string_view::npos) return std::nullopt;
                if (!annotation && tag_character(parse_tag(m_xml.substr(k + 1, end - k - 2)))) return std::nullopt;
                k = end;
            }
            if (k >= m_xml.size() || m_xml[k] != token[t]) return std::nullopt;
            ++k;
        }
        return k;
    }

    // The tags and comments inside a match stay, in order, after the value.
    void emit_markup_between(size_t start, size_t end) {
        for (size_t pos = m_xml.find('<', start); pos < end; pos = m_xml.find('<', pos)) pos = emit_markup(pos);
    }

    std::string_view m_xml;
    std::span<PreparedFill const> m_fills;
    std::string* m_out;
    std::array<bool, 256> m_first{};
    size_t m_distinct_first = 0;
    char m_only_first = 0;
    std::uint64_t m_count = 0;
};

bool may_hold_a_token(std::string_view text, std::span<PreparedFill const> fills, Form form) {
    auto starts_a_token = [&](char c) {
        return std::any_of(fills.begin(), fills.end(), [&](PreparedFill const& fill) { return fill.token[0] == c; });
    };
    if (form == Form::Link) {
        // A link value percent-encodes what a URI cannot hold, a token's "{" included.
        for (size_t pos = text.find('%'); pos != std::string_view::npos; pos = text.find('%', pos + 1)) {
            if (auto byte = percent_byte_at(text, pos); byte && starts_a_token(*byte)) return true;
        }
    }
    return std::any_of(fills.begin(), fills.end(),
                       [&](PreparedFill const& fill) { return text.find(fill.token[0]) != std::string_view::npos; });
}

// Filling one token after the other lets a later token fill what an earlier value brought in; the
// one walk gets the same by filling each value with the tokens after it beforehand, last first.
void fill_values_with_later_tokens(std::vector<PreparedFill>& prepared) {
    for (size_t i = prepared.size(); i-- > 1;) {
        auto later = std::span<PreparedFill const>(prepared).subspan(i);
        PreparedFill& fill = prepared[i - 1];
        if (may_hold_a_token(fill.text_value, later, Form::Text)) {
            std::string text;
            FillWalk(fill.text_value, later, &text).run();
            fill.text_value = std::move(text);
        }
        for (Form form : {Form::Attribute, Form::Link, Form::Data}) {
            std::string& value = form == Form::Attribute ? fill.attribute_value
                                 : form == Form::Link    ? fill.link_value
                                                         : fill.data_value;
            if (!may_hold_a_token(value, later, form)) continue;
            std::string filled;
            FillWalk(value, later, &filled).run_exact(form);
            value = std::move(filled);
        }
    }
}

std::vector<PreparedFill> prepare_fills(std::span<PlaceholderFill const> fills) {
    std::vector<PreparedFill> prepared;
    prepared.reserve(fills.size());
    for (auto const& fill : fills) {
        if (fill.token.empty()) continue;
        prepared.push_back({fill.token, escape_odf_value(fill.value), escape_attribute_value(fill.value),
                            escape_link_value(fill.value), escape_data_value(fill.value)});
    }
    fill_values_with_later_tokens(prepared);
    return prepared;
}

// ODF collapses runs of spaces, and drops them at a paragraph's edge: only a lone space inside
// a text may stay literal.
void append_space_run(std::string& out, size_t run, bool edge) {
    if (run == 1 && !edge) {
        out.push_back(' ');
    } else if (run == 1) {
        out += k_one_space;
    } else {
        out += fmt::format("<text:s text:c=\"{}\"/>", run);
    }
}

// The white space a field's content spells as a character reference, or 0.
char white_space_reference_at(std::string_view text, size_t pos, size_t& end) {
    static constexpr std::pair<std::string_view, char> references[] = {
        {"&#x0d;", '\r'}, {"&#x0D;", '\r'}, {"&#xd;", '\r'}, {"&#xD;", '\r'}, {"&#13;", '\r'}, {"&#x9;", '\t'},
        {"&#x09;", '\t'}, {"&#9;", '\t'},   {"&#xa;", '\n'}, {"&#xA;", '\n'}, {"&#x0a;", '\n'}, {"&#x0A;", '\n'},
        {"&#10;", '\n'},  {"&#x20;", ' '},  {"&#32;", ' '}};
    for (auto const& [reference, c] : references) {
        if (text.substr(pos).starts_with(reference)) {
            end = pos + reference.size();
            return c;
        }
    }
    return 0;
}

// A field's character data as paragraph text: spaces, tabs and line feeds as ODF elements; the
// carriage return that ends a block-level content control dropped, any other one a line break.
std::string paragraph_text_of(std::string_view content) {
    std::string chars;  // white space references decoded
    chars.reserve(content.size());
    for (size_t pos = 0; pos < content.size();) {
        size_t end = pos + 1;
        char c = content[pos] == '&' ? white_space_reference_at(content, pos, end) : 0;
        chars.push_back(c ? c : content[pos]);
        pos = c ? end : pos + 1;
    }
    while (!chars.empty() && chars.back() == '\r') chars.pop_back();
    std::string out;
    out.reserve(chars.size() + 16);
    for (size_t pos = 0; pos < chars.size();) {
        char c = chars[pos];
        if (c == '<') {
            size_t end = tag_end(chars, pos);
            if (end == std::string_view::npos) end = chars.size();
            out.append(chars, pos, end - pos);
            pos = end;
        } else if (c == ' ') {
            size_t run = 0;
            size_t at = pos;
            while (pos < chars.size() && chars[pos] == ' ') ++run, ++pos;
            append_space_run(out, run, at == 0 || pos == chars.size());
        } else if (c == '\r' || c == '\n') {
            out += "<text:line-break/>";
            pos += (c == '\r' && pos + 1 < chars.size() && chars[pos + 1] == '\n') ? 2 : 1;
        } else if (c == '\t') {
            out += "<text:tab/>";
            ++pos;
        } else {
            out.push_back(c);
            ++pos;
        }
    }
    return out;
}

struct CutTag {
    std::string_view text;
    std::string_view name;
};

// The elements a deleted range ends (innermost first) and begins (outermost first); nothing when
// a tag in it never closes.
struct CutElements {
    std::vector<CutTag> closed;
    std::vector<CutTag> opened;
};

std::optional<CutElements> cut_elements(std::string_view content) {
    CutElements cut;
    for (size_t pos = content.find('<'); pos != std::string_view::npos; pos = content.find('<', pos)) {
        size_t end = tag_end(content, pos);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view text = content.substr(pos, end - pos);
        TagInfo tag = parse_tag(text.substr(1, text.size() - 2));
        if (tag.kind == TagKind::Open) {
            cut.opened.push_back({text, tag.name});
        } else if (tag.kind == TagKind::Close) {
            if (!cut.opened.empty() && cut.opened.back().name == tag.name) {
                cut.opened.pop_back();
            } else {
                cut.closed.push_back({text, tag.name});
            }
        }
        pos = end;
    }
    return cut;
}

// Paragraphs join, with the spans, lists and sections around them; a table's cells and rows, a
// frame or a note never do.
bool joins_across(std::string_view name) {
    static constexpr std::string_view joinable[] = {"text:p",    "text:h",         "text:span",
                                                    "text:a",    "text:meta",      "text:list",
                                                    "text:list-item", "text:list-header", "text:section"};
    return std::find(std::begin(joinable), std::end(joinable), name) != std::end(joinable);
}

// True when the range closes and reopens the same elements (a deleted paragraph end) of kinds that join.
bool rejoins(CutElements const& cut) {
    return cut.closed.size() == cut.opened.size() &&
           std::equal(cut.closed.begin(), cut.closed.end(), cut.opened.rbegin(),
                      [](CutTag const& a, CutTag const& b) { return a.name == b.name && joins_across(a.name); });
}

// The start tag of the paragraph style `name` ("<" to ">") and its content, or nothing.
std::optional<std::pair<std::string_view, std::string_view>> paragraph_style(std::string_view xml, std::string_view name) {
    constexpr std::string_view open = "<style:style";
    for (size_t pos = find_open_text(xml, open, 0); pos != std::string_view::npos; pos = find_open_text(xml, open, pos + 1)) {
        size_t end = tag_end(xml, pos);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view tag = xml.substr(pos, end - pos);
        if (attribute_of(tag, "style:name") != name || attribute_of(tag, "style:family") != "paragraph") continue;
        if (tag[tag.size() - 2] == '/') return std::pair{tag, std::string_view()};
        size_t close = matching_end_tag(xml, open.substr(1), end);
        return std::pair{tag, xml.substr(end, close == std::string_view::npos ? 0 : close - end)};
    }
    return std::nullopt;
}

// True when a paragraph with this start tag begins a page: its style, or one that style inherits
// from, names a page style of its own or breaks the page before it.
bool begins_a_page(std::string_view xml, std::string_view paragraph_tag) {
    auto name = attribute_of(paragraph_tag, "text:style-name");
    for (int depth = 0; name && depth < 16; ++depth) {
        auto style = paragraph_style(xml, *name);
        if (!style) return false;
        auto [tag, content] = *style;
        if (auto page = attribute_of(tag, "style:master-page-name"); page && !page->empty()) return true;
        size_t properties = find_open_text(content, "<style:paragraph-properties", 0);
        if (properties != std::string_view::npos) {
            size_t end = tag_end(content, properties);
            if (end == std::string_view::npos) return false;
            if (auto next_break = attribute_of(content.substr(properties, end - properties), "fo:break-before")) return *next_break == "page";
        }
        name = attribute_of(tag, "style:parent-style-name");
    }
    return false;
}

// The "<" of the start tags of the elements still open at the end of `text`, innermost first, at
// most `count` of them.
std::vector<size_t> open_start_tags(std::string_view text, size_t count) {
    std::vector<size_t> found;
    std::vector<std::string_view> closed;
    for (size_t end = text.size(); end > 0 && found.size() < count;) {
        size_t lt = text.rfind('<', end - 1);
        if (lt == std::string_view::npos) break;
        size_t gt = tag_end(text, lt);
        if (gt != std::string_view::npos && gt <= end) {
            TagInfo tag = parse_tag(text.substr(lt + 1, gt - lt - 2));
            if (tag.kind == TagKind::Close) {
                closed.push_back(tag.name);
            } else if (tag.kind == TagKind::Open && !closed.empty() && closed.back() == tag.name) {
                closed.pop_back();
            } else if (tag.kind == TagKind::Open) {
                found.push_back(lt);
            }
        }
        end = lt;
    }
    return found;
}

// A join of two paragraphs keeps the first one's start tags, unless the later one begins a new
// page or section: Word keeps a deleted break's later section, and so its page style and header.
void keep_later_start_tags(std::string_view xml, CutElements const& cut, std::string& out) {
    bool crosses_section = std::any_of(cut.closed.begin(), cut.closed.end(), [](CutTag const& tag) { return tag.name == "text:section"; });
    size_t n = cut.closed.size();
    // Each tag's answer once: begins_a_page looks through the document's styles.
    std::vector<bool> takes_later(n);
    size_t outermost = 0;
    for (size_t i = 0; i < n; ++i) {
        std::string_view name = cut.closed[i].name;
        takes_later[i] = name == "text:section" ||
                         ((name == "text:p" || name == "text:h") &&
                          (crosses_section || begins_a_page(xml, cut.opened[n - 1 - i].text)));
        if (takes_later[i]) outermost = i + 1;
    }
    if (outermost == 0) return;
    std::vector<size_t> starts = open_start_tags(out, outermost);
    if (starts.size() != outermost) return;
    for (size_t i = 0; i < outermost; ++i) {
        size_t end = tag_end(out, starts[i]);
        if (parse_tag(std::string_view(out).substr(starts[i] + 1, end - starts[i] - 2)).name != cut.closed[i].name) return;
    }
    // Innermost first: each tag replaced stands after the ones still to come, which do not move.
    for (size_t i = 0; i < outermost; ++i) {
        if (takes_later[i]) out.replace(starts[i], tag_end(out, starts[i]) - starts[i], cut.opened[n - 1 - i].text);
    }
}

// Accepting a deletion removes what lies between its markers. Elements the range closes and opens
// stay, so the document keeps its shape; when the range closes and reopens the same elements (a
// deleted paragraph end), the two paragraphs become one, as accepting does in a word processor.
void append_after_deletion(std::string_view xml, std::string_view content, std::string& out) {
    auto cut = cut_elements(content);
    if (!cut) {
        out.append(content);
    } else if (rejoins(*cut)) {
        keep_later_start_tags(xml, *cut, out);
    } else {
        for (auto const& tag : cut->closed) out.append(tag.text);
        for (auto const& tag : cut->opened) out.append(tag.text);
    }
}

// The ids of the changes that are deletions, from every change list of the document.
std::vector<std::string_view> deletion_ids(std::string_view xml) {
    std::vector<std::string_view> ids;
    constexpr std::string_view region = "<text:changed-region";
    for (size_t pos = find_open_text(xml, region, 0); pos != std::string_view::npos; pos = find_open_text(xml, region, pos + 1)) {
        size_t end = tag_end(xml, pos);
        if (end == std::string_view::npos) break;
        auto id = attribute_of(xml.substr(pos, end - pos), "text:id");
        size_t child = xml.find('<', end);
        if (!id || child == std::string_view::npos) continue;
        size_t child_end = tag_end(xml, child);
        if (child_end == std::string_view::npos) break;
        if (parse_tag(xml.substr(child + 1, child_end - child - 2)).name == "text:deletion") ids.push_back(*id);
    }
    return ids;
}

// A deleted range: from its start marker's "<" to just past its end marker, the content between.
struct DeletedRange {
    size_t start = 0;
    size_t content = 0;
    size_t content_end = 0;
    size_t end = 0;
};

// The ranges of the deletions with both markers, in order; deletions that overlap make one range,
// so all that any of them deleted goes.
std::vector<DeletedRange> deleted_ranges(std::string_view xml) {
    constexpr std::string_view start_marker = "<text:change-start";
    constexpr std::string_view end_marker = "<text:change-end";
    std::vector<std::string_view> deletions = deletion_ids(xml);
    std::vector<DeletedRange> ranges;
    if (deletions.empty()) return ranges;
    for (size_t pos = find_open_text(xml, start_marker, 0); pos != std::string_view::npos;
         pos = find_open_text(xml, start_marker, pos + 1)) {
        size_t end = tag_end(xml, pos);
        if (end == std::string_view::npos) break;
        auto id = attribute_of(xml.substr(pos, end - pos), "text:change-id");
        if (!id || std::find(deletions.begin(), deletions.end(), *id) == deletions.end()) continue;
        // The end marker with the same id closes the deleted text.
        for (size_t close = find_open_text(xml, end_marker, end); close != std::string_view::npos;
             close = find_open_text(xml, end_marker, close + 1)) {
            size_t close_end = tag_end(xml, close);
            if (close_end == std::string_view::npos) break;
            if (attribute_of(xml.substr(close, close_end - close), "text:change-id") != id) continue;
            if (!ranges.empty() && pos < ranges.back().end) {
                if (close_end > ranges.back().end) ranges.back().content_end = close, ranges.back().end = close_end;
            } else {
                ranges.push_back({pos, end, close, close_end});
            }
            break;
        }
    }
    return ranges;
}

}  // namespace

std::optional<std::string_view> element_content(std::string_view xml, std::string_view name) {
    size_t start = find_start_tag(xml, name, 0);
    if (start == std::string_view::npos) return std::nullopt;
    size_t gt = xml.find('>', start);
    if (gt == std::string_view::npos) return std::nullopt;
    if (xml[gt - 1] == '/') return xml.substr(gt + 1, 0);
    size_t end = matching_end_tag(xml, name, gt + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return xml.substr(gt + 1, end - gt - 1);
}

void strip_tags_into(std::string_view fragment, std::string& out) {
    size_t pos = 0;
    while (pos < fragment.size()) {
        size_t lt = fragment.find('<', pos);
        if (lt == std::string_view::npos) {
            out.append(fragment.substr(pos));
            return;
        }
        out.append(fragment.substr(pos, lt - pos));
        if (auto end = annotation_at(fragment, lt)) {
            if (*end == std::string_view::npos) return;
            pos = *end;
            continue;
        }
        size_t gt = fragment.find('>', lt + 1);
        if (gt == std::string_view::npos) return;
        if (char c = tag_character(parse_tag(fragment.substr(lt + 1, gt - lt - 1)))) out.push_back(c);
        pos = gt + 1;
    }
}

std::string fodt_to_text(std::string_view xml) {
    std::string text;
    text.reserve(xml.size() / 4);
    visit_text_parts(xml, [&](std::string_view part) { strip_tags_into(part, text); });
    decode_named_references(text);
    return text;
}

std::string fodt_attribute_text(std::string_view xml) {
    std::string text;
    visit_text_parts(xml, [&](std::string_view part) { attribute_values_into(part, text); });
    decode_named_references(text);
    return text;
}

std::string escape_odf_value(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 16);
    size_t pos = 0;
    while (pos < value.size()) {
        size_t at = pos;
        char32_t c = decode_utf8(value, pos);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '\n': out += "<text:line-break/>"; break;
        case '\r': break;
        case '\t': out += "<text:tab/>"; break;
        case ' ': {
            size_t run = 1;
            while (pos < value.size() && value[pos] == ' ') {
                ++run;
                ++pos;
            }
            append_space_run(out, run, at == 0 || pos == value.size());
            break;
        }
        default:
            if (!is_xml_forbidden(c)) append_utf8(out, c);
        }
    }
    return out;
}

namespace {

// XML's markup characters escaped, carriage returns and characters XML forbids dropped; in an
// attribute also the quotes, and line feeds and tabs as references (a parser folds them to spaces).
std::string escape_xml_characters(std::string_view value, bool attribute) {
    std::string out;
    out.reserve(value.size() + 16);
    size_t pos = 0;
    while (pos < value.size()) {
        char32_t c = decode_utf8(value, pos);
        switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;  // the scans here end a tag at its first ">"
        case '\r': continue;
        default: break;
        }
        if (attribute) {
            switch (c) {
            case '"': out += "&quot;"; continue;
            case '\'': out += "&apos;"; continue;
            case '\n': out += "&#10;"; continue;
            case '\t': out += "&#9;"; continue;
            default: break;
            }
        }
        if (!is_xml_forbidden(c)) append_utf8(out, c);
    }
    return out;
}

}  // namespace

std::string escape_attribute_value(std::string_view value) { return escape_xml_characters(value, true); }

std::string escape_link_value(std::string_view value) {
    constexpr std::string_view kept = "-._~:/?#[]@!$&'()*+,;=";
    std::string out;
    out.reserve(value.size() + 16);
    for (size_t pos = 0; pos < value.size(); ++pos) {
        auto c = static_cast<unsigned char>(value[pos]);
        if (c == '\r') continue;
        if (c == '&') {
            out += "&amp;";
        } else if (c == '\'') {
            out += "&apos;";
        } else if (is_ascii_alnum(static_cast<char>(c)) || kept.find(static_cast<char>(c)) != std::string_view::npos || (c == '%' && percent_byte_at(value, pos))) {
            out.push_back(static_cast<char>(c));
        } else {
            constexpr char hex[] = "0123456789ABCDEF";
            out += {'%', hex[c >> 4], hex[c & 15]};
        }
    }
    return out;
}

std::string escape_data_value(std::string_view value) { return escape_xml_characters(value, false); }

FillResult fill_placeholders(std::string_view xml, std::span<PlaceholderFill const> fills) {
    std::vector<PreparedFill> prepared = prepare_fills(fills);
    FillResult result;
    if (prepared.empty()) {
        result.xml = xml;
        return result;
    }
    result.xml.reserve(xml.size() + 64);
    result.count = FillWalk(xml, prepared, &result.xml).run();
    return result;
}

FillResult fill_placeholder(std::string_view xml, std::string_view token, std::string_view value) {
    PlaceholderFill fill{token, value};
    return fill_placeholders(xml, std::span(&fill, 1));
}

std::uint64_t count_placeholder(std::string_view xml, std::string_view token) {
    if (token.empty()) return 0;
    PreparedFill fill{token, {}, {}};
    return FillWalk(xml, std::span(&fill, 1), nullptr).run();
}

std::string inline_text_inputs(std::string_view xml) {
    std::string out;
    out.reserve(xml.size());
    size_t copied = 0;
    for (size_t start = find_start_tag(xml, k_text_input, 0); start != std::string_view::npos;
         start = find_start_tag(xml, k_text_input, start + 1)) {
        size_t gt = tag_end(xml, start);
        if (gt == std::string_view::npos) break;
        if (xml[gt - 2] == '/') continue;
        size_t close = matching_end_tag(xml, k_text_input, gt);
        if (close == std::string_view::npos) break;
        out.append(xml.substr(copied, start - copied));
        out.append(paragraph_text_of(xml.substr(gt, close - gt)));
        copied = tag_end(xml, close);
        if (copied == std::string_view::npos) copied = xml.size();
        start = copied - 1;
    }
    out.append(xml.substr(copied));
    return out;
}

std::string accept_tracked_changes(std::string_view xml) {
    constexpr std::string_view list = "<text:tracked-changes";
    constexpr std::string_view marker = "<text:change";
    std::vector<DeletedRange> deleted = deleted_ranges(xml);
    std::string out;
    out.reserve(xml.size());
    size_t copied = 0;
    auto next_deleted = deleted.begin();
    auto find_marker = [&](size_t from) {
        auto const* hit = static_cast<char const*>(memmem(xml.data() + from, xml.size() - from, marker.data(), marker.size()));
        return hit ? static_cast<size_t>(hit - xml.data()) : std::string_view::npos;
    };
    for (size_t pos = find_marker(0); pos != std::string_view::npos; pos = find_marker(pos)) {
        size_t end = tag_end(xml, pos);
        if (end == std::string_view::npos) break;
        TagInfo tag = parse_tag(xml.substr(pos + 1, end - pos - 2));
        if (tag.name != "text:change" && tag.name != "text:change-start" && tag.name != "text:change-end") {
            pos = end;
            continue;
        }
        out.append(xml.substr(copied, pos - copied));
        copied = end;
        // A start marker inside a broken tag was passed over with it.
        while (next_deleted != deleted.end() && next_deleted->start < pos) ++next_deleted;
        if (next_deleted != deleted.end() && next_deleted->start == pos) {
            append_after_deletion(xml, xml.substr(next_deleted->content, next_deleted->content_end - next_deleted->content), out);
            copied = next_deleted->end;
            ++next_deleted;
        }
        pos = copied;
    }
    out.append(xml.substr(copied));
    // The change lists go last: what they describe is gone, and a deletion's own copy of its text with it.
    std::string accepted;
    accepted.reserve(out.size());
    copied = 0;
    for (size_t pos = find_open_text(out, list, 0); pos != std::string_view::npos; pos = find_open_text(out, list, copied)) {
        size_t end = tag_end(out, pos);
        if (end == std::string_view::npos) break;
        accepted.append(out, copied, pos - copied);
        if (out[end - 2] == '/') {
            copied = end;
            continue;
        }
        size_t close = matching_end_tag(out, list.substr(1), end);
        size_t close_end = close == std::string_view::npos ? close : tag_end(out, close);
        copied = close_end == std::string_view::npos ? out.size() : close_end;
    }
    accepted.append(out, copied, std::string::npos);
    return accepted;
}

}  // namespace tesvane
