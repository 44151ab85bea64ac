#pragma once
// Plain text of a flat ODF document and placeholder filling, by text scans (no XML parser).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tesvane {

//! The document's plain text: headers and footers first, then the body (the document's own, not
//! one of an object embedded in a header); the five named character references decoded ("&amp;"
//! last), numeric ones left as written. Comments (office:annotation with all they hold) are not part of it.
std::string fodt_to_text(std::string_view xml);

//! The attribute values of the same parts of the document that hold a "{", one per line, decoded
//! like the text, a link target also percent-decoded: what a placeholder in a link target or a
//! field's description looks like.
std::string fodt_attribute_text(std::string_view xml);

//! The text between the first "<name" tag's ">" and the end tag that closes it, counting nested
//! elements of the same name (an embedded chart has its own office:body), or nothing. An
//! empty-element tag has empty content.
std::optional<std::string_view> element_content(std::string_view xml, std::string_view name);

//! Appends the fragment's text: text:s, text:tab, text:line-break and closing text:p / text:h give
//! a space, a tab and line feeds; other tags nothing; an office:annotation element gives nothing at
//! all; an unclosed "<" ends the scan.
void strip_tags_into(std::string_view fragment, std::string& out);

struct FillResult {
    std::string xml;
    std::uint64_t count = 0;
};

//! The value made safe for ODF text: "&", "<", ">" escaped, LF as a line break, CR dropped, runs of
//! spaces and tabs kept as text:s / text:tab, characters XML forbids dropped.
std::string escape_odf_value(std::string_view value);

//! The value made safe inside a quoted attribute: "&", "<", ">", '"' and "'" escaped, LF and tab as
//! character references (an attribute would turn them into spaces), CR and characters XML forbids dropped.
std::string escape_attribute_value(std::string_view value);

//! The value made safe inside a link target: percent-encoded where a URI allows no such character
//! (spaces, quotes, "{", non-ASCII; a "%" unless it begins an escape), then escaped for the attribute.
std::string escape_link_value(std::string_view value);

//! The value as the character data of a field or a document property, which holds no ODF elements:
//! "&", "<", ">" escaped, line feeds, tabs and spaces as they are, CR and characters XML forbids dropped.
std::string escape_data_value(std::string_view value);

//! One placeholder of a row and what takes its place.
struct PlaceholderFill {
    std::string_view token;
    std::string_view value;
};

//! Replaces every occurrence of each token in one walk over the document, with the result of filling
//! them one after the other in the given order: a value holding a later token gets that token filled
//! too (never an earlier one). In text a token is also found when split by formatting tags (never by
//! a tag that fodt_to_text reads as a character, such as a paragraph's end): the value takes the
//! place of the matched characters, and the tags in between stay, in order, so the result is still
//! well-formed. Inside a field or a document property (character data only) the value goes
//! in as character data. A space that filling would put next to another one, which ODF would merge,
//! becomes text:s. In attribute values only an intact token is replaced, by the value escaped for
//! attributes; in a link target also a percent-encoded one, by the value escaped for the target.
//! Tokens match text and attribute values only, never names, and never part of a character
//! reference. Comments are left as they are. Empty tokens replace nothing. Unlike one pass per
//! token, a token is never formed from the end of a value and the document's text after it. The
//! count is that of the document's own placeholders.
FillResult fill_placeholders(std::string_view xml, std::span<PlaceholderFill const> fills);

//! fill_placeholders with one token.
FillResult fill_placeholder(std::string_view xml, std::string_view token, std::string_view value);

//! The number of replacements fill_placeholder would make.
std::uint64_t count_placeholder(std::string_view xml, std::string_view token);

//! Replaces every text:text-input field by its content as paragraph text (spaces, tabs and line feeds
//! as ODF elements, the carriage return ending a block-level content control dropped), so that
//! LibreOffice's Word export, which repeats such a field's text, writes it once.
std::string inline_text_inputs(std::string_view xml);

//! The document with its tracked changes accepted: deleted text removed, overlapping deletions
//! together, inserted text kept, and the change marks and lists gone. A deleted paragraph end joins
//! the two paragraphs (never two cells or rows of a table); the joined one keeps the later one's
//! start tag where that one begins a page style, a page or a section, as Word shows a deleted break.
std::string accept_tracked_changes(std::string_view xml);

}  // namespace tesvane
