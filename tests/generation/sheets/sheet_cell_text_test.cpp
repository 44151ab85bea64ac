// Cell rendering rules: numbers, dates, times of day, durations, errors, the midnight cut, and
// what number formats make of a number.

#include <gtest/gtest.h>

#include <cmath>

#include "generation/sheets/number_format.h"
#include "generation/sheets/sheet_cell.h"

namespace tesvane {
namespace {

// Whole values lose the decimal point and large or small ones get no exponent: 1e20 is written out
// to its last zero and 1.5e-7 becomes 0.00000015. Negative zero must come out without its sign.
TEST(SheetCellText, FloatingPointRule) {
    struct Case {
        double value;
        std::string text;
    } cases[] = {
        {42, "42"}, {42.5, "42.5"}, {1e15, "1000000000000000"}, {0.1, "0.1"}, {3.0, "3"}, {-0.0, "0"},
        {-7, "-7"}, {1e20, "100000000000000000000"}, {999999999999999.0, "999999999999999"},
        {1e15 + 0.5 * 0, "1000000000000000"}, {1.5e-7, "0.00000015"}, {-2.25, "-2.25"}, {123456789.125, "123456789.125"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        CellValue cell;
        cell.kind = CellKind::Number;
        cell.number = c.value;
        EXPECT_EQ(cell_text(cell), c.text);
    }
}

// From 2^53 on, and for the tiniest numbers, the shortest digits that read back, written out with
// zeros: what the sheet shows, not the binary value's exact expansion.
TEST(SheetCellText, BigAndTinyNumbersShowTheShortestDigits) {
    // The zero counts follow from the exponents: 1e300 is a 1 and 300 zeros, the largest double
    // has 17 digits and 292 zeros, 309 in all, and 5e-324 has 323 zeros between the point and the
    // 5. 2^64 ends in 552000 rather than 551616, because 17 digits are enough to read the same
    // double back.
    std::string const zeros300(300, '0');
    struct Case {
        double value;
        std::string text;
    } cases[] = {
        {1.10101199003077E+17, "110101199003077000"},
        {6.02214076E+23, "602214076000000000000000"},
        {-6.02214076E+23, "-602214076000000000000000"},
        {1e300, "1" + zeros300},
        {1.7976931348623157e308, "17976931348623157" + std::string(292, '0')},
        {18446744073709551616.0, "18446744073709552000"},
        {5e-324, "0." + std::string(323, '0') + "5"},
        {-5e-324, "-0." + std::string(323, '0') + "5"},
        {2.2250738585072014e-308, "0." + std::string(307, '0') + "22250738585072014"},
        {1e-20, "0.00000000000000000001"},
        {1.25e21, "1250000000000000000000"},
        // Below 2^53 the texts stay as they were.
        {9007199254740992.0, "9007199254740992"},
        {9007199254740991.0, "9007199254740991"},
        {2251799813685248.5, "2251799813685248.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3, "0.3333333333333333"},
        {-1e15 - 1, "-1000000000000001"},
        {123456.000001, "123456.000001"},
    };
    for (auto const& c : cases) {
        // Some texts run past 300 digits, so the trace shows at most 40 characters.
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(format_float(c.value), c.text);
    }
}

// Serial 60 is a day the calendar never had but the 1900 system counts, so March 1 is 61. The 1904
// system starts at 0 and runs 1462 days behind: 43894 there and 45356 here are both 2024-03-05.
// The time part is cut, not rounded, which keeps 45356.99 on its own day.
TEST(SheetCellText, DatesInBothSystems) {
    struct Case {
        double serial;
        bool date1904;
        std::string text;
    } cases[] = {
        {45356, false, "2024-03-05"}, {45356.99, false, "2024-03-05"}, {1, false, "1900-01-01"},
        {59, false, "1900-02-28"},    {60, false, "1900-02-29"},       {61, false, "1900-03-01"},
        {43894, true, "2024-03-05"},  {0, true, "1904-01-01"},         {2958465, false, "9999-12-31"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        CellValue cell;
        cell.kind = CellKind::Date;
        cell.number = c.serial;
        cell.date1904 = c.date1904;
        EXPECT_EQ(cell_text(cell), c.text);
    }
}

TEST(SheetCellText, TimesOfDayFollowTheFormatsFields) {
    struct Case {
        std::string code;
        double serial;
        std::string text;
    } cases[] = {
        {"h:mm", 0.3541666666666667, "8:30"},
        {"hh:mm:ss", 0.3541666666666667, "08:30:00"},
        {"h:mm AM/PM", 0.75, "6:00 PM"},
        {"h:mm:ss AM/PM", 0.0, "12:00:00 AM"},
        {"[$-409]h:mm", 0.5, "12:00"},
        {"mm:ss", 0.0006944444444444445, "01:00"},  // no hour field, so no hour
        {"mm:ss", 0.5, "00:00"},
        {"mm:ss", 0.0625 + 5 / 86400.0, "30:05"},   // minutes of the hour, as the format shows them
        {"ss.0", 0.5, "00.0"},
        {"ss.0", 12.34 / 86400.0, "12.3"},
        {"mm:ss.00", 61.25 / 86400.0, "01:01.25"},
        {"h:mm:ss.000", 0.5 + 0.5 / 86400.0, "12:00:00.500"},
        {"mmss.0", 61.2 / 86400.0, "01:01.2"},      // built-in 47
        {"m:ss", 0.5 + 65 / 86400.0, "1:05"},
        {"上午/下午h\"时\"mm\"分\"", 0.3541666666666667, "8:30 AM"},
        {"hh:mm", 45356.3541666666667, "08:30"},  // a date-time shown as a time keeps only the time
        {"h:mm:ss", 0.99999999, "0:00:00"},        // rounding past midnight wraps
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.code);
        FormatClass format = classify_format(c.code);
        ASSERT_EQ(format.kind, CellKind::TimeOfDay);
        EXPECT_EQ(cell_text(number_cell(c.serial, format, false)), c.text);
    }
}

// Elapsed fields (ods times under truncate-on-overflow="false"): the first field counts the whole value.
TEST(SheetCellText, ElapsedFirstFieldCountsTheWholeValue) {
    // Half a day is 720 minutes, so the leading minute field shows 720, where mm:ss above shows 00
    // for the same serial. 61.5 seconds round to 62 before they are split, which gives 01:02.
    struct Case {
        // Built by hand instead of from a code: switching hours off makes minutes the first field,
        // and switching minutes off as well leaves seconds to lead.
        TimeStyle style;
        double serial;
        std::string text;
    } cases[] = {
        {TimeStyle{.pad_lead = true, .hours = false, .elapsed = true}, 0.5, "720:00"},                    // [mm]:ss
        {TimeStyle{.pad_lead = true, .hours = false, .elapsed = true}, 61.5 / 86400.0, "01:02"},         // rounds
        {TimeStyle{.pad_lead = false, .elapsed = true}, 0.75, "18:00:00"},                                 // [h]:mm:ss
        {TimeStyle{.pad_lead = true, .hours = false, .minutes = false, .elapsed = true}, 0.01, "864"},   // [ss]
        {TimeStyle{.pad_lead = true, .hours = false, .minutes = false, .elapsed = true, .fraction_digits = 1},
         12.5 / 86400.0, "12.5"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(serial_time_text(c.serial, c.style), c.text);
    }
}

// Letters count only where they are fields. Those in quotes, in [Red] or after a backslash are
// passed over, and the E of 0.00E+00 is an exponent while the e of [$-404]e/m/d is a year. A lone
// mm is a month, but after hh it means minutes. Date fields outweigh time fields, as in m/d/yy
// h:mm, and a bracketed h or mm makes a duration.
TEST(SheetCellText, FormatClasses) {
    struct Case {
        std::string code;
        CellKind kind;
    } cases[] = {
        {"General", CellKind::Number},       {"0.00", CellKind::Number},          {"#,##0.00_);[Red](#,##0.00)", CellKind::Number},
        {"0.00E+00", CellKind::Number},      {"\"Day\" 0", CellKind::Number},      {"@", CellKind::Number},
        {"yyyy-mm-dd", CellKind::Date},      {"m/d/yy h:mm", CellKind::Date},     {"mmm-yy", CellKind::Date},
        {"yyyy\"年\"m\"月\"", CellKind::Date}, {"[$-F800]dddd, mmmm dd, yyyy", CellKind::Date},
        {"[h]:mm:ss", CellKind::Duration},   {"[mm]:ss", CellKind::Duration},     {"[Red]hh:mm", CellKind::TimeOfDay},
        {"h:mm;@", CellKind::TimeOfDay},     {"0.0;[Red]yyyy", CellKind::Number},  // the first section decides
        // Codes written together, and words of other languages' General, which hold date letters.
        {"yyyymmdd", CellKind::Date},        {"hhmmss", CellKind::TimeOfDay},      {"[$-404]e/m/d", CellKind::Date},
        {"Geral", CellKind::Number},         {"Standaard", CellKind::Number},      {"Estándar", CellKind::Number},
        {"[Blue]General", CellKind::Number}, {"hh\\hmm", CellKind::TimeOfDay},     {"mm", CellKind::Date},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(classify_format(c.code).kind, c.kind);
    }
}

// Each id goes through its code, so this checks the id table and classify_format together. 46
// counts elapsed hours and is a duration, unlike its neighbour 45.
TEST(SheetCellText, BuiltInFormatIds) {
    struct Case {
        unsigned id;
        CellKind kind;
    } cases[] = {
        {0, CellKind::Number},   {2, CellKind::Number},     {14, CellKind::Date},      {22, CellKind::Date},
        {20, CellKind::TimeOfDay}, {21, CellKind::TimeOfDay}, {45, CellKind::TimeOfDay}, {46, CellKind::Duration},
        {31, CellKind::Date},    {57, CellKind::Date},      {58, CellKind::Date},      {32, CellKind::TimeOfDay},
        {35, CellKind::TimeOfDay}, {55, CellKind::TimeOfDay}, {164, CellKind::Number},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(classify_format(builtin_format_code(c.id)).kind, c.kind);
    }
}

TEST(SheetCellText, DurationsAreDaysAndOtherKinds) {
    CellValue duration;
    duration.kind = CellKind::Duration;
    // The raw day count is kept: 1.5 is not turned into 36 hours.
    duration.number = 1.5;
    EXPECT_EQ(cell_text(duration), "1.5");

    CellValue boolean;
    boolean.kind = CellKind::Boolean;
    boolean.boolean = true;
    EXPECT_EQ(cell_text(boolean), "TRUE");

    // Errors give the bare name without a spreadsheet's punctuation, so Div0 and not #DIV/0!.
    std::pair<CellError, std::string> errors[] = {
        {CellError::Div0, "Div0"}, {CellError::NA, "NA"},   {CellError::Name, "Name"},   {CellError::Null, "Null"},
        {CellError::Num, "Num"},   {CellError::Ref, "Ref"}, {CellError::Value, "Value"}, {CellError::GettingData, "GettingData"},
    };
    for (auto const& [kind, name] : errors) {
        CellValue error;
        error.kind = CellKind::Error;
        error.error = kind;
        EXPECT_EQ(cell_text(error), name);
    }

    CellValue iso;
    iso.kind = CellKind::IsoDateTime;
    // The blanks are trimmed and the part from the T on is dropped, although 08:30 is not
    // midnight.
    iso.text = " 2024-03-05T08:30:00 ";
    EXPECT_EQ(cell_text(iso), "2024-03-05");
    // Nothing stands before this T, so there is no date to keep and the text stays whole.
    iso.text = "T08:30";
    EXPECT_EQ(cell_text(iso), "T08:30");

    CellValue iso_duration;
    iso_duration.kind = CellKind::IsoDuration;
    iso_duration.text = "PT36H00M00S";
    EXPECT_EQ(cell_text(iso_duration), "PT36H00M00S");
}

// The cut needs an all-zero time and, before it, a date part that is long enough, opens with four
// ASCII digits and holds a - or /. 12-05 has 5 bytes and keeps its time; 一二三四-5 has 14 and passes
// the length but not the digits. A space or a T may separate the two, and a single-digit hour or
// zero fractions of a second still count as midnight.
TEST(SheetCellText, MidnightCut) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"2024/3/5 0:00", "2024/3/5"},
        {"2024-03-05T00:00:00.000", "2024-03-05"},
        {"2024-03-05 00:00", "2024-03-05"},
        {" 2024-03-05 00:00:00 ", "2024-03-05"},
        {"2024-03-05  00:00", "2024-03-05"},  // the rest is trimmed
        {"12-05 00:00", "12-05 00:00"},       // date part shorter than 6 bytes
        {"2024-03-05 00:00:01", "2024-03-05 00:00:01"},
        {"2024-03-05 08:30", "2024-03-05 08:30"},
        {"Total 00:00", "Total 00:00"},
        {"20240305 00:00", "20240305 00:00"},  // no - or /
        {"一二三四-5 0:00", "一二三四-5 0:00"},   // not four ASCII digits
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.in);
        CellValue cell;
        // The kind matters: the ISO date cell above loses a time of 08:30, a text cell keeps it.
        cell.kind = CellKind::Text;
        cell.text = c.in;
        EXPECT_EQ(cell_text(cell), c.out);
    }
}

}  // namespace
}  // namespace tesvane
