// Notification of QuizManager: the outcome of replacing the stored quizzes.
//
//   "SYNC_SUCCESSFUL"  saveQuiz replaced both quiz tables; syncQuiz stored the
//                      server's quizzes, or had nothing to fetch or store
//   "SYNC_UNSUCCESS"   the tables could not be replaced, or the quiz request
//                      failed; the stored quizzes are unchanged
//   "PROGRESS"         declared for listeners that share the record; not sent
//
// message is a text for diagnostics; QuizManager leaves it empty.
#pragma once

#include <string>
#include <utility>

#include "platform/EventDispatcher.h"

namespace ivracore {

struct QuizEvent : platform::Event {
    static constexpr const char* SYNC_SUCCESSFUL = "SYNC_SUCCESSFUL";
    static constexpr const char* SYNC_UNSUCCESS = "SYNC_UNSUCCESS";
    static constexpr const char* PROGRESS = "PROGRESS";

    explicit QuizEvent(std::string type, std::string msg = {}) : Event(std::move(type)), message(std::move(msg)) {}

    std::string message;
};

}  // namespace ivracore
