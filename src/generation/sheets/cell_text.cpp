/*
 * Turns one typed sheet cell into the text shown for it. cell_text picks a formatter by the cell's
 * kind: numbers and durations go straight through format_float, while text, dates, times and
 * errors end in midnight_cut, which trims them and drops a midnight time behind a date. Both
 * serial formatters fall back to format_float for values they cannot express, so such a cell reads
 * as a plain number instead of failing. The functions share no state.
 */
#include "generation/sheets/sheet_cell.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "lib/unicode_text.h"

namespace tesvane {

namespace {

// Civil date of a count of days since 1970-01-01 (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 0000-03-01. Years then start in March, so a leap day is the last day of its
    // year and one formula gives the month lengths.
    z += 719468;
    // Integer division truncates toward zero, so negative days are lowered first to get the floor:
    // z = -1 gives -146097 / 146097 = -1, and doe stays within 0 to 146096.
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so their calendar year is one more.
    if (m <= 2) ++y;
}

// Days from 1970-01-01 to 1899-12-30 and to 1904-01-01.
constexpr std::int64_t kEpoch1900 = -25569;
constexpr std::int64_t kEpoch1904 = -24107;

char const* error_name(CellError error) {
    switch (error) {
    case CellError::Div0: return "Div0";
    case CellError::NA: return "NA";
    case CellError::Name: return "Name";
    case CellError::Null: return "Null";
    case CellError::Num: return "Num";
    case CellError::Ref: return "Ref";
    case CellError::Value: return "Value";
    case CellError::GettingData: return "GettingData";
    }
    // Reached only by a value outside the enumerators above.
    return "NA";
}

std::string iso_date_part(std::string_view text) {
    std::string t = trim_unicode(text);
    size_t cut = t.find_first_of("T ");
    // 2024-03-05T10:00 gives 2024-03-05. A "T" at position 0, as in T10:00, has no date before it,
    // so that text stays whole.
    if (cut != std::string::npos && cut != 0) return trim_unicode(std::string_view(t).substr(0, cut));
    return t;
}

// The shortest digits that read back as the value, written without exponent. Fixed notation
// would give the binary value's exact digits instead where these run past the 17 significant
// ones (from 2^53 on): 1.10101199003077E+17 must read 110101199003077000, not ...076992.
std::string shortest_positional(double value) {
    // Needs a finite value: inf and nan print without the exponent that is looked for below.
    // format_float filters them out first.
    char scientific[32];
    auto result = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
    std::string_view text(scientific, static_cast<size_t>(result.ptr - scientific));
    size_t e = text.find('e');
    int exponent = 0;
    // from_chars accepts no plus sign, so the comparison adds one to step over it; a minus is left
    // for it to read.
    std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
    bool negative = text[0] == '-';
    // The shortest form of a double has at most 17 significant digits, so 20 places are enough.
    char digits[20];
    size_t count = 0;
    for (char c : text.substr(negative, e - negative)) {
        if (c != '.') digits[count++] = c;
    }
    std::string_view significant(digits, count);
    std::string out = negative ? "-" : "";
    if (exponent < 0) {
        // Digits 12 with exponent -4 get three zeros after the point: 0.00012.
        out.append("0.").append(static_cast<size_t>(-exponent - 1), '0').append(significant);
    } else if (count <= static_cast<size_t>(exponent) + 1) {
        // Exponent 17 asks for 18 places, so 15 digits are followed by 3 zeros.
        out.append(significant).append(static_cast<size_t>(exponent) + 1 - count, '0');
    } else {
        // 1.2345e+03 puts the point after 4 digits: 1234.5.
        auto point = static_cast<size_t>(exponent) + 1;
        out.append(significant.substr(0, point)).append(".").append(significant.substr(point));
    }
    return out;
}

}  // namespace

std::string format_float(double value) {
    if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
    // Whole values below 1e15 are exact in a double and fit the integer type, so 3.0 reads 3.
    // Negative zero loses its sign here.
    if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
        return fmt::format("{}", static_cast<std::int64_t>(value));
    }
    return shortest_positional(value);
}

std::string serial_date_text(double serial, bool date1904) {
    // The bound also keeps the cast to an integer below in range.
    if (!std::isfinite(serial) || std::fabs(serial) > 3e6) return format_float(serial);
    auto day = static_cast<std::int64_t>(std::floor(serial));
    if (!date1904) {
        // The 1900 system counts a 29 February 1900 that never was (serial 60).
        if (day == 60) return "1900-02-29";
        // Serials before the phantom day lie one short of the epoch: 1 becomes 2, and 2 - 25569 =
        // -25567 is 1900-01-01. Serial 61 needs no shift and is 1900-03-01.
        if (day < 60 && day >= 0) day += 1;
    }
    std::int64_t y;
    unsigned m, d;
    civil_from_days(day + (date1904 ? kEpoch1904 : kEpoch1900), y, m, d);
    return fmt::format("{:04}-{:02}-{:02}", y, m, d);
}

