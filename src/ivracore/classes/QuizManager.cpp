/*
 * Keeps the stored quizzes and their choices in step with the server and serves them to callers.
 * Data arrives either directly from a catalogue save or through a request listing the stored
 * content ids, and both ways end in the same replacement of the two tables within one transaction.
 * The outcome is announced as an event after the connection has been closed again. Reads go
 * straight to the tables, and the selection flags of choices are added in memory.
 */
#include "ivracore/classes/QuizManager.h"

#include <string>

#include "ivracore/classes/ManagerSupport.h"
#include "common/ValueConvert.h"
#include "platform/Log.h"

namespace ivracore {

namespace {

// These names serve both as table columns and as the keys looked up in the received objects, so a
// renamed key must match on both sides.
const std::vector<std::string>& quizColumns() {
    static const std::vector<std::string> c{"quiz_id", "mc_id", "mcqm_ordering", "quiz_question", "qt_id"};
    return c;
}

const std::vector<std::string>& choiceColumns() {
    static const std::vector<std::string> c{"qc_id", "quiz_id", "qc_choice", "qc_is_answer"};
    return c;
}

// A list of the server: an array, or null for an empty one.
bool isList(const nlohmann::json& v) { return v.is_null() || v.is_array(); }

}  // namespace

QuizManager::QuizManager() = default;

QuizManager::~QuizManager() = default;

void QuizManager::announce(const char* type) { dispatchEvent(QuizEvent(type)); }

bool QuizManager::replaceQuizTables(const nlohmann::json& quizs, const nlohmann::json& quiz_choices) {
    // Any other type must be refused here, because the row builder reads a non-array as an empty
    // list and the tables would lose their rows.
    if (!isList(quizs) || !isList(quiz_choices)) {
        platform::log("[QuizManager] quiz lists are not lists; nothing stored");
        return false;
    }
    bool ok = false;
    try {
        openDbConncetion();
        // The transaction lives inside the try block, so it has ended before the connection is
        // closed below. Leaving without the commit keeps the old rows of both tables.
        platform::Transaction tx(_sqlc);
        batchInsertRows("sr_quizs", quizColumns(), support::rowsFrom(quizs, quizColumns(), {"quiz_id"}, "QuizManager", "quizs"));
        batchInsertRows("sr_quiz_choices", choiceColumns(),
                        support::rowsFrom(quiz_choices, choiceColumns(), {"qc_id"}, "QuizManager", "quiz_choices"));
        tx.commit();
        ok = true;
    } catch (const std::exception& e) {
        platform::log(std::string("[QuizManager] quiz tables not replaced: ") + e.what());
    }
    // Reached on success and on failure alike, also when opening the database threw.
    closeDbConncetion();
    return ok;
}

void QuizManager::saveQuiz(const nlohmann::json& quizs, const nlohmann::json& quiz_choices) {
    announce(replaceQuizTables(quizs, quiz_choices) ? QuizEvent::SYNC_SUCCESSFUL : QuizEvent::SYNC_UNSUCCESS);
}

void QuizManager::syncQuiz() {
    // Ids that cannot be read are a failure of the sync, never silence.
    common::QueryResult stored;
    try {
        stored = query("SELECT mc_id FROM sr_zindra_contents");
    } catch (const std::exception& e) {
        // An exception leaves the result as constructed, which the check below treats as a failed
        // read, so both kinds of failure share one path.
        stored.message = e.what();
    }
    if (!stored.ok()) {
        platform::log("[QuizManager] content ids not readable: " + stored.message);
        announce(QuizEvent::SYNC_UNSUCCESS);
        return;
    }
    if (!stored.hasRows()) {
        announce(QuizEvent::SYNC_SUCCESSFUL);
        return;
    }
    // Ids 3 and 8 become "3,8". The text is empty only before the first id, which is what places
    // the comma.
    std::string contents;
    for (const auto& row : *stored.data) {
        if (!contents.empty()) contents += ',';
        contents += std::to_string(common::convert::toInt(row["mc_id"]));
    }
    api.post(QUIZ_PATH, {{"contents", contents}}, [this](const ApiReply& reply) {
        // Tested before ok() because a reply without data is a success that leaves the tables as
        // they are.
        if (reply.kind == ApiReply::Kind::NoData) {
            announce(QuizEvent::SYNC_SUCCESSFUL);
            return;
        }
        if (!reply.ok()) {
            announce(QuizEvent::SYNC_UNSUCCESS);
            return;
        }
        // A reply without one of its lists would otherwise empty the tables.
        const auto& quizs = common::convert::member(reply.body, "quizs");
        const auto& choices = common::convert::member(reply.body, "quiz_choices");
        // Stricter than saveQuiz: a null list is refused here, while saveQuiz takes it as empty.
        // The && order means no table is touched unless both arrays are present.
        const bool stored = quizs.is_array() && choices.is_array() && replaceQuizTables(quizs, choices);
        announce(stored ? QuizEvent::SYNC_SUCCESSFUL : QuizEvent::SYNC_UNSUCCESS);
    });
}

QuizManager::Rows QuizManager::getQuizByContentId(int mc_id) {
    return support::listOf(
        query("SELECT * FROM sr_quizs WHERE mc_id = @mc_id ORDER BY mcqm_ordering ASC", {{"mc_id", mc_id}}));
}

QuizManager::Rows QuizManager::getChoicesByQuizId(int quiz_id) {
    Rows choices =
        support::listOf(query("SELECT * FROM sr_quiz_choices WHERE quiz_id = @quiz_id ORDER BY RANDOM()", {{"quiz_id", quiz_id}}));
    // None is passed on unchanged, and the empty list of a failed query simply has no rows to
    // extend.
    if (choices) {
        for (auto& row : *choices) {
            // These two flags are not table columns; each call starts them afresh, so earlier
            // selections do not carry over.
            row.columns.emplace_back("isSelected", platform::Value(0));
            row.columns.emplace_back("isEnabled", platform::Value(1));
        }
    }
    return choices;
}

}  // namespace ivracore
