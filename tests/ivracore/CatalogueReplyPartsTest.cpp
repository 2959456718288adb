// Reading a catalogue reply a part at a time gives what the whole parse gives:
// each text is read both ways and the two compared.
#include "ivracore/classes/CatalogueLists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
namespace catalogue = ivracore::catalogue;

// Compares the part-by-part readers of a catalogue reply with a whole parse by nlohmann::json.
// Each of these texts is read both ways: chosen members, the outline with its counts, and the
// elements of one list at a time. The readers that accept a ready outline must give the same
// result as those that work from the text alone. A second set of texts, none of them one
// well-formed object, must give nothing at all. A new text added here has to be valid JSON,
// because the whole parse throws otherwise.
const std::vector<std::string> kTexts = {
    R"({"code": 200, "courses": [{"crs_id": 1, "tags": [1, [2, {"x": []}]]}, {"crs_id": 2}], "tags": []})",
    R"({"code": "200", "message": "ok", "zindra_contents": [1, "two", null, true, 2.5, {"a": {"b": {"c": [[]]}}}]})",
    // A member named twice: the later value counts, whatever its kind.
    R"({"courses": [1, 2, 3], "courses": {"not": "a list"}, "tags": 7, "tags": [4], "code": 1, "code": 204})",
    R"({"lessons": [], "nested": {"lessons": [1, 2], "courses": [9]}, "courses": [[1], [2, 3]]})",
    R"({})",
    R"({"courses": [{"crs_title": "\u0e44\u0e17\u0e22 \"quoted\"", "n": -12, "big": 18446744073709551615}]})",
    // Where a member's value ends: brackets, braces and quotes inside strings,
    // spaces of every kind, a number last, escapes in a name, a byte order mark.
    R"({ "courses" : [ {"a": "}]\"{[", "b": "\\"}, "x\\" ] , "tags":"[not a list]" , "code" : -1.5e3 })",
    "{\n\t\"tests\"\r\n:\n[ true ,false,{} ]\n,\"code\":200}\n",
    R"({"cour\u0073es": [7, 8], "tags": [{"k\"ey": [1]}], "courses": [9], "z\u0069ndra_contents": [[], {}]})",
    "\xEF\xBB\xBF{\"courses\": [1], \"code\": 200}",
};

// Some of these are valid JSON of another kind, the others are cut short, followed by more text or
// not JSON. The last one closes a list with the wrong bracket after two good elements, which is
// the case where a reader could pass elements too early.
const std::vector<std::string> kNotAnObject = {
    "",
    "[]",
    "[{\"code\": 200}]",
    "200",
    "\"text\"",
    "null",
    R"({"code": 200,)",
    R"({"code": 200} trailing)",
    "<html>not json</html>",
    R"({"courses": [1, 2})",
};

TEST(CatalogueReplyParts, MembersAreBuiltAsTheWholeParseBuildsThem) {
    for (const auto& text : kTexts) {
        SCOPED_TRACE(text);
        const json whole = json::parse(text);
        // No text has a member called "missing"; asking for it must leave it out of the result,
        // not add it as null.
        const json some = catalogue::members(text, {"courses", "tags", "zindra_contents", "tests", "code", "missing"});
        EXPECT_EQ(catalogue::members(text, catalogue::outline(text),
                                     {"courses", "tags", "zindra_contents", "tests", "code", "missing"}),
                  some);
        json expected = json::object();
        // The contains test has to come first, because reading an absent name from a const json
        // object is undefined.
        for (const char* name : {"courses", "tags", "zindra_contents", "tests", "code"})
            if (whole.contains(name)) expected[name] = whole[name];
        EXPECT_EQ(some, expected);
    }
}

// The number of values a parsed value holds, itself included.
size_t nodes(const json& v) {
    // Names are not counted, only values: [1, [2, {"x": []}]] gives 6, namely the outer list, 1,
    // the inner list, 2, the object and the empty list.
    size_t n = 1;
    if (v.is_structured())
        for (const auto& e : v) n += nodes(e);
    return n;
}

TEST(CatalogueReplyParts, TheOutlineNamesTheListsTheirLengthsAndTheScalars) {
    for (const auto& text : kTexts) {
        SCOPED_TRACE(text);
        const json whole = json::parse(text);
        const catalogue::Outline o = catalogue::outline(text);
        EXPECT_TRUE(o.object);
        std::map<std::string, size_t> arrays, values, largest;
        json scalars = json::object();
        for (const auto& [name, value] : whole.items()) {
            values[name] = nodes(value);
            if (value.is_array()) {
                arrays[name] = value.size();
                // An unseen name starts at 0 and a value counts at least 1, so the maximum is
                // right from the first element on: [[1], [2, 3]] gives 3, from [2, 3].
                for (const auto& e : value) largest[name] = std::max(largest[name], nodes(e));
            } else if (!value.is_object()) {
                // A member that is an object gets into neither arrays nor scalars and appears only
                // in values, as "nested" does.
                scalars[name] = value;
            }
        }
        EXPECT_EQ(o.arrays, arrays);
        EXPECT_EQ(o.scalars, scalars);
        EXPECT_EQ(o.values, values);
        // An empty list has no largest element.
        for (auto it = largest.begin(); it != largest.end();) it = it->second ? std::next(it) : largest.erase(it);
        EXPECT_EQ(o.largestElement, largest);
    }
}

TEST(CatalogueReplyParts, ElementsComeOneByOneAsTheWholeParseBuildsThem) {
    for (const auto& text : kTexts) {
        SCOPED_TRACE(text);
        const json whole = json::parse(text);
        // Names count as their escapes read: one text spells "courses" first with an escape and
        // then plainly, so the later list [9] is the one to be passed on.
        for (const char* list : {"courses", "tags", "zindra_contents", "lessons", "tests", "missing"}) {
            SCOPED_TRACE(list);
            json seen = json::array();
            const bool read = catalogue::forEachElement(text, list, [&](const json& e) { seen.push_back(e); });
            json given = json::array();
            EXPECT_EQ(catalogue::forEachElement(text, catalogue::outline(text), list,
                                                [&](const json& e) { given.push_back(e); }),
                      read);
            EXPECT_EQ(given, seen);
            const bool isList = whole.contains(list) && whole[list].is_array();
            // The result tells whether the member exists, not whether it is a list. Where
            // "courses" ends up as an object, the call returns true and passes no element.
            EXPECT_EQ(read, whole.contains(list));
            EXPECT_EQ(seen, isList ? whole[list] : json::array());
        }
    }
}

TEST(CatalogueReplyParts, ATextThatIsNotOneObjectHasNothing) {
    for (const auto& text : kNotAnObject) {
        SCOPED_TRACE(text);
        const catalogue::Outline o = catalogue::outline(text);
        EXPECT_FALSE(o.object);
        EXPECT_TRUE(o.arrays.empty());
        EXPECT_TRUE(o.scalars.empty());
        // Null sets a broken text apart from {}, for which members gives an empty object.
        EXPECT_TRUE(catalogue::members(text, {"courses", "code"}).is_null());
        int calls = 0;
        EXPECT_FALSE(catalogue::forEachElement(text, "courses", [&](const json&) { ++calls; }));
        EXPECT_EQ(calls, 0) << "a malformed text passes no element, not even the ones before the fault";
    }
}

}  // namespace
