// Any text through the ISO 8601 readers (ISO8601Util parseDateTimeString,
// parseBasicDate, parseBasicTime), and a date-time made from the input's
// first eight bytes through every formatter, with the wall clock fixed.
//
// What must hold:
//   - parseDateTimeString gives what its definition gives: every "-", ":",
//     "T" and "Z" removed (counted in UTF-16 code units, invalid UTF-8 as
//     U+FFFD), the first eight units read by parseBasicDate and the next six
//     by parseBasicTime into the present moment; an empty text and
//     "undefined" give 0;
//   - every reader gives a whole millisecond within the range of date-times,
//     or not-a-number; parseBasicDate keeps the time of day of the value it
//     sets, parseBasicTime its milliseconds;
//   - the date-time texts are their date and time parts joined by "T" and
//     ended by "Z", the basic forms the extended ones without separators;
//     an invalid value prints "NaN" fields;
//   - a text of a four-digit year formats and parses back: the extended and
//     basic date-times to the second (the milliseconds being the present's),
//     the basic date into the value's date, the basic time into its time.
#include <unicode/ustring.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "classes/ISO8601Util.h"
#include "support/FuzzApp.h"

using corelib::ISO8601Util;
using fuzzing::FuzzApp;

namespace {

constexpr int64_t kMaxTime = 8640000000000000;
constexpr int64_t kDay = 86400000;
constexpr int64_t kYear0 = -62167219200000;      // 0000-01-01T00:00:00Z
constexpr int64_t kYear10000 = 253402300800000;  // 10000-01-01T00:00:00Z

int64_t floorMod(int64_t a, int64_t b) {
    const int64_t m = a % b;
    return m < 0 ? m + b : m;
}

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// A whole millisecond within range, or not-a-number.
bool isDateTime(double v) { return std::isnan(v) || (v == std::trunc(v) && std::fabs(v) <= kMaxTime); }

std::u16string utf16(std::string_view text) {
    int32_t length = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
    std::u16string units(static_cast<size_t>(length), u'\0');
    err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(reinterpret_cast<UChar*>(units.data()), length, &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
    FUZZ_CHECK(U_SUCCESS(err));
    return units;
}

std::string utf8(std::u16string_view units) {
    int32_t length = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8WithSub(nullptr, 0, &length, reinterpret_cast<const UChar*>(units.data()),
                       static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &err);
    std::string bytes(static_cast<size_t>(length), '\0');
    err = U_ZERO_ERROR;
    u_strToUTF8WithSub(bytes.data(), length, &length, reinterpret_cast<const UChar*>(units.data()),
                       static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &err);
    FUZZ_CHECK(U_SUCCESS(err));
    return bytes;
}

// parseDateTimeString by its definition, step by step.
double byDefinition(std::string_view text) {
    if (text.empty() || text == "undefined") return 0;
    std::u16string kept;
    for (char16_t unit : utf16(text))
        if (unit != u'-' && unit != u':' && unit != u'T' && unit != u'Z') kept += unit;
    const std::u16string_view k(kept);
    double date = FuzzApp::kNowMs;
    ISO8601Util::parseBasicDate(utf8(k.substr(0, 8)), date);
    ISO8601Util::parseBasicTime(utf8(k.size() > 8 ? k.substr(8, 6) : std::u16string_view()), date);
    return date;
}

// A date-time from the first eight bytes: within the four-digit years for
// an even first byte, anywhere in range for an odd one, not-a-number for 0xFF.
double dateOf(std::string_view input) {
    uint64_t bits = 0;
    std::memcpy(&bits, input.data(), input.size() < 8 ? input.size() : 8);
    if ((bits & 0xFF) == 0xFF) return NAN;
    if ((bits & 1) == 0) return static_cast<double>(kYear0 + static_cast<int64_t>(bits % (kYear10000 - kYear0)));
    return static_cast<double>(static_cast<int64_t>(bits % (2 * kMaxTime + 1)) - kMaxTime);
}

// The value to the second, with the milliseconds of the present moment (what
// a date-time text of it reads back as).
double toSecond(double v) {
    const auto ms = static_cast<int64_t>(v);
    return static_cast<double>(ms - floorMod(ms, 1000) + floorMod(static_cast<int64_t>(FuzzApp::kNowMs), 1000));
}

std::string withoutSeparators(std::string text) {
    std::erase_if(text, [](char c) { return c == '-' || c == ':'; });
    return text;
}

void formatters(double d) {
    const std::string extended = ISO8601Util::formatExtendedDateTime(d);
    const std::string basic = ISO8601Util::formatBasicDateTime(d);
    FUZZ_CHECK(extended == ISO8601Util::formatExtendedDate(d) + "T" + ISO8601Util::formatExtendedTime(d) + "Z");
    FUZZ_CHECK(basic == ISO8601Util::formatBasicDate(d) + "T" + ISO8601Util::formatBasicTime(d) + "Z");
    if (std::isnan(d) || std::fabs(d) > kMaxTime) {
        FUZZ_CHECK(extended == "NaN-NaN-NaNTNaN:NaN:NaNZ");
        return;
    }
    if (extended[0] != '-') FUZZ_CHECK(basic == withoutSeparators(extended));
    const bool fourDigitYear = extended.size() == 20 && extended[4] == '-';
    if (!fourDigitYear) return;
    FUZZ_CHECK(ISO8601Util::parseDateTimeString(extended) == toSecond(d));
    FUZZ_CHECK(ISO8601Util::parseDateTimeString(basic) == toSecond(d));
    double again = d;
    FUZZ_CHECK(ISO8601Util::parseBasicDate(ISO8601Util::formatBasicDate(d), again) == d);
    FUZZ_CHECK(ISO8601Util::parseBasicTime(ISO8601Util::formatBasicTime(d), again) == d);
}

void readers(const std::string& text, double d) {
    const double parsed = ISO8601Util::parseDateTimeString(text);
    FUZZ_CHECK(isDateTime(parsed));
    FUZZ_CHECK(same(parsed, byDefinition(text)));
    // What was read formats and reads back, when its year has four digits.
    if (!std::isnan(parsed)) {
        const std::string extended = ISO8601Util::formatExtendedDateTime(parsed);
        if (extended.size() == 20 && extended[4] == '-')
            FUZZ_CHECK(ISO8601Util::parseDateTimeString(extended) == toSecond(parsed));
    }

    const double now = FuzzApp::kNowMs;
    const double dateNow = ISO8601Util::parseBasicDate(text);
    FUZZ_CHECK(isDateTime(dateNow));
    if (!std::isnan(dateNow))
        FUZZ_CHECK(floorMod(static_cast<int64_t>(dateNow), kDay) == floorMod(static_cast<int64_t>(now), kDay));
    const double timeNow = ISO8601Util::parseBasicTime(text);
    FUZZ_CHECK(isDateTime(timeNow));
    if (!std::isnan(timeNow))
        FUZZ_CHECK(floorMod(static_cast<int64_t>(timeNow), 1000) == floorMod(static_cast<int64_t>(now), 1000));

    double date = d;
    const double& set = ISO8601Util::parseBasicDate(text, date);
    FUZZ_CHECK(&set == &date);
    FUZZ_CHECK(isDateTime(date));
    if (!std::isnan(date) && !std::isnan(d) && std::fabs(d) <= kMaxTime)
        FUZZ_CHECK(floorMod(static_cast<int64_t>(date), kDay) == floorMod(static_cast<int64_t>(d), kDay));
    double time = d;
    ISO8601Util::parseBasicTime(text, time);
    FUZZ_CHECK(isDateTime(time));
    if (std::isnan(d)) FUZZ_CHECK(std::isnan(time));
    if (!std::isnan(time))
        FUZZ_CHECK(floorMod(static_cast<int64_t>(time), 1000) == floorMod(static_cast<int64_t>(d), 1000));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzApp::instance();  // the wall clock fixed
    const std::string text = fuzzing::text(data, size);
    const double d = dateOf(text);
    formatters(d);
    readers(text, d);
    FUZZ_CHECK(ISO8601Util::parseDateTimeString(std::nullopt) == 0);
    return 0;
}
