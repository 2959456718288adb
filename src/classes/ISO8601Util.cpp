#include "classes/ISO8601Util.h"

#include <unicode/ustring.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "platform/WallClock.h"

namespace corelib {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// The largest distance from the epoch that a date-time may have.
constexpr int64_t kMaxTime = 8640000000000000;

// The value as a date-time: whole milliseconds (towards zero, never -0), or
// NaN when it is none. (Within the range the integer cast truncates.)
double timeClip(double t) {
    if (!(std::fabs(t) <= static_cast<double>(kMaxTime))) return NAN;  // NaN fails the comparison too
    return static_cast<double>(static_cast<int64_t>(t));
}

// Milliseconds worked out as integers, as a date-time.
double timeClip(int64_t t) { return t < -kMaxTime || t > kMaxTime ? NAN : static_cast<double>(t); }

inline int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Days from 1970-01-01 to year-month-day of the proleptic Gregorian calendar,
// month 1 to 12, day 1 to 31.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    int64_t year;
    int month;
    int day;
};

Civil civilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The day number of a year, a month counted from 0 and a day of the month,
// each of any size: months and days out of range roll over.
int64_t makeDay(int64_t year, int64_t month0, int64_t date) {
    const int64_t years = floorDiv(month0, 12);
    const int64_t month = month0 - years * 12;
    return daysFromCivil(year + years, month + 1, 1) + date - 1;
}

// ---- Formatting

struct Fields {
    bool valid = false;
    int64_t year = 0;
    int month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
};

Fields utcFields(double date) {
    Fields f;
    const double clipped = timeClip(date);
    if (std::isnan(clipped)) return f;
    const auto t = static_cast<int64_t>(clipped);
    const int64_t day = floorDiv(t, kMsPerDay);
    const int64_t inDay = t - day * kMsPerDay;
    const Civil c = civilFromDays(day);
    f.valid = true;
    f.year = c.year;
    f.month = c.month;
    f.day = c.day;
    f.hours = static_cast<int>(inDay / 3600000);
    f.minutes = static_cast<int>(inDay / 60000 % 60);
    f.seconds = static_cast<int>(inDay / 1000 % 60);
    return f;
}

void appendTwo(std::string& out, int v) {
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
}

void appendYear(std::string& out, int64_t year) {
    if (year < 0) out += '-';
    const std::string digits = std::to_string(year < 0 ? -year : year);
    if (digits.size() < 4) out.append(4 - digits.size(), '0');
    out += digits;
}

enum class Part { Date, Time };

// Year, month and day, or hours, minutes and seconds, with the separator
// between them.
void appendPart(std::string& out, const Fields& f, Part part, const char* separator) {
    if (!f.valid) {
        out.append("NaN").append(separator).append("NaN").append(separator).append("NaN");
        return;
    }
    const bool date = part == Part::Date;
    if (date)
        appendYear(out, f.year);
    else
        appendTwo(out, f.hours);
    out += separator;
    appendTwo(out, date ? f.month : f.minutes);
    out += separator;
    appendTwo(out, date ? f.day : f.seconds);
}

std::string formatDateTime(double date, const char* dateSeparator, const char* timeSeparator) {
    const Fields f = utcFields(date);
    std::string out;
    out.reserve(24);
    appendPart(out, f, Part::Date, dateSeparator);
    out += 'T';
    appendPart(out, f, Part::Time, timeSeparator);
    out += 'Z';
    return out;
}

// ---- Reading

// The blanks a decimal reader skips before a number.
bool isBlank(char16_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }

// The decimal integer at the start of units[pos, pos + length), or fallback
// when the slice does not start with one.
template <class Unit>
int64_t readField(const Unit* units, size_t size, size_t pos, size_t length, int64_t fallback = 0) {
    if (pos >= size) return fallback;
    const size_t end = pos + length < size ? pos + length : size;
    size_t i = pos;
    while (i < end && isBlank(static_cast<char16_t>(units[i]))) ++i;
    bool negative = false;
    if (i < end && (units[i] == '+' || units[i] == '-')) negative = units[i++] == '-';
    if (i >= end || !isDigit(static_cast<char16_t>(units[i]))) return fallback;
    int64_t value = 0;
    for (; i < end && isDigit(static_cast<char16_t>(units[i])); ++i) value = value * 10 + (units[i] - '0');
    return negative ? -value : value;
}

// The UTC year, month and day of date (a clipped value) set from the fields
// of the units.
template <class Unit>
double setDate(double date, const Unit* units, size_t size) {
    const int64_t year = readField(units, size, 0, 4);
    // Months count from 1 in the text: 01 is January and 00 December of the
    // year before; a month that cannot be read is January.
    const int64_t month0 = readField(units, size, 4, 2, 1) - 1;
    const int64_t day = readField(units, size, 6, 2);
    const int64_t t = std::isnan(date) ? 0 : static_cast<int64_t>(date);
    const int64_t inDay = t - floorDiv(t, kMsPerDay) * kMsPerDay;
    return timeClip(makeDay(year, month0, day) * kMsPerDay + inDay);
}