std::string serial_time_text(double serial, TimeStyle const& style) {
    if (!std::isfinite(serial)) return format_float(serial);
    int digits = std::clamp(style.fraction_digits, 0, 3);
    std::int64_t scale = 1;
    for (int k = 0; k < digits; ++k) scale *= 10;
    // Time is counted in units of the smallest shown fraction, so rounding happens once and
    // carries upward: 59.9996 s at three digits becomes 60000 units, a full minute.
    std::int64_t const day = 86400 * scale;
    // Unless elapsed, only the part within the day counts, and floor keeps it from being negative:
    // -0.25 becomes 0.75, which is 18:00.
    double value = style.elapsed ? serial : serial - std::floor(serial);
    // Up to 9e15 a double still holds every whole number, and llround stays in range.
    if (std::fabs(value) * static_cast<double>(day) > 9e15) return format_float(serial);
    std::int64_t total = std::llround(value * static_cast<double>(day));
    if (!style.elapsed) total %= day;  // rounding past midnight wraps
    std::string out;
    // Only elapsed values can be negative here. The sign comes from the rounded total, so a tiny
    // negative that rounds to zero shows none.
    if (total < 0) {
        out = "-";
        total = -total;
    }
    std::int64_t fraction = total % scale;
    std::int64_t seconds = total / scale;
    std::int64_t h = seconds / 3600, mi = seconds / 60 % 60, s = seconds % 60;
    // Hours with seconds bring the minutes in, since ten hours and five seconds would otherwise
    // read 10:05.
    bool hours = style.hours, minutes = style.minutes || (style.hours && style.seconds), secs = style.seconds;
    if (!hours && !minutes && !secs) hours = minutes = secs = true;
    char const* suffix = "";
    if (style.twelve_hour && hours && !style.elapsed) {
        // Chosen from the 24-hour value, before h is reduced: 0 gives 12 AM and 13 gives 1 PM.
        suffix = h < 12 ? " AM" : " PM";
        h %= 12;
        if (h == 0) h = 12;
    }
    // The first field takes what is left above it: all the hours of the day (or of the whole
    // value when elapsed), else all the minutes, else all the seconds.
    bool first = true;
    auto field = [&](std::int64_t lead_value, std::int64_t part) {
        if (first) {
            out += style.pad_lead ? fmt::format("{:02}", lead_value) : fmt::format("{}", lead_value);
            first = false;
        } else {
            out += fmt::format(":{:02}", part);
        }
    };
    // An elapsed 5400 s shown as minutes and seconds leads with 90 and reads 90:00.
    std::int64_t of_hour = style.elapsed ? seconds / 60 : mi;
    std::int64_t of_minute = style.elapsed ? seconds : s;
    if (hours) field(h, h);
    if (minutes) field(of_hour, mi);
    if (secs) field(of_minute, s);
    // Padding to the digit count keeps leading zeros: 5 thousandths read .005.
    if (secs && digits > 0) out += fmt::format(".{:0{}}", fraction, digits);
    return out + suffix;
}

// Matches the whole text, case included. On false, error keeps its former value.
bool parse_error_name(std::string_view text, CellError& error) {
    static constexpr std::pair<std::string_view, CellError> names[] = {
        {"#DIV/0!", CellError::Div0}, {"#N/A", CellError::NA},       {"#NAME?", CellError::Name},
        {"#NULL!", CellError::Null},  {"#NUM!", CellError::Num},     {"#REF!", CellError::Ref},
        {"#VALUE!", CellError::Value}, {"#GETTING_DATA", CellError::GettingData},
    };
    for (auto const& [name, kind] : names) {
        if (text == name) {
            error = kind;
            return true;
        }
    }
    return false;
}

std::string midnight_cut(std::string_view text) {
    std::string t = trim_unicode(text);
    size_t cut = t.find_first_of("T ");
    // At least six characters before the cut, as in 2024-1, keep the four digit checks below
    // inside the date.
    if (cut == std::string::npos || cut < 6) return t;
    std::string_view date = std::string_view(t).substr(0, cut);
    std::string rest = trim_unicode(std::string_view(t).substr(cut + 1));
    bool digits = true;
    for (size_t i = 0; i < 4; ++i) digits = digits && date[i] >= '0' && date[i] <= '9';
    bool separated = date.find_first_of("-/") != std::string_view::npos;
    // Only these spellings count as midnight: 2024-03-05 00:00:00 loses its time, while 08:30, or
    // zeros followed by a zone, stay.
    static constexpr std::string_view zeros[] = {"0:00", "00:00", "0:00:00", "00:00:00", "0:00:00.000", "00:00:00.000"};
    if (digits && separated) {
        for (auto zero : zeros) {
            if (rest == zero) return std::string(date);
        }
    }
    return t;
}

std::string cell_text(CellValue const& cell) {
    std::string text;
    switch (cell.kind) {
    case CellKind::Empty: return {};
    // These texts hold neither white space nor a "T", so the midnight cut leaves them as they are.
    case CellKind::Number:
    case CellKind::Duration: return format_float(cell.number);
    case CellKind::Boolean: return cell.boolean ? "TRUE" : "FALSE";
    case CellKind::Text: text = std::string(cell.text); break;
    case CellKind::Date: text = serial_date_text(cell.number, cell.date1904); break;
    case CellKind::TimeOfDay: text = serial_time_text(cell.number, cell.time); break;
    case CellKind::IsoDateTime: text = iso_date_part(cell.text); break;
    case CellKind::IsoDuration: text = std::string(cell.text); break;
    case CellKind::Error: text = error_name(cell.error); break;
    }
    return midnight_cut(text);
}

}  // namespace tesvane
