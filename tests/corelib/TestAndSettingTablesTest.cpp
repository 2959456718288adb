// The core library's test list and its key-value settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "CoreStoreFixture.h"
#include "classes/connectors/ConnecterSetting.h"
#include "classes/connectors/ConnecterTest.h"
#include "common/ValueConvert.h"

namespace {

using corelib::SettingData;
using corelib::Test;

// The final flag follows from the id: 1 for odd ids, 0 for even ones. The last argument is a
// status of 1, given on purpose so that the test can see it is not stored: a freshly inserted
// record reads back with status 0.
Test test(int id, const std::string& title) {
    return Test(id, "T" + std::to_string(id), title, id % 2, 3, 50.5, 100, 600, false, true, 1);
}

class TestAndSettingTables : public testing_support::CoreStoreFixture {
public:
    corelib::ConnecterTest tests;
    corelib::ConnecterSetting settings;
};

TEST_F(TestAndSettingTables, TestsAreFiledUnderTheirCourseAndStartNotLoaded) {
    ASSERT_TRUE(tests.insertTests({test(1, "Mid"), test(2, "Final")}, 7));
    ASSERT_TRUE(tests.insertTests({test(3, "Loose")}));
    auto list = tests.getTests(7);
    ASSERT_EQ(list.size(), 2u);
    // The list is not assumed to come in the order of insertion, so the record is picked by its
    // id.
    const corelib::Test& t = list[0].tst_id() == 1 ? list[0] : list[1];
    EXPECT_EQ(t.tst_code(), "T1");
    EXPECT_EQ(t.tst_title(), "Mid");
    EXPECT_EQ(t.tst_is_final(), 1);
    EXPECT_EQ(t.tst_location(), 3);
    EXPECT_EQ(t.tst_pass_mark(), 50.5);
    EXPECT_EQ(t.tst_full_mark(), 100);
    EXPECT_EQ(t.tst_time_limit(), 600);
    EXPECT_FALSE(t.tst_allow_reanswer());
    EXPECT_TRUE(t.tst_allow_skip());
    EXPECT_EQ(t.status(), 0) << "the record's status is not written";
    ASSERT_EQ(tests.getTests().size(), 1u) << "without a course id: course 0";
    EXPECT_EQ(tests.getTests()[0].tst_title(), "Loose");

    ASSERT_TRUE(tests.updateTestLoadCompleted(1));
    for (const auto& x : tests.getTests(7)) EXPECT_EQ(x.status(), x.tst_id() == 1 ? 1 : 0);
    // An id that matches no row is not a failure: the update succeeds and changes nothing.
    EXPECT_TRUE(tests.updateTestLoadCompleted(999));

    // Clearing one course must leave the others alone; the test filed without a course is still
    // found under course 0.
    ASSERT_TRUE(tests.clearTestsByCourseId(7));
    EXPECT_TRUE(tests.getTests(7).empty());
    EXPECT_EQ(tests.getTests(0).size(), 1u);
    ASSERT_TRUE(tests.clearTests());
    EXPECT_TRUE(tests.getTests(0).empty());
}

TEST_F(TestAndSettingTables, AKeyHasOneRowHoldingItsLastValue) {
    EXPECT_EQ(settings.getProperties(), std::nullopt) << "an empty table gives none";
    EXPECT_EQ(settings.getProperty("k"), std::nullopt);
    ASSERT_TRUE(settings.setProperty({"k", "first"}));
    ASSERT_EQ(settings.getProperties()->size(), 1u);
    ASSERT_TRUE(settings.setProperty({"k", "second"}));
    EXPECT_EQ(count(current(), "settings"), 1);
    EXPECT_EQ(settings.getProperty("k")->value, "second");

    ASSERT_TRUE(settings.setProperty(SettingData("n", 1700000000123.5)));
    EXPECT_EQ(common::convert::toNumber(platform::Value(settings.getProperty("n")->value)), 1700000000123.5)
        << "a number reads back as text that parses to it";
    ASSERT_TRUE(settings.setProperties({{"a", "1"}, {"b", "2"}, {"a", "3"}}));
    EXPECT_EQ(settings.getProperty("a")->value, "3");
    EXPECT_EQ(settings.getProperties()->size(), 4u);
    ASSERT_TRUE(settings.clearSetting());
    EXPECT_EQ(settings.getProperties(), std::nullopt);
}

// Numbers are stored in decimal: integers exactly, with every digit (never
// through a double, never as an exponent), other numbers in the shortest
// text that reads back as them; a number that is not finite is refused.
TEST_F(TestAndSettingTables, NumbersAreStoredExactlyInDecimal) {
    struct Case {
        const char* name;
        SettingData setting;
        const char* stored;
    };
    const Case cases[] = {
        {"an integer beyond 2^53", SettingData("k", int64_t{9007199254740993}), "9007199254740993"},
        {"the largest 64-bit integer", SettingData("k", int64_t{9223372036854775807}), "9223372036854775807"},
        {"the smallest 64-bit integer", SettingData("k", INT64_MIN), "-9223372036854775808"},
        {"an unsigned integer", SettingData("k", uint64_t{18446744073709551615u}), "18446744073709551615"},
        {"a whole double of 1e15", SettingData("k", 1e15), "1000000000000000"},
        {"a whole double of 1e20", SettingData("k", 1e20), "100000000000000000000"},
        {"a time in ms", SettingData("k", 1700000000123.0), "1700000000123"},
        {"a time in ms with its fraction", SettingData("k", 1700000000123.5), "1700000000123.5"},
        {"minus zero", SettingData("k", -0.0), "-0"},
        {"a tenth", SettingData("k", 0.1), "0.1"},
        {"a small number", SettingData("k", 1.5e-7), "1.5e-07"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(settings.setProperty(c.setting));
        EXPECT_EQ(settings.getProperty("k")->value, c.stored);
    }
    ASSERT_TRUE(settings.setProperty({"k", "kept"}));
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(settings.setProperty(SettingData("k", bad)));
        EXPECT_FALSE(settings.setProperties({{"x", "1"}, SettingData("k", bad)}));
        EXPECT_FALSE(settings.lastError().empty());
        EXPECT_EQ(settings.getProperty("k")->value, "kept");
        EXPECT_EQ(settings.getProperty("x"), std::nullopt);
    }
}

TEST_F(TestAndSettingTables, SetPropertiesStoresAllOrNone) {
    ASSERT_TRUE(settings.setProperty({"kept", "old"}));
    // A trigger makes the third insert fail inside the one transaction.
    exec(current(),
         "CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.key = 'bad' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The first two entries would be accepted by themselves; the third fires the trigger and takes
    // them back with it. "kept" therefore still reads "old" and "x" was never stored.
    EXPECT_FALSE(settings.setProperties({{"kept", "new"}, {"x", "1"}, {"bad", "2"}}));
    // The text raised by the trigger has to come through, so a caller can tell why the store
    // refused.
    EXPECT_NE(settings.lastError().find("refused"), std::string::npos) << settings.lastError();
    EXPECT_EQ(settings.getProperty("kept")->value, "old");
    EXPECT_EQ(settings.getProperty("x"), std::nullopt);
}

}  // namespace