// The UTC hours, minutes and seconds of date (a clipped value) set from the
// fields of the units.
template <class Unit>
double setTime(double date, const Unit* units, size_t size) {
    if (std::isnan(date)) return date;
    const int64_t hours = readField(units, size, 0, 2);
    const int64_t minutes = readField(units, size, 2, 2);
    const int64_t seconds = readField(units, size, 4, 2);
    const auto t = static_cast<int64_t>(date);
    const int64_t ms = t - floorDiv(t, 1000) * 1000;
    return timeClip(floorDiv(t, kMsPerDay) * kMsPerDay + hours * 3600000 + minutes * 60000 + seconds * 1000 + ms);
}

bool isAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// UTF-16 code units of UTF-8 text; an invalid sequence becomes U+FFFD.
std::u16string toUtf16(std::string_view text) {
    std::u16string units(text.size(), u'\0');
    int32_t length = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(units.data()), static_cast<int32_t>(units.size()), &length,
                         text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
    units.resize(U_SUCCESS(err) ? static_cast<size_t>(length) : 0);
    return units;
}

// Calls f(units, size) with the text as code units: its own bytes when it is
// ASCII, its UTF-16 code units otherwise.
template <class F>
double withUnits(std::string_view text, F&& f) {
    if (isAscii(text)) return f(text.data(), text.size());
    const std::u16string units = toUtf16(text);
    return f(units.data(), units.size());
}

bool isSeparator(char16_t c) { return c == '-' || c == ':' || c == 'T' || c == 'Z'; }

double presentMoment() { return timeClip(platform::WallClock::nowMs()); }

// The first fourteen units of the text without its separators, read as a
// date and a time into the present moment.
template <class Unit>
double readDateTime(const Unit* units, size_t size) {
    Unit kept[14] = {};
    size_t n = 0;
    for (size_t i = 0; i < size && n < 14; ++i)
        if (!isSeparator(static_cast<char16_t>(units[i]))) kept[n++] = units[i];
    double date = setDate(presentMoment(), kept, n < 8 ? n : 8);
    return n > 8 ? setTime(date, kept + 8, n - 8) : setTime(date, kept, 0);
}

}  // namespace

std::string ISO8601Util::formatExtendedDateTime(double date) { return formatDateTime(date, "-", ":"); }

std::string ISO8601Util::formatBasicDateTime(double date) { return formatDateTime(date, "", ""); }

std::string ISO8601Util::formatExtendedDate(double date) {
    std::string out;
    appendPart(out, utcFields(date), Part::Date, "-");
    return out;
}

std::string ISO8601Util::formatBasicDate(double date) {
    std::string out;
    appendPart(out, utcFields(date), Part::Date, "");
    return out;
}

std::string ISO8601Util::formatExtendedTime(double date) {
    std::string out;
    appendPart(out, utcFields(date), Part::Time, ":");
    return out;
}

std::string ISO8601Util::formatBasicTime(double date) {
    std::string out;
    appendPart(out, utcFields(date), Part::Time, "");
    return out;
}

double ISO8601Util::parseDateTimeString(std::optional<std::string_view> text) {
    if (!text || text->empty() || *text == "undefined") return 0.0;
    // Only the units before the fourteenth kept one matter; a character
    // outside ASCII after them cannot move any position.
    size_t kept = 0, asciiPrefix = 0;
    for (; asciiPrefix < text->size() && kept < 14; ++asciiPrefix) {
        const auto c = static_cast<unsigned char>((*text)[asciiPrefix]);
        if (c >= 0x80) break;
        if (!isSeparator(c)) ++kept;
    }
    if (kept == 14 || asciiPrefix == text->size()) return readDateTime(text->data(), asciiPrefix);
    const std::u16string units = toUtf16(*text);
    return readDateTime(units.data(), units.size());
}

double ISO8601Util::parseBasicDate(std::string_view text) {
    double date = presentMoment();
    return parseBasicDate(text, date);
}

double& ISO8601Util::parseBasicDate(std::string_view text, double& date) {
    const double t = timeClip(date);
    date = withUnits(text, [t](const auto* units, size_t size) { return setDate(t, units, size); });
    return date;
}

double ISO8601Util::parseBasicTime(std::string_view text) {
    double date = presentMoment();
    return parseBasicTime(text, date);
}

double& ISO8601Util::parseBasicTime(std::string_view text, double& date) {
    const double t = timeClip(date);
    date = withUnits(text, [t](const auto* units, size_t size) { return setTime(t, units, size); });
    return date;
}

}  // namespace corelib
