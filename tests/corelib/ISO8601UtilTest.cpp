// ISO 8601 texts in UTC: the six formats, the lenient reader with its fixed
// positions and calendar roll-over, and the fields that the present moment
// (the fixed wall clock) supplies.
#include "classes/ISO8601Util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>

#include "platform/WallClock.h"

namespace {

using corelib::ISO8601Util;

// An instant from UTC fields, worked out by the C library (not by the code
// under test). Fields must be in range.
double utc(int year, int month, int day, int hours = 0, int minutes = 0, int seconds = 0, int ms = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hours;
    tm.tm_min = minutes;
    tm.tm_sec = seconds;
    return static_cast<double>(timegm(&tm)) * 1000.0 + ms;
}

// The present moment of every reading test: its milliseconds are 456.
const double kNow = utc(2020, 6, 7, 8, 9, 10, 456) + 0.789;

// ---- Formatting

struct FormatCase {
    const char* name;
    double date;
    const char* extendedDateTime;
    const char* basicDateTime;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class FormatTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, AllSixFormsGiveTheUtcFields) {
    const FormatCase& c = GetParam();
    const std::string extended = c.extendedDateTime;
    const std::string basic = c.basicDateTime;
    EXPECT_EQ(ISO8601Util::formatExtendedDateTime(c.date), extended);
    EXPECT_EQ(ISO8601Util::formatBasicDateTime(c.date), basic);
    // The date and time forms are the two halves of the date-time forms.
    const size_t t = extended.find('T');
    EXPECT_EQ(ISO8601Util::formatExtendedDate(c.date), extended.substr(0, t));
    EXPECT_EQ(ISO8601Util::formatExtendedTime(c.date), extended.substr(t + 1, extended.size() - t - 2));
    const size_t b = basic.find('T');
    EXPECT_EQ(ISO8601Util::formatBasicDate(c.date), basic.substr(0, b));
    EXPECT_EQ(ISO8601Util::formatBasicTime(c.date), basic.substr(b + 1, basic.size() - b - 2));
}

const FormatCase kFormatCases[] = {
    {"MillisecondsDropped", utc(2014, 3, 5, 7, 8, 9, 456), "2014-03-05T07:08:09Z", "20140305T070809Z"},
    {"NeverRoundedUp", utc(2014, 12, 31, 23, 59, 59, 999) + 0.9, "2014-12-31T23:59:59Z", "20141231T235959Z"},
    {"Epoch", 0, "1970-01-01T00:00:00Z", "19700101T000000Z"},
    {"BeforeTheEpoch", -1, "1969-12-31T23:59:59Z", "19691231T235959Z"},
    {"LeapDay", utc(2000, 2, 29, 12), "2000-02-29T12:00:00Z", "20000229T120000Z"},
    {"YearFivePadded", utc(5, 1, 2, 3, 4, 5), "0005-01-02T03:04:05Z", "00050102T030405Z"},
    {"Year999Padded", utc(999, 10, 11, 12, 13, 14), "0999-10-11T12:13:14Z", "09991011T121314Z"},
    {"Year1000", utc(1000, 1, 1), "1000-01-01T00:00:00Z", "10000101T000000Z"},
    {"YearTenThousandInFull", utc(10000, 1, 1), "10000-01-01T00:00:00Z", "100000101T000000Z"},
    {"YearBeforeYearZero", utc(-5, 3, 1), "-0005-03-01T00:00:00Z", "-00050301T000000Z"},
    {"NotADate", NAN, "NaN-NaN-NaNTNaN:NaN:NaNZ", "NaNNaNNaNTNaNNaNNaNZ"},
    {"BeyondTheLastDate", 8.64e15 + 1, "NaN-NaN-NaNTNaN:NaN:NaNZ", "NaNNaNNaNTNaNNaNNaNZ"},
};

INSTANTIATE_TEST_SUITE_P(Iso8601, FormatTest, testing::ValuesIn(kFormatCases),
                         [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(Iso8601Format, ALocalZoneEastOfUtcDoesNotMoveTheDate) {
    const char* saved = std::getenv("TZ");
    const std::string savedValue = saved ? saved : "";
    setenv("TZ", "ICT-7", 1);  // seven hours east of UTC
    tzset();
    // 00:30 on 5 March in that zone is still 4 March in UTC.
    const double date = utc(2014, 3, 4, 17, 30);
    EXPECT_EQ(ISO8601Util::formatExtendedDate(date), "2014-03-04");
    EXPECT_EQ(ISO8601Util::formatBasicDateTime(date), "20140304T173000Z");
    if (saved)
        setenv("TZ", savedValue.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// ---- parseDateTimeString

struct ParseCase {
    const char* name;
    const char* text;
    double expected;  // without the present moment's milliseconds
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name << " \"" << c.text << '"'; }

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsTheFieldsAsUtcAndKeepsThePresentMilliseconds) {
    platform::WallClock::Fixed now(kNow);
    const ParseCase& c = GetParam();
    EXPECT_EQ(ISO8601Util::parseDateTimeString(std::string(c.text)), c.expected + 456)
        << c.text << " gave " << ISO8601Util::formatExtendedDateTime(ISO8601Util::parseDateTimeString(c.text));
}

const ParseCase kParseCases[] = {
    {"Extended", "2014-03-05T07:08:09Z", utc(2014, 3, 5, 7, 8, 9)},
    {"Basic", "20140305T070809Z", utc(2014, 3, 5, 7, 8, 9)},
    {"WithoutZ", "2014-03-05T07:08:09", utc(2014, 3, 5, 7, 8, 9)},
    {"DateAloneIsMidnight", "2014-03-05", utc(2014, 3, 5)},
    {"PlusOffsetIgnored", "2014-03-05T07:08:09+07:00", utc(2014, 3, 5, 7, 8, 9)},
    {"MinusOffsetIgnored", "2014-03-05T07:08:09-07:00", utc(2014, 3, 5, 7, 8, 9)},
    {"FractionIgnored", "2014-03-05T07:08:09.123Z", utc(2014, 3, 5, 7, 8, 9)},
    // " 070809" is read from " 07080": hours " 0", minutes 70, seconds 80.
    {"SpaceShiftsTheTime", "2014-03-05 07:08:09", utc(2014, 3, 5, 1, 11, 20)},
    {"LeadingZerosAreDecimal", "2014-08-09T08:09:09Z", utc(2014, 8, 9, 8, 9, 9)},
    {"MonthZeroIsDecemberBefore", "2014-00-05", utc(2013, 12, 5)},
    {"DayZeroIsTheLastDayBefore", "2014-03-00", utc(2014, 2, 28)},
    {"DayZeroInALeapYear", "2012-03-00", utc(2012, 2, 29)},
    {"MonthThirteenIsJanuaryAfter", "2014-13-01", utc(2015, 1, 1)},
    {"DayBeyondTheMonth", "2014-02-30", utc(2014, 3, 2)},
    {"SeventyMinutes", "2014-03-05T23:70:00Z", utc(2014, 3, 6, 0, 10)},
    {"HourTwentyFour", "2014-12-31T24:00:00Z", utc(2015, 1, 1)},
    {"YearFourteenIsFull", "0014-03-05T07:08:09Z", utc(14, 3, 5, 7, 8, 9)},
    {"YearFive", "0005-01-01", utc(5, 1, 1)},
    // Missing month and day: January (unreadable month), day 0.
    {"YearAlone", "2014", utc(2013, 12, 31)},
    {"UnreadableMonthIsJanuary", "2014xx05", utc(2014, 1, 5)},
    {"SignedField", "2014+305", utc(2014, 3, 5)},
    {"ShortTime", "2014-03-05T07", utc(2014, 3, 5, 7)},
    {"OtherLettersStay", "2014-03-05t07:08:09", utc(2014, 3, 5, 1, 11, 20)},
    // Positions count UTF-16 code units: "é" is one of them, so the hours are
    // "é0" (nothing), the minutes 70 and the seconds 80.
    {"NonAsciiIsOneUnit", "2014-03-05T\xC3\xA9" "07:08:09", utc(2014, 3, 5, 1, 11, 20)},
    // A no-break space is a blank before the hours.
    {"NoBreakSpaceIsABlank", "2014-03-05T\xC2\xA0" "7", utc(2014, 3, 5, 7)},
};

INSTANTIATE_TEST_SUITE_P(Iso8601, ParseTest, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(Iso8601Parse, AbsentEmptyAndUndefinedAreTheEpochItself) {
    platform::WallClock::Fixed now(kNow);
    EXPECT_EQ(ISO8601Util::parseDateTimeString(std::nullopt), 0.0);
    EXPECT_EQ(ISO8601Util::parseDateTimeString(""), 0.0);
    EXPECT_EQ(ISO8601Util::parseDateTimeString("undefined"), 0.0);
    // Only the exact text: anything else is read as fields.
    EXPECT_EQ(ISO8601Util::parseDateTimeString("Undefined"), utc(-1, 12, 31) + 456);
}

TEST(Iso8601Parse, ThePresentMillisecondsAreWholeAndFollowTheClock) {
    platform::WallClock::Fixed now(utc(2030, 1, 1, 0, 0, 0, 7) + 0.999);
    EXPECT_EQ(ISO8601Util::parseDateTimeString("2014-03-05T07:08:09Z"), utc(2014, 3, 5, 7, 8, 9, 7));
    platform::WallClock::set(utc(2030, 1, 1) - 1);  // .999 of the second before
    EXPECT_EQ(ISO8601Util::parseDateTimeString("2014-03-05T07:08:09Z"), utc(2014, 3, 5, 7, 8, 9, 999));
}

// ---- parseBasicDate, parseBasicTime

TEST(Iso8601Fields, ADateTimePassedInIsChangedAndReturned) {
    double date = utc(2000, 1, 1, 12, 34, 56, 789);
    double& result = ISO8601Util::parseBasicDate("20140305", date);
    EXPECT_EQ(&result, &date);
    EXPECT_EQ(date, utc(2014, 3, 5, 12, 34, 56, 789));

    double& again = ISO8601Util::parseBasicTime("070809", date);
    EXPECT_EQ(&again, &date);
    EXPECT_EQ(date, utc(2014, 3, 5, 7, 8, 9, 789));
}

TEST(Iso8601Fields, WithoutADateTimeThePresentMomentGivesTheOtherFields) {
    platform::WallClock::Fixed now(kNow);
    EXPECT_EQ(ISO8601Util::parseBasicDate("20140305"), utc(2014, 3, 5, 8, 9, 10, 456));
    EXPECT_EQ(ISO8601Util::parseBasicTime("235960"), utc(2020, 6, 8, 0, 0, 0, 456));
}

TEST(Iso8601Fields, FieldsRollOverAndMissingOnesReadAsZero) {
    const double base = utc(2014, 3, 5, 12, 0, 0, 250);
    struct Case {
        const char* text;
        bool date;
        double expected;
    } cases[] = {
        {"0770", false, utc(2014, 3, 5, 8, 10, 0, 250)},      // seconds beyond the end
        {"-10000", false, utc(2014, 3, 4, 23, 0, 0, 250)},    // hour -1
        {" 5 5 5", false, utc(2014, 3, 5, 5, 5, 5, 250)},     // blanks before each field
        {"1a2b3c", false, utc(2014, 3, 5, 1, 2, 3, 250)},     // reading stops at a non-digit
        {"", false, utc(2014, 3, 5, 0, 0, 0, 250)},
        {"20141", true, utc(2013, 12, 31, 12, 0, 0, 250)},     // month 1, day beyond the end
        {"2014-1", true, utc(2013, 10, 31, 12, 0, 0, 250)},    // month -1, day 0
        {"", true, utc(-1, 12, 31, 12, 0, 0, 250)},            // year 0, January, day 0
    };
    for (const Case& c : cases) {
        double date = base;
        if (c.date)
            ISO8601Util::parseBasicDate(c.text, date);
        else
            ISO8601Util::parseBasicTime(c.text, date);
        EXPECT_EQ(date, c.expected) << (c.date ? "date " : "time ") << '"' << c.text << "\" gave "
                                    << ISO8601Util::formatExtendedDateTime(date);
    }
}

TEST(Iso8601Fields, ADateSetIntoNoDateStartsFromTheEpoch) {
    double date = NAN;
    ISO8601Util::parseBasicTime("070809", date);
    EXPECT_TRUE(std::isnan(date));
    ISO8601Util::parseBasicDate("20140305", date);
    EXPECT_EQ(date, utc(2014, 3, 5));
}

}  // namespace
