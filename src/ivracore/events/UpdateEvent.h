// Notification of UpdateManager: progress and outcome of one catalogue
// synchronisation run.
//
//   "UPDATE_INVOKE"        a run starts (no payload)
//   "PROGRESS_MESSAGE"     a new phase begins: message, total_number_data_updated
//   "PROGRESS"             the count changed: total_number_data_for_update,
//                          total_number_data_updated
//   "SHOW_DELETED_SCREEN"  the content stage removed items: arr_deleted_content
//                          (rows with mc_id and mc_title)
//   "UPDATE_SUCCESS"       the last stage succeeded: message "Update Successful"
//   "UPDATE_FAIL"          the request or a stage failed; the run ended: message
//   "NO_COURSE"            the server has no course for the learner: message
//
// status is carried for listeners that share the record but is not set.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/Database.h"
#include "platform/EventDispatcher.h"

namespace ivracore {

struct UpdateEvent : platform::Event {
    static constexpr const char* UPDATE_INVOKE = "UPDATE_INVOKE";
    static constexpr const char* PROGRESS_MESSAGE = "PROGRESS_MESSAGE";
    static constexpr const char* PROGRESS = "PROGRESS";
    static constexpr const char* SHOW_DELETED_SCREEN = "SHOW_DELETED_SCREEN";
    static constexpr const char* UPDATE_SUCCESS = "UPDATE_SUCCESS";
    static constexpr const char* UPDATE_FAIL = "UPDATE_FAIL";
    static constexpr const char* NO_COURSE = "NO_COURSE";

    explicit UpdateEvent(std::string type) : Event(std::move(type)) {}

    int status = 0;
    std::string message;
    std::vector<platform::Row> arr_deleted_content;
    int total_number_data_for_update = 0;
    int total_number_data_updated = 0;
};

}  // namespace ivracore
