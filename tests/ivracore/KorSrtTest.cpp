// The exercise operations of a tagged subtitle script: display and filled-in
// texts, expected answers and alternatives, the parts around a tag, and the
// pure text used for comparison.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ivracore/classes/KorSrt.h"

namespace ivracore {
namespace {

// A script of one line per text, one second each: line i runs from i*2 s to
// i*2+1 s.
std::string scriptOf(const std::vector<std::string>& texts) {
    std::string s;
    for (size_t i = 0; i < texts.size(); ++i) {
        auto stamp = [](size_t seconds) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "00:%02zu:%02zu,000", seconds / 60, seconds % 60);
            return std::string(buf);
        };
        s += std::to_string(i + 1) + "\n" + stamp(i * 2) + " --> " + stamp(i * 2 + 1) + "\n" + texts[i] + "\n\n";
    }
    return s;
}

enum class Op { Display, Filled, Pure, Plain, Sample, SampleSet, Exists, Begin, After };

struct Case {
    const char* line;
    Op op;
    const char* tag;  // for the operations that take one
    std::string expected;  // SampleSet: alternatives joined by "/"; Exists: "yes" or "no"
};

const std::string kAlternatives = "She <i>is|are|am</i> happy.";

const Case kCases[] = {
    // The documented example.
    {"I <del>am</del> a student.", Op::Display, "", "I __ a student."},
    {"I <del>am</del> a student.", Op::Filled, "", "I am a student."},
    {"I <del>am</del> a student.", Op::Pure, "", "i <del>am</del> a student"},
    {"I <del>am</del> a student.", Op::Plain, "", "i am a student"},
    {"I <del>am</del> a student.", Op::Sample, "del", "am"},
    {"I <del>am</del> a student.", Op::SampleSet, "del", "am"},
    {"I <del>am</del> a student.", Op::Exists, "del", "yes"},
    {"I <del>am</del> a student.", Op::Exists, "u", "no"},
    {"I <del>am</del> a student.", Op::Begin, "del", "i "},
    {"I <del>am</del> a student.", Op::After, "del", " a student"},
    // Alternatives.
    {kAlternatives.c_str(), Op::Display, "", "She _________ happy."},
    {kAlternatives.c_str(), Op::Filled, "", "She is happy."},
    {kAlternatives.c_str(), Op::SampleSet, "i", "is/are/am"},
    {kAlternatives.c_str(), Op::Sample, "i", "is|are|am"},
    // The four kinds in one line: display blanks every first pair.
    {"<del>A</del> <u>bb</u> <i>c|d</i> <b>eee</b>", Op::Display, "", "_ __ ___ ___"},
    {"<del>A</del> <u>bb</u> <i>c|d</i> <b>eee</b>", Op::Filled, "", "A __ c eee"},
    {"<del>A</del> <u>bb</u> <i>c|d</i> <b>eee</b>", Op::Plain, "", "a bb c|d eee"},
    // Only the first pair of a kind counts.
    {"<u>one</u> and <u>two</u>", Op::Display, "", "___ and <u>two</u>"},
    {"<u>one</u> and <u>two</u>", Op::Filled, "", "___ and <u>two</u>"},
    {"<u>one</u> and <u>two</u>", Op::After, "u", " and <u>two"},
    {"<u>one</u> and <u>two</u>", Op::Plain, "", "one and <u>two</u>"},
    // Upper-case tags are pairs, but tag removal only deletes lower case.
    {"I <DEL>am</DEL> here", Op::Display, "", "I " + std::string(13, '_') + " here"},
    {"I <DEL>am</DEL> here", Op::Pure, "", "i <del>am</del> here"},
    {"I <DEL>am</DEL> here", Op::SampleSet, "del", "am"},
    {"I <DEL>am</DEL> here", Op::Exists, "del", "yes"},
    {"I <DEL>am</DEL> here", Op::Begin, "del", "i "},
    {"I <DEL>am</DEL> here", Op::Plain, "", "i am here"},
    // A pair never spans a line feed; a later pair on one row still counts.
    {"<u>first\nrow</u>", Op::Display, "", "<u>first\nrow</u>"},
    {"<u>first\nrow</u>", Op::Exists, "u", "no"},
    {"<u>a\n<u>b</u>", Op::Display, "", "<u>a\n_"},
    // The shortest inner text.
    {"<b>x</b>y</b>", Op::Display, "", "_y</b>"},
    // Tags at the ends of the line.
    {"<del>Hello</del> world", Op::Begin, "del", ""},
    {"Hello <del>world</del>", Op::After, "del", ""},
    {"Hello <del>world</del>", Op::Begin, "del", "hello "},
    // A kind the line does not hold.
    {"I <u>am</u> a student.", Op::Sample, "del", "i <u>am</u> a student"},
    {"I <u>am</u> a student.", Op::Begin, "del", "i <u>am</u> a student"},
    {"I <u>am</u> a student.", Op::After, "del", ""},
    {"I <u>am</u> a student.", Op::SampleSet, "del", ""},
    // Pure text details.
    {"It is well-known.", Op::Pure, "", "it is wellknown"},
    {"Don’t!", Op::Pure, "", "don't"},
    {"a  b  c", Op::Pure, "", "a b  c"},
    {"  \tSpaced out?  ", Op::Pure, "", "spaced out"},
    {"「はい」、そうです。…→”゜・", Op::Pure, "", "はいそうです"},
    {"Colon: semi; \"quote\" “left” | bar", Op::Pure, "", "colon: semi; \"quote\" “left | bar"},
    {"ÀÉÎ ΣΟΦΟΣ İ", Op::Pure, "", "àéî \u03C3\u03BF\u03C6\u03BF\u03C2 i\u0307"},  // final sigma, dotted I
    // Thai: no letter case; underlines count UTF-16 code units.
    {"ฉัน<del>เป็น</del>นักเรียน", Op::Display, "", "ฉัน____นักเรียน"},
    {"ฉัน<del>เป็น</del>นักเรียน", Op::Sample, "del", "เป็น"},
    {"ฉัน<del>เป็น</del>นักเรียน", Op::Begin, "del", "ฉัน"},
    {"ฉัน<del>เป็น</del>นักเรียน", Op::After, "del", "นักเรียน"},
    {"I like <u>\U0001F600</u>", Op::Display, "", "I like __"},
    // Tag removal deletes the first occurrence of each tag string in turn, so
    // a deletion may leave a new tag string that stays.
    {"<<del>del>x", Op::Plain, "", "<del>x"},
    // Sample text is taken from the line as written, then made pure.
    {"He said <b>Well-Done!</b>", Op::Sample, "b", "welldone"},
    {"She <i>IS|Are</i> here", Op::SampleSet, "i", "is/are"},
};

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out;
}

