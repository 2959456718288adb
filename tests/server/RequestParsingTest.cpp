// What ivra-server makes of request bytes before an endpoint runs: the shape
// of an upload's JSON array over its bytes (JsonRecords) and the fields of a
// form body (FormRoute::decode).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FormRoute.h"
#include "JsonRecords.h"

namespace {

using ivraserver::FormRoute;
using ivraserver::JsonLimits;
using ivraserver::JsonRecords;
using Shape = JsonRecords::Shape;

// Copies each element out of the view that forEach hands over, so the lists own their text and can
// be compared with the literal strings of a case.
std::vector<std::string> elements(const std::string& text) {
    std::vector<std::string> out;
    JsonRecords::forEach(text, [&](std::string_view e) {
        out.emplace_back(e);
        return true;
    });
    return out;
}

TEST(JsonRecordShape, ArraysWithinTheLimitsAndWhatElseIsRefused) {
    JsonLimits limits;
    // The outer array counts as a level, and objects count like arrays: [{"a":[[1]]}] opens [, {,
    // [, [ and just fits, while one more bracket is TooDeep.
    limits.max_depth = 4;
    // The limit applies to a single element, quotes included, and is inclusive: 14 characters plus
    // 2 quotes make 16 and pass, 16 characters plus quotes make 18 and are TooLong.
    limits.max_record_bytes = 16;
    struct Case {
        std::string text;
        Shape shape;
        std::vector<std::string> elements;  // for Array
    };
    const std::vector<Case> cases = {
        {"[]", Shape::Array, {}},
        {" [ ] ", Shape::Array, {}},
        {R"( [ {"a":1} , 2 ,"x"] )", Shape::Array, {R"({"a":1})", "2", R"("x")"}},
        {R"([{"a":[[1]]}])", Shape::Array, {R"({"a":[[1]]})"}},             // four levels
        {R"([{"a":[[[1]]]}])", Shape::TooDeep, {}},                         // five
        {R"(["[[[[[[", "}}"])", Shape::Array, {R"("[[[[[[")", R"("}}")"}},  // brackets in texts
        {R"(["a\"[[[[[b"])", Shape::Array, {R"("a\"[[[[[b")"}},             // an escaped quote
        {R"([1,"0123456789abcdef"])", Shape::TooLong, {}},                  // 18 bytes
        {R"(["0123456789abcd"])", Shape::Array, {R"("0123456789abcd")"}},   // 16 bytes
        {R"({"a":1})", Shape::NotArray, {}},
        {"", Shape::NotArray, {}},
        {"[1,]", Shape::Malformed, {}},
        {"[,1]", Shape::Malformed, {}},
        {"[1,,2]", Shape::Malformed, {}},
        {"[1]x", Shape::Malformed, {}},
        {"[{]}", Shape::Malformed, {}},
        {"[1", Shape::Malformed, {}},
        {R"(["open)", Shape::Malformed, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(JsonRecords::check(c.text, limits), c.shape);
        // Elements are compared for an accepted array only; the refused cases leave their list
        // empty.
        if (c.shape == Shape::Array) {
            EXPECT_EQ(elements(c.text), c.elements);
        }
    }
    // About 21 million opening brackets that are never closed: the answer must be TooDeep, not
    // Malformed, so depth is judged before the missing ends.
    EXPECT_EQ(JsonRecords::check(std::string(20 << 20, '['), JsonLimits{}), Shape::TooDeep);
}

TEST(FormFields, DecodedAsTheClientsEncodeThem) {
    struct Case {
        std::string body;
        FormRoute::Fields fields;
    };
    // Splitting comes before decoding, so %26 yields an & inside the value, and decoding happens
    // once: %2520 becomes %20, not a space. Only the first = separates key from value, an
    // incomplete or non-hex escape stays as written, and pieces without a name are dropped.
    const std::vector<Case> cases = {
        {"a=1&b=two", {{"a", "1"}, {"b", "two"}}},
        {"name=%E0%B8%99%E0%B8%81+noi", {{"name", "\xE0\xB8\x99\xE0\xB8\x81 noi"}}},
        {"p=first+P%26ss%3Dw%C3%B6rd+%2520", {{"p", "first P&ss=w\xC3\xB6rd %20"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"a=%4&b=%zz&c=100%", {{"a", "%4"}, {"b", "%zz"}, {"c", "100%"}}},
        {"flag&empty=&&=nameless", {{"flag", ""}, {"empty", ""}}},
        {"k=1&k=2", {{"k", "1"}, {"k", "2"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // A new object for each body, because decode fills its argument and fields of an earlier
        // case must not reach the comparison.
        FormRoute::Fields fields;
        FormRoute::decode(c.body, fields);
        EXPECT_EQ(fields, c.fields);
    }
}

}  // namespace
