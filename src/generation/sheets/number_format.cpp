#include "generation/sheets/number_format.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace tesvane {

std::string_view builtin_format_code(unsigned id) {
    switch (id) {
    case 14: return "yyyy-mm-dd";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "yyyy-mm-dd h:mm";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mmss.0";
    case 27: case 36: case 50: case 52: case 57: return "yyyy\"年\"m\"月\"";
    case 28: case 29: case 51: case 53: case 54: case 58: return "m\"月\"d\"日\"";
    case 30: return "m-d-yy";
    case 31: return "yyyy\"年\"m\"月\"d\"日\"";
    case 32: return "h\"时\"mm\"分\"";
    case 33: return "h\"时\"mm\"分\"ss\"秒\"";
    case 34: case 55: return "上午/下午h\"时\"mm\"分\"";
    case 35: case 56: return "上午/下午h\"时\"mm\"分\"ss\"秒\"";
    default: return {};
    }
}

namespace {

// The date and time codes of a format section, in order. A month and a minute are both "m":
// which one it is follows from its neighbours.
enum class Code { Year, MonthOrMinute, Day, Hour, Second, Era, Weekday, BuddhistYear, AmPm, Elapsed };

struct Token {
    Code code;
    int run = 1;              //!< letters of the code: "hh" is 2
    int fraction_digits = 0;  //!< zeros after "ss.", at most 3
};

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool non_ascii(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool starts_ignoring_case(std::string_view text, size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k) {
        if (lower(text[at + k]) != word[k]) return false;
    }
    return true;
}

// Bytes of the UTF-8 character at `at` (a stray byte counts as one).
size_t character_length(std::string_view text, size_t at) {
    auto b = static_cast<unsigned char>(text[at]);
    size_t n = b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return std::min(n, text.size() - at);
}

// The AM/PM marker at `at` ("AM/PM", "A/P", "上午/下午"): its length, else 0.
size_t am_pm_length(std::string_view text, size_t at) {
    if (starts_ignoring_case(text, at, "am/pm")) return 5;
    if (starts_ignoring_case(text, at, "a/p")) return 3;
    if (text.substr(at).starts_with("上午/下午")) return std::string_view("上午/下午").size();
    return 0;
}

// The code that a run of one repeated letter stands for; nothing when the run is no date or
// time code, which makes the word it stands in plain text ("General", "Standard").
std::optional<Code> letter_code(char letter, size_t run) {
    switch (letter) {
    case 'y': return Code::Year;
    case 'm': return Code::MonthOrMinute;
    case 'd': return Code::Day;
    case 'h': return Code::Hour;
    case 's': return Code::Second;
    case 'e': case 'g': return Code::Era;   // era year and era name (Japanese, Taiwanese calendars)
    case 'a': return run >= 3 ? std::optional(Code::Weekday) : std::nullopt;       // aaa, aaaa
    case 'b': return run >= 2 ? std::optional(Code::BuddhistYear) : std::nullopt;  // bb, bbbb
    default: return std::nullopt;
    }
}

// A word of ASCII letters at `begin`: its date and time codes appended to `tokens` when every
// run of one letter in it is one; returns where the word (and a calendar digit or the
// fraction of its seconds) ends.
size_t read_word(std::string_view code, size_t begin, std::vector<Token>& tokens) {
    size_t end = begin;
    while (end < code.size() && ascii_letter(code[end]) && (end == begin || am_pm_length(code, end) == 0)) ++end;
    std::vector<Token> found;
    bool codes_only = true;
    size_t after = end;
    for (size_t i = begin; i < end && codes_only;) {
        char letter = lower(code[i]);
        size_t run = 1;
        while (i + run < end && lower(code[i + run]) == letter) ++run;
        bool last = i + run == end;
        if (letter == 'b' && run == 1 && last && after < code.size() && (code[after] == '1' || code[after] == '2')) {
            ++after;  // B1 (Gregorian) or B2 (Hijri): which calendar, no field of its own
        } else if (auto c = letter_code(letter, run)) {
            found.push_back(Token{*c, static_cast<int>(run)});
        } else {
            codes_only = false;
        }
        i += run;
    }
    if (!codes_only) return end;
    if (!found.empty() && found.back().code == Code::Second && after < code.size() && code[after] == '.') {
        size_t zeros = after + 1;
        while (zeros < code.size() && code[zeros] == '0') ++zeros;
        found.back().fraction_digits = static_cast<int>(std::min<size_t>(zeros - after - 1, 3));
        after = zeros;
    }
    tokens.insert(tokens.end(), found.begin(), found.end());
    return after;
}

// The date and time codes of the first section, outside quoted text, escapes, padding, fill and
// [...] sections other than the elapsed [h], [m] and [s].
std::vector<Token> date_time_codes(std::string_view code) {
    std::vector<Token> tokens;
    size_t i = 0;
    while (i < code.size()) {
        char c = code[i];
        if (c == ';') break;
        if (c == '"') {
            size_t end = code.find('"', i + 1);
            i = end == std::string_view::npos ? code.size() : end + 1;
        } else if (c == '\\' || c == '_' || c == '*') {
            i += 1 + (i + 1 < code.size() ? character_length(code, i + 1) : 0);
        } else if (c == '[') {
            size_t end = code.find(']', i + 1);
            std::string_view inner = code.substr(i + 1, (end == std::string_view::npos ? code.size() : end) - i - 1);
            char first = inner.empty() ? 0 : lower(inner[0]);
            bool elapsed = first == 'h' || first == 'm' || first == 's';
            for (char k : inner) elapsed = elapsed && lower(k) == first;
            if (elapsed) tokens.push_back(Token{Code::Elapsed, static_cast<int>(inner.size())});
            i = end == std::string_view::npos ? code.size() : end + 1;
        } else if (size_t marker = am_pm_length(code, i)) {
            tokens.push_back(Token{Code::AmPm});
            i += marker;
        } else if (lower(c) == 'g' && i + 2 < code.size() && code[i + 1] == '/' && non_ascii(code[i + 2])) {
            // General in East Asian languages: G/通用格式, G/標準, G/표준.
            i += 2;
            while (i < code.size() && non_ascii(code[i])) ++i;
        } else if (lower(c) == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
            i += 2;  // the exponent of a scientific format
        } else if (ascii_letter(c)) {
            i = read_word(code, i, tokens);
        } else {
            i += character_length(code, i);
        }
    }
    return tokens;
}

}  // namespace

