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
    app.execOnce("INSERT OR REPLACE INTO sr_zindra_contents (mc_id, mc_title) VALUES (1, 'one'), (2, 'two')");
    QuizManager quiz;
    // A known state before the reply: one quiz with one choice.
    quiz.saveQuiz(nlohmann::json::parse(R"([{"quiz_id":7,"mc_id":1,"mcqm_ordering":1,"quiz_question":"q","qt_id":1}])"),
                  nlohmann::json::parse(R"([{"qc_id":9,"quiz_id":7,"qc_choice":"c","qc_is_answer":1}])"));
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