std::string run(const KorSrt& srt, Op op, const std::string& tag) {
    switch (op) {
        case Op::Display: return srt.getDisplayTextByIndex(0);
        case Op::Filled: return srt.getOriDisplayTextByIndex(0);
        case Op::Pure: return KorSrt::getPureText(srt.getLineByIndex(0).text);
        case Op::Plain: return srt.getPlainText(0);
        case Op::Sample: return srt.getSampleTextByIndex(0, tag);
        case Op::SampleSet: return joined(srt.getSampleSetByIndex(0, tag));
        case Op::Exists: return srt.tagExistByIndex(0, tag) ? "yes" : "no";
        case Op::Begin: return srt.getBeginTag(0, tag);
        case Op::After: return srt.getAfterTag(0, tag);
    }
    return {};
}

TEST(ExerciseLine, Operations) {
    for (const Case& c : kCases) {
        KorSrt srt;
        srt.parse(scriptOf({c.line}));
        ASSERT_EQ(srt.length(), 1) << c.line;
        EXPECT_EQ(run(srt, c.op, c.tag), c.expected) << "line: " << c.line << " op " << static_cast<int>(c.op)
                                                    << " tag " << c.tag;
    }
}

TEST(ExerciseLine, SampleSetKeepsEmptyAlternatives) {
    KorSrt srt;
    srt.parse(scriptOf({"<i>a||b|</i>"}));
    EXPECT_EQ(srt.getSampleSetByIndex(0, "i"), (std::vector<std::string>{"a", "", "b", ""}));
}