FormatClass classify_format(std::string_view code) {
    std::vector<Token> tokens = date_time_codes(code);
    FormatClass result;
    bool date = false, hours = false, minutes = false, seconds = false, elapsed = false, twelve = false;
    int lead_run = 0;  // letters of the first time field
    int fraction_digits = 0;
    auto time_field = [&](Token const& t) {
        if (lead_run == 0) lead_run = t.run;
    };
    // The time fields around a code, AM/PM markers passed over.
    auto neighbour = [&](size_t k, int step) -> std::optional<Code> {
        for (auto at = static_cast<std::ptrdiff_t>(k) + step; at >= 0 && at < static_cast<std::ptrdiff_t>(tokens.size()); at += step) {
            if (tokens[static_cast<size_t>(at)].code != Code::AmPm) return tokens[static_cast<size_t>(at)].code;
        }
        return std::nullopt;
    };
    for (size_t k = 0; k < tokens.size(); ++k) {
        Token const& t = tokens[k];
        switch (t.code) {
        case Code::Year: case Code::Day: case Code::Era: case Code::Weekday: case Code::BuddhistYear: date = true; break;
        case Code::AmPm: twelve = true; break;
        case Code::Elapsed: elapsed = true; break;
        case Code::Hour:
            hours = true;
            time_field(t);
            break;
        case Code::Second:
            seconds = true;
            time_field(t);
            fraction_digits = t.fraction_digits;
            break;
        case Code::MonthOrMinute:
            // m right after hours or right before seconds is minutes; otherwise a month.
            if (neighbour(k, -1) == Code::Hour || neighbour(k, 1) == Code::Second) {
                minutes = true;
                time_field(t);
            } else {
                date = true;
            }
            break;
        }
    }
    if (elapsed) {
        result.kind = CellKind::Duration;
    } else if (date) {
        result.kind = CellKind::Date;
    } else if (hours || minutes || seconds) {
        result.kind = CellKind::TimeOfDay;
        result.time.pad_lead = lead_run >= 2;
        result.time.hours = hours;
        result.time.minutes = minutes;
        result.time.seconds = seconds;
        result.time.twelve_hour = twelve;
        result.time.fraction_digits = fraction_digits;
    }
    return result;
}

std::vector<FormatClass> classify_cell_formats(std::vector<unsigned> const& xf_format_ids,
                                               std::unordered_map<unsigned, std::string> const& codes) {
    std::vector<FormatClass> formats;
    formats.reserve(xf_format_ids.size());
    for (unsigned id : xf_format_ids) {
        auto custom = codes.find(id);
        formats.push_back(classify_format(custom != codes.end() ? std::string_view(custom->second) : builtin_format_code(id)));
    }
    return formats;
}

CellValue number_cell(double value, FormatClass const& format, bool date1904) {
    CellValue cell;
    cell.kind = format.kind;
    cell.number = value;
    cell.date1904 = date1904;
    cell.time = format.time;
    return cell;
}

}  // namespace tesvane
