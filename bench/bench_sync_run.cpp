// A whole synchronisation run (courses, content items with every column,
// quizzes; without lesson lists) served by a loopback server, timed from
// startUpdate to "UPDATE_SUCCESS", beside the raw form of the same work:
// parse the same reply and write the same rows with reused prepared
// single-row INSERTs in one transaction.
//
// The run loop uses the manual clock, which skips the three mandated 400 ms
// stage delays without waiting: the measured time is the run with those
// delays subtracted. Every timed run meets a database that already holds the
// catalogue (the steady state of a learner who synchronises again).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivracore/classes/BuildKey.h"
#include "ivracore/classes/InitializeManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/UpdateManager.h"
#include "ivracore/events/UpdateEvent.h"
#include "ivracore/models/IvraModel.h"
#include "platform/Files.h"
#include "platform/RunLoop.h"
#include "support/BareSqlcipher.h"
#include "support/Collect.h"
#include "support/ContentObject.h"
#include "support/Ratio.h"
#include "support/TempDir.h"

namespace {

using nlohmann::json;

constexpr int kCourses = 50;
constexpr int kTags = 200;
constexpr int kCategories = 5;
constexpr int kContents = 5000;
constexpr int kQuizzes = 500;
// Four for each of the kQuizzes questions; the numbering of the choices in catalogue() relies on
// this.
constexpr int kChoices = 2000;
// The server's route for the request; the base address given to InitializeManager ends just before
// it.
constexpr const char* kPath = "/zindra/zindra_api_v2/get_zindra_data_without_lesson";

json contentObject(int id) { return benchsupport::contentObject(id, 1700000000 + id); }

json catalogue() {
    json c = {{"code", 200}};
    // The references taken here stay valid while more lists are added to c, because nlohmann::json
    // keeps object members in a std::map. The ordered variant stores them in a vector and would
    // break this.
    json& courses = c["courses"] = json::array();
    for (int i = 1; i <= kCourses; ++i)
        courses.push_back({{"crs_id", i}, {"crs_title", "Course " + std::to_string(i)}, {"crs_modified", 1700000000 + i},
                           {"crs_expiry", 4102444800}, {"crs_thumbnail", "thumbs/course_" + std::to_string(i) + ".png"},
                           {"crs_ordering_number", i}, {"crs_description", "About course " + std::to_string(i)},
                           {"sbj_id", i % 7}, {"sbj_title", "Subject"}, {"sbj_description", "Subject text"},
                           {"crs_recognition_activation", 1}, {"crs_favorite", i % 3 == 0}});
    json& tags = c["tags"] = json::array();
    json& tagMap = c["course_tag_map"] = json::array();
    for (int i = 1; i <= kTags; ++i) {
        tags.push_back({{"tag_id", i}, {"tag_title", "tag " + std::to_string(i)}});
        // Tag 1 goes to course 2 and tag 50 to course 1; in all, each course has four tags.
        tagMap.push_back({{"crs_id", i % kCourses + 1}, {"tag_id", i}});
    }
    json& categories = c["categories"] = json::array();
    for (int i = 1; i <= kCategories; ++i)
        categories.push_back({{"crs_cat_id", i}, {"crs_cat_title", "Category " + std::to_string(i)},
                              {"crs_cat_code", "C" + std::to_string(i)}, {"crs_cat_ordering_number", i}});
    json& categoryMap = c["course_categories_map"] = json::array();
    // Course 1 falls in category 2 and course 5 in category 1, ten courses to a category.
    for (int i = 1; i <= kCourses; ++i) categoryMap.push_back({{"crs_id", i}, {"crs_cat_id", i % kCategories + 1}});
    json& contents = c["zindra_contents"] = json::array();
    json& contentMap = c["course_content_map"] = json::array();
    for (int i = 1; i <= kContents; ++i) {
        contents.push_back(contentObject(i));
        // Spreads the items evenly, 100 to a course: item 1 belongs to course 2, item 50 to course
        // 1.
        contentMap.push_back({{"cncm_id", i}, {"crs_id", i % kCourses + 1}, {"mc_id", i}, {"cncm_ordering", i}});
    }
    json& quizs = c["quizs"] = json::array();
    // Quiz 1 belongs to item 8 and quiz 500 to item 3501. As 7 * 500 is below kContents the
    // remainder never wraps, so no two quizzes share an item.
    for (int i = 1; i <= kQuizzes; ++i)
        quizs.push_back({{"quiz_id", i}, {"mc_id", i * 7 % kContents + 1}, {"mcqm_ordering", i % 5},
                         {"quiz_question", "Which word fits in sentence " + std::to_string(i) + "?"}, {"qt_id", 1}});
    json& choices = c["quiz_choices"] = json::array();
    // Choices 1 to 4 belong to quiz 1, 5 to 8 to quiz 2, and 2000 to quiz 500. The first of each
    // four is the answer.
    for (int i = 1; i <= kChoices; ++i)
        choices.push_back({{"qc_id", i}, {"quiz_id", (i - 1) / 4 + 1}, {"qc_choice", "choice " + std::to_string(i)},
                           {"qc_is_answer", i % 4 == 1}});
    return c;
}

// The tables of the reply and their columns, as the run writes them.
const std::vector<std::pair<const char*, std::vector<std::string>>>& tables() {
    // Each name must be a key of the reply, because the benchmark looks it up in a const object,
    // where a missing key is not allowed. The column names go straight into SQL text, so they have
    // to be fixed names like these.
    static const std::vector<std::pair<const char*, std::vector<std::string>>> t = {
        {"courses", {"crs_id", "crs_title", "crs_modified", "crs_expiry", "crs_thumbnail", "crs_ordering_number",
                     "crs_description", "sbj_id", "sbj_title", "sbj_description", "crs_recognition_activation",
                     "crs_favorite"}},
        {"tags", {"tag_id", "tag_title"}},
        {"course_tag_map", {"crs_id", "tag_id"}},
        {"course_categories_map", {"crs_id", "crs_cat_id"}},
        {"categories", {"crs_cat_id", "crs_cat_title", "crs_cat_code", "crs_cat_ordering_number"}},
        {"course_content_map", {"cncm_id", "crs_id", "mc_id", "cncm_ordering"}},
        {"zindra_contents", ivracore::IvraModel::columnNames()},
        {"quizs", {"quiz_id", "mc_id", "mcqm_ordering", "quiz_question", "qt_id"}},
        {"quiz_choices", {"qc_id", "quiz_id", "qc_choice", "qc_is_answer"}},
    };
    return t;
}

// A name that matches no test is taken for "quiz_choices", so a new list in tables() needs its own
// branch here.
const char* tableOf(const std::string& list) {
    if (list == "courses") return "sr_courses";
    if (list == "tags") return "sr_tags";
    if (list == "course_tag_map") return "sr_course_tag_map";
    if (list == "course_categories_map") return "sr_course_categories_map";
    if (list == "categories") return "sr_course_categories";
    if (list == "course_content_map") return "sr_course_zindra_content_map";
    if (list == "zindra_contents") return "sr_zindra_contents";
    if (list == "quizs") return "sr_quizs";
    return "sr_quiz_choices";
}

struct World {
    testing_support::TempDir docs;
    // Serialised once, so the server and the bare form work on the same bytes. It is not changed
    // after the server thread starts, which lets both threads read it without a lock.
    std::string reply = catalogue().dump();
    httplib::Server server;
    std::thread serving;
    int port = 0;
    std::string key = ivracore::appDatabaseKey();
    std::string barePath;
    std::unique_ptr<platform::RunLoop> loop;
    std::unique_ptr<ivracore::InitializeManager> init;
    std::unique_ptr<ivracore::UpdateManager> run;
    // Set on success alone, while `ended` is set by every ending; together they tell a failure
    // from a run still under way.
    bool succeeded = false;
    bool ended = false;

