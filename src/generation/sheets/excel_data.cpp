/*
 * Finds the header row of a raw table and shapes the table into the ExcelData sent out as JSON.
 * choose_header_row yields a 1-based row number, or 0 for no header, and shape_table takes that
 * number to split headers from data, drop blank rows and give the data rows equal width. Header
 * detection leans on is_numeric_text, and the column labels come from column_letters and
 * header_label.
 */
#include "generation/sheets/excel_data.h"

#include <algorithm>
#include <fmt/format.h>
#include <unordered_set>

#include "lib/unicode_text.h"

namespace tesvane {

namespace {

std::size_t non_blank_count(RawRow const& row) {
    return static_cast<std::size_t>(std::count_if(row.begin(), row.end(), [](auto const& c) { return !is_blank(c); }));
}

// 1-based position of the last non-blank cell; 0 for a row without one.
std::size_t used_width(RawRow const& row) {
    for (std::size_t i = row.size(); i > 0; --i) {
        if (!is_blank(row[i - 1])) return i;
    }
    return 0;
}

// Cells are trimmed first because is_numeric_text accepts no surrounding white space.
bool has_numeric_cell(RawRow const& row) {
    return std::any_of(row.begin(), row.end(), [](auto const& c) { return !is_blank(c) && is_numeric_text(trim_unicode(c)); });
}

}  // namespace

nlohmann::ordered_json to_json(ExcelData const& data) {
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // output.
    nlohmann::ordered_json j;
    j["sheet"] = data.sheet;
    j["hasHeader"] = data.hasHeader;
    j["headerRow"] = data.headerRow;
    j["headers"] = data.headers;
    j["rows"] = data.rows;
    j["total"] = data.total;
    j["columnLabels"] = data.columnLabels;
    j["sampleRow"] = data.sampleRow;
    return j;
}

bool is_numeric_text(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::string word = ascii_lower(text.substr(i));
    if (word == "inf" || word == "infinity" || word == "nan") return true;
    auto digit = [&](std::size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    // Digits on both sides of the point share one count: "5." and ".5" pass, while "." alone does
    // not.
    std::size_t digits = 0;
    while (digit(i)) { ++i; ++digits; }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (digit(i)) { ++i; ++digits; }
    }
    if (digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        // An exponent mark needs digits behind it, so "1e" and "1e+" are refused.
        if (!digit(i)) return false;
        while (digit(i)) ++i;
    }
    // Leftover characters make it text: "1,234" and "12kg" are not numeric.
    return i == text.size();
}

std::uint32_t choose_header_row(RawTable const& rows, std::int32_t header_row, std::vector<std::string> const& want_vars) {
    // A non-negative setting wins over detection; 0 means no header, and larger values are capped
    // at MAX_HEADER_ROW.
    if (header_row >= 0) return std::min(static_cast<std::uint32_t>(header_row), MAX_HEADER_ROW);
    std::size_t scan = std::min(rows.size(), HEADER_SCAN_ROWS);
    if (rows.empty()) return 0;
    if (!want_vars.empty()) {
        std::unordered_set<std::string> wanted;
        for (auto const& v : want_vars) wanted.insert(trim_unicode(v));
        std::size_t best = 0, best_count = 0;
        for (std::size_t r = 0; r < scan; ++r) {
            std::size_t count = 0;
            for (auto const& cell : rows[r]) {
                if (is_blank(cell)) continue;
                if (wanted.count(trim_unicode(cell))) ++count;
            }
            // The strict comparison leaves a tie with the earlier row. Matching cells are counted,
            // so a repeated name counts again.
            if (count > best_count) {
                best_count = count;
                best = r + 1;
            }
        }
        // One matching name is enough; without a match the heuristic below decides.
        if (best_count >= 1) return static_cast<std::uint32_t>(best);
    }
    std::size_t best = 0, best_count = 0;
    for (std::size_t r = 0; r < scan; ++r) {
        std::size_t count = non_blank_count(rows[r]);
        // A header candidate has two or more filled cells, none numeric, and more of them than the
        // best so far. A lone title cell above the table therefore loses to "name, age".
        if (count < 2 || count <= best_count || has_numeric_cell(rows[r])) continue;
        bool numeric_below = false;
        // The look-ahead covers the next HEADER_SCAN_ROWS rows and may go beyond the rows that are
        // candidates themselves.
        for (std::size_t k = r + 1; k < rows.size() && k <= r + HEADER_SCAN_ROWS && !numeric_below; ++k) {
            numeric_below = has_numeric_cell(rows[k]);
        }
        if (!numeric_below) continue;
        best = r + 1;
        best_count = count;
    }
    return static_cast<std::uint32_t>(best);
}

Result<ExcelData> shape_table(std::string sheet, RawTable rows, std::uint32_t header_row) {
    std::size_t a = header_row;
    std::size_t n = rows.size();
    // Checked before rows[a - 1] is touched.
    if (a != 0 && n < a) return make_error(fmt::format("表头设在第 {} 行，但表格只有 {} 行", a, n));
    ExcelData data;
    data.sheet = std::move(sheet);
    RawRow header;
    std::size_t first_data = 0;
    if (a != 0) {
        header = std::move(rows[a - 1]);
        if (non_blank_count(header) == 0) {
            return make_error(fmt::format("表头设在第 {} 行，但那一行是空的，请检查「表头行」设置", a));
        }
        first_data = a;
    }
    RawRow sample;
    // Copied before the loop below moves the rows away. It is the row directly under the header,
    // even when that row is blank and gets dropped from the data.
    if (first_data < n) sample = rows[first_data];
    std::size_t columns = a != 0 ? used_width(header) : 0;
    // The width comes from the last filled cell of the widest row, so trailing blank cells add no
    // columns.
    for (std::size_t r = first_data; r < n; ++r) columns = std::max(columns, used_width(rows[r]));

    if (a != 0) {
        // Headers are cut to the width but not padded, so they and their labels can be fewer than
        // the columns of the data rows.
        header.resize(std::min(header.size(), columns));
        data.headers = std::move(header);
    }
    for (std::size_t r = first_data; r < n; ++r) {
        RawRow& row = rows[r];
        if (non_blank_count(row) == 0) {
            // Releases a blank row's cells at once; kept rows are padded or cut to the common
            // width.
            row = {};
            continue;
        }
        row.resize(columns);
        data.rows.push_back(std::move(row));
    }
    rows = {};
    if (a != 0) {
        for (std::size_t j = 0; j < data.headers.size(); ++j) data.columnLabels.push_back(header_label(j + 1, data.headers[j]));
    } else {
        for (std::size_t j = 1; j <= columns; ++j) data.columnLabels.push_back(column_letters(j));
    }
    if (first_data < n) {
        sample.resize(columns);
        data.sampleRow = std::move(sample);
    }
    data.hasHeader = a != 0;
    data.headerRow = static_cast<std::uint32_t>(a);
    // Counts the kept rows, without blank ones.
    data.total = data.rows.size();
    return data;
}

std::string column_letters(std::uint64_t n) {
    std::string letters;
    while (n > 0) {
        // There is no zero digit, hence n - 1: 28 gives 'B' with 1 left, then 'A', so "AB"; 26
        // gives "Z". Zero returns an empty string.
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
        n = (n - 1) / 26;
    }
    return letters;
}

std::string header_label(std::uint64_t j, std::string_view cell) {
    if (is_blank(cell)) return column_letters(j);
    return column_letters(j) + "·" + std::string(cell);
}

}  // namespace tesvane
