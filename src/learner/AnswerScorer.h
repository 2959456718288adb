// The score of a learner's answer to one practice line.
//
// Both the learner's answer and each accepted answer are first brought to
// their pure text (punctuation dropped, lower case; see KorSrt::getPureText).
// Against one accepted answer the score is
//
//     floor(100 * kept / max(length of the answer, length of what was said))
//
// where kept is the number of characters the comparison leaves unchanged and
// lengths count characters; equal texts score 100 and an empty answer 0. A
// line with alternatives ("<i>is|are|am</i>") takes the alternative that
// scores best (the first one on a tie), and the comparison shown is the one
// against that alternative.
//
// A practice run scores 100 per line (its full score) and the sum of the line
// scores in total.
#pragma once

#include <string>
#include <vector>

#include "ivracore/classes/DiffStringer.h"

namespace learner {

struct AnswerScore {
    int score = 0;
    std::string expected;  // the accepted answer compared with (pure text)
    std::string said;      // what was said (pure text)
    ivracore::DiffResult diff;
};

class AnswerScorer {
public:
    static constexpr int FULL_SCORE = 100;

    // accepted: the alternatives (pure texts); said: what the learner said.
    static AnswerScore score(const std::vector<std::string>& accepted, const std::string& said);
    // The score of said against one accepted answer (both pure texts).
    static int scoreOne(const std::string& expected, const std::string& said);
};

}  // namespace learner
