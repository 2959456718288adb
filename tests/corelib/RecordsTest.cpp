// The records of the core tables: derived texts, the shared date
// formatters, the media check and the observable fields.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "classes/models/Cantrel.h"
#include "classes/models/Course.h"
#include "classes/models/Lesson.h"
#include "classes/models/PushNotificationLog.h"
#include "classes/models/SettingData.h"
#include "classes/models/Test.h"
#include "platform/Files.h"
#include "support/FixedTimeZone.h"
#include "support/TempDir.h"

namespace {

using corelib::Cantrel;
using corelib::Course;
namespace files = platform::files;

using testing_support::FixedTimeZone;

// Seconds are cut down to whole minutes, not rounded: 3725 is 1 hour, 2 minutes and 5 seconds and
// reads 01:02, and 3599.9 stays at 00:59. Hours are padded to two digits but neither wrapped at a
// day nor capped, so 360000 gives 100:00. A negative time reads 00:00.
TEST(CourseTimes, HoursAndMinutes) {
    struct Case {
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "00:00"},         {59, "00:00"},        {60, "00:01"},
        {3600, "01:00"},      {3725, "01:02"},      {3599.9, "00:59"},
        {36000, "10:00"},     {359999, "99:59"},    {360000, "100:00"},
        {-30, "00:00"},       {-4000, "00:00"},     {7322.5, "02:02"},
    };
    for (const auto& c : cases) {
        Course course(1, "c", "t", std::nullopt, "s", 0, c.seconds, c.seconds);
        EXPECT_EQ(course.ucm_time_string(), c.text) << c.seconds;
        EXPECT_EQ(course.ucm_time_received_string(), c.text) << c.seconds;
    }
    // NaN compares false with every number, so a plain test for less than zero would let it
    // through; it has to end as 00:00 too.
    EXPECT_EQ(Course::hoursAndMinutes(std::nan("")), "00:00");
}

