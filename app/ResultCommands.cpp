// Practice results: results (waiting for upload, the latest run), results
// sync (the upload) and stats (the learner's statistics and graph data).
#include <CLI/CLI.hpp>

#include <cmath>
#include <iostream>

#include "Session.h"
#include "Show.h"
#include "Terminal.h"
#include "Tools.h"
#include "common/ValueConvert.h"
#include "learner/PracticeMode.h"
#include "learner/Results.h"

namespace ivracli {

namespace {

const Terminal& term() { return Terminal::instance(); }
using learner::columnInt;
using learner::columnText;

// A number that matches no known mode is shown as it is, so a stored run can still be listed.
std::string modeName(int64_t number) {
    const learner::PracticeMode* m = learner::PracticeMode::byNumber(static_cast<int>(number));
    return m ? m->name : std::to_string(number);
}

void runResults(Session& session, int mc_id) {
    auto r = session.take(learner::results(session.learner(), mc_id));
    if (session.json) return session.printJson(toJson(r));
    auto& out = session.out();
    out << Session::tr("Result number wait for sync") << ": " << term().bold(std::to_string(r.results_waiting)) << "\n";
    if (!r.latest) {
        out << Session::tr("No practice run yet.") << "\n";
        return;
    }
    // Refers into r without a copy, so r has to stay alive until the last line is printed.
    const platform::Row& h = *r.latest;
    out << Session::tr("Latest run") << ": "
        << term().bold(r.latest_title.empty() ? "#" + columnText(h, "mc_id") : Terminal::visible(r.latest_title)) << "  "
        << Session::tr("Mode") << " " << modeName(columnInt(h, "mrh_mode")) << ", "
        << show::time(static_cast<double>(columnInt(h, "mrh_created"))) << ", " << Session::tr("Score") << " "
        << columnText(h, "mrh_total_score") << "/" << columnText(h, "mrh_full_score") << ", "
        << (columnInt(h, "mrh_synced") == 1 ? term().green(Session::tr("uploaded"))
                                           : term().yellow(Session::tr("waiting for upload")))
        << "\n";
    // One row per answered line, with the stored index, which counts from 0, shown from 1.
    for (const auto& d : r.detail)
        out << "  " << Terminal::pad("#" + std::to_string(columnInt(d, "mrd_index") + 1), 5)
            << Terminal::pad(columnText(d, "mrd_score"), 5) << Terminal::fit(Terminal::visible(columnText(d, "mrd_title")), 60)
            << term().dim("  " + Terminal::visible(columnText(d, "mrd_user_input"))) << "\n";
}

// Uploads the waiting results and reports the outcome. The progress function is handed over for
// use during the upload, and wait holds this function until the report is there.
void runResultSync(Session& session) {
    learner::ProgressFn progress = [&session](const learner::Progress& p) {
        // Waiting messages go to standard error even with --json, so standard output carries
        // nothing but the document. Notes go to standard output and are therefore dropped in that
        // case.
        if (p.kind == learner::Progress::Kind::Waiting) std::cerr << "ivra: " << p.message << std::endl;
        if (p.kind == learner::Progress::Kind::Note && !session.json) session.out() << p.message << "\n";
    };
    auto r = session.take(session.wait<learner::UploadReport>(
        [&](learner::Done<learner::UploadReport> done) { learner::uploadResults(session.learner(), progress, done); }));
    if (session.json) return session.printJson(toJson(r));
    auto& out = session.out();
    // Both counts have to be 0 for this message: with results still waiting, the other branch
    // shows how many remain.
    if (r.sent == 0 && r.results_waiting == 0)
        out << Session::tr("Nothing to upload.") << "\n";
    else
        out << term().green(Session::tr("Results uploaded.")) << " " << r.sent << "  (" << Session::tr("Results waiting")
            << ": " << r.results_waiting << ")\n";
}

// --- stats ---

std::string number(const nlohmann::json& v) {
    // Integers are tested first because is_number is true for them as well, and they would be
    // printed with a decimal: 7 stays "7", while 82.46 becomes "82.5".
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    if (v.is_number()) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.1f", v.get<double>());
        return buf;
    }
    if (v.is_null()) return "-";
    // Text is taken out directly, since dump would put it in quotes; lists and objects are shown
    // as JSON.
    return Terminal::visible(v.is_string() ? v.get<std::string>() : v.dump());
}

// Prints the figures in two passes: the known ones first, in a fixed order with translated labels,
// then whatever else the object holds under its own key. A new figure therefore shows up without a
// change here.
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
        // The object is const, where the square brackets must not be used on a missing key, so an
        // absent figure is skipped before it is read.
        if (!s.contains(key)) continue;
        std::string v = number(s[key]);
        // The conversion to std::string makes this compare the characters; two plain character
        // pointers would be compared by address.
        if (key == std::string("average_score") || key == std::string("best_score")) v += "%";
        out << "  " << Terminal::pad(Session::tr(label), 18) << v << "\n";
    }
    for (const auto& [key, value] : s.items()) {
        bool listed = false;
        for (const auto& k : known) listed = listed || key == k.first;
        // These three describe the request and not a result; runStats shows the learner, mode and
        // duration in its heading.
        if (!listed && key != "user_id" && key != "mode" && key != "duration")
            out << "  " << Terminal::pad(Terminal::visible(key), 18) << number(value) << "\n";
    }
}

