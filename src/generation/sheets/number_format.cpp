#include "generation/sheets/number_format.h"

#include <algorithm>
#include <cctype>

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

FormatClass classify_format(std::string_view code) {
    FormatClass result;
    bool date = false, hours = false, minutes = false, seconds = false, elapsed = false;
    bool twelve = false;
    int lead_run = 0;         // letters of the first time field: "hh" is 2
    int fraction_digits = 0;  // zeros after "ss."
    auto time_field = [&](size_t run) {
        if (lead_run == 0) lead_run = static_cast<int>(run);
    };
    char previous_time = 0;  // 'h' or 's' last seen, to tell minutes from months
    size_t i = 0;
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    while (i < code.size()) {
        char c = code[i];
        if (c == ';') break;
        if (c == '"') {
            size_t end = code.find('"', i + 1);
            i = end == std::string_view::npos ? code.size() : end + 1;
            continue;
        }
        if (c == '\\' || c == '_' || c == '*') {
            i += 2;
            continue;
        }
        if (c == '[') {
            size_t end = code.find(']', i + 1);
            std::string_view inner = code.substr(i + 1, (end == std::string_view::npos ? code.size() : end) - i - 1);
            if (!inner.empty()) {
                char first = lower(inner[0]);
                bool same = true;
                for (char k : inner) same = same && lower(k) == first;
                if (same && (first == 'h' || first == 'm' || first == 's')) elapsed = true;
            }
            i = end == std::string_view::npos ? code.size() : end + 1;
            continue;
        }
        std::string_view rest = code.substr(i);
        auto starts = [&](std::string_view word) {
            if (rest.size() < word.size()) return false;
            for (size_t k = 0; k < word.size(); ++k) {
                if (lower(rest[k]) != lower(word[k])) return false;
            }
            return true;
        };
        if (starts("general")) { i += 7; continue; }
        if (starts("am/pm")) { twelve = true; i += 5; continue; }
        if (starts("a/p")) { twelve = true; i += 3; continue; }
        if (rest.starts_with("上午/下午")) { twelve = true; i += std::string_view("上午/下午").size(); continue; }
        char l = lower(c);
        if ((l == 'e') && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
            i += 2;
            continue;
        }
        size_t run = 1;
        while (i + run < code.size() && lower(code[i + run]) == l) ++run;
        if (l == 'y' || l == 'd' || l == 'e' || l == 'g' || l == 'b') {
            date = true;
        } else if (l == 'h') {
            hours = true;
            time_field(run);
            previous_time = 'h';
        } else if (l == 's') {
            seconds = true;
            time_field(run);
            previous_time = 's';
            size_t after = i + run;
            if (after < code.size() && code[after] == '.') {
                size_t zeros = after + 1;
                while (zeros < code.size() && code[zeros] == '0') ++zeros;
                fraction_digits = static_cast<int>(std::min<size_t>(zeros - after - 1, 3));
                run = zeros - i;
            }
        } else if (l == 'm') {
            // m right after hours or right before seconds is minutes; otherwise a month.
            size_t next = i + run;
            while (next < code.size() && !std::isalpha(static_cast<unsigned char>(code[next])) && code[next] != '"' && code[next] != ';') ++next;
            bool before_seconds = next < code.size() && lower(code[next]) == 's';
            if (previous_time == 'h' || before_seconds) {
                minutes = true;
                time_field(run);
            } else {
                date = true;
            }
            previous_time = 0;
        }
        i += run;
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
