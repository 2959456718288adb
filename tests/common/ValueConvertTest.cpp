// Conversion of values from server replies and database rows.
#include <gtest/gtest.h>

#include <optional>

#include "common/ValueConvert.h"

using nlohmann::json;
namespace convert = common::convert;

TEST(ValueConvert, IntegersDropTheFractionAndWrapToThirtyTwoBits) {
    struct Case {
        json in;
        int32_t out;
    };
    // Whole values are taken modulo 2^32 and then read as signed: 4294967297 is 2^32 + 1 and gives
    // 1, 2147483648 gives -2147483648, and the largest unsigned 64-bit number gives -1. Fractions
    // are cut towards zero, so -7.9 gives -7. A text may have spaces around the number, but
    // "12abc" is no number at all and gives 0.
    const Case cases[] = {
        {7, 7},
        {-7, -7},
        {7.9, 7},
        {-7.9, -7},
        {"42", 42},
        {" 12.75 ", 12},
        {"4294967297", 1},
        {4294967296.0 + 5, 5},
        {2147483648LL, -2147483648},
        {-2147483649LL, 2147483647},
        {json::number_unsigned_t(18446744073709551615ULL), -1},
        {"abc", 0},
        {"", 0},
        {"12abc", 0},
        {nullptr, 0},
        {true, 1},
        {json::array(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.dump());
        EXPECT_EQ(convert::toInt(c.in), c.out);
        // The same input goes through the database value as well, so a server reply and a stored
        // row give the same integer.
        EXPECT_EQ(convert::toInt(convert::toValue(c.in)), c.in.is_array() ? 0 : c.out);
    }
}

// An id keeps its value or is no id: it is never wrapped onto another one.
TEST(ValueConvert, IdsAreTheNumbersOfTheSignedThirtyTwoBitRangeOnly) {
    struct Case {
        json in;
        std::optional<int32_t> out;
    };
    // The fraction is dropped before the range is checked: "2147483647.5" is still the largest id,
    // while "2147483648" is none. Where toInt() gives 0 or 1 for a text without a number, null or
    // true, toId() gives nothing, so such input cannot pass for the id 0 or 1.
    const Case cases[] = {
        {7, 7},
        {"42", 42},
        {" 12.75 ", 12},
        {-7.9, -7},
        {2147483647, 2147483647},
        {-2147483648LL, -2147483648},
        {"2147483647.5", 2147483647},
        {2147483648LL, std::nullopt},
        {"2147483648", std::nullopt},
        {-2147483649LL, std::nullopt},
        {4294967297LL, std::nullopt},
        {"4294967297", std::nullopt},
        {1e300, std::nullopt},
        {json::number_unsigned_t(18446744073709551615ULL), std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
        {true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.dump());
        EXPECT_EQ(convert::toId(c.in), c.out);
    }
}

TEST(ValueConvert, FlagTruth) {
    struct Case {
        json in;
        bool out;
    };
    // Numbers are true unless they are zero, but a text is true unless it is empty: its content is
    // not read, so "0" and "false" are both true.
    const Case cases[] = {
        {true, true},  {false, false}, {1, true},       {0, false},     {0.0, false},   {2, true},
        {-1, true},    {"", false},    {"1", true},     {"0", true},    {"false", true}, {nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.dump());
        EXPECT_EQ(convert::toFlag(c.in), c.out);
        EXPECT_EQ(convert::toFlag(convert::toValue(c.in)), c.out);
    }
}

TEST(ValueConvert, TextWithNullAsNull) {
    EXPECT_EQ(convert::toText(json(nullptr)), "null");
    EXPECT_EQ(convert::toText(json("สวัสดี")), "สวัสดี");
    EXPECT_EQ(convert::toText(json(12)), "12");
    EXPECT_EQ(convert::toText(json(1.5)), "1.5");
    // A whole number loses its decimal point, so 3.0 and 3 give the same text.
    EXPECT_EQ(convert::toText(json(3.0)), "3");
    EXPECT_EQ(convert::toText(platform::Value()), "null");
    EXPECT_EQ(convert::toText(platform::Value(5)), "5");
    // A missing member reads as null, and so does a member asked of something that is not an
    // object; callers need no check of their own.
    EXPECT_EQ(convert::toText(convert::member(json::object(), "missing")), "null");
    EXPECT_EQ(convert::toText(convert::member(json::array(), "x")), "null");
}

TEST(ValueConvert, FieldTextWithNullAsEmpty) {
    EXPECT_EQ(convert::toFieldText(json(nullptr)), "");
    EXPECT_EQ(convert::toFieldText(convert::member(json::object(), "missing")), "");
    EXPECT_EQ(convert::toFieldText(platform::Value()), "");
    // The text "null" differs from a null: toFieldText() keeps it, whereas toText() gives the same
    // four letters for both.
    EXPECT_EQ(convert::toFieldText(json("null")), "null") << "only a real null is empty";
    EXPECT_EQ(convert::toFieldText(json(2.5)), "2.5");
    EXPECT_EQ(convert::toFieldText(platform::Value(7)), "7");
    EXPECT_EQ(convert::toFieldText(platform::Value("ไทย")), "ไทย");
}

TEST(ValueConvert, JsonAndDatabaseValuesRoundTrip) {
    const json cases[] = {nullptr, 5, -5, 2.25, "text", "ไทย"};
    for (const auto& c : cases) EXPECT_EQ(convert::toJson(convert::toValue(c)), c) << c.dump();
    // Booleans are left out of the round trip above because true is stored as the number 1 and
    // would not come back as true.
    EXPECT_EQ(convert::toValue(json(true)), platform::Value(1));
    EXPECT_DOUBLE_EQ(convert::toNumber(json("2.5")), 2.5);
    // A text that is not a number counts as 0.
    EXPECT_DOUBLE_EQ(convert::toNumber(platform::Value("x")), 0.0);
}
