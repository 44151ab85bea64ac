#pragma once
// One workbook cell as the readers deliver it, and the rules that render it as text.

#include <cstdint>
#include <string>
#include <string_view>

namespace tesvane {

//! How a number format shows a time of day: which fields it has and how the first one is written.
struct TimeStyle {
    bool pad_lead = true;     //!< the first field with two digits at least ("hh", "mm") rather than "h"
    bool hours = true;
    bool minutes = true;
    bool seconds = true;
    bool twelve_hour = false; //!< AM/PM in the format
    bool elapsed = false;     //!< the first field counts the whole value, not its part of the day or hour
    int fraction_digits = 0;  //!< digits of a second after the point ("ss.0"), at most 3
};

enum class CellKind {
    Empty,
    Number,       //!< plain number, rendered by the floating-point rule
    Text,
    Boolean,
    Date,         //!< serial number shown as a date or date-time: the calendar date
    Duration,     //!< elapsed time ([h]:mm and the like): the raw serial in days
    TimeOfDay,    //!< serial number shown as a time only: rendered as the time
    IsoDateTime,  //!< ISO 8601 date-time text (ods dates, xlsx t="d")
    IsoDuration,  //!< ISO 8601 duration text (ods times of 24 hours or more)
    Error,
};

enum class CellError { Div0, NA, Name, Null, Num, Ref, Value, GettingData };

//! A view of one cell; `text` points into the reader's buffers and is valid only during the call.
struct CellValue {
    CellKind kind = CellKind::Empty;
    double number = 0;           //!< Number, Date, Duration, TimeOfDay (serial in days)
    bool boolean = false;
    bool date1904 = false;       //!< the workbook's date system, for Date
    CellError error = CellError::NA;
    TimeStyle time;              //!< for TimeOfDay
    std::string_view text;       //!< Text, IsoDateTime, IsoDuration
};

//! The cell's text: the rule for its kind, then the midnight cut.
std::string cell_text(CellValue const& cell);

//! Below 10^15 without fraction: the integer; otherwise the shortest digits that read back as the
//! value, written without exponent (1E+300 as 1 and 300 zeros).
std::string format_float(double value);

//! yyyy-mm-dd of a serial day number in the 1900 (with its leap-year fault) or 1904 date system.
std::string serial_date_text(double serial, bool date1904);

//! The time of day of a serial number's fraction (the whole value when elapsed), written with the
//! format's fields only: "mm:ss" gives minutes and seconds, never an hour.
std::string serial_time_text(double serial, TimeStyle const& style);

//! A date followed by a zero time ("2024-03-05 00:00") loses the time; anything else is kept.
std::string midnight_cut(std::string_view text);

//! Error names as spreadsheets write them ("#DIV/0!", "#N/A", ...); false when the text is none.
bool parse_error_name(std::string_view text, CellError& error);

}  // namespace tesvane
