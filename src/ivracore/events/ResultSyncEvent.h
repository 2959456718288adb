// Notifications of the practice result manager's web requests: the upload of
// practice records and the statistics and graph data requests.
//
// params is a keyed object where a type carries one and null otherwise:
// GET_STATISTICS_RESULT carries { "status": "1", "statistics": ... } or
// { "status": "0" }; GET_GRAPH_DATA_RESULT carries { "status": "1",
// "graph_data": ... } or { "status": "0" }.
#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/EventDispatcher.h"

namespace ivracore {

struct ResultSyncEvent : platform::Event {
    static constexpr const char* SYNC_INVOKE = "SYNC_INVOKE";
    static constexpr const char* SYNC_SUCCESS = "SYNC_SUCCESS";
    static constexpr const char* SYNC_FAIL = "SYNC_FAIL";
    static constexpr const char* GET_STATISTICS_INVOKE = "GET_STATISTICS_INVOKE";
    static constexpr const char* GET_STATISTICS_RESULT = "GET_STATISTICS_RESULT";
    static constexpr const char* GET_GRAPH_DATA_INVOKE = "GET_GRAPH_DATA_INVOKE";
    static constexpr const char* GET_GRAPH_DATA_RESULT = "GET_GRAPH_DATA_RESULT";

    explicit ResultSyncEvent(std::string type, nlohmann::json params = nullptr)
        : Event(std::move(type)), params(std::move(params)) {}

    nlohmann::json params;
};

}  // namespace ivracore
