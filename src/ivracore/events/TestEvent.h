// Notification of TestManager: the catalogue save of the tests, the download
// of one test with its assets, and the question tree of a test.
//
//   "PROGRESS"             catalogue save: message = "Test update (i/n)";
//                          asset transfer: current_download, total_download and
//                          progress_percentage as decimal texts
//   "SYNC_SUCCESSFUL"      the catalogue save wrote every test row
//   "SYNC_UNSUCCESS"       a test row could not be written (after every row was
//                          tried), or any failure of a test download; the
//                          constant DOWNLOAD_UNSUCCESS has this same value
//   "DOWNLOAD_SUCCESSFUL"  a test download stored its questions and every asset
//   "GET_DATA_SUCCESSFUL"  getDetailByTest: test_questions holds the tree
//   "GET_DATA_UNSUCCESS"   getDetailByTest could not read a part of the tree
//
// The other types are declared for the test-taking screens, which send them
// themselves; tqc_id, tqca_id and is_exist belong to those.
#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/EventDispatcher.h"

namespace ivracore {

struct TestEvent : platform::Event {
    static constexpr const char* PROGRESS = "PROGRESS";
    static constexpr const char* SYNC_SUCCESSFUL = "SYNC_SUCCESSFUL";
    static constexpr const char* SYNC_UNSUCCESS = "SYNC_UNSUCCESS";
    static constexpr const char* DOWNLOAD_UNSUCCESS = "SYNC_UNSUCCESS";
    static constexpr const char* DOWNLOAD_SUCCESSFUL = "DOWNLOAD_SUCCESSFUL";
    static constexpr const char* GET_DATA_SUCCESSFUL = "GET_DATA_SUCCESSFUL";
    static constexpr const char* GET_DATA_UNSUCCESS = "GET_DATA_UNSUCCESS";
    static constexpr const char* SYNC_FAIL = "SYNC_FAIL";
    static constexpr const char* SYNC_INVOKE = "SYNC_INVOKE";
    static constexpr const char* PLAY_CHOICE_SPEECH = "PLAY_CHOICE_SPEECH";
    static constexpr const char* ZOOM_ATTACHMENT = "ZOOM_ATTACHMENT";
    static constexpr const char* HISTORY_SAVE_SUCCESSFUL = "HISTORY_SAVE_SUCCESSFUL";
    static constexpr const char* HISTORY_SAVE_UNSUCCESS = "HISTORY_SAVE_UNSUCCESS";
    static constexpr const char* CHECK_TEST_HISTORY_EXIST_SUCCESSFUL = "CHECK_TEST_HISTORY_EXIST_SUCCESSFUL";
    static constexpr const char* CHECK_TEST_HISTORY_EXIST_UNSUCCESS = "CHECK_TEST_HISTORY_EXIST_UNSUCCESS";

    explicit TestEvent(std::string type) : Event(std::move(type)) {}

    std::string progress_percentage;
    std::string current_download;
    std::string total_download;
    // The questions of getDetailByTest, each an object with its columns and
    // its choices (see TestManager::getDetailByTest); null otherwise.
    nlohmann::json test_questions;
    int tqc_id = 0;
    int tqca_id = 0;
    bool is_exist = false;
    std::string message;
};

}  // namespace ivracore
