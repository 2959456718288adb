// Practice results: results (waiting for upload, the latest run), results
// sync (the upload) and stats (the learner's statistics and graph data).
#include <CLI/CLI.hpp>

#include <cmath>
#include <iostream>

#include "CliError.h"
#include "HttpTrace.h"
#include "Commands.h"
#include "PracticeMode.h"
#include "ProgressBar.h"
#include "Terminal.h"
#include "ivracore/classes/IvraManager.h"
#include "ivracore/classes/IvraResultManager.h"
#include "common/ValueConvert.h"
#include "ivracore/events/ResultSyncEvent.h"

namespace ivracli {

using ivracore::ResultSyncEvent;

namespace {

const Terminal& term() { return Terminal::instance(); }

std::string modeName(int64_t number) {
    const PracticeMode* m = PracticeMode::byNumber(static_cast<int>(number));
    return m ? m->name : std::to_string(number);
}

// Results waiting for upload; the manager gives 0 also when the count
// fails, so the count is read again to tell.
int waitingResults(Session& session, ivracore::IvraResultManager& results) {
    const int waiting = results.getResultNotSync();
    if (waiting == 0)
        return static_cast<int>(show::integer(
            session.readRows("SELECT COUNT(*) AS n FROM sr_zindra_record_headers WHERE mrh_synced = 0").front(), "n"));
    return waiting;
}

void runResults(Session& session, int mc_id) {
    session.startCoreToRead();
    ivracore::IvraResultManager results;
    const int waiting = waitingResults(session, results);

    // The latest run of the item, or of every item that has runs.
    std::optional<platform::Row> latest;
    auto pairs = session.readRows(
        mc_id > 0 ? "SELECT DISTINCT crs_id, mc_id FROM sr_zindra_record_headers WHERE mc_id = @mc_id"
                  : "SELECT DISTINCT crs_id, mc_id FROM sr_zindra_record_headers",
        mc_id > 0 ? std::map<std::string, platform::Value>{{"mc_id", platform::Value(mc_id)}}
                  : std::map<std::string, platform::Value>{});
    for (const auto& p : pairs) {
        common::QueryResult r = results.getLatestRecordHeader(show::integer(p, "crs_id"), show::integer(p, "mc_id"));
        if (!r.ok())
            throw CliError(EXIT_STORE, Session::tr("Cannot read the database.") + " (" + Session::tr("practice records") + ")",
                           Cause{r.message});
        if (!r.hasRows()) continue;
        const platform::Row& h = r.data->front();
        auto key = [](const platform::Row& row) {
            return std::make_pair(show::integer(row, "mrh_created"), show::integer(row, "mrh_id"));
        };
        if (!latest || key(h) > key(*latest)) latest = h;
    }
    common::QueryResult detail;
    if (latest) {
        detail = results.getRecordDetailById(show::integer(*latest, "mrh_id"));
        if (!detail.ok())
            throw CliError(EXIT_STORE, Session::tr("Cannot read the database.") + " (" + Session::tr("practice records") + ")",
                           Cause{detail.message});
    }

    if (session.json) {
        nlohmann::json doc = {{"results_waiting", waiting}, {"latest", nullptr}};
        if (latest) {
            nlohmann::json h = rowJson(*latest);
            h["detail"] = show::rows(detail.data);
            doc["latest"] = h;
        }
        session.printJson(doc);
        return;
    }
    auto& out = session.out();
    out << Session::tr("Result number wait for sync") << ": " << term().bold(std::to_string(waiting)) << "\n";
    if (!latest) {
        out << Session::tr("No practice run yet.") << "\n";
        return;
    }
    ivracore::IvraManager contents;
    const platform::Row& h = *latest;
    const std::string title = contents.getIvraById(static_cast<int>(show::integer(h, "mc_id"))).mc_title;
    out << Session::tr("Latest run") << ": " << term().bold(title.empty() ? "#" + show::text(h, "mc_id") : title) << "  "
        << Session::tr("Mode") << " " << modeName(show::integer(h, "mrh_mode")) << ", "
        << show::time(show::integer(h, "mrh_created")) << ", " << Session::tr("Score") << " "
        << show::text(h, "mrh_total_score") << "/" << show::text(h, "mrh_full_score") << ", "
        << (show::integer(h, "mrh_synced") == 1 ? term().green(Session::tr("uploaded"))
                                                : term().yellow(Session::tr("waiting for upload")))
        << "\n";
    if (detail.hasRows())
        for (const auto& d : *detail.data)
            out << "  " << Terminal::pad("#" + std::to_string(show::integer(d, "mrd_index") + 1), 5)
                << Terminal::pad(show::text(d, "mrd_score"), 5) << Terminal::fit(show::text(d, "mrd_title"), 60)
                << term().dim("  " + show::text(d, "mrd_user_input")) << "\n";
}

void runResultSync(Session& session) {
    session.startCore(true);
    ivracore::IvraResultManager results;
    const int before = waitingResults(session, results);
    std::string outcome;
    for (const char* type : {ResultSyncEvent::SYNC_SUCCESS, ResultSyncEvent::SYNC_FAIL})
        results.on<ResultSyncEvent>(type, [&](const ResultSyncEvent& e) { outcome = e.type; });
    if (!session.json)
        session.out() << Session::tr("Syncing...") << " " << Session::tr("Results waiting") << ": " << before << "\n";
    const size_t mark = session.http().mark();
    results.syncResult();
    session.waitFor([&] { return !outcome.empty(); }, "result upload");
    const int after = waitingResults(session, results);
    nlohmann::json doc = {{"status", outcome == ResultSyncEvent::SYNC_SUCCESS ? "success" : "fail"},
                          {"sent", before - after},
                          {"results_waiting", after}};
    if (outcome != ResultSyncEvent::SYNC_SUCCESS) {
        std::optional<std::string> cause = session.causeSince(mark);
        if (!cause) cause = session.writeFault();
        throw CliError(EXIT_FAILED,
                       Session::tr("Result upload failed.") + " " + Session::tr("Results waiting") + ": " +
                           std::to_string(after),
                       Cause{cause.value_or("")}, doc);
    }
    if (session.json) {
        session.printJson(doc);
        return;
    }
    auto& out = session.out();
    if (before == 0)
        out << Session::tr("Nothing to upload.") << "\n";
    else
        out << term().green(Session::tr("Results uploaded.")) << " " << (before - after) << "  ("
            << Session::tr("Results waiting") << ": " << after << ")\n";
}

// --- stats ---

std::string number(const nlohmann::json& v) {
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    if (v.is_number()) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", v.get<double>());
        return buf;
    }
    if (v.is_null()) return "-";
    return v.is_string() ? v.get<std::string>() : v.dump();
}

void printStatistics(std::ostream& out, const nlohmann::json& s) {
    static const std::vector<std::pair<const char*, const char*>> known = {
        {"practice_count", "Practice runs"}, {"content_count", "Content items"}, {"course_count", "Courses"},
        {"average_score", "Average score"},  {"best_score", "Best score"},       {"total_score", "Total score"},
        {"full_score", "Full score"},        {"chunk_count", "Lines practised"}, {"chunks_done", "Lines answered"},
        {"total_time_used", "Time used (s)"}, {"last_practice", "Last practice"}};
    if (!s.is_object()) {
        out << "  " << number(s) << "\n";
        return;
    }
    for (const auto& [key, label] : known) {
        if (!s.contains(key)) continue;
        std::string v = number(s[key]);
        if (std::string(key).find("_score") != std::string::npos && (key == std::string("average_score") || key == std::string("best_score")))
            v += "%";
        out << "  " << Terminal::pad(Session::tr(label), 18) << v << "\n";
    }
    for (const auto& [key, value] : s.items()) {
        bool listed = false;
        for (const auto& k : known) listed = listed || key == k.first;
        if (!listed && key != "user_id" && key != "mode" && key != "duration")
            out << "  " << Terminal::pad(key, 18) << number(value) << "\n";
    }
}

void printGraph(std::ostream& out, const nlohmann::json& graph) {
    if (!graph.is_array() || graph.empty()) {
        out << "  " << Session::tr("No graph data.") << "\n";
        return;
    }
    double most = 0;
    for (const auto& p : graph) most = std::max(most, common::convert::toNumber(p.value("practice_count", nlohmann::json(0))));
    for (const auto& p : graph) {
        double count = common::convert::toNumber(p.value("practice_count", nlohmann::json(0)));
        std::string date = p.value("date", std::string());
        if (date.size() == 10) date = date.substr(5);  // MM-DD
        int cells = most > 0 ? static_cast<int>(std::lround(20.0 * count / most)) : 0;
        std::string bar;
        for (int i = 0; i < cells; ++i) bar += "█";
        out << "  " << Terminal::pad(date, 7) << Terminal::pad(term().cyan(bar), 21) << " " << number(p.value("practice_count", nlohmann::json(0)));
        if (count > 0 && p.contains("average_score")) out << term().dim("  " + Session::tr("avg") + " " + number(p["average_score"]) + "%");
        out << "\n";
    }
}

void runStats(Session& session, const std::string& duration, const std::string& modeText) {
    session.startCoreToRead(true);
    int mode = 0;
    if (modeText != "all") {
        const PracticeMode* m = PracticeMode::find(modeText);
        if (!m) throw CliError(EXIT_USAGE, "Unknown mode \"" + modeText + "\"; the modes are all, " + PracticeMode::names() + ".");
        mode = m->number;
    }
    ivracore::IvraResultManager results;
    nlohmann::json stats, graph;
    results.on<ResultSyncEvent>(ResultSyncEvent::GET_STATISTICS_RESULT, [&](const ResultSyncEvent& e) { stats = e.params; });
    results.on<ResultSyncEvent>(ResultSyncEvent::GET_GRAPH_DATA_RESULT, [&](const ResultSyncEvent& e) { graph = e.params; });
    const size_t statsMark = session.http().mark();
    results.getStatistics(session.config.user_id, duration, mode);
    session.waitFor([&] { return !stats.is_null(); }, "statistics");
    const size_t graphMark = session.http().mark();
    results.getGraphData(session.config.user_id, mode);
    session.waitFor([&] { return !graph.is_null(); }, "graph data");
    auto ok = [](const nlohmann::json& p) { return p.is_object() && p.value("status", std::string()) == "1"; };
    nlohmann::json doc = {{"user_id", session.config.user_id},
                          {"duration", duration},
                          {"mode", mode},
                          {"statistics", ok(stats) ? stats.value("statistics", nlohmann::json(nullptr)) : nlohmann::json(nullptr)},
                          {"graph_data", ok(graph) ? graph.value("graph_data", nlohmann::json(nullptr)) : nlohmann::json(nullptr)}};
    if (!ok(stats) || !ok(graph)) {
        // The request that failed: did the server answer at all?
        const size_t from = ok(stats) ? graphMark : statsMark;
        const size_t to = ok(stats) ? session.http().mark() : graphMark;
        std::optional<std::string> cause;
        bool answered = false;
        for (size_t i = from; i < to; ++i) {
            const HttpTrace::Exchange& e = session.http().at(i);
            if (!e.failed() && !e.emptyReply()) continue;
            cause = HttpTrace::causeOf(e);
            answered = e.status != 0;
        }
        throw CliError(EXIT_FAILED,
                       Session::tr(answered ? "The server refused the request." : "Cannot reach the server.") + " (" +
                           Session::tr(ok(stats) ? "graph data" : "statistics") + ")",
                       Cause{cause.value_or("")}, doc);
    }
    if (session.json) {
        session.printJson(doc);
        return;
    }
    auto& out = session.out();
    out << term().bold(Session::tr("Statistics")) << "  "
        << term().dim(Session::tr("Mode") + ": " + (mode ? modeName(mode) : "all") + ", " +
                      (duration == "all" ? std::string("all time") : duration + " d"))
        << "\n";
    printStatistics(out, doc["statistics"]);
    out << term().bold(Session::tr("Practice runs per day")) << "\n";
    printGraph(out, doc["graph_data"]);
}

}  // namespace

void addResultCommands(CLI::App& app, Session& session, CommandRegistry& registry) {
    auto mc = std::make_shared<int>(0);
    auto* results = app.add_subcommand("results", "Practice results waiting for upload and the latest run");
    results->add_option("--content", *mc, "The latest run of this content item");
    registry.add(results, [&session, mc] { runResults(session, *mc); });
    auto* upload = results->add_subcommand("sync", "Upload every practice result not yet sent");
    registry.add(upload, [&session] { runResultSync(session); });

    auto so = std::make_shared<std::pair<std::string, std::string>>("all", "all");
    auto* stats = app.add_subcommand("stats", "The learner's statistics and practice graph from the server");
    stats->add_option("--duration", so->first, "Days to count back (default all)");
    stats->add_option("--mode,-m", so->second, "Practice mode (default all)");
    registry.add(stats, [&session, so] { runStats(session, so->first, so->second); });
}

}  // namespace ivracli
