// The records of notices and comments: the local time text of a notice and
// the forms of the four request records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "classes/models/ZindraNotification.h"
#include "classes/parameters/ServiceGetZindraNotificationByUser.h"
#include "classes/parameters/ServiceZindraCommentParameter.h"
#include "classes/parameters/ServiceZindraNotificationParameter.h"
#include "classes/parameters/ServiceZindraUpdateCommentParameter.h"
#include "support/FixedTimeZone.h"

namespace {

using corelib::ZindraNotification;
using platform::FormFields;
using testing_support::FixedTimeZone;

// A notice takes its creation time in seconds, while the date formatters of Course take
// milliseconds. Each row therefore checks the conversion together with the shift to local time and
// the printed hour.
TEST(ZindraNotificationTime, LocalTimeWithTheHourAfterMidnightAsTwentyFour) {
    // The zone object has a name so that it lives until the end of the test. An unnamed temporary
    // would be gone before the first notice is formatted, and the expected texts hold only in this
    // zone.
    FixedTimeZone tz("ICT-7");  // seven hours east of UTC, no daylight saving
    struct Case {
        double seconds;
        const char* text;
    };
    // Worked row: 1709575200 is 18:00:00 UTC on 4 March 2024, and seven hours more give 01:00:00
    // on the 5th. A time that is not a number gives an empty text instead of a made-up date.
    const Case cases[] = {
        {0, "1970/01/01 07:00:00"},                     // the epoch in local time
        {1709572029.999, "2024/03/05 24:07:09"},        // 00:07:09 local: the hour prints as 24
        {1709575200, "2024/03/05 01:00:00"},
        {1717750800.5, "2024/06/07 16:00:00"},          // a fraction of a second is dropped
        {std::nan(""), ""},
    };
    for (const auto& c : cases) {
        const ZindraNotification notice(1, 2, "m", c.seconds, "by", false);
        EXPECT_EQ(notice.mn_created_string(), c.text) << c.seconds;
    }
    // This compares addresses, not formats: an equal but separate formatter in the notice class
    // would fail here.
    EXPECT_EQ(&ZindraNotification::DATE_COMMON_FORMATTER, &corelib::Course::DATE_COMMON_FORMATTER);
}

// The credentials go into a form only as a pair. With "app" and an empty secret, or an empty id
// and "secret", both fields are left out.
TEST(ZindraRequestRecords, FormsWithAndWithoutTheCredentials) {
    struct Case {
        const char* name;
        FormFields form;
        FormFields expected;
    };
    // Numeric fields are sent even when they are zero. A whole double is written without a decimal
    // point, so 1700000000 stays "1700000000", and 1700000000.25 keeps its fraction.
    const Case cases[] = {
        {"notice by id, credentials",
         corelib::ServiceZindraNotificationParameter("app", "secret", 12).form(),
         {{"app_id", "app"}, {"app_secret", "secret"}, {"mn_id", "12"}}},
        {"notice by id, defaults", corelib::ServiceZindraNotificationParameter().form(), {{"mn_id", "0"}}},
        {"latest notices, half the credentials",
         corelib::ServiceGetZindraNotificationByUser("app", "", 7, 1700000000.25).form(),
         {{"user_id", "7"}, {"latest_timestamp", "1700000000.25"}}},
        {"latest notices, whole seconds",
         corelib::ServiceGetZindraNotificationByUser("", "", 7, 1700000000).form(),
         {{"user_id", "7"}, {"latest_timestamp", "1700000000"}}},
        {"comments",
         corelib::ServiceZindraCommentParameter("app", "secret", 1, 2, 3, 1717400000.5).form(),
         {{"app_id", "app"},
          {"app_secret", "secret"},
          {"user_id", "1"},
          {"crs_id", "2"},
          {"mc_id", "3"},
          {"latest_update", "1717400000.5"}}},
        {"comments, defaults",
         corelib::ServiceZindraCommentParameter().form(),
         {{"user_id", "0"}, {"crs_id", "0"}, {"mc_id", "0"}, {"latest_update", "0"}}},
        {"mark read",
         corelib::ServiceZindraUpdateCommentParameter("", "secret", 1, 2, 3, 10, 20.5).form(),
         {{"user_id", "1"},
          {"crs_id", "2"},
          {"mc_id", "3"},
          {"first_unread_created", "10"},
          {"last_unread_created", "20.5"}}},
    };
    // Whole forms are compared, so a surplus field fails a row just as a missing one does.
    for (const auto& c : cases) EXPECT_EQ(c.form, c.expected) << c.name;
}

}  // namespace
