// Notification of the course and lesson saves: the outcome of storing the
// course part or the lesson part of a catalogue synchronisation.
//
// CourseManager::saveCourse and LessonManager::saveLesson each end with
// exactly one CourseEvent, "SYNC_SUCCESSFUL" or "SYNC_UNSUCCESS". message is
// a text for diagnostics; the saves leave it empty.
#pragma once

#include <string>
#include <utility>

#include "platform/EventDispatcher.h"

namespace ivracore {

struct CourseEvent : platform::Event {
    static constexpr const char* SYNC_SUCCESSFUL = "SYNC_SUCCESSFUL";
    static constexpr const char* SYNC_UNSUCCESS = "SYNC_UNSUCCESS";

    explicit CourseEvent(std::string type, std::string msg = {}) : Event(std::move(type)), message(std::move(msg)) {}

    std::string message;
};

}  // namespace ivracore
