#pragma once
// Compiled glob patterns (`*`, `?`, `[...]`) for window and webview labels and page addresses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesvane {

//! A glob compiled once; matching is case-sensitive and works on code points, not bytes.
class GlobPattern {
public:
    //! Absent when the pattern is malformed (an unclosed "[" class or a trailing "\").
    static std::optional<GlobPattern> compile(std::string_view pattern);

    bool matches(std::string_view text) const;
    std::string const& text() const { return m_text; }

private:
    struct Range {
        char32_t first;
        char32_t last;
    };
    struct Token {
        enum class Kind { Literal, AnyOne, AnyRun, Class } kind;
        char32_t literal = 0;
        bool negated = false;
        std::vector<Range> ranges;
    };

    static bool token_matches(Token const& token, char32_t c);

    std::string m_text;
    std::vector<Token> m_tokens;
};

}  // namespace tesvane
