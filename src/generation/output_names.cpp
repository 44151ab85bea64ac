#include "generation/output_names.h"

#include <fmt/format.h>

#include <algorithm>

#include "generation/generate_records.h"
#include "lib/unicode_text.h"

namespace tesvane {

namespace {

// The extension of a row's filled document, which carries the same stem.
constexpr std::string_view k_work_file_ext = "fodt";

}  // namespace

std::string sanitize_file_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Only ASCII bytes are replaced, so multi-byte characters pass through untouched.
        auto byte = static_cast<unsigned char>(c);
        bool forbidden = byte < 0x20 || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' ||
                         c == '?' || c == '\\' || c == '|';
        out.push_back(forbidden ? '_' : c);
    }
    return out;
}

std::string clean_output_name(std::string_view name_value, size_t max_bytes) {
    std::string name = trim_unicode(sanitize_file_name(name_value));
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    return first_code_points_within_bytes(first_code_points(name, MAX_NAME_CHARS), max_bytes);
}

std::string output_stem(std::uint64_t seq, std::string_view name_value, std::string_view ext) {
    std::string number = fmt::format("{:03}", seq);
    // What is left for the name beside the number, "_", "." and the longer of the extension and "fodt".
    size_t fixed = number.size() + 2 + std::max(ext.size(), k_work_file_ext.size());
    std::string name = clean_output_name(name_value, fixed < MAX_OUTPUT_NAME_BYTES ? MAX_OUTPUT_NAME_BYTES - fixed : 0);
    if (name.empty()) return number;
    return number + "_" + name;
}

std::string name_value_of(std::vector<std::string> const& row, std::int32_t name_column, std::uint64_t seq) {
    if (name_column == k_column_seq) return std::to_string(seq);
    // Negatives other than k_column_seq fall back to the first cell here, whereas mapped_value_of
    // returns an empty string for them.
    size_t index = name_column >= 0 ? static_cast<size_t>(name_column) : 0;
    return index < row.size() ? row[index] : std::string();
}

std::string mapped_value_of(std::vector<std::string> const& row, std::int32_t column_index, std::uint64_t seq) {
    if (column_index == k_column_seq) return std::to_string(seq);
    if (column_index < 0 || static_cast<size_t>(column_index) >= row.size()) return {};
    return row[static_cast<size_t>(column_index)];
}

}  // namespace tesvane
