// Sentence comparison of the practice screens: the differences between the
// expected sentence and the learner's sentence, as two texts with font-colour
// markup.
//
// The differences are computed on UTF-16 code units exactly the way diff_main
// of the diff-match-patch family does without line mode and without a time
// limit (so the half-match split is always tried), followed by its merge
// clean-up and no semantic clean-up. Then only the operation boundaries that
// would fall between the two units of a surrogate pair are moved, so that a
// character outside the Basic Multilingual Plane is never split: the result
// is the reference's wherever the reference keeps every character whole.
// Ill-formed UTF-8 in the input compares as U+FFFD.
//
// Thread: any; nothing is kept between calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ivracore {

namespace diff {

enum class Operation { DELETE, INSERT, EQUAL };

struct Diff {
    Operation operation;
    std::u32string text;
    bool operator==(const Diff&) const = default;
};

using Diffs = std::vector<Diff>;

// The operations that turn text1 into text2, merged by cleanupMerge, as
// getDiff computes them (on UTF-16 code units, boundaries between whole
// characters); the texts are given and returned as code points. Two equal
// texts give one EQUAL (none when both are empty). A surrogate code point in
// the input compares as U+FFFD.
Diffs diffMain(std::u32string_view text1, std::u32string_view text2);

// Joins neighbouring operations of one kind, moves common prefixes and
// suffixes of deletion and insertion pairs into the neighbouring equalities,
// shifts single edits sideways where that joins equalities, and repeats while
// anything changed. Works on the code points as given.
void cleanupMerge(Diffs& diffs);

// UTF-8 <-> code points; ill-formed UTF-8 becomes U+FFFD.
std::u32string toCodePoints(std::string_view utf8);
std::string toUtf8(std::u32string_view text);

}  // namespace diff

// Result of a comparison: the expected sentence with what the learner left out
// or said differently in green, and the learner's sentence with what the
// learner added or said differently in red.
struct DiffResult {
    std::string original_sentence;
    std::string user_sentence;
    bool operator==(const DiffResult&) const = default;
};

class DiffStringer {
public:
    // beforeString is the expected sentence, afterString the learner's. The
    // texts are compared exactly as given and put into the markup unescaped:
    //   original_sentence: EQUAL texts, and DELETE texts as
    //                      "<font color='#00FF00'>" + text + "</font>"
    //   user_sentence:     EQUAL texts, and INSERT texts as
    //                      "<font color='#FF0000'>" + text + "</font>"
    static DiffResult getDiff(std::string_view beforeString, std::string_view afterString);
};

}  // namespace ivracore
