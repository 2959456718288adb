/*
 * Reads practice runs from the local database, uploads the waiting ones, and fetches statistics
 * that are also kept on disk for reading offline. Database reads answer at once with a Result,
 * while upload and statistics go through Learner::run and finish when the result manager raises
 * its events. The event handlers post their work to the loop instead of doing it during the event.
 * The listeners hold the object that owns them, so both operations remove them at the end;
 * otherwise the manager would never be released.
 */
#include "learner/Results.h"

#include <filesystem>
#include <memory>

#include "ivracore/classes/IvraManager.h"
#include "ivracore/classes/IvraResultManager.h"
#include "ivracore/events/ResultSyncEvent.h"
#include "learner/PracticeMode.h"
#include "learner/StoreFaults.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/WallClock.h"

namespace learner {

namespace fs = std::filesystem;
using ivracore::ResultSyncEvent;

namespace {

// The learner gets the translated sentence, and the database's own message travels in the cause.
Error readFailed(const std::string& message) {
    return Error(ErrorKind::Store, Learner::tr("Cannot read the database.") + " (" + Learner::tr("practice records") + ")",
                 Cause{CauseKind::Store, message});
}

// Results waiting for upload; throws Failure for a failed count.
int waitingResults(ivracore::IvraResultManager& results) {
    common::QueryResult r = results.queryResultNotSync();
    // An answer without a row counts as a failed read, not as zero results waiting.
    if (!r.ok() || !r.hasRows()) throw Failure(readFailed(r.message));
    return static_cast<int>(columnInt(r.data->front(), "n"));
}

}  // namespace

namespace {

// A run's header as JSON with its mode's name.
nlohmann::json headerJson(const platform::Row& header) {
    nlohmann::json h = rowJson(header);
    const PracticeMode* mode = PracticeMode::byNumber(static_cast<int>(columnInt(header, "mrh_mode")));
    // A number outside the table, such as 0, gives an empty mode name, so the run is still
    // reported.
    h["mode"] = mode ? mode->name : "";
    return h;
}

}  // namespace

nlohmann::json toJson(const ResultsReport& r) {
    // latest starts as null and is replaced only when there is a run, so the member is present
    // either way.
    nlohmann::json doc = {{"results_waiting", r.results_waiting}, {"latest", nullptr}, {"latest_title", r.latest_title}};
    if (r.latest) {
        nlohmann::json h = headerJson(*r.latest);
        h["detail"] = rowsJson(r.detail);
        doc["latest"] = h;
    }
    nlohmann::json runs = nlohmann::json::array();
    for (const auto& run : r.runs) {
        nlohmann::json h = headerJson(run);
        h["mc_title"] = columnText(run, "mc_title");
        runs.push_back(h);
    }
    doc["runs"] = runs;
    return doc;
}

Result<ResultsReport> results(Learner& learner, int mc_id, int runs) {
    try {
        learner.startCore();
        ivracore::IvraResultManager results;
        ResultsReport report;
        report.results_waiting = waitingResults(results);
        // The newest run of every item (or of the one item): one indexed query.
        common::QueryResult newest = results.getNewestRecordHeader(mc_id > 0 ? mc_id : 0);
        if (!newest.ok()) return readFailed(newest.message);
        // Having no runs is no error: latest stays empty and the detail and title are not looked
        // up.
        if (newest.hasRows()) report.latest = newest.data->front();
        if (report.latest) {
            common::QueryResult detail = results.getRecordDetailById(columnInt(*report.latest, "mrh_id"));
            if (!detail.ok()) return readFailed(detail.message);
            report.detail = detail.data.value_or(Rows{});
            ivracore::IvraManager contents;
            report.latest_title = contents.getIvraById(static_cast<int>(columnInt(*report.latest, "mc_id"))).mc_title;
        }
        // With runs at zero or below this query is skipped and the list stays empty.
        if (runs > 0) {
            // A mc_id of zero or below is passed as 0, which asks for the runs of all items, as in
            // the query above.
            common::QueryResult latest = results.getNewestRecordHeaders(mc_id > 0 ? mc_id : 0, runs);
            if (!latest.ok()) return readFailed(latest.message);
            report.runs = latest.data.value_or(Rows{});
        }
        return report;
    } catch (const std::exception& e) {
        // Catches the Failure thrown by waitingResults too, so the caller gets an error Result
        // instead of an exception.
        return failureOf(e);
    }
}

nlohmann::json toJson(const UploadReport& r) {
    // An empty status marks a report no upload has filled in, which becomes an empty object.
    if (r.status.empty()) return nlohmann::json::object();
    return {{"status", r.status}, {"sent", r.sent}, {"results_waiting", r.results_waiting}};
}

void uploadResults(Learner& learner, const ProgressFn& progress, Done<UploadReport> done) {
    learner.run<UploadReport>({true}, progress, [&learner, progress](Completion<UploadReport> finish) {
        learner.startCore();
        learner.requireServer();
        // Shared, because this function returns before the upload ends; the listeners' copies keep
        // the manager alive until then.
        auto results = std::make_shared<ivracore::IvraResultManager>();
        // Counted before anything is sent, as the number of results sent is the difference to the
        // count afterwards.
        const int before = waitingResults(*results);
        if (progress) {
            Progress p;
            p.kind = Progress::Kind::Note;
            p.message = Learner::tr("Syncing...") + " " + Learner::tr("Results waiting") + ": " + std::to_string(before);
            progress(p);
        }
        // Taken before syncResult, so that causeSince sees this upload's requests and not earlier
        // ones.
        const RequestLog::Mark mark = learner.requests().mark();
        for (const char* type : {ResultSyncEvent::SYNC_SUCCESS, ResultSyncEvent::SYNC_FAIL})
            results->on<ResultSyncEvent>(type, [&learner, results, before, mark, finish](const ResultSyncEvent& e) {
                const bool ok = e.type == ResultSyncEvent::SYNC_SUCCESS;
                // Posted because the first step removes the listeners, which must not be destroyed
                // while the manager is still calling them. The task's own copy of results keeps
                // the manager alive for the count that follows.
                learner.loop().post([&learner, results, before, mark, finish, ok] {
                    results->removeAllEventListeners();  // they hold the manager
                    try {
                        const int after = waitingResults(*results);
                        // With 5 waiting before and 2 after, sent is 3, also when the status is
                        // "fail": a partly completed upload reports what got through.
                        UploadReport r{ok ? "success" : "fail", before - after, after};
                        if (ok) return finish(r);
                        const std::string message = Learner::tr("Result upload failed.") + " " +
                                                    Learner::tr("Results waiting") + ": " + std::to_string(after);
                        // The runs could not be read or marked here: the local store's fault.
                        if (const auto& store = results->uploadStoreError())
                            return finish({Error(ErrorKind::Store, message, databaseCause(*store)), r});
                        const std::optional<Cause> transport = learner.requests().causeSince(mark);
                        // A failed request explains the failure best, then a fault in writing the
                        // local store; if there is neither, the cause stays empty.
                        Cause cause = transport.value_or(writeFault().value_or(Cause{}));
                        // The kind is Store only if no request failed and the cause found belongs
                        // to the store.
                        const ErrorKind kind =
                            !transport && isStoreCause(cause.kind) ? ErrorKind::Store : ErrorKind::Failed;
                        finish({Error(kind, message, cause), r});
                    } catch (const std::exception& x) {
                        // This task runs from the loop after the operation's function has
                        // returned, so an exception from waitingResults is turned into a result
                        // here; otherwise the caller would get no answer.
                        finish(failureOf(x));
                    }
                });
            });
        // Comes after the listeners are attached, so the outcome cannot be missed.
        results->syncResult();
    }, std::move(done));
}

nlohmann::json toJson(const StatsReport& r) {
    if (r.duration.empty()) return nlohmann::json::object();
    // Mode 0 is not in the table, so byNumber gives nullptr and the name becomes "all".
    const PracticeMode* mode = PracticeMode::byNumber(r.mode);
    return {{"user_id", r.user_id},
            {"duration", r.duration},
            {"mode", r.mode},
            {"mode_name", mode ? mode->name : "all"},
            {"statistics", r.statistics},
            {"graph_data", r.graph_data},
            {"fetched_at", static_cast<int64_t>(r.fetched_at)},
            {"kept", r.kept}};
}

namespace {

// "all" or whole days (the server judges how many it takes).
bool validDuration(const std::string& d) {
    // "30" passes, while "-7" and "1.5" do not. As the duration becomes part of a file name in
    // keptFile, this test also keeps path separators out of it.
    if (d == "all") return true;
    if (d.empty()) return false;
    for (char c : d)
        if (c < '0' || c > '9') return false;
    return true;
}

// The state shared by the two requests of one statistics run. Its manager's listeners hold the run
// itself, a cycle that lasts until statistics removes them.
struct StatsRun {
    ivracore::IvraResultManager results;
    StatsReport report;
    RequestLog::Mark statsMark;
    RequestLog::Mark graphMark;
    nlohmann::json stats, graph;
};

// The is_object test comes first because value throws on JSON that is not an object, null
// included.
bool replyOk(const nlohmann::json& p) { return p.is_object() && p.value("status", std::string()) == "1"; }

// The mode number of a query; throws Failure (BadInput) for a duration or a
// mode that cannot be asked for.
int checkedMode(const StatsQuery& q) {
    if (!validDuration(q.duration))
        throw Failure(ErrorKind::BadInput,
                      "duration: expected a whole number of days or \"all\", got \"" + q.duration + "\"");
    // 0 stands for all modes and cannot clash with a real one, as the table's numbers begin at 1.
    if (q.mode == "all") return 0;
    const PracticeMode* m = PracticeMode::find(q.mode);
    if (!m)
        throw Failure(ErrorKind::BadInput,
                      "Unknown mode \"" + q.mode + "\"; the modes are all, " + PracticeMode::names() + ".");
    return m->number;
}

constexpr const char* kStatisticsFolder = "statistics";

// The file of the last report of a learner, duration and mode.
fs::path keptFile(const Learner& learner, int user_id, const std::string& duration, int mode) {
    // Learner 7, duration "30" and mode 2 give "7-30-2.json". lastStatistics builds the same name,
    // so a change here makes the reports already kept unreachable.
    const std::string name = std::to_string(user_id) + "-" + duration + "-" + std::to_string(mode) + ".json";
    auto file = platform::files::safeJoin(learner.settings().data_dir / kStatisticsFolder, name);
    if (!file) throw Failure(ErrorKind::BadInput, "No statistics file can be named for " + name + ".");
    return *file;
}

// Keeps a report for reading offline; false (logged) when it cannot be written.
bool keep(const Learner& learner, const StatsReport& r) {
    // A write failure is logged and returned as false, not thrown, so a report that was fetched
    // still reaches the learner.
    try {
        const fs::path file = keptFile(learner, r.user_id, r.duration, r.mode);
        platform::files::ensurePrivateFolder(file.parent_path());
        const nlohmann::json doc = {{"user_id", r.user_id},       {"duration", r.duration},
                                    {"mode", r.mode},             {"fetched_at", r.fetched_at},
                                    {"statistics", r.statistics}, {"graph_data", r.graph_data}};
        platform::files::writeFileAtomic(file, doc.dump() + "\n");
        return true;
    } catch (const std::exception& e) {
        platform::log(std::string("[Learner] the statistics could not be kept for reading offline: ") + e.what());
        return false;
    }
}

}  // namespace

void statistics(Learner& learner, const StatsQuery& q, const ProgressFn& progress, Done<StatsReport> done) {
    learner.run<StatsReport>({}, progress, [&learner, q](Completion<StatsReport> outer) {
        // Checked first, so a mistyped mode or duration is reported without starting the core or
        // needing a server.
        const int mode = checkedMode(q);
        learner.startCore();
        learner.requireServer();
        auto run = std::make_shared<StatsRun>();
        // Delivers the result first and posts the removal of the listeners, because they hold
        // copies of finish and removing them here could destroy the function while it runs.
        Completion<StatsReport> finish([&learner, run, outer](Result<StatsReport> r) {
            outer(std::move(r));
            learner.loop().post([run] { run->results.removeAllEventListeners(); });  // they hold the run
        });
        run->report.user_id = learner.learnerId();
        run->report.duration = q.duration;
        run->report.mode = mode;
        // statsOk tells which of the two requests failed, and with it which mark to search from
        // and which name to show.
        auto fail = [&learner, run, finish](bool statsOk) {
            // The request that failed: did the server answer at all?
            const RequestLog::Mark from = statsOk ? run->graphMark : run->statsMark;
            Cause cause;
            bool answered = false;
            for (const RequestLog::Exchange* e : learner.requests().since(from)) {
                // The loop runs on after a match, so the last failed or empty exchange supplies
                // the cause.
                if (!e->failed() && !e->emptyReply()) continue;
                cause = RequestLog::causeOf(*e);
                // Status 0 is a transport fault and leads to "Cannot reach the server."; a 404
                // leads to "The server refused the request."
                answered = e->status != 0;
            }
            // The report goes along with the error: when only the graph failed, it already holds
            // the statistics.
            finish({Error(ErrorKind::Failed,
                          Learner::tr(answered ? "The server refused the request." : "Cannot reach the server.") + " (" +
                              Learner::tr(statsOk ? "graph data" : "statistics") + ")",
                          cause),
                    run->report});
        };
        run->results.on<ResultSyncEvent>(ResultSyncEvent::GET_GRAPH_DATA_RESULT, [&learner, run, finish, fail](const ResultSyncEvent& e) {
            // Copied, because the event is a reference that the posted task must not rely on.
            run->graph = e.params;
            learner.loop().post([&learner, run, finish, fail] {
                // The report is completed and kept only after both replies were good, so a failed
                // run leaves the file of an earlier one as it was.
                if (!replyOk(run->graph)) return fail(true);
                run->report.graph_data = run->graph.value("graph_data", nlohmann::json(nullptr));
                // Set before keep, which writes it; lastStatistics rejects a file without this
                // number.
                run->report.fetched_at = platform::WallClock::nowMs();
                run->report.kept = keep(learner, run->report);
                finish(run->report);
            });
        });
        run->results.on<ResultSyncEvent>(ResultSyncEvent::GET_STATISTICS_RESULT, [&learner, run, fail, mode](const ResultSyncEvent& e) {
            run->stats = e.params;
            learner.loop().post([&learner, run, fail, mode] {
                if (!replyOk(run->stats)) return fail(false);
                run->report.statistics = run->stats.value("statistics", nlohmann::json(nullptr));
                // Taken between the two requests, so a graph failure is not explained by the first
                // one.
                run->graphMark = learner.requests().mark();
                // Sent only once the statistics have arrived. It takes no duration, just the
                // learner and the mode.
                run->results.getGraphData(run->report.user_id, mode);
            });
        });
        // Both listeners are attached by now, and the mark must come before the request so that
        // fail can find it.
        run->statsMark = learner.requests().mark();
        run->results.getStatistics(run->report.user_id, q.duration, mode);
    }, std::move(done));
}

Result<StatsReport> lastStatistics(Learner& learner, const StatsQuery& q) {
    return reading<StatsReport>([&]() -> Result<StatsReport> {
        const int mode = checkedMode(q);
        learner.startCore();
        const int user_id = learner.learnerId();
        const fs::path file = keptFile(learner, user_id, q.duration, mode);
        // A file that does not exist means nothing was fetched yet, which is NotFound and not a
        // fault of the store.
        if (!platform::files::exists(file))
            return Error(ErrorKind::NotFound, Learner::tr("No statistics were fetched on this device yet."),
                         Cause{CauseKind::StoreMissing, file.string() + " does not exist"});
        auto text = platform::files::readFile(file);
        if (!text)
            return Error(ErrorKind::Store, Learner::tr("Cannot read the statistics kept on this device."),
                         Cause{CauseKind::StoreReadOnly, "cannot read " + file.string()});
        const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
        // fetched_at is the one member that must be present; statistics and graph_data become null
        // when absent.
        if (!doc.is_object() || !doc.contains("fetched_at") || !doc["fetched_at"].is_number())
            return Error(ErrorKind::Store, Learner::tr("Cannot read the statistics kept on this device."),
                         Cause{CauseKind::StoreDamaged, file.string() + " is damaged"});
        StatsReport r;
        // These three come from the query and not from the document, as the file was chosen by
        // them.
        r.user_id = user_id;
        r.duration = q.duration;
        r.mode = mode;
        r.statistics = doc.value("statistics", nlohmann::json(nullptr));
        r.graph_data = doc.value("graph_data", nlohmann::json(nullptr));
        r.fetched_at = doc["fetched_at"].get<double>();
        r.kept = true;
        return r;
    });
}

}  // namespace learner
