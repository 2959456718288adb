// Notification of IvraManager: progress and outcome of the content save of a
// catalogue synchronisation and of a media download run.
//
//   "PROGRESS"               content save: message = "Content update (i/n)";
//                            download: progress_percentage, current_download
//                            and total_download as decimal texts
//   "SYNC_SUCCESSFUL"        the content save ended; arr_deleted_content holds
//                            the items it removed (mc_id, mc_title), possibly none
//   "SYNC_UNSUCCESS"         the content save could not write the course
//                            content map or the content rows (arr_deleted_content
//                            as for "SYNC_SUCCESSFUL")
//   "DOWNLOAD_SUCCESSFUL"    a download run fetched every file it listed
//   "DOWNLOAD_UNSUCCESS"     a transfer of the run failed; the run stopped there
//   "GET_DOWNLOAD_HOST_FAIL" the download host could not be obtained
//
// status is carried for listeners that share the record but is not set.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/Database.h"
#include "platform/EventDispatcher.h"

namespace ivracore {

struct IvraEvent : platform::Event {
    static constexpr const char* PROGRESS = "PROGRESS";
    static constexpr const char* SYNC_SUCCESSFUL = "SYNC_SUCCESSFUL";
    static constexpr const char* SYNC_UNSUCCESS = "SYNC_UNSUCCESS";
    static constexpr const char* DOWNLOAD_SUCCESSFUL = "DOWNLOAD_SUCCESSFUL";
    static constexpr const char* DOWNLOAD_UNSUCCESS = "DOWNLOAD_UNSUCCESS";
    static constexpr const char* GET_DOWNLOAD_HOST_FAIL = "GET_DOWNLOAD_HOST_FAIL";

    explicit IvraEvent(std::string type) : Event(std::move(type)) {}

    int status = 0;
    std::string message;
    std::string progress_percentage;
    std::string current_download;
    std::string total_download;
    // Rows with mc_id and mc_title.
    std::vector<platform::Row> arr_deleted_content;
};

}  // namespace ivracore
