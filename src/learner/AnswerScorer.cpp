/*
 * Scores what was said against each accepted answer by the share of characters a text comparison
 * keeps, then returns the best with its comparison.
 */
#include "learner/AnswerScorer.h"

#include <algorithm>

#include "ivracore/classes/KorSrt.h"

namespace learner {

namespace diff = ivracore::diff;

int AnswerScorer::scoreOne(const std::string& expected, const std::string& said) {
    std::u32string a = diff::toCodePoints(expected);
    std::u32string b = diff::toCodePoints(said);
    // Must precede the equality test, so two empty texts score 0; it also keeps the divisor above
    // 0.
    if (b.empty()) return 0;
    if (a == b) return FULL_SCORE;
    size_t kept = 0;
    for (const auto& d : diff::diffMain(a, b))
        if (d.operation == diff::Operation::EQUAL) kept += d.text.size();
    size_t longest = std::max(a.size(), b.size());
    // "cat" against "cart" keeps 3 of 4: 300 / 4 = 75.
    return static_cast<int>((FULL_SCORE * kept) / longest);
}

AnswerScore AnswerScorer::score(const std::vector<std::string>& accepted, const std::string& said) {
    AnswerScore best;
    best.said = ivracore::KorSrt::getPureText(said);
    bool first = true;
    for (const auto& alternative : accepted) {
        std::string expected = ivracore::KorSrt::getPureText(alternative);
        int s = scoreOne(expected, best.said);
        // The flag lets the first alternative in even at score 0.
        if (first || s > best.score) {
            best.score = s;
            best.expected = expected;
            first = false;
        }
    }
    best.diff = ivracore::DiffStringer::getDiff(best.expected, best.said);
    return best;
}

}  // namespace learner
