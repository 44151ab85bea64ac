/*
 * Turns a glob into a list of tokens once and then matches texts against that list. Pattern and
 * text both go through decode_all, so "?" consumes one code point, however many bytes it took. A
 * match must cover the whole text, not a part of it. No character acts as a separator: a star also
 * runs across "/" and ".", which matters for patterns over page addresses.
 */
#include "config/glob_pattern.h"

#include "lib/unicode_text.h"

namespace tesvane {

namespace {

std::u32string decode_all(std::string_view text) {
    std::u32string out;
    // The loop ends only because decode_utf8 moves pos forward on each call; it must do so for
    // malformed bytes too.
    size_t pos = 0;
    while (pos < text.size()) out.push_back(decode_utf8(text, pos));
    return out;
}

}  // namespace

std::optional<GlobPattern> GlobPattern::compile(std::string_view pattern) {
    GlobPattern glob;
    glob.m_text = std::string(pattern);
    std::u32string const cps = decode_all(pattern);
    size_t i = 0;
    while (i < cps.size()) {
        char32_t const c = cps[i];
        Token token{Token::Kind::Literal};
        if (c == U'*') {
            token.kind = Token::Kind::AnyRun;
            ++i;
        } else if (c == U'?') {
            token.kind = Token::Kind::AnyOne;
            ++i;
        } else if (c == U'\\') {
            if (i + 1 >= cps.size()) return std::nullopt;
            // The escaped character becomes a plain literal, so "\*" matches a star and "\\" one
            // backslash.
            token.literal = cps[i + 1];
            i += 2;
        } else if (c == U'[') {
            size_t j = i + 1;
            token.kind = Token::Kind::Class;
            if (j < cps.size() && (cps[j] == U'!' || cps[j] == U'^')) {
                token.negated = true;
                ++j;
            }
            bool first = true;
            bool closed = false;
            while (j < cps.size()) {
                char32_t lo = cps[j];
                // A "]" right after the opening bracket is a member, not the end.
                if (lo == U']' && !first) {
                    closed = true;
                    ++j;
                    break;
                }
                first = false;
                if (lo == U'\\') {
                    if (j + 1 >= cps.size()) return std::nullopt;
                    lo = cps[++j];
                }
                char32_t hi = lo;
                // A "-" forms a range only with a member on both sides: "[a-z]" is one range,
                // while "[a-]" holds "a" and "-" because "]" follows the dash.
                if (j + 2 < cps.size() && cps[j + 1] == U'-' && cps[j + 2] != U']') {
                    hi = cps[j + 2];
                    j += 2;
                    if (hi == U'\\') {
                        if (j + 1 >= cps.size()) return std::nullopt;
                        hi = cps[++j];
                    }
                }
                // Swapped ends are put in order, so "[z-a]" means the same as "[a-z]";
                // token_matches needs first <= last.
                if (hi < lo) std::swap(lo, hi);
                token.ranges.push_back({lo, hi});
                ++j;
            }
            if (!closed) return std::nullopt;
            i = j;
        } else {
            token.literal = c;
            ++i;
        }
        // Consecutive stars mean the same as one.
        if (token.kind == Token::Kind::AnyRun && !glob.m_tokens.empty() &&
            glob.m_tokens.back().kind == Token::Kind::AnyRun) {
            continue;
        }
        glob.m_tokens.push_back(std::move(token));
    }
    return glob;
}

bool GlobPattern::token_matches(Token const& token, char32_t c) {
    switch (token.kind) {
    case Token::Kind::Literal: return token.literal == c;
    case Token::Kind::AnyOne: return true;
    case Token::Kind::AnyRun: return true;
    case Token::Kind::Class: {
        bool in = false;
        for (auto const& r : token.ranges) {
            if (c >= r.first && c <= r.last) {
                in = true;
                break;
            }
        }
        // Negation flips the result: for "[!a-c]", "b" is in the range and fails, "d" is outside
        // and matches.
        return in != token.negated;
    }
    }
    return false;
}

bool GlobPattern::matches(std::string_view text) const {
    std::u32string const cps = decode_all(text);
    // Greedy matching with one remembered star: linear in practice, no recursion.
    size_t t = 0;
    size_t p = 0;
    size_t star_p = std::u32string::npos;
    size_t star_t = 0;
    while (t < cps.size()) {
        if (p < m_tokens.size() && m_tokens[p].kind == Token::Kind::AnyRun) {
            star_p = p++;
            star_t = t;
        } else if (p < m_tokens.size() && token_matches(m_tokens[p], cps[t])) {
            ++p;
            ++t;
        } else if (star_p != std::u32string::npos) {
            // On a mismatch the last star swallows one more character and the rest of the pattern
            // starts over. With "*ab" on "aab", "b" fails against the second "a", so t goes back
            // to 1 and "ab" then matches.
            p = star_p + 1;
            t = ++star_t;
        } else {
            return false;
        }
    }
    while (p < m_tokens.size() && m_tokens[p].kind == Token::Kind::AnyRun) ++p;
    // Only stars may be left over once the text is used up, since a star also matches nothing;
    // another leftover token means the text was too short.
    return p == m_tokens.size();
}

}  // namespace tesvane
