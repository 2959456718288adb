// Practice results: the runs waiting for upload and the latest run, the
// upload, and the learner's statistics and graph data from the server.
//
// Thread: the event thread.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "learner/Browse.h"
#include "learner/Learner.h"

namespace learner {

struct ResultsReport {
    int results_waiting = 0;
    std::optional<platform::Row> latest;  // the latest run's header (of the item, or of any item)
    Rows detail;                          // its lines
    std::string latest_title;             // the title of its item ("" when the catalogue lacks it)
};
nlohmann::json toJson(const ResultsReport& r);

// The count of runs waiting for upload and the latest run, of one item when
// mc_id > 0 (reads only). A failed read is a failure (Store).
Result<ResultsReport> results(Learner& learner, int mc_id);

struct UploadReport {
    std::string status;                   // "success" or "fail"
    int sent = 0;
    int results_waiting = 0;
};
nlohmann::json toJson(const UploadReport& r);

// Uploads every run not yet sent (writes; needs the server). Failed with the
// cause; the value says how many were sent and how many wait.
void uploadResults(Learner& learner, const ProgressFn& progress, Done<UploadReport> done);

struct StatsQuery {
    std::string duration = "all";         // whole days counted back, or "all"
    std::string mode = "all";             // a practice mode's name or number, or "all"
};
struct StatsReport {
    int user_id = 0;
    std::string duration;
    int mode = 0;                         // 0: all modes
    nlohmann::json statistics;
    nlohmann::json graph_data;
};
nlohmann::json toJson(const StatsReport& r);

// The learner's statistics and practice graph from the server (reads only;
// needs the server). BadInput for a duration that is not whole days or
// "all" and for an unknown mode, checked before anything is sent;
// Failed with the cause.
void statistics(Learner& learner, const StatsQuery& query, const ProgressFn& progress, Done<StatsReport> done);

}  // namespace learner
