// QuizManager: the multiple-choice quizzes of the content items, kept in
// sr_quizs and sr_quiz_choices.
//
// Both tables are replaced as a whole, in one transaction, by the quizzes of
// a catalogue synchronisation (saveQuiz) or by those the quiz request of
// syncQuiz fetches for every stored content item. The quizzes of one item are
// served in their order, the choices of one quiz in a fresh random order with
// their initial selection state.
//
// Outcomes are QuizEvent notifications ("SYNC_SUCCESSFUL" or
// "SYNC_UNSUCCESS"). The list queries give the rows, std::nullopt ("none")
// when nothing matches and an empty list when the query failed; they raise
// platform::DatabaseError when the database file cannot be opened.
//
// Thread: the event thread only; construct after InitializeManager.
// Destroying the manager cancels its request in flight; no callback follows.
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivracore/classes/BaseManager.h"
#include "ivracore/events/QuizEvent.h"

namespace ivracore {

class QuizManager : public BaseManager {
public:
    static constexpr const char* QUIZ_PATH = "zindra/zindra_api/get_zindra_quizs";

    using Rows = std::optional<std::vector<platform::Row>>;

    QuizManager();
    ~QuizManager() override;

    // Replaces both tables by the received JSON arrays of server objects
    // (quiz_id, mc_id, mcqm_ordering, quiz_question, qt_id; qc_id, quiz_id,
    // qc_choice, qc_is_answer); null counts as an empty list. Elements that
    // are not objects, or lack quiz_id (qc_id for a choice), are skipped and
    // logged. Dispatches
    // "SYNC_SUCCESSFUL" when the replacement was committed and
    // "SYNC_UNSUCCESS" when it failed (the tables keep their rows), before it
    // returns.
    void saveQuiz(const nlohmann::json& quizs, const nlohmann::json& quiz_choices);

    // Fetches the quizzes of every stored content item. Without stored items
    // "SYNC_SUCCESSFUL" follows at once and nothing is sent; when the ids
    // cannot be read (also when the database cannot be opened) nothing is
    // sent and "SYNC_UNSUCCESS" follows at once. Otherwise, later:
    // a reply with code 200 replaces the tables ("SYNC_SUCCESSFUL", or
    // "SYNC_UNSUCCESS" when they could not be replaced or the reply lacks
    // one of its two lists); code 204 keeps them ("SYNC_SUCCESSFUL"); any
    // other reply or a failed request gives "SYNC_UNSUCCESS".
    void syncQuiz();

    // Quizzes of the content item, ascending by mcqm_ordering.
    Rows getQuizByContentId(int mc_id);
    // Choices of the quiz in a new random order on every call; each row ends
    // with isSelected = 0 and isEnabled = 1.
    Rows getChoicesByQuizId(int quiz_id);

private:
    // True when both tables were replaced and committed.
    bool replaceQuizTables(const nlohmann::json& quizs, const nlohmann::json& quiz_choices);
    void announce(const char* type);
};

}  // namespace ivracore