void printGraph(std::ostream& out, const nlohmann::json& graph) {
    if (!graph.is_array() || graph.empty()) {
        out << "  " << Session::tr("No graph data.") << "\n";
        return;
    }
    double most = 0;
    // A first pass finds the highest count, because the length of each bar depends on it. A
    // missing count is taken as 0.
    for (const auto& p : graph) most = std::max(most, common::convert::toNumber(p.value("practice_count", nlohmann::json(0))));
    for (const auto& p : graph) {
        const double count = common::convert::toNumber(p.value("practice_count", nlohmann::json(0)));
        std::string date = Terminal::visible(common::convert::toText(p.value("date", nlohmann::json(""))));
        // Only a text of ten characters is shortened: YYYY-MM-DD loses its first five and leaves
        // MM-DD. Other lengths are shown whole.
        if (date.size() == 10) date = date.substr(5);  // MM-DD
        // The busiest day gets 20 cells and the others their share, rounded: with a maximum of 8,
        // a count of 2 gives 5 cells, and 3 gives 7.5 and so 8. When all counts are 0 the division
        // is avoided and the bars stay empty.
        const int cells = most > 0 ? static_cast<int>(std::lround(20.0 * count / most)) : 0;
        std::string bar;
        // The block takes several bytes in UTF-8, so it is added as a string and cannot be
        // repeated as a single char.
        for (int i = 0; i < cells; ++i) bar += "█";
        out << "  " << Terminal::pad(date, 7) << Terminal::pad(term().cyan(bar), 21) << " "
            << number(p.value("practice_count", nlohmann::json(0)));
        // A day without runs has no average worth showing, even if the data holds one.
        if (count > 0 && p.contains("average_score"))
            out << term().dim("  " + Session::tr("avg") + " " + number(p["average_score"]) + "%");
        out << "\n";
    }
}

void runStats(Session& session, const std::string& duration, const std::string& mode) {
    auto r = session.take(session.wait<learner::StatsReport>([&](learner::Done<learner::StatsReport> done) {
        learner::statistics(session.learner(), {duration, mode}, session.waitingNote(), done);
    }));
    if (session.json) return session.printJson(toJson(r));
    auto& out = session.out();
    // The heading is built from the report and not from the options, so it names what the figures
    // really cover. A mode number of 0 is shown as "all".
    out << term().bold(Session::tr("Statistics")) << "  "
        << term().dim(Session::tr("Mode") + ": " + (r.mode ? modeName(r.mode) : "all") + ", " +
                      (r.duration == "all" ? Session::tr("all time") : show::sentence("{0} days", {r.duration})) + ", " +
                      show::sentence("learner {0}", {std::to_string(r.user_id)}))
        << "\n";
    printStatistics(out, r.statistics);
    out << term().bold(Session::tr("Practice runs per day")) << "\n";
    printGraph(out, r.graph_data);
}

}  // namespace

Tool::Run declareResults(CLI::App& results, Session& session) {
    // Shared with the returned function, since the option is filled in after this function has
    // returned. It stays 0 when --content is not given.
    auto mc = std::make_shared<int>(0);
    results.add_option("--content", *mc, "The latest run of this content item");
    return [&session, mc] { runResults(session, *mc); };
}

Tool::Run declareResultsSync(CLI::App&, Session& session) {
    return [&session] { runResultSync(session); };
}

Tool::Run declareStats(CLI::App& stats, Session& session) {
    // The first part is the duration and the second the mode. Both are text, so that "all" can
    // stand beside a number of days or a mode name.
    auto so = std::make_shared<std::pair<std::string, std::string>>("all", "all");
    stats.add_option("--duration", so->first, "Days to count back (default all)");
    stats.add_option("--mode,-m", so->second, "Practice mode (default all)");
    return [&session, so] { runStats(session, so->first, so->second); };
}

}  // namespace ivracli
