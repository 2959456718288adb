// ISO8601Util: date-times as ISO 8601 texts in UTC and back.
//
// A date-time is a point in time in milliseconds since 1970-01-01 00:00 UTC
// (a double, as in the records of the core library). Formatting takes the
// UTC calendar fields of the value, whatever the local time zone; the
// milliseconds are dropped, never rounded. Years below 1000 are padded to
// four digits (0005), years from 10000 on print all their digits, and a year
// before year 0 prints its sign before four digits (-0005).
//
//   formatExtendedDateTime  2014-03-05T07:08:09Z
//   formatBasicDateTime     20140305T070809Z
//   formatExtendedDate      2014-03-05        formatBasicDate  20140305
//   formatExtendedTime      07:08:09          formatBasicTime  070809
//
// Reading is lenient. parseDateTimeString removes every "-", ":", "T" and
// "Z", reads the year, month and day from the first eight characters of what
// remains and the hours, minutes and seconds from the next six, all as UTC;
// the milliseconds are those of the present moment (the platform's wall
// clock). An absent or empty text and "undefined" give the epoch (0). An
// offset such as +07:00 and fractional seconds are not interpreted.
//
// parseBasicDate and parseBasicTime read fixed positions of their text
// (counted in UTF-16 code units, as the texts' producers count them):
//   year 0-3, month 4-5 (1 to 12), day 6-7;  hours 0-1, minutes 2-3, seconds 4-5.
// Each field is the decimal integer at the start of its slice: blanks are
// skipped, one sign is allowed, reading stops at the first non-digit, and a
// slice without a digit there (or beyond the end of the text) reads as 0 (for
// the month: January). The fields are set together with ordinary calendar
// arithmetic, so values out of range roll over: month 13 is January of the
// next year, month 0 December of the previous one, day 0 the last day of the
// previous month, 70 minutes one hour and ten. The year is a full year (14 is
// the year 14). The date-time passed in is changed and returned; without one,
// a new one holding the present moment is used, and what the operation does
// not set keeps the present moment's value.
//
// A value that is not a valid date-time (not finite, or more than 8.64e15 ms
// from the epoch) formats its fields as "NaN"; setting fields of such a value
// gives it again, except that a date set into it starts from the epoch.
//
// The utility has no state of its own; the readers take the present moment
// from the wall clock, so they belong to the event thread like the clock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corelib {

class ISO8601Util {
public:
    static std::string formatExtendedDateTime(double date);
    static std::string formatBasicDateTime(double date);
    static std::string formatExtendedDate(double date);
    static std::string formatBasicDate(double date);
    static std::string formatExtendedTime(double date);
    static std::string formatBasicTime(double date);

    // std::nullopt is the absent text.
    static double parseDateTimeString(std::optional<std::string_view> text);

    static double parseBasicDate(std::string_view text);
    static double& parseBasicDate(std::string_view text, double& date);
    static double parseBasicTime(std::string_view text);
    static double& parseBasicTime(std::string_view text, double& date);
};

}  // namespace corelib
