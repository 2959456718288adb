// SubRip parsing: blocks, times, text rows, skipped blocks, lookups by time and
// position, loading a file by path, and scripts that are damaged or not UTF-8.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ivracore/classes/SrtParser.h"
#include "platform/Files.h"
#include "platform/RunLoop.h"
#include "support/TempDir.h"

namespace ivracore {
namespace {

struct Expected {
    int64_t start;
    int64_t end;
    std::string text;
};

// The length check is fatal because getLineByIndex throws for a position past the end. A fatal
// check in a helper leaves only the helper, so a loop over cases goes on and the name in the
// message tells which case failed.
void expectLines(const SrtParser& p, const std::vector<Expected>& expected, const std::string& name) {
    ASSERT_EQ(p.length(), static_cast<int>(expected.size())) << name;
    for (size_t i = 0; i < expected.size(); ++i) {
        const SrtLine& line = p.getLineByIndex(static_cast<int>(i));
        EXPECT_EQ(line.startTime, expected[i].start) << name << " line " << i;
        EXPECT_EQ(line.endTime, expected[i].end) << name << " line " << i;
        EXPECT_EQ(line.text, expected[i].text) << name << " line " << i;
    }
}

struct ParseCase {
    const char* name;
    std::string script;
    std::vector<Expected> lines;
};

// The second block sets hours, minutes, seconds and milliseconds to different values, so a swapped
// or wrongly scaled field shows: 1 h + 2 min + 3 s + 4 ms is 3600000 + 120000 + 3000 + 4 =
// 3723004. The markup in the first row must come through unchanged.
const std::string kTwoLines =
    "1\n00:00:01,000 --> 00:00:02,500\nI <del>am</del> a student.\n\n"
    "2\n01:02:03,004 --> 01:02:04,999\nShe is happy.\n";

// A block needs its number row first, then a row with two complete times, then any number of text
// rows, which are joined by a plain line feed even when the script uses CRLF. A block that breaks
// the pattern is dropped alone and the blocks after it are still read. Kept lines stay in file
// order, neither sorted by time nor by their number. The spaces around the arrow are optional, but
// a time that touches further digits does not count: 100:00:01,000 must not be read as
// 00:00:01,000.
const ParseCase kParseCases[] = {
    {"two blocks", kTwoLines, {{1000, 2500, "I <del>am</del> a student."}, {3723004, 3724999, "She is happy."}}},
    {"CRLF rows and blank lines",
     "1\r\n00:00:01,000 --> 00:00:02,000\r\nfirst row\r\nsecond row\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\n"
     "next\r\n\r\n",
     {{1000, 2000, "first row\nsecond row"}, {3000, 4000, "next"}}},
    {"no final empty line",
     "1\n00:00:01,000 --> 00:00:02,000\nlast line",
     {{1000, 2000, "last line"}}},
    {"final line break only",
     "1\r\n00:00:01,000 --> 00:00:02,000\r\nlast line\r\n",
     {{1000, 2000, "last line"}}},
    {"a carriage return at the very end",
     "1\r\n00:00:01,000 --> 00:00:02,000\r\nlast line\r",
     {{1000, 2000, "last line"}}},
    {"Thai text",
     "1\n00:00:05,250 --> 00:00:07,000\nฉันเป็นนักเรียน\nวันนี้อากาศดีมาก\n",
     {{5250, 7000, "ฉันเป็นนักเรียน\nวันนี้อากาศดีมาก"}}},
    {"several blank lines between blocks",
     "\n\n1\n00:00:01,000 --> 00:00:02,000\na\n\n\n\n2\n00:00:03,000 --> 00:00:04,000\nb\n\n\n",
     {{1000, 2000, "a"}, {3000, 4000, "b"}}},
    {"a block without text gives an empty line",
     "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nb\n",
     {{1000, 2000, ""}, {3000, 4000, "b"}}},
    {"skipped: a block of one row", "just a number\n\n2\n00:00:03,000 --> 00:00:04,000\nb\n", {{3000, 4000, "b"}}},
    {"skipped: broken time rows",
     "1\n00:00:01 --> 00:00:02\nno milliseconds\n\n"
     "2\n00:00:01,000 -->\nonly one time\n\n"
     "3\nnot a time at all\nx\n\n"
     "4\n00:00:03,000 --> 00:00:04,000\nkept\n",
     {{3000, 4000, "kept"}}},
    {"skipped: times inside longer runs of digits",
     "1\n100:00:01,000 --> 100:00:02,000\nthree-digit hours\n\n"
     "2\n00:00:01,0000 --> 00:00:02,0000\nfour-digit milliseconds\n\n"
     "3\n00:00:01,000 --> 100:00:02,000\nonly the start time stands alone\n\n"
     "4\n00:00:03,000-->00:00:04,000\nkept\n",
     {{3000, 4000, "kept"}}},
    {"skipped: number row missing", "00:00:01,000 --> 00:00:02,000\ntext\n", {}},
    {"empty script", "", {}},
    {"blank script", "\n\r\n  \n\n", {}},
    {"the number in the file is not the position",
     "7\n00:00:09,000 --> 00:00:10,000\nseven\n\n3\n00:00:01,000 --> 00:00:02,000\nthree\n",
     {{9000, 10000, "seven"}, {1000, 2000, "three"}}},
};

TEST(SubripParse, Blocks) {
    for (const ParseCase& c : kParseCases) {
        // A parser of its own per case keeps lines of an earlier case from hiding a script that
        // yields nothing.
        SrtParser p;
        p.parse(c.script);
        expectLines(p, c.lines, c.name);
    }
}

// If the second parse appended to the list, the length would be 3 instead of 1.
TEST(SubripParse, ParsingAgainReplacesTheList) {
    SrtParser p;
    p.parse(kTwoLines);
    p.parse("1\n00:00:01,000 --> 00:00:02,000\nonly\n");
    expectLines(p, {{1000, 2000, "only"}}, "second parse");
}

// One mark stands for the longest start of a character that could still have become valid,
// otherwise for a single byte. E0 B8 cut off by another lead byte gives one mark, because B8 may
// follow E0. E0 80 80 gives three, because 80 may not follow E0, so each byte is rejected by
// itself.
TEST(Utf8Repair, WellFormedTextStaysAndEverythingElseIsReplaced) {
    // U+FFFD, the replacement character, written out as its three UTF-8 bytes.
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        const char* name;
        std::string bytes;
        std::string repaired;
    };
    // The range edges are U+0800, U+D7FF, U+E000, U+10000 and U+10FFFF, the last valid values
    // before a forbidden zone or the first ones after it. The letter A in the final case is
    // written as \x41 because a hex escape takes in every hex digit that follows: \xE0A would be
    // read as one number too large for a byte.
    const Case cases[] = {
        {"ASCII over several words", "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz"},
        {"two, three and four bytes", "\xC3\xA9 \xE0\xB8\x81\xE0\xB8\x82 \xF0\x9F\x98\x80",
         "\xC3\xA9 \xE0\xB8\x81\xE0\xB8\x82 \xF0\x9F\x98\x80"},
        {"the edges of the ranges", "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         "\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80"
         "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"},
        {"overlong two bytes", "a\xC0\x80", "a" + R + R},
        {"overlong three bytes", "\xE0\x80\x80", R + R + R},
        {"a surrogate", "\xED\xA0\x80", R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"a lead byte that never starts a character", "\xF8\x88\x80\x80\x80x", R + R + R + R + R + "x"},
        {"three-byte character cut off", "\xE0\xB8\xE0\xB8\x81", R + "\xE0\xB8\x81"},
        {"continuation byte missing inside a run", "\xE0\xB8\x81\xE0\x41", "\xE0\xB8\x81" + R + "A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toValidUtf8(c.bytes), c.repaired) << c.name;
        // Repairing twice must change nothing more, since the replacement character is itself
        // well-formed.
        EXPECT_EQ(toValidUtf8(c.repaired), c.repaired) << c.name;
    }
}

TEST(SubripParse, BytesThatAreNotUtf8BecomeReplacementCharacters) {
    SrtParser p;
    // Latin-1 "café", a stray continuation byte and a cut-off sequence.
    p.parse("1\n00:00:01,000 --> 00:00:02,000\ncaf\xE9 \x80 end\xE0\xB8\n");
    // E9 announces a three-byte character but a space follows, so it gives one mark and the space
    // survives. The cut-off pair E0 B8 gives one mark, not two, and the line break behind it still
    // ends the row.
    expectLines(p, {{1000, 2000, "caf\xEF\xBF\xBD \xEF\xBF\xBD end\xEF\xBF\xBD"}}, "latin-1");

    // A UTF-16 file has no readable time row: no lines, no crash.
    const std::string utf16("\xFF\xFE" "1\0\n\0", 6);
    // The string was built with an explicit length of 6 because it holds zero bytes; without it
    // the text would end after three. The parser still holds the line from above, so a length of 0
    // also shows that a script without blocks empties the list.
    p.parse(utf16);
    EXPECT_EQ(p.length(), 0);
}

// Both ends of a line belong to it, so at 2000 the first two lines match and the earlier one is
// returned.
TEST(SubripLookup, ByTime) {
    SrtParser p;
    p.parse("1\n00:00:01,000 --> 00:00:02,000\na\n\n2\n00:00:02,000 --> 00:00:03,000\nb\n\n"
            "3\n00:00:05,000 --> 00:00:06,000\nc\n");
    struct Case {
        // Fractions count: 2000.5 is already past the end of the first line and falls into the
        // second. 4000 lies in the gap between 3000 and 5000.
        double ms;
        const char* text;  // nullptr: no line
    } cases[] = {
        {999, nullptr}, {1000, "a"}, {1500.5, "a"}, {2000, "a"},  // the first line in list order wins
        {2000.5, "b"},  {3000, "b"}, {4000, nullptr}, {6000, "c"}, {6001, nullptr},
    };
    for (const Case& c : cases) {
        const SrtLine* line = p.getLineByTime(c.ms);
        if (!c.text) {
            EXPECT_EQ(line, nullptr) << c.ms;
        } else {
            // Fatal, because the next check reads through the pointer.
            ASSERT_NE(line, nullptr) << c.ms;
            EXPECT_EQ(line->text, c.text) << c.ms;
        }
    }
}

// With two lines the valid positions are 0 and 1. A negative position must throw like one that is
// too large, not wrap around to some element.
TEST(SubripLookup, PositionOutsideTheListFailsClearly) {
    SrtParser p;
    p.parse(kTwoLines);
    EXPECT_EQ(p.getLineByIndex(1).text, "She is happy.");
    EXPECT_THROW(p.getLineByIndex(2), std::out_of_range);
    EXPECT_THROW(p.getLineByIndex(-1), std::out_of_range);
    SrtParser empty;
    EXPECT_THROW(empty.getLineByIndex(0), std::out_of_range);
}

class SubripLoad : public ::testing::Test {
protected:
    // The loop is a fixture member, so it outlives the parsers, which are locals of the test
    // bodies. Posted events are delivered when a test runs it.
    platform::RunLoop loop{platform::RunLoop::ClockKind::Manual};
    testing_support::TempDir dir;
};

TEST_F(SubripLoad, ReportsCompletionAfterTheCall) {
    platform::files::writeFile(dir / "12", kTwoLines);
    SrtParser p;
    std::vector<std::string> events;
    // The listener checks the length itself, because the list must be complete by the time the
    // event arrives, not merely after the loop has ended.
    p.addEventListener(SrtParser::COMPLETE, [&](const platform::Event& e) {
        events.push_back(e.type);
        EXPECT_EQ(p.length(), 2);
    });
    p.addEventListener(SrtParser::IO_ERROR, [&](const platform::Event& e) { events.push_back(e.type); });

    EXPECT_TRUE(p.load(dir / "12"));
    EXPECT_TRUE(events.empty()) << "completion is announced from the loop, not inside load";
    loop.run();
    EXPECT_EQ(events, std::vector<std::string>{SrtParser::COMPLETE});
}

TEST_F(SubripLoad, MissingFileGivesAnEmptyListAndIoError) {
    SrtParser p;
    // Fills the list first; otherwise a length of 0 after the failed load would prove nothing.
    p.parse(kTwoLines);
    std::vector<std::string> events;
    p.addEventListener(SrtParser::COMPLETE, [&](const platform::Event& e) { events.push_back(e.type); });
    p.addEventListener(SrtParser::IO_ERROR, [&](const platform::Event& e) { events.push_back(e.type); });

    // The false result and the emptied list are there as soon as load returns, before the loop has
    // run.
    EXPECT_FALSE(p.load(dir / "missing"));
    EXPECT_EQ(p.length(), 0);
    loop.run();
    EXPECT_EQ(events, std::vector<std::string>{SrtParser::IO_ERROR});
}

TEST_F(SubripLoad, ParserDestroyedBeforeCompletionAnnouncesNothing) {
    platform::files::writeFile(dir / "12", kTwoLines);
    bool called = false;
    {
        // The inner block destroys the parser while its completion is still pending. The flag
        // lives outside the block, so the listener would have a valid place to write if it were
        // called after all.
        SrtParser p;
        p.addEventListener(SrtParser::COMPLETE, [&](const platform::Event&) { called = true; });
        p.load(dir / "12");
    }
    loop.run();
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace ivracore
