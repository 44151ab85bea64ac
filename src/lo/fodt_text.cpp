#include "lo/fodt_text.h"

#include <fmt/format.h>

#include <algorithm>

#include "lib/unicode_text.h"

namespace tesvane {

namespace {

bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The character a tag stands for in plain text, or 0.
char tag_character(std::string_view tag) {
    if (tag.empty()) return 0;
    if (tag[0] == '/') {
        std::string_view name = tag.substr(1);
        size_t end = 0;
        while (end < name.size() && !is_tag_space(name[end])) ++end;
        name = name.substr(0, end);
        return (name == "text:p" || name == "text:h") ? '\n' : 0;
    }
    if (tag[0] == '!' || tag[0] == '?') return 0;
    size_t end = 0;
    while (end < tag.size() && !is_tag_space(tag[end]) && tag[end] != '/') ++end;
    std::string_view name = tag.substr(0, end);
    if (name == "text:s") return ' ';
    if (name == "text:tab") return '\t';
    if (name == "text:line-break") return '\n';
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

bool is_xml_forbidden(char32_t c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xFFFE || c == 0xFFFF;
}

// Where a tag starting at `pos` ("<") ends (just past its ">"), or npos when it never closes.
size_t tag_end(std::string_view xml, size_t pos) {
    size_t close = xml.find('>', pos + 1);
    return close == std::string_view::npos ? close : close + 1;
}

struct Match {
    size_t end = 0;                  // just past the last matched character
    std::string skipped_tags;        // the tags inside the match, in order
};

// Tries the token at `start`, skipping whole tags before each further token character.
std::optional<Match> match_at(std::string_view xml, size_t start, std::string_view token) {
    if (xml.substr(start, 1) != token.substr(0, 1)) return std::nullopt;
    Match match;
    size_t k = start + 1;
    for (size_t t = 1; t < token.size(); ++t) {
        // Only between characters: '<' never occurs inside a UTF-8 sequence.
        while (k < xml.size() && xml[k] == '<') {
            size_t end = tag_end(xml, k);
            if (end == std::string_view::npos) return std::nullopt;
            match.skipped_tags.append(xml.substr(k, end - k));
            k = end;
        }
        if (k >= xml.size() || xml[k] != token[t]) return std::nullopt;
        ++k;
    }
    match.end = k;
    return match;
}

// One walk over the document's text; an intact occurrence is a match without skipped tags.
template <typename OnMatch>
std::uint64_t walk_matches(std::string_view xml, std::string_view token, std::string* out, OnMatch on_match) {
    std::uint64_t count = 0;
    auto find_from = [&](char c, size_t from) { return std::min(xml.find(c, from), xml.size()); };
    // Plain stretches are copied whole, found by two forward scans: documents with embedded images stay fast.
    size_t next_tag = find_from('<', 0);
    size_t next_first = find_from(token[0], 0);
    size_t j = 0;
    while (j < xml.size()) {
        if (next_tag < j) next_tag = find_from('<', j);
        if (next_first < j) next_first = find_from(token[0], j);
        size_t next = std::min(next_tag, next_first);
        if (out) out->append(xml.substr(j, next - j));
        j = next;
        if (j >= xml.size()) break;
        if (xml[j] == '<') {
            size_t end = tag_end(xml, j);
            if (end == std::string_view::npos) end = xml.size();
            if (out) out->append(xml.substr(j, end - j));
            j = end;
            continue;
        }
        if (auto match = match_at(xml, j, token)) {
            ++count;
            on_match(*match);
            j = match->end;
            continue;
        }
        if (out) out->push_back(xml[j]);
        ++j;
    }
    return count;
}

}  // namespace

std::optional<std::string_view> element_content(std::string_view xml, std::string_view name) {
    std::string open = "<" + std::string(name);
    size_t start = xml.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    size_t gt = xml.find('>', start);
    if (gt == std::string_view::npos) return std::nullopt;
    std::string close = "</" + std::string(name) + ">";
    size_t end = xml.find(close, gt + 1);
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
        size_t gt = fragment.find('>', lt + 1);
        if (gt == std::string_view::npos) return;
        if (char c = tag_character(fragment.substr(lt + 1, gt - lt - 1))) out.push_back(c);
        pos = gt + 1;
    }
}

std::string fodt_to_text(std::string_view xml) {
    std::string text;
    text.reserve(xml.size() / 4);
    if (auto styles = element_content(xml, "office:master-styles")) strip_tags_into(*styles, text);
    if (auto body = element_content(xml, "office:body")) {
        strip_tags_into(*body, text);
    } else {
        strip_tags_into(xml, text);
    }
    replace_all(text, "&lt;", "<");
    replace_all(text, "&gt;", ">");
    replace_all(text, "&quot;", "\"");
    replace_all(text, "&apos;", "'");
    replace_all(text, "&amp;", "&");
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

FillResult fill_placeholder(std::string_view xml, std::string_view token, std::string_view value) {
    FillResult result;
    if (token.empty()) {
        result.xml = xml;
        return result;
    }
    std::string escaped = escape_odf_value(value);
    result.xml.reserve(xml.size() + 64);
    std::string& out = result.xml;
    result.count = walk_matches(xml, token, &out, [&](Match const& match) {
        out += escaped;
        out += match.skipped_tags;
    });
    return result;
}

std::uint64_t count_placeholder(std::string_view xml, std::string_view token) {
    if (token.empty()) return 0;
    return walk_matches(xml, token, nullptr, [](Match const&) {});
}

}  // namespace tesvane