    World() {
        // The handler keeps a pointer to this object, so a World must stay where it was built.
        server.Post(kPath, [this](const httplib::Request&, httplib::Response& res) { res.set_content(reply, "application/json"); });
        // Binding happens on this thread because the port has to be known for the base address
        // below.
        port = server.bind_to_any_port("127.0.0.1");
        if (port <= 0) throw std::runtime_error("no loopback port");
        // listen_after_bind blocks until the server is stopped, so it needs a thread of its own.
        serving = std::thread([this] { server.listen_after_bind(); });

        loop = std::make_unique<platform::RunLoop>(platform::RunLoop::ClockKind::Manual);
        platform::files::setDocumentsDirectory(docs.path());
        // Needs the documents directory set above and the port bound earlier.
        init = std::make_unique<ivracore::InitializeManager>(key, "bench", "app", 16, "id", "secret",
                                                             "http://127.0.0.1:" + std::to_string(port) + "/");
        int ready = 0;
        init->dbVersionCheck([&](int r) { ready = r; });
        if (ready != 1) throw std::runtime_error("the application database is not ready");
        barePath = (docs.path() / "bare.db").string();
        // Copied after the version check, so the bare database has the same tables and opens with
        // the same key, and before the first run, so it takes none of that run's rows.
        std::filesystem::copy_file(ivracore::IvraCoreConfig::instance().APP_DB, barePath);

        run = std::make_unique<ivracore::UpdateManager>(7);
        run->addEventListener(ivracore::UpdateEvent::UPDATE_SUCCESS, [this](const platform::Event&) {
            succeeded = true;
            ended = true;
        });
        // This ending and the one below leave `succeeded` false, so runOnce reports a failure as
        // soon as it happens and need not wait for its limit.
        run->addEventListener(ivracore::UpdateEvent::UPDATE_FAIL, [this](const platform::Event&) { ended = true; });
        run->addEventListener(ivracore::UpdateEvent::NO_COURSE, [this](const platform::Event&) { ended = true; });
        if (!runOnce()) throw std::runtime_error("the first run failed");  // the catalogue is stored from here on
    }
    // The manager and the core go before the loop they work on. The server must be stopped before
    // the join, which would otherwise wait forever, and a thread destroyed without a join would
    // end the program.
    ~World() {
        run.reset();
        init.reset();
        loop.reset();  // its client and idle connections first
        server.stop();
        serving.join();
    }
    bool runOnce() {
        // Cleared before the start; a leftover `ended` from the previous run would stop the wait
        // at once.
        succeeded = ended = false;
        run->startUpdate();
        // If the limit passes first, `succeeded` is still false and the run counts as failed.
        loop->runUntil([this] { return ended; }, 120000);
        return succeeded;
    }
};

World& world() {
    // Built by whichever benchmark asks first. Both ask before their timed loop, so the server,
    // the databases and the first run are not measured.
    static World w;
    return w;
}

void BM_SyncRun(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state)
        if (!w.runOnce()) state.SkipWithError("the run failed");
}