TEST(CourseDateFormatters, LocalTimeWithTheHourAfterMidnightAsTwentyFour) {
    // POSIX zone strings count hours west of UTC as positive, hence the minus sign for a zone in
    // the east.
    FixedTimeZone tz("ICT-7");  // seven hours east of UTC, no daylight saving
    struct Case {
        double ms;
        const char* common;
        const char* display;
        const char* filename;
    };
    // 1709571600000 is local midnight of 5 March, so one millisecond less still shows the 4th and
    // hour 23. In the first hour of the 5th the date has moved on while the hour reads 24; from
    // 01:00 on the usual numbers follow. Milliseconds are dropped, so 09.999 stays at second 09.
    const Case cases[] = {
        // 2024-03-04 17:07:09.999 UTC is 00:07:09 on the 5th in that zone.
        {1709572029999.0, "2024/03/05 24:07:09", "05/03/2024", "2024-03-05"},
        {1709571600000.0 - 1, "2024/03/04 23:59:59", "04/03/2024", "2024-03-04"},
        {1709575200000.0, "2024/03/05 01:00:00", "05/03/2024", "2024-03-05"},
        {1709614800000.0, "2024/03/05 12:00:00", "05/03/2024", "2024-03-05"},
        {0, "1970/01/01 07:00:00", "01/01/1970", "1970-01-01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.common);
        EXPECT_EQ(Course::DATE_COMMON_FORMATTER.format(c.ms), c.common);
        EXPECT_EQ(Course::DATE_DISPLAY_FORMATTER.format(c.ms), c.display);
        EXPECT_EQ(Course::DATE_FILENAME_FORMATTER.format(c.ms), c.filename);
    }
    EXPECT_EQ(Course::DATE_COMMON_FORMATTER.format(std::nan("")), "");
    // Single letters give month, day, minute and second without padding, J counts the hour after
    // midnight as 0 instead of 24, and a character that is no field letter, like the last one, is
    // copied as it stands.
    EXPECT_EQ(platform::DateFormatter("YY-M-D J:N:S!").format(1709572029999.0), "24-3-5 0:7:9!");
}

// The formatters are shared objects, so the zone must be looked up at each format call and not
// kept from the first: the same instant reads hour 17 under UTC0 and 12 under EST5.
TEST(CourseDateFormatters, FollowTheTimeZoneOfTheEnvironment) {
    const double ms = 1709572029999.0;  // 17:07:09 UTC
    {
        FixedTimeZone tz("UTC0");
        EXPECT_EQ(Course::DATE_COMMON_FORMATTER.format(ms), "2024/03/04 17:07:09");
    }
    {
        FixedTimeZone tz("EST5");
        EXPECT_EQ(Course::DATE_COMMON_FORMATTER.format(ms), "2024/03/04 12:07:09");
    }
}

TEST(CantrelCheck, MediaAndSubtitleMustBePresentNotEmptyAndInsideTheirFolders) {
    testing_support::TempDir dir;
    const auto media = dir.path() / "media";
    const auto subtitles = dir.path() / "subtitles";
    files::createDirectories(media / "sub");
    files::createDirectories(subtitles);
    files::writeFile(media / "12.mp4", "video");
    files::writeFile(media / "sub" / "13.mp4", "video");
    files::writeFile(media / "empty.mp4", "");
    files::writeFile(subtitles / "12.srt", "1\n00:00:01,000 --> 00:00:02,000\nhi\n");
    // This file really exists, so the row with ../outside.srt fails because the path leaves both
    // folders and not because nothing is found there.
    files::writeFile(dir.path() / "outside.srt", "outside the folder");
    // The file is there and not empty, so the mark stays false just because the name is the word
    // null.
    files::writeFile(media / "null", "a file that happens to be called null");

    struct Case {
        const char* url;
        const char* subtitles;
        bool cnl_exist, subtitle_exist;
    };
    const Case cases[] = {
        {"12.mp4", "12.srt", true, true},
        {"sub/13.mp4", "missing.srt", true, false},
        {"empty.mp4", "12.srt", false, true},
        {"sub", "12.srt", false, true},             // a folder is no file
        {"", "", false, false},
        {"../outside.srt", "../outside.srt", false, false},
        {"/etc/passwd", "/etc/passwd", false, false},
        {"null", "null", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " / " + c.subtitles);
        Cantrel item(1, 2, "code", "title", "d", c.url, "mp4", "", "", "", 0, "", c.subtitles, "", false);
        // Both marks start as the opposite of the expected value, so a row passes only if the
        // check writes each of them, true as well as false.
        item.set_cnl_exist(!c.cnl_exist);  // checkCantrel also clears a stale mark
        item.set_subtitle_exist(!c.subtitle_exist);
        item.checkCantrel(media, subtitles);
        EXPECT_EQ(item.cnl_exist(), c.cnl_exist);
        EXPECT_EQ(item.subtitle_exist(), c.subtitle_exist);
    }
}

TEST(Records, DefaultsAndConstructorOrders) {
    Course course;
    EXPECT_EQ(course.crs_vdo_reactivation_allowance(), -1);
    EXPECT_EQ(course.crs_velmor_expire_day(), -1);
    EXPECT_FALSE(course.expiry_date().has_value());
    EXPECT_EQ(corelib::Test().tst_allow_reanswer(), true);
    EXPECT_EQ(corelib::Test().tst_allow_skip(), true);
    EXPECT_EQ(corelib::Lesson(1, 2, "t", "d", 3).countCantrel(), 0);

    // The picture reference comes before the read flag in the constructor.
    corelib::PushNotificationLog log(5, "message", "{\"a\":1}", 12.5, "sender", "pic.png");
    // A string literal converts silently to bool, so a picture passed in the place of the flag
    // could still compile; these checks catch that.
    EXPECT_EQ(log.pnl_creator_thumbnail(), "pic.png");
    EXPECT_FALSE(log.pnl_readed());
    EXPECT_TRUE(corelib::PushNotificationLog(5, "m", "", 0, "s", "p", true).pnl_readed());

    // Numbers are kept as short text, 42 and 0.1, not with the six decimals that std::to_string
    // gives a double.
    EXPECT_EQ(corelib::SettingData("k", 1.5).value, "1.5");
    EXPECT_EQ(corelib::SettingData("k", 42).value, "42");
    EXPECT_EQ(corelib::SettingData("k", 0.1).value, "0.1");
    EXPECT_EQ(corelib::SettingData("k", "text").value, "text");
}

TEST(Records, SettersTellTheirListenersTheFieldName) {
    Cantrel item;
    std::vector<std::string> changed;
    item.addPropertyListener([&](const common::PropertyChange& c) {
        changed.push_back(c.property);
        if (c.property == "cnl_title") {
            EXPECT_EQ(std::get<std::string>(c.oldValue), "");
            EXPECT_EQ(std::get<std::string>(c.newValue), "New");
        }
    });
    item.set_cnl_title("New");
    item.set_cnl_title("New");  // the same value: no notice
    item.set_cnl_picture_random(true);
    Course course;
    course.addPropertyListener([&](const common::PropertyChange& c) { changed.push_back(c.property); });
    course.set_expiry_date(1000.0);
    course.set_kor_ct_code("x");
    EXPECT_EQ(changed, (std::vector<std::string>{"cnl_title", "cnl_picture_random", "expiry_date", "kor_ct_code"}));
}

}  // namespace
