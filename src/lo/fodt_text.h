#pragma once
// Plain text of a flat ODF document and placeholder filling, by text scans (no XML parser).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tesvane {

//! The document's plain text: headers and footers first, then the body; the five named character
//! references decoded ("&amp;" last), numeric ones left as written.
std::string fodt_to_text(std::string_view xml);

//! The text between the first "<name" tag's ">" and the next "</name>", or nothing.
std::optional<std::string_view> element_content(std::string_view xml, std::string_view name);

//! Appends the fragment's text: text:s, text:tab, text:line-break and closing text:p / text:h give
//! a space, a tab and line feeds; other tags nothing; an unclosed "<" ends the scan.
void strip_tags_into(std::string_view fragment, std::string& out);

struct FillResult {
    std::string xml;
    std::uint64_t count = 0;
};

//! The value made safe for ODF text: "&", "<", ">" escaped, LF as a line break, CR dropped, runs of
//! spaces and tabs kept as text:s / text:tab, characters XML forbids dropped.
std::string escape_odf_value(std::string_view value);

//! Replaces every occurrence of `token` in the document's text, also one split by formatting tags:
//! the value takes the place of the matched characters, and the tags in between stay, in order, so
//! the result is still well-formed. Text inside tags is never matched.
FillResult fill_placeholder(std::string_view xml, std::string_view token, std::string_view value);

//! The number of replacements fill_placeholder would make.
std::uint64_t count_placeholder(std::string_view xml, std::string_view token);

}  // namespace tesvane