void BM_ParseAndInsert(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state) {
        // Parsing is inside the loop because the synchronisation run has to parse its reply each
        // time as well.
        const json data = json::parse(w.reply);
        // Opening and closing the database are part of each timed iteration.
        sqlite3* db = benchsupport::bareOpen(w.barePath, w.key);
        benchsupport::bareExec(db, "BEGIN");
        for (const auto& [list, columns] : tables()) {
            const std::string table = tableOf(list);
            // Emptied first, so the rows of the previous iteration neither pile up nor clash with
            // the plain INSERT.
            benchsupport::bareExec(db, ("DELETE FROM " + table).c_str());
            std::string sql = "INSERT INTO " + table + " (";
            std::string values;
            // Builds the column list and the placeholders side by side; for tags the text is
            // INSERT INTO sr_tags (tag_id,tag_title) VALUES (?,?).
            for (size_t c = 0; c < columns.size(); ++c) {
                sql += (c ? "," : "") + columns[c];
                values += c ? ",?" : "?";
            }
            sql += ") VALUES (" + values + ")";
            sqlite3_stmt* insert = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr) != SQLITE_OK) state.SkipWithError("prepare failed");
            for (const auto& object : data[list]) {
                for (size_t c = 0; c < columns.size(); ++c) {
                    auto it = object.find(columns[c]);
                    // SQLite counts parameters from 1, hence c + 1. A key the object lacks is
                    // passed on as a JSON null.
                    benchsupport::bindJson(insert, static_cast<int>(c + 1), it == object.end() ? json() : *it);
                }
                if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
                // A stepped statement must be reset before it takes new bindings for the next
                // object.
                sqlite3_reset(insert);
            }
            // Finalized before the connection closes, as sqlite3_close refuses while a statement
            // is left.
            sqlite3_finalize(insert);
        }
        benchsupport::bareExec(db, "COMMIT");
        sqlite3_close(db);
    }
}

// Real time is used because part of the work happens on the server's thread, which this thread's
// processor time would not show.
BENCHMARK(BM_SyncRun)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_ParseAndInsert)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    auto t = benchsupport::runAll(argc, argv);
    // The library adds the minimum time and the real-time mark to the name, so these keys must
    // change with the registrations above.
    const double run = t["BM_SyncRun/min_time:3.000/real_time"];
    const double raw = t["BM_ParseAndInsert/min_time:3.000/real_time"];
    // Without a time for the bare form the ratio is printed as 0.0 in place of a division by zero.
    benchsupport::printRatio("sync_run_vs_parse_and_insert", raw > 0 ? run / raw : 0.0, "<=", 1.5);
    return 0;
}
