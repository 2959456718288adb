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
    Rows runs;                            // the latest runs' headers, newest first, each with mc_title
};
// {"results_waiting", "latest": the header with "detail" and "mode" (the
// mode's name, "" for none), "latest_title", "runs": the headers, each with
// "mc_title" ("" when the catalogue lacks it) and "mode"}.
nlohmann::json toJson(const ResultsReport& r);

// The count of runs waiting for upload, the latest run with its lines and
// the headers of the latest runs (at most runs of them), of one item when
// mc_id > 0 (reads only). A failed read is a failure (Store).
Result<ResultsReport> results(Learner& learner, int mc_id, int runs = 10);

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
    double fetched_at = 0;                // when the server gave them, ms since 1970 UTC
    bool kept = false;                    // stored on the device for reading offline (lastStatistics)
};
nlohmann::json toJson(const StatsReport& r);

// The learner's statistics and practice graph from the server (needs the
// server; sends nothing else and never waits for the data folder's lock).
// BadInput for a duration that is not whole days or "all" and for an
// unknown mode, checked before anything is sent; Failed with the cause.
// A report that arrived is kept for lastStatistics: one file per learner,
// duration and mode in the folder "statistics" of the data folder, replaced
// whole (files::writeFileAtomic), so another program writing it at the same
// time leaves one whole report; a report that could not be kept is still
// given (kept false, the reason in the diagnostic log).
void statistics(Learner& learner, const StatsQuery& query, const ProgressFn& progress, Done<StatsReport> done);

// The statistics of the last fetch of that duration and mode for the
// learner, with when they were fetched (reads only; nothing is sent).
// BadInput as for statistics; NotFound when none was kept; Store for a
// kept report that cannot be read.
Result<StatsReport> lastStatistics(Learner& learner, const StatsQuery& query);

}  // namespace learner
