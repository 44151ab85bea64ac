#pragma once
// Text helpers on UTF-8: the one "trimmed" rule (Unicode White_Space) and invalid-UTF-8 repair.

#include <string>
#include <string_view>

namespace tesvane {

//! True for code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

//! Removes characters with the White_Space property from both ends; inside stays as it is.
//! Invalid UTF-8 is never removed.
std::string trim_unicode(std::string_view text);

//! True when the text is trimmed to nothing.
bool is_blank(std::string_view text);

//! Lower-cases ASCII A-Z only.
std::string ascii_lower(std::string_view text);

//! Replaces every ill-formed UTF-8 sequence with U+FFFD.
std::string repair_utf8(std::string_view text);

//! Decodes one code point at `pos`, advancing it; ill-formed bytes give U+FFFD and advance by one.
char32_t decode_utf8(std::string_view text, size_t& pos);

//! The first `count` characters (code points, as decode_utf8 steps them) of the text.
std::string first_code_points(std::string_view text, size_t count);

//! The longest run of whole leading characters that fits in `max_bytes` bytes.
std::string first_code_points_within_bytes(std::string_view text, size_t max_bytes);

//! Appends the UTF-8 form of `c`.
void append_utf8(std::string& out, char32_t c);

}  // namespace tesvane
