// Sentence comparison: the operations of diffMain and cleanupMerge on the
// published cases of the diff-match-patch project, the committed reference
// vectors (tests/data/diff_vectors.jsonl, made by tools/make_diff_vectors.js),
// the two markups, and characters outside the Basic Multilingual Plane, which
// the comparison never cuts in two (tests/data/diff_vectors_split.jsonl holds
// the pairs where the reference does).
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ivracore/classes/DiffStringer.h"

namespace ivracore {
namespace {

using diff::Diff;
using diff::Diffs;
using diff::Operation;

// DEL marks text found only in the first string, INS text found only in the second, and EQ text
// found in both. Dropping the INS entries of a result therefore spells the first string, and
// dropping the DEL entries spells the second.
constexpr Operation DEL = Operation::DELETE;
constexpr Operation INS = Operation::INSERT;
constexpr Operation EQ = Operation::EQUAL;

// Renders a result on one line for failure messages: {EQ, "ab"}, {INS, "123"} becomes "=[ab]
// +[123] ", with a trailing space. The texts are code points, so each one goes through toUtf8
// before it can join the output. Control characters are printed raw.
std::string show(const Diffs& diffs) {
    std::string out;
    for (const Diff& d : diffs) {
        out += d.operation == EQ ? "=" : d.operation == DEL ? "-" : "+";
        out += "[" + diff::toUtf8(d.text) + "] ";
    }
    return out;
}

// Texts are held as code points, the form diffMain takes. A literal converted to std::u32string
// ends at its first zero character, which is why the control character row appends char32_t{0}
// separately.
struct MainCase {
    const char* name;
    std::u32string text1;
    std::u32string text2;
    // Compared as a whole, in order. A replacement must list its deletion before its insertion, so
    // "a" against "b" expects DEL "a" and then INS "b".
    Diffs expected;
};

// The diff_main cases of the diff-match-patch test harness. The harness runs
// its "real diff" cases without a time limit, which switches the half-match
// step off; here it is always on. The results are the same for these cases
// except "non-optimal half-match", whose expectation is what the half-match
// step gives (the harness checks that split through diff_halfMatch_).
const MainCase kMainCases[] = {
    {"null case", U"", U"", {}},
    {"equality", U"abc", U"abc", {{EQ, U"abc"}}},
    {"simple insertion", U"abc", U"ab123c", {{EQ, U"ab"}, {INS, U"123"}, {EQ, U"c"}}},
    {"simple deletion", U"a123bc", U"abc", {{EQ, U"a"}, {DEL, U"123"}, {EQ, U"bc"}}},
    {"two insertions", U"abc", U"a123b456c", {{EQ, U"a"}, {INS, U"123"}, {EQ, U"b"}, {INS, U"456"}, {EQ, U"c"}}},
    {"two deletions", U"a123b456c", U"abc", {{EQ, U"a"}, {DEL, U"123"}, {EQ, U"b"}, {DEL, U"456"}, {EQ, U"c"}}},
    {"single characters", U"a", U"b", {{DEL, U"a"}, {INS, U"b"}}},
    {"real diff",
     U"Apples are a fruit.",
     U"Bananas are also fruit.",
     {{DEL, U"Apple"}, {INS, U"Banana"}, {EQ, U"s are a"}, {INS, U"lso"}, {EQ, U" fruit."}}},
    {"control characters",
     std::u32string(U"ax\t"),
     std::u32string(U"\u0680x") + char32_t{0},
     {{DEL, U"a"}, {INS, U"\u0680"}, {EQ, U"x"}, {DEL, U"\t"}, {INS, std::u32string(1, char32_t{0})}}},
    {"overlap 1",
     U"1ayb2",
     U"abxab",
     {{DEL, U"1"}, {EQ, U"a"}, {DEL, U"y"}, {EQ, U"b"}, {DEL, U"2"}, {INS, U"xab"}}},
    {"overlap 2", U"abcy", U"xaxcxabc", {{INS, U"xaxcx"}, {EQ, U"abc"}, {DEL, U"y"}}},
    {"overlap 3",
     U"ABCDa=bcd=efghijklmnopqrsEFGHIJKLMNOefg",
     U"a-bcd-efghijklmnopqrs",
     {{DEL, U"ABCD"},
      {EQ, U"a"},
      {DEL, U"="},
      {INS, U"-"},
      {EQ, U"bcd"},
      {DEL, U"="},
      {INS, U"-"},
      {EQ, U"efghijklmnopqrs"},
      {DEL, U"EFGHIJKLMNOefg"}}},
    {"large equality",
     U"a [[Pennsylvania]] and [[New",
     U" and [[Pennsylvania]]",
     {{INS, U" "}, {EQ, U"a"}, {INS, U"nd"}, {EQ, U" [[Pennsylvania]]"}, {DEL, U" and [[New"}}},
    {"bisect", U"cat", U"map", {{DEL, U"c"}, {INS, U"m"}, {EQ, U"a"}, {DEL, U"t"}, {INS, U"p"}}},
    // The half-match cases of the harness, through diffMain.
    {"half-match, single match",
     U"1234567890",
     U"a345678z",
     {{DEL, U"12"}, {INS, U"a"}, {EQ, U"345678"}, {DEL, U"90"}, {INS, U"z"}}},
    {"half-match, longer second text",
     U"abc56789z",
     U"1234567890",
     {{DEL, U"abc"}, {INS, U"1234"}, {EQ, U"56789"}, {DEL, U"z"}, {INS, U"0"}}},
    {"half-match, seed at the third quarter",
     U"a23456xyz",
     U"1234567890",
     {{DEL, U"a"}, {INS, U"1"}, {EQ, U"23456"}, {DEL, U"xyz"}, {INS, U"7890"}}},
    {"half-match, multiple matches",
     U"121231234123451234123121",
     U"a1234123451234z",
     {{DEL, U"12123"}, {INS, U"a"}, {EQ, U"1234123451234"}, {DEL, U"123121"}, {INS, U"z"}}},
    {"half-match, repeated fragment at the end",
     U"x-=-=-=-=-=-=-=-=-=-=-=-=",
     U"xx-=-=-=-=-=-=-=",
     {{EQ, U"x"}, {DEL, U"-=-=-=-=-="}, {INS, U"x"}, {EQ, U"-=-=-=-=-=-=-="}}},
    {"half-match, repeated fragment at the start",
     U"-=-=-=-=-=-=-=-=-=-=-=-=y",
     U"-=-=-=-=-=-=-=yy",
     {{EQ, U"-=-=-=-=-=-=-="}, {DEL, U"-=-=-=-=-="}, {INS, U"y"}, {EQ, U"y"}}},
    {"non-optimal half-match",
     U"qHilloHelloHew",
     U"xHelloHeHulloy",
     {{DEL, U"qHillo"}, {INS, U"x"}, {EQ, U"HelloHe"}, {DEL, U"w"}, {INS, U"Hulloy"}}},
};

TEST(DiffMain, PublishedCases) {
    for (const MainCase& c : kMainCases) {
        // The comparison uses EXPECT, so one mismatch does not hide the rows after it, and c.name
        // tells which row failed.
        Diffs got = diff::diffMain(c.text1, c.text2);
        EXPECT_EQ(got, c.expected) << c.name << ": " << show(got);
    }
}

// The input may hold what a finished result does not, such as neighbours of the same kind or an
// empty equality. Both lists of a row must spell the same two strings: in "slide edit left", a,
// +ba, c and +ab, ac both give "ac" and "abac". Keep that true when adding rows.
struct MergeCase {
    const char* name;
    Diffs input;
    Diffs expected;
};

// The diff_cleanupMerge cases of the diff-match-patch test harness.
const MergeCase kMergeCases[] = {
    {"null case", {}, {}},
    {"no change", {{EQ, U"a"}, {DEL, U"b"}, {INS, U"c"}}, {{EQ, U"a"}, {DEL, U"b"}, {INS, U"c"}}},
    {"merge equalities", {{EQ, U"a"}, {EQ, U"b"}, {EQ, U"c"}}, {{EQ, U"abc"}}},
    {"merge deletions", {{DEL, U"a"}, {DEL, U"b"}, {DEL, U"c"}}, {{DEL, U"abc"}}},
    {"merge insertions", {{INS, U"a"}, {INS, U"b"}, {INS, U"c"}}, {{INS, U"abc"}}},
    {"merge interweave",
     {{DEL, U"a"}, {INS, U"b"}, {DEL, U"c"}, {INS, U"d"}, {EQ, U"e"}, {EQ, U"f"}},
     {{DEL, U"ac"}, {INS, U"bd"}, {EQ, U"ef"}}},
    {"prefix and suffix detection",
     {{DEL, U"a"}, {INS, U"abc"}, {DEL, U"dc"}},
     {{EQ, U"a"}, {DEL, U"d"}, {INS, U"b"}, {EQ, U"c"}}},
    {"prefix and suffix detection with equalities",
     {{EQ, U"x"}, {DEL, U"a"}, {INS, U"abc"}, {DEL, U"dc"}, {EQ, U"y"}},
     {{EQ, U"xa"}, {DEL, U"d"}, {INS, U"b"}, {EQ, U"cy"}}},
    {"slide edit left", {{EQ, U"a"}, {INS, U"ba"}, {EQ, U"c"}}, {{INS, U"ab"}, {EQ, U"ac"}}},
    {"slide edit right", {{EQ, U"c"}, {INS, U"ab"}, {EQ, U"a"}}, {{EQ, U"ca"}, {INS, U"ba"}}},
    {"slide edit left recursive",
     {{EQ, U"a"}, {DEL, U"b"}, {EQ, U"c"}, {DEL, U"ac"}, {EQ, U"x"}},
     {{DEL, U"abc"}, {EQ, U"acx"}}},
    {"slide edit right recursive",
     {{EQ, U"x"}, {DEL, U"ca"}, {EQ, U"c"}, {DEL, U"b"}, {EQ, U"a"}},
     {{EQ, U"xca"}, {DEL, U"cba"}}},
    {"empty merge", {{DEL, U"b"}, {INS, U"ab"}, {EQ, U"c"}}, {{INS, U"a"}, {EQ, U"bc"}}},
    {"empty equality", {{EQ, U""}, {INS, U"a"}, {EQ, U"b"}}, {{INS, U"a"}, {EQ, U"b"}}},
};

TEST(DiffCleanupMerge, PublishedCases) {
    for (const MergeCase& c : kMergeCases) {
        // cleanupMerge rewrites the list it is given, and the table is const, so each row works on
        // its own copy.
        Diffs diffs = c.input;
        diff::cleanupMerge(diffs);
        EXPECT_EQ(diffs, c.expected) << c.name << ": " << show(diffs);
    }
}

// G opens the mark around deleted text in the original sentence, R the mark around inserted text
// in the user sentence, and E closes either one. They are std::string objects so that + can join
// them with literals. They must stay above kMarkupCases, which reads them while it is being
// initialised; within one file such objects are built from top to bottom.
const std::string G = "<font color='#00FF00'>";
const std::string R = "<font color='#FF0000'>";
const std::string E = "</font>";

// original is before with its deletions marked, and user is after with its insertions marked. With
// "i am a student" and "i am student" the deleted piece is "a ", so original gets one mark around
// it and user stays plain.
struct MarkupCase {
    const char* name;
    std::string before;
    std::string after;
    std::string original;
    std::string user;
};

// The Thai row fixes the unit of comparison: the vowel mark is a code point of its own and is
// marked alone, apart from the consonant it is drawn over.
const MarkupCase kMarkupCases[] = {
    {"a word left out", "i am a student", "i am student", "i am " + G + "a " + E + "student", "i am student"},
    {"identical sentences", "i am a student", "i am a student", "i am a student", "i am a student"},
    {"both empty", "", "", "", ""},
    {"nothing said", "i am a student", "", G + "i am a student" + E, ""},
    {"nothing expected", "", "i am a student", "", R + "i am a student" + E},
    {"words added at the end", "i am a student", "i am a student and a teacher", "i am a student",
     "i am a student" + R + " and a teacher" + E},
    {"a letter said differently", "she is happy", "she is hoppy", "she is h" + G + "a" + E + "ppy",
     "she is h" + R + "o" + E + "ppy"},
    {"Thai vowel mark", "ฉันเป็นนักเรียน", "ฉันเปนนักเรียน", "ฉันเป" + G + "็" + E + "นนักเรียน", "ฉันเปนนักเรียน"},
    {"markup characters stay unescaped", "<b>a</b> & b", "<b>a</b> & c", "<b>a</b> & " + G + "b" + E,
     "<b>a</b> & " + R + "c" + E},
};

TEST(SentenceComparison, Markup) {
    for (const MarkupCase& c : kMarkupCases) {
        // Both sentences need checking because an edit may show in only one. Words added at the
        // end leave original_sentence unmarked and appear only in user_sentence.
        DiffResult r = DiffStringer::getDiff(c.before, c.after);
        EXPECT_EQ(r.original_sentence, c.original) << c.name;
        EXPECT_EQ(r.user_sentence, c.user) << c.name;
    }
}

// Turns a list of [number, text] pairs into Diffs by the sign of the number: [-1, "a"] becomes a
// deletion, [1, "a"] an insertion and [0, "a"] an equality. An entry that is too short or has the
// wrong type throws, which fails the calling test.
Diffs diffsFromJson(const nlohmann::json& list) {
    Diffs out;
    for (const auto& d : list) {
        int op = d.at(0).get<int>();
        out.push_back({op < 0 ? DEL : op > 0 ? INS : EQ, diff::toCodePoints(d.at(1).get<std::string>())});
    }
    return out;
}

// The pairs of a vector file in tests/data, one JSON object per line.
std::vector<nlohmann::json> readVectors(const std::string& name) {
    std::vector<nlohmann::json> vectors;
    std::ifstream in(std::string(IVRA_TEST_DATA_DIR) + "/" + name);
    // ASSERT_TRUE cannot be used in a function that returns a value. A file that cannot be opened
    // is recorded as a failure here, and the loop below then reads nothing, so the caller gets an
    // empty list.
    EXPECT_TRUE(in) << "tests/data/" << name << " is missing";
    std::string line;
    // Blank lines are skipped, so a trailing one does no harm. A line that is not valid JSON makes
    // parse throw.
    while (std::getline(in, line))
        if (!line.empty()) vectors.push_back(nlohmann::json::parse(line));
    return vectors;
}

// Every committed pair gives exactly the reference's operations and markups.
TEST(SentenceComparison, MatchesReferenceVectors) {
    const std::vector<nlohmann::json> vectors = readVectors("diff_vectors.jsonl");
    // Counts all mismatches, although only the first five are printed in full. With eight bad
    // pairs the log shows five of them, and the check after the loop reports 8 against 0.
    size_t failures = 0;
    for (size_t i = 0; i < vectors.size(); ++i) {
        const nlohmann::json& v = vectors[i];
        const std::string before = v.at("before");
        const std::string after = v.at("after");
        Diffs got = diff::diffMain(diff::toCodePoints(before), diff::toCodePoints(after));
        DiffResult r = DiffStringer::getDiff(before, after);
        bool same = got == diffsFromJson(v.at("diffs")) && r.original_sentence == v.at("original_sentence") &&
                    r.user_sentence == v.at("user_sentence");
        // The order of the operands matters: failures grows only when same is false, and it grows
        // before the comparison, so the fifth mismatch is still printed.
        if (!same && ++failures <= 5)
            ADD_FAILURE() << "pair " << i + 1 << ": \"" << before << "\" / \"" << after << "\" gave " << show(got);
    }
    EXPECT_EQ(failures, 0u);
    // An empty or shortened file would go through the loop without a mismatch, so the number of
    // pairs has to be checked separately.
    EXPECT_GE(vectors.size(), 1000u) << "the vector file looks truncated";
}

// Two conditions are needed. A malformed byte is decoded as U+FFFD, so "caf\xE9" comes back
// different and fails the first. Text in which the damage was already replaced survives the round
// trip and is caught by the search for EF BF BD. Input that legitimately contains U+FFFD is
// therefore rejected too.
bool isValidUtf8(const std::string& s) {
    // A round trip through code points keeps valid UTF-8 unchanged.
    return diff::toUtf8(diff::toCodePoints(s)) == s && s.find("\xEF\xBF\xBD") == std::string::npos;
}

// The pairs where the reference cuts a character in two: here every
// operation holds whole characters, and the operations give both texts back.
TEST(SentenceComparison, KeepsCharactersWholeWhereTheReferenceCutsThem) {
    // Only before and after are read from these pairs. The checks are properties of the result,
    // not a comparison with stored operations.
    const std::vector<nlohmann::json> vectors = readVectors("diff_vectors_split.jsonl");
    for (const nlohmann::json& v : vectors) {
        const std::string before = v.at("before");
        const std::string after = v.at("after");
        std::string text1, text2;
        for (const Diff& d : diff::diffMain(diff::toCodePoints(before), diff::toCodePoints(after))) {
            // An empty operation ends the whole test at this pair, so later pairs are not
            // examined.
            ASSERT_FALSE(d.text.empty()) << before << " / " << after;
            // Equal text passes both conditions and joins both strings. For -12, +a, =345678, -90,
            // +z the first string becomes "1234567890" and the second "a345678z".
            if (d.operation != INS) text1 += diff::toUtf8(d.text);
            if (d.operation != DEL) text2 += diff::toUtf8(d.text);
        }
        EXPECT_EQ(text1, before);
        EXPECT_EQ(text2, after);
        DiffResult r = DiffStringer::getDiff(before, after);
        EXPECT_TRUE(isValidUtf8(r.original_sentence)) << before << " / " << after;
        EXPECT_TRUE(isValidUtf8(r.user_sentence)) << before << " / " << after;
    }
    EXPECT_GE(vectors.size(), 10u) << "the vector file looks truncated";
}

// Characters outside the Basic Multilingual Plane whose first UTF-16 units
// are the same: the reference cuts these between the units, which would
// corrupt both texts in UTF-8; the boundaries move to whole characters.
TEST(SentenceComparison, NeverSplitsSupplementaryCharacters) {
    struct Case {
        const char* name;
        std::string before, after, original, user;
    };
    // In UTF-16, 😀 is D83D DE00 and 😃 is D83D DE03, so a comparison by units would keep D83D as
    // common text. 🅱 (D83C DD71) and 🕱 (D83D DD71) share the second unit instead, which tests the
    // same danger at the end of the text.
    const Case cases[] = {
        {"the same first unit", "😀", "😃", G + "😀" + E, R + "😃" + E},
        {"the same first unit between letters", "a😀b", "a😃b", "a" + G + "😀" + E + "b", "a" + R + "😃" + E + "b"},
        {"the same second unit", "🅱", "🕱", G + "🅱" + E, R + "🕱" + E},
        {"nothing cut: as the reference", "🅰🅱", "🅱🅰🅱", "🅰🅱", R + "🅱" + E + "🅰🅱"},
        {"a deletion slides left", "🅰🅲🅱", "🅰🅱", "🅰" + G + "🅲" + E + "🅱", "🅰🅱"},
        {"an insertion slides left", "🅱🅰😀", "🅱🅱b🅰🅰", "🅱🅰" + G + "😀" + E,
         "🅱" + R + "🅱b" + E + "🅰" + R + "🅰" + E},
        {"an insertion slides right", "😀🈀aa🅰", "🈀😀a", G + "😀" + E + "🈀a" + G + "a🅰" + E,
         "🈀" + R + "😀" + E + "a"},
        {"a deletion that cannot slide takes the whole character", "😃🈀", "😀", G + "😃🈀" + E, R + "😀" + E},
        {"an insertion that cannot slide takes the whole character", "🈀", "a😃a🅰a😀", G + "🈀" + E,
         R + "a😃a🅰a😀" + E},
        {"edits on both sides of an emoji", "😀🅰🕱🅱", "🈀🕱a🕱", G + "😀🅰" + E + "🕱" + G + "🅱" + E,
         R + "🈀" + E + "🕱" + R + "a🕱" + E},
    };
    for (const Case& c : cases) {
        DiffResult r = DiffStringer::getDiff(c.before, c.after);
        EXPECT_EQ(r.original_sentence, c.original) << c.name;
        EXPECT_EQ(r.user_sentence, c.user) << c.name;
        // Looks at each operation by itself, because the markup leaves insertions out of one
        // sentence and deletions out of the other.
        for (const Diff& d : diff::diffMain(diff::toCodePoints(c.before), diff::toCodePoints(c.after)))
            EXPECT_TRUE(isValidUtf8(diff::toUtf8(d.text))) << c.name;
    }
}

// The byte E9 announces a three-byte sequence that never follows, so it is compared as U+FFFD.
// That differs from the well-formed é (C3 A9), so the last character counts as replaced while
// "caf" stays equal.
TEST(SentenceComparison, IllFormedUtf8ComparesAsReplacementCharacter) {
    DiffResult r = DiffStringer::getDiff("caf\xE9", "caf\xC3\xA9");
    // The marked text is the replacement character, not the input byte, so the returned sentence
    // is valid UTF-8 even though the input was not.
    EXPECT_EQ(r.original_sentence, "caf" + G + "\xEF\xBF\xBD" + E);
    EXPECT_EQ(r.user_sentence, "caf" + R + "\xC3\xA9" + E);
}

}  // namespace
}  // namespace ivracore
