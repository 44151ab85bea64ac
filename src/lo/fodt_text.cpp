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

// Appends each attribute value of the tag (from "<" to ">") that holds a "{", one per line.
void append_attribute_values(std::string_view tag, std::string& out) {
    size_t pos = 0;
    while ((pos = tag.find('=', pos)) != std::string_view::npos) {
        ++pos;
        while (pos < tag.size() && is_tag_space(tag[pos])) ++pos;
        if (pos >= tag.size() || (tag[pos] != '"' && tag[pos] != '\'')) continue;
        size_t close = tag.find(tag[pos], pos + 1);
        if (close == std::string_view::npos) return;
        std::string_view value = tag.substr(pos + 1, close - pos - 1);
        if (value.find('{') != std::string_view::npos) {
            out.append(value);
            out.push_back('\n');
        }
        pos = close + 1;
    }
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

// The parts of the document whose text is the template's text.
template <typename Visit>
void visit_text_parts(std::string_view xml, Visit visit) {
    if (auto styles = element_content(xml, "office:master-styles")) visit(*styles);
    if (auto body = element_content(xml, "office:body")) {
        visit(*body);
    } else {
        visit(xml);
    }
}

struct PreparedFill {
    std::string_view token;
    std::string text_value;
    std::string attribute_value;
};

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
        size_t j = 0;  // never inside a tag
        while (j < n) {
            if (next_first < j) next_first = next_candidate(j);
            if (next_comment < j) next_comment = find_comment(j);
            if (next_comment < next_first) {
                append(j, next_comment);
                j = emit_markup(next_comment);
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

    //! The whole text taken as one attribute value.
    std::uint64_t run_exact() {
        fill_exact(m_xml);
        return m_count;
    }

private:
    // The "<" of a tag still open at `pos`, looking back no further than `from` (outside any tag).
    size_t open_tag_before(size_t from, size_t pos) const {
        char const* base = m_xml.data();
        auto const* gt = static_cast<char const*>(memrchr(base + from, '>', pos - from));
        size_t after = gt ? static_cast<size_t>(gt - base) + 1 : from;
        auto const* lt = static_cast<char const*>(memrchr(base + after, '<', pos - after));
        return lt ? static_cast<size_t>(lt - base) : std::string_view::npos;
    }

    size_t find_comment(size_t from) const { return std::min(find_open_text(m_xml, k_annotation_open, from), m_xml.size()); }

    size_t next_candidate(size_t from) const { return next_candidate_in(m_xml, from); }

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
        fill_exact(tag);
    }

    // Intact tokens only, each by its value for attributes.
    void fill_exact(std::string_view text) {
        size_t copied = 0;
        for (size_t pos = next_candidate_in(text, 0); pos < text.size(); pos = next_candidate_in(text, pos)) {
            auto fill = std::find_if(m_fills.begin(), m_fills.end(),
                                     [&](PreparedFill const& f) { return text.substr(pos).starts_with(f.token); });
            if (fill == m_fills.end()) {
                ++pos;
                continue;
            }
            ++m_count;
            if (m_out) {
                m_out->append(text.substr(copied, pos - copied));
                m_out->append(fill->attribute_value);
            }
            pos += fill->token.size();
            copied = pos;
        }
        if (m_out) m_out->append(text.substr(copied));
    }

    size_t fill_or_copy_at(size_t j) {
        for (auto const& fill : m_fills) {
            if (fill.token[0] != m_xml[j]) continue;
            if (auto end = match_at(j, fill.token)) {
                ++m_count;
                if (m_out) m_out->append(fill.text_value);
                emit_markup_between(j, *end);
                return *end;
            }
        }
        if (m_out) m_out->push_back(m_xml[j]);
        return j + 1;
    }

    // Tries the token at `start`, skipping whole tags and comments before each further token
    // character; returns just past the last matched character.
    std::optional<size_t> match_at(size_t start, std::string_view token) const {
        size_t k = start + 1;
        for (size_t t = 1; t < token.size(); ++t) {
            // Only between characters: '<' never occurs inside a UTF-8 sequence.
            while (k < m_xml.size() && m_xml[k] == '<') {
                auto annotation = annotation_at(m_xml, k);
                size_t end = annotation ? *annotation : tag_end(m_xml, k);
                if (end == std::string_view::npos) return std::nullopt;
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

bool may_hold_a_token(std::string_view text, std::span<PreparedFill const> fills) {
    return std::any_of(fills.begin(), fills.end(),
                       [&](PreparedFill const& fill) { return text.find(fill.token[0]) != std::string_view::npos; });
}

// Filling one token after the other lets a later token fill what an earlier value brought in; the
// one walk gets the same by filling each value with the tokens after it beforehand, last first.
void fill_values_with_later_tokens(std::vector<PreparedFill>& prepared) {
    for (size_t i = prepared.size(); i-- > 1;) {
        auto later = std::span<PreparedFill const>(prepared).subspan(i);
        PreparedFill& fill = prepared[i - 1];
        if (may_hold_a_token(fill.text_value, later)) {
            std::string text;
            FillWalk(fill.text_value, later, &text).run();
            fill.text_value = std::move(text);
        }
        if (may_hold_a_token(fill.attribute_value, later)) {
            std::string attribute;
            FillWalk(fill.attribute_value, later, &attribute).run_exact();
            fill.attribute_value = std::move(attribute);
        }
    }
}

std::vector<PreparedFill> prepare_fills(std::span<PlaceholderFill const> fills) {
    std::vector<PreparedFill> prepared;
    prepared.reserve(fills.size());
    for (auto const& fill : fills) {
        if (fill.token.empty()) continue;
        prepared.push_back({fill.token, escape_odf_value(fill.value), escape_attribute_value(fill.value)});
    }
    fill_values_with_later_tokens(prepared);
    return prepared;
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
            // ODF collapses runs of spaces, and drops them at a paragraph's edge: only a lone space
            // inside the value may stay literal.
            bool edge = at == 0 || pos == value.size();
            if (run == 1 && !edge) {
                out.push_back(' ');
            } else if (run == 1) {
                out += "<text:s/>";
            } else {
                out += fmt::format("<text:s text:c=\"{}\"/>", run);
            }
            break;
        }
        default:
            if (!is_xml_forbidden(c)) append_utf8(out, c);
        }
    }
    return out;
}

std::string escape_attribute_value(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 16);
    size_t pos = 0;
    while (pos < value.size()) {
        char32_t c = decode_utf8(value, pos);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;  // the scans here end a tag at its first ">"
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': break;
        case '\t': out += "&#9;"; break;
        default:
            if (!is_xml_forbidden(c)) append_utf8(out, c);
        }
    }
    return out;
}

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

std::string inline_text_inputs(std::string_view xml, std::span<std::string const> tokens) {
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
        std::string_view content = xml.substr(gt, close - gt);
        bool holds_token = std::any_of(tokens.begin(), tokens.end(),
                                       [&](std::string const& token) { return count_placeholder(content, token) > 0; });
        if (!holds_token) continue;
        out.append(xml.substr(copied, start - copied));
        out.append(content);
        copied = tag_end(xml, close);
        if (copied == std::string_view::npos) copied = xml.size();
        start = copied - 1;
    }
    out.append(xml.substr(copied));
    return out;
}

}  // namespace tesvane
