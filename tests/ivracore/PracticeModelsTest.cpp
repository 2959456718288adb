// The records of the practice screens: chunk, practice run result and
// practice mode entry.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ivracore/models/ChunkModel.h"
#include "ivracore/models/ModeModel.h"
#include "ivracore/models/ResultModel.h"

namespace ivracore {
namespace {

// The constructor takes nineteen positional arguments, many of one type side by side, so two
// swapped ones would still compile. The numbers and texts given to c differ from each other, so a
// swap among them fails an expectation.
TEST(PracticeRecords, ChunkConstructorTakesTheFieldsInDeclaredOrder) {
    ChunkModel empty;
    EXPECT_EQ(empty.index, 0);
    EXPECT_FALSE(empty.sample_set.has_value());
    EXPECT_FALSE(empty.done);
    EXPECT_TRUE(empty.label.empty());

    ChunkModel c(3, 4, "label", "i ", " a student", "am", std::vector<std::string>{"am", "is"}, true, 80,
                 "orig", "user", true, 2, 70, 60, true, true, "i am", "i am a student");
    EXPECT_EQ(c.index, 3);
    EXPECT_EQ(c.number, 4);
    EXPECT_EQ(c.label, "label");
    EXPECT_EQ(c.begin_text, "i ");
    EXPECT_EQ(c.after_text, " a student");
    EXPECT_EQ(c.sample_text, "am");
    EXPECT_EQ(c.sample_set, (std::vector<std::string>{"am", "is"}));
    EXPECT_TRUE(c.done);
    EXPECT_EQ(c.score, 80);
    EXPECT_EQ(c.original_sentance, "orig");
    EXPECT_EQ(c.user_sentance, "user");
    EXPECT_TRUE(c.lock);
    EXPECT_EQ(c.record_count, 2);
    EXPECT_EQ(c.fav_score, 70);
    EXPECT_EQ(c.temp_score, 60);
    EXPECT_TRUE(c.temp);
    EXPECT_TRUE(c.tag_exist);
    EXPECT_EQ(c.user_input, "i am");
    EXPECT_EQ(c.plain_text, "i am a student");

    // The four flags, each set alone: a mix-up among them shows.
    const bool cases[4][4] = {{true, false, false, false},
                              {false, true, false, false},
                              {false, false, true, false},
                              {false, false, false, true}};
    // In c all four flags are true, which hides a swap. Here the second row sets f[1] alone, so
    // done, lock, temp and tag_exist must read false, true, false, false.
    for (const auto& f : cases) {
        ChunkModel one(0, 0, "", "", "", "", std::nullopt, f[0], 0, "", "", f[1], 0, 0, 0, f[2], f[3], "", "");
        EXPECT_EQ((std::vector<bool>{one.done, one.lock, one.temp, one.tag_exist}),
                  (std::vector<bool>{f[0], f[1], f[2], f[3]}));
    }
}

TEST(PracticeRecords, ResultDefaultsAndChunkList) {
    ResultModel none;
    EXPECT_FALSE(none.lc_chunk_list.has_value());
    EXPECT_EQ(none.return_screen_name, "mode_screen");
    EXPECT_EQ(none.time_used, 0);
    EXPECT_EQ(none.mode, 0);

    // ChunkModel(1) gives the index and leaves the remaining arguments to their defaults. The
    // second element, at position 1, must therefore have index 2.
    ResultModel r(std::vector<ChunkModel>{ChunkModel(1), ChunkModel(2)}, 95, 3, "lesson_screen");
    ASSERT_TRUE(r.lc_chunk_list.has_value());
    ASSERT_EQ(r.lc_chunk_list->size(), 2u);
    EXPECT_EQ((*r.lc_chunk_list)[1].index, 2);
    EXPECT_EQ(r.time_used, 95);
    EXPECT_EQ(r.mode, 3);
    EXPECT_EQ(r.return_screen_name, "lesson_screen");

    // The list is optional, so "not given" (none above) and "given but empty" are two states. Code
    // that reads it has to ask has_value() before it looks at the size.
    ResultModel emptyList(std::vector<ChunkModel>{});
    EXPECT_TRUE(emptyList.lc_chunk_list.has_value()) << "a given list is kept even when empty";
}

// A ModeModel has two sets of starting values. Without data mode_type is 1 and the title is empty;
// built from an object that lacks the keys, mode_type is 0 and the title is the text "null".
TEST(PracticeRecords, ModeFromData) {
    ModeModel defaults;
    EXPECT_EQ(defaults.mode_type, 1);
    EXPECT_EQ(defaults.mode_complete_count, 0);
    EXPECT_EQ(defaults.mc_external_link_title, "");
    EXPECT_FALSE(defaults.is_on_checking_internet);
    // A null JSON value takes the first of these paths, so mode_type stays 1 and does not become
    // 0.
    EXPECT_EQ(ModeModel(nlohmann::json()), defaults) << "null data is no data";

    struct Case {
        const char* name;
        nlohmann::json data;
        ModeModel expected;
    };
    auto mode = [](int type, int count, std::string title, bool checking) {
        ModeModel m;
        m.mode_type = type;
        m.mode_complete_count = count;
        m.mc_external_link_title = std::move(title);
        m.is_on_checking_internet = checking;
        return m;
    };
    // The rows fix the conversions: the text "5" becomes 5, 2.9 is cut to 2 and not rounded to 3,
    // the number 12 becomes the text "12", and 1 counts as true. A text such as "abc" or an array
    // gives 0 for an integer, and an absent or null title gives "null".
    const Case cases[] = {
        {"typed values",
         {{"mode_type", 4}, {"mode_complete_count", 7}, {"mc_external_link_title", "Visit"},
          {"is_on_checking_internet", true}},
         mode(4, 7, "Visit", true)},
        {"texts and fractions",
         {{"mode_type", "5"}, {"mode_complete_count", 2.9}, {"mc_external_link_title", 12},
          {"is_on_checking_internet", 1}},
         mode(5, 2, "12", true)},
        {"absent and null values", {{"mc_external_link_title", nullptr}}, mode(0, 0, "null", false)},
        {"non-numeric integers", {{"mode_type", "abc"}, {"mode_complete_count", nlohmann::json::array()}},
         mode(0, 0, "null", false)},
    };
    for (const Case& c : cases) EXPECT_EQ(ModeModel(c.data), c.expected) << c.name;
}

}  // namespace
}  // namespace ivracore