TEST(ExerciseLine, TagRemovalWithManyAngleBrackets) {
    KorSrt srt;
    const std::string brackets(20, '<');
    srt.parse(scriptOf({brackets + "<u>x</u> <del>y</del>"}));
    EXPECT_EQ(srt.getPlainText(0), brackets + "x y");
    EXPECT_EQ(srt.getDisplayTextByIndex(0), brackets + "_ _");
}

TEST(ExerciseScript, DisplayTextByTime) {
    KorSrt srt;
    // Line 0 from 0 s to 1 s, line 1 (empty text) from 2 s to 3 s, line 2 from 4 s to 5 s.
    srt.parse("1\n00:00:00,000 --> 00:00:01,000\nI <del>am</del> a student.\n\n"
              "2\n00:00:02,000 --> 00:00:03,000\n\n"
              "3\n00:00:04,000 --> 00:00:05,000\nShe <u>is</u> happy.\n");
    EXPECT_EQ(srt.getDisplayTextByTime(0.5), "I __ a student.");
    EXPECT_EQ(srt.getDisplayTextByTime(1.0), "I __ a student.") << "a line's end time still shows it";
    EXPECT_EQ(srt.getDisplayTextByTime(1.5), "") << "between two lines";
    EXPECT_EQ(srt.getDisplayTextByTime(2.5), "") << "a line with an empty text";
    EXPECT_EQ(srt.getDisplayTextByTime(4.25), "She __ happy.");
    EXPECT_EQ(srt.getDisplayTextByTime(9), "");
    EXPECT_EQ(srt.getStartTimeByIndex(2), 4000);
    EXPECT_EQ(srt.getEndTimeByIndex(2), 5000);
}

TEST(ExerciseScript, ParsingAgainForgetsTheOldLines) {
    KorSrt srt;
    srt.parse(scriptOf({"I <del>am</del> here"}));
    EXPECT_EQ(srt.getSampleSetByIndex(0, "del"), std::vector<std::string>{"am"});
    srt.parse(scriptOf({"We <u>are</u> there"}));
    EXPECT_TRUE(srt.getSampleSetByIndex(0, "del").empty());
    EXPECT_EQ(srt.getBeginTag(0, "u"), "we ");
    EXPECT_EQ(srt.getPlainText(0), "we are there");
}

TEST(ExerciseScript, PositionsOutsideTheListFailClearly) {
    KorSrt srt;
    srt.parse(scriptOf({"one", "two"}));
    EXPECT_THROW(srt.getDisplayTextByIndex(2), std::out_of_range);
    EXPECT_THROW(srt.getOriDisplayTextByIndex(-1), std::out_of_range);
    EXPECT_THROW(srt.getSampleTextByIndex(5, "u"), std::out_of_range);
    EXPECT_THROW(srt.getSampleSetByIndex(2, "u"), std::out_of_range);
    EXPECT_THROW(srt.tagExistByIndex(2, "u"), std::out_of_range);
    EXPECT_THROW(srt.getBeginTag(2, "u"), std::out_of_range);
    EXPECT_THROW(srt.getAfterTag(2, "u"), std::out_of_range);
    EXPECT_THROW(srt.getPlainText(2), std::out_of_range);
    EXPECT_THROW(srt.getStartTimeByIndex(2), std::out_of_range);
    EXPECT_THROW(srt.getEndTimeByIndex(2), std::out_of_range);
}

TEST(ExerciseScript, DamagedScriptGivesTheReadableLines) {
    KorSrt srt;
    srt.parse("1\n00:00:00,000 --> 00:00:01,000\nGood <u>line</u>\n\n"
              "2\nbroken time row\nlost\n\n"
              "3\n00:00:04,000 --> 00:00:05,000\nLatin-1 caf\xE9 <b>ol\xE9</b>\n");
    ASSERT_EQ(srt.length(), 2);
    EXPECT_EQ(srt.getDisplayTextByIndex(0), "Good ____");
    EXPECT_EQ(srt.getDisplayTextByIndex(1), "Latin-1 caf\xEF\xBF\xBD ___");
    EXPECT_EQ(srt.getSampleTextByIndex(1, "b"), "ol\xEF\xBF\xBD");
    EXPECT_EQ(srt.getDisplayTextByTime(0.5), "Good ____");
}

}  // namespace
}  // namespace ivracore
