// Any reply body to the quiz request of stored content items: the sync ends
// with exactly one outcome, and a failed one leaves the stored quizzes as
// they were.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ivracore/classes/QuizManager.h"
#include "support/FuzzApp.h"

using namespace ivracore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& app = fuzzing::FuzzApp::instance();
    // Two content items, and a known state before the reply: one quiz with one choice.
    app.appReset(
        "DELETE FROM sr_zindra_contents; DELETE FROM sr_quizs; DELETE FROM sr_quiz_choices; "
        "INSERT INTO sr_zindra_contents (mc_id, mc_title) VALUES (1, 'one'), (2, 'two'); "
        "INSERT INTO sr_quizs (quiz_id, mc_id, mcqm_ordering, quiz_question, qt_id) VALUES (7, 1, 1, 'q', 1); "
        "INSERT INTO sr_quiz_choices (qc_id, quiz_id, qc_choice, qc_is_answer) VALUES (9, 7, 'c', 1)");
    QuizManager quiz;
    app.http().answer(fuzzing::text(data, size));
    fuzzing::EventCount outcome(quiz, {QuizEvent::SYNC_SUCCESSFUL, QuizEvent::SYNC_UNSUCCESS});
    quiz.syncQuiz();
    app.loop().run();
    FUZZ_CHECK(outcome.total() == 1);
    if (outcome.of(QuizEvent::SYNC_UNSUCCESS) == 1) {
        auto quizzes = quiz.getQuizByContentId(1);
        FUZZ_CHECK(quizzes && quizzes->size() == 1);
    }
    return 0;
}
