// The fault matrix: every request the application core and the core library
// make, against every way a server or a network fails, over the loopback
// server on the manual clock.
//
// A row is one request of the system, with what it takes to start it, the
// outcome notifications it names and what it changes. A column is one fault
// (or a slow reply that completes). A cell of the table names the outcome the
// row gives for the column; every cell that applies is one test, named
// Row_Column. Each cell checks: exactly one outcome notification and the one
// named (none where the request has no notification by design); the loop
// comes to rest (nothing hangs); the database unchanged (or changed only in
// the tables the row names) and PRAGMA integrity_check ok; every file in the
// data folder either as it was or holding the server's bytes (never a cut
// file at a destination); and the same manager serving the next request.
//
// The stall cells use a stall time of kStallMs of real time (the stall rule
// is measured on the steady clock); the drip cells send their reply in eight
// pieces, kDripMs apart.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "classes/FileDownloader.h"
#include "classes/SystemData.h"
#include "classes/connectors/ConnecterToken.h"
#include "classes/events/LoginResultEvent.h"
#include "classes/events/ServiceFaultEvent.h"
#include "classes/events/TokenResultEvent.h"
#include "classes/services/ServiceLogin.h"
#include "classes/services/ServiceReply.h"
#include "classes/services/ServiceToken.h"
#include "classes/services/ServiceZindraComment.h"
#include "classes/services/ServiceZindraNotification.h"
#include "classes/connectors/ConnecterZindraComment.h"
#include "classes/connectors/ConnecterZindraNotification.h"
#include "classes/events/ZindraGetCommentEvent.h"
#include "classes/events/ZindraGetNotificationEvent.h"
#include "classes/events/ZindraUpdateCommentEvent.h"
#include "corelib/CoreStoreFixture.h"
#include "ivracore/CatalogueFixture.h"
#include "ivracore/classes/APIKeyManager.h"
#include "ivracore/classes/AccountManager.h"
#include "ivracore/classes/BuildKey.h"
#include "ivracore/classes/CourseManager.h"
#include "ivracore/classes/InitializeManager.h"
#include "ivracore/classes/IvraManager.h"
#include "ivracore/classes/IvraResultManager.h"
#include "ivracore/classes/LessonManager.h"
#include "ivracore/classes/QuizManager.h"
#include "ivracore/classes/SplashManager.h"
#include "ivracore/classes/TestManager.h"
#include "ivracore/classes/UpdateManager.h"
#include "common/ValueConvert.h"
#include "ivracore/events/APIKeyEvent.h"
#include "ivracore/events/AccountEvent.h"
#include "ivracore/events/ResultSyncEvent.h"
#include "platform/Database.h"
#include "platform/Files.h"

namespace {

namespace fs = platform::files;
using nlohmann::json;
using testing_support::RecordedRequest;
using testing_support::Reply;

constexpr int64_t kStallMs = 250;
// Far below kStallMs, so that a slow reply which keeps moving completes: each gap is 20 ms where
// the client gives up after 250.
constexpr int64_t kDripMs = 20;
// Real time, not the manual clock's. It is reached only when an operation hangs, so its length
// costs nothing in a passing run.
constexpr int64_t kRestLimitMs = 30000;

// ------------------------------------------------------------------ columns

enum Column {
    // The order of the columns is also the order of kColumnNames, kData, kFile and kMarkRead. A
    // new column goes before kColumns and needs an entry at the same place in each of them.
    Refused,
    // The connection is reset before the first byte of the body; in the next column this happens
    // after half of it.
    ResetAfterHeaders,
    ResetInBody,
    Status404Json,
    Status500Json,
    Status404Html,
    Status503Html,
    // A page sent with status 200, so only its content shows that something is wrong.
    HtmlForJson,
    EmptyBody,
    // Half the body, then an ordinary close instead of a reset.
    ShortBody,
    // Not even a status line comes; StallInBody sends half of the body first and then falls
    // silent.
    StallSilent,
    StallInBody,
    Drip,
    // The server sends the whole file though a part was asked for, which matters to a download
    // that resumes.
    RangeIgnored,
    RangeUnsatisfiable,
    // Not a column but their number; it sizes the arrays indexed by Column.
    kColumns
};

// These become part of the test names, where GoogleTest allows only letters, digits and
// underscores.
const std::array<const char*, kColumns> kColumnNames = {
    "Refused",       "ResetAfterHeaders", "ResetInBody", "Status404Json", "Status500Json",
    "Status404Html", "Status503Html",     "HtmlForJson", "EmptyBody",     "ShortBody",
    "StallSilent",   "StallInBody",       "Drip",        "RangeIgnored",  "RangeUnsatisfiable"};

// The same page goes out under every status that htmlPage is given, so the 502 in its text need
// not match the reply.
constexpr const char* kHtmlPage =
    "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>\n"
    "<body><h1>Bad Gateway</h1><p>The upstream server did not answer.</p></body></html>\n";

Reply htmlPage(int status) {
    Reply r = Reply::text(kHtmlPage, status);
    r.contentType = "text/html; charset=utf-8";
    return r;
}

// ------------------------------------------------------------------ outcomes

// What a cell expects of its row: the row's outcome of that kind.
enum Kind {
    // Must stay the first value: a Row's cells start out as zeros, which makes every column
    // inapplicable until a table is set.
    NA,     // the column does not apply to the request
    Ok,     // the request succeeds
    Fail,   // a transport failure (no reply, an error status, a cut or stalled reply)
    Bad,    // a reply that came whole but cannot be used (not JSON, empty)
    Empty,  // an empty reply where a file is expected: "no file"
    // An error status whose JSON body carries a code (404, 500): the core
    // library's services report that code.
    Coded404,
    Coded500,
};

// Declared ahead because the functions of a Row take a Matrix, while Matrix::runCell takes a Cell
// that points to a Row.
class Matrix;

// One request of the system.
struct Row {
    // The first half of the test's name, so it must differ from row to row.
    std::string name;
    // Method and path together choose the route that carries the fault. Other requests of the same
    // operation have routes of their own, set by prepare.
    std::string method;  // of the faulted request
    std::string path;    // its path on the loopback server
    // True when the faulted request's address is fixed when the manager is
    // made (the content server's base address): after a refused cell the
    // next request is refused too.
    bool addressAtConstruction = true;
    // The notification of each kind of outcome ("" for none).
    std::map<Kind, std::string> outcomes;
    // Indexed by Column. Each kind used here needs an entry in outcomes, or runCell's lookup
    // throws.
    std::array<Kind, kColumns> cells{};
    // Tables that a failed request may change as the behaviour says.
    std::set<std::string> changesOnFailure;
    // Seeds the stores, installs the routes of the operation's other
    // requests and makes the manager (under Matrix::faultBase()).
    std::function<void(Matrix&)> prepare;
    // The other routes again (after the address was mended).
    std::function<void(Matrix&)> routes = [](Matrix&) {};
    // The good reply of the faulted request.
    std::function<Reply(const RecordedRequest&)> good;
    // Only sets the operation going. The outcome arrives while Matrix::rest runs the loop, through
    // listeners that prepare has attached.
    std::function<void(Matrix&)> start;
    // Starts the next request after a cell (default: start).
    std::function<void(Matrix&)> next;
    // What a success leaves behind.
    std::function<void(Matrix&)> checkSuccess = [](Matrix&) {};
    // What a failure leaves behind, beyond the unchanged tables.
    std::function<void(Matrix&)> checkFailure = [](Matrix&) {};
    // Bytes that a failed request may leave in a file that it is allowed to
    // leave partly written (a resumable download target); false by default.
    std::function<bool(const std::string& relative, const std::string& bytes)> resumable =
        [](const std::string&, const std::string&) { return false; };
};

// Points into the vector that rows() builds once and keeps for the whole run, so the pointer stays
// valid while the tests run.
struct Cell {
    const Row* row;
    Column column;
};

// GoogleTest finds this by the type of its argument and prints a cell by its names instead of its
// raw bytes.
void PrintTo(const Cell& cell, std::ostream* os);

// ------------------------------------------------------------------ data

std::string bytesOf(size_t n, unsigned seed) {
    // The same size and seed give the same bytes in every run, so a failure can be repeated.
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic, which wraps around by definition. The top byte is used below
        // because the low bits of such a generator repeat after short cycles.
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

// Built on first use and then shared. Each content has its own seed and size, so no two files can
// be taken for each other.
const std::string& videoBytes() {
    static const std::string b = bytesOf(6 * 1024 * 1024 + 123, 1);  // more than the write threshold
    return b;
}
const std::string& pictureBytes() {
    static const std::string b = bytesOf(40 * 1024 + 7, 2);
    return b;
}
const std::string& iconBytes() {
    static const std::string b = bytesOf(9 * 1024 + 3, 3);
    return b;
}
const std::string& speechBytes() {
    static const std::string b = bytesOf(64 * 1024 + 11, 4);
    return b;
}
// 409605 bytes, the file of the FileDownloader rows; the resuming row starts with a part of it
// already on disk.
const std::string& fileBytes() {
    static const std::string b = bytesOf(400 * 1024 + 5, 5);
    return b;
}

// Every file the loopback server sends.
const std::set<std::string>& serverFiles() {
    // Holds whole contents, so looking up the bytes of a cut or empty file finds nothing. runCell
    // tells a complete file by this.
    static const std::set<std::string> all = {videoBytes(), pictureBytes(), iconBytes(), speechBytes(), fileBytes()};
    return all;
}

// Whether a file holds bytes, told without printing them.
void expectFile(const fs::Path& file, const std::string& bytes) {
    // Compares inside EXPECT_TRUE so that a mismatch reports two sizes and not megabytes of
    // content.
    const auto held = fs::readFile(file);
    EXPECT_TRUE(held.has_value()) << file << " is missing";
    if (held) {
        EXPECT_TRUE(*held == bytes) << file << " holds " << held->size() << " bytes, not the " << bytes.size() << " sent";
    }
}

// The catalogue of one revision ('A' or 'B'); B renames course 1, changes
// item 5 and withdraws item 7.
json catalogue(bool lessons, char revision) {
    // In B the stamps of course 1, item 5, the lesson and the test go from 1 to 2. Item 7 is
    // simply missing: nothing in the reply says that it was withdrawn.
    const bool b = revision == 'B';
    json c = {{"code", 200},
              {"courses", {{{"crs_id", 1}, {"crs_title", b ? "One (new)" : "One"}, {"crs_modified", b ? 2 : 1},
                            {"crs_expiry", 4102444800}},
                           {{"crs_id", 2}, {"crs_title", "Two"}, {"crs_modified", 1}, {"crs_expiry", 4102444800}}}},
              {"tags", {{{"tag_id", 1}, {"tag_title", b ? "grammar2" : "grammar"}}}},
              {"course_tag_map", {{{"crs_id", 1}, {"tag_id", 1}}}},
              {"course_categories_map", {{{"crs_id", 1}, {"crs_cat_id", 4}}}},
              {"categories",
               {{{"crs_cat_id", 4}, {"crs_cat_title", "Basics"}, {"crs_cat_code", "B"}, {"crs_cat_ordering_number", 1}}}},
              {"quizs", {{{"quiz_id", 1}, {"mc_id", 5}, {"mcqm_ordering", 1}, {"quiz_question", b ? "?!" : "?"}, {"qt_id", 1}}}},
              {"quiz_choices", {{{"qc_id", 1}, {"quiz_id", 1}, {"qc_choice", "a"}, {"qc_is_answer", 1}}}}};
    json items = json::array();
    for (int id : {5, 6, 7}) {
        if (b && id == 7) continue;
        items.push_back({{"mc_id", id},
                         {"mc_title", "item " + std::to_string(id)},
                         {"mc_modified", b && id == 5 ? 2 : 1},
                         {"mc_video_filename", "video.mp4"},
                         {"mc_video_modified", b && id == 5 ? 2 : 1}});
    }
    c["zindra_contents"] = items;
    // The two kinds of catalogue tie items to courses differently: through lessons and their
    // content map here, directly through the course content map below.
    if (lessons) {
        c["lessons"] = {{{"lss_id", 11}, {"crs_id", 1}, {"lss_title", b ? "L1 (new)" : "L1"}, {"lss_ordering", 1},
                         {"lss_modified", b ? 2 : 1}}};
        c["lesson_content_map"] = {
            {{"lss_id", 11}, {"lcm_mastery_active", 0}, {"lcm_ordering", 1}, {"ctype_id", 1}, {"cnt_mod_pk", 5}}};
        c["tests"] = {{{"tst_id", 1}, {"tst_title", "Final"}, {"tst_modified", b ? 2 : 1}}};
    } else {
        json map = json::array();
        // Numbers the items that are left, so B has entries 1 and 2 for items 5 and 6. The braces
        // are evaluated from left to right, so cncm_ordering sees the value that cncm_id has just
        // raised.
        int n = 0;
        for (const auto& item : items)
            map.push_back({{"cncm_id", ++n}, {"crs_id", 1}, {"mc_id", item["mc_id"]}, {"cncm_ordering", n}});
        c["course_content_map"] = map;
    }
    return c;
}

// A content item whose only file is its video.
json videoItem(int id, int stamp) {
    json o = {{"mc_id", id}, {"mc_title", "Item " + std::to_string(id)}, {"mc_modified", stamp}};
    // Goes through the media table of the core itself, so a kind of media added there gets its
    // columns here too. The other file names hold the word null as text, not a JSON null.
    for (const auto& m : ivracore::ivraMediaItems()) {
        o[m.filename_column] = std::string(m.item_type) == "video" ? json("lesson" + std::to_string(id) + ".mp4") : json("null");
        o[m.modified_column] = stamp;
    }
    return o;
}

// ------------------------------------------------------------------ fixture

// Text of a value, with its type, for the database snapshots.
std::string describe(const platform::Value& v) {
    using T = platform::Value::Type;
    // The letter in front keeps types apart: the integer 1 becomes i1 and the text 1 becomes t'1',
    // so a column that changes only its type still shows up.
    switch (v.type()) {
        case T::Null: return "NULL";
        case T::Integer: return "i" + std::to_string(v.integer());
        case T::Real: return "r" + std::to_string(v.real());
        case T::Text: return "t'" + v.text() + "'";
        // A blob is described by its length alone, which keeps the snapshot short.
        case T::Blob: return "b" + std::to_string(v.blob().bytes.size());
    }
    return "?";
}

// The fixture that carries a cell from preparation to its last check. The rows' functions work on
// it from outside, so the managers, the outcome list and the address helpers are public, while the
// snapshots and the faults stay protected. Each test gets a new one, so no state passes from cell
// to cell except through the shared contents and rows, which are not changed.
class Matrix : public catalogue_testing::CatalogueFixture {
public:
    // --- what rows use ---
    using CatalogueFixture::server;
    using CatalogueFixture::openAppDb;

    // Base address of the faulted request's host: the loopback server, or an
    // address where nobody listens for a refused cell (until mended).
    std::string faultBase() const { return refused_ && !mended_ ? refusedBase_ : server.baseUrl(); }
    // Starts the core again (the database and files stay) with the content
    // server at base.
    void restartCore(const std::string& base, bool lessonList = false) {
        // The new core is made before the old one is destroyed, as the assignment of a unique_ptr
        // goes. Rows call this before they make their manager, so that the manager finds the
        // address meant for it.
        init = std::make_unique<ivracore::InitializeManager>(ivracore::appDatabaseKey(), "ivra", "app",
                                                             testing_support::kAppDbVersion, "test-app", "test-secret",
                                                             base, lessonList);
    }
    // Listeners call this while the loop runs. The list keeps order and repeats, so a notification
    // sent twice fails the cell.
    void record(const std::string& outcome) { outcomes.push_back(outcome); }
    // Runs the loop until nothing is left to do; false (and a test failure)
    // when it is still busy after kRestLimitMs of real time.
    bool rest() {
        const auto started = std::chrono::steady_clock::now();
        // The condition is never true, so the loop ends either because nothing is left to do or
        // because the limit has run out. The time it took tells the two apart.
        loop.runUntil([] { return false; }, kRestLimitMs);
        const auto took = std::chrono::steady_clock::now() - started;
        // A run that ends within 29000 ms counts as calm; the second kept in hand means that a run
        // stopped by the limit is never mistaken for one.
        const bool calm = took < std::chrono::milliseconds(kRestLimitMs - 1000);
        EXPECT_TRUE(calm) << "the operation did not come to rest: it hangs";
        return calm;
    }
    // Relative names are resolved in the data folder that the core is set up with, so rows never
    // spell out the temporary path.
    fs::Path dataPath(const std::string& relative) const { return config().DATA_DIR / relative; }

    // What the listeners recorded since runCell last cleared it, which is just before each of the
    // two requests of a cell.
    std::vector<std::string> outcomes;

    // The managers, one of which a row uses.
    std::unique_ptr<ivracore::UpdateManager> update;
    std::unique_ptr<ivracore::IvraManager> ivra;
    std::unique_ptr<ivracore::CourseManager> course;
    std::unique_ptr<ivracore::LessonManager> lesson;
    std::unique_ptr<ivracore::QuizManager> quiz;
    std::unique_ptr<ivracore::TestManager> test;
    std::unique_ptr<ivracore::SplashManager> splash;
    std::unique_ptr<ivracore::IvraResultManager> results;
    std::unique_ptr<ivracore::AccountManager> account;
    std::unique_ptr<ivracore::APIKeyManager> apiKey;
    std::unique_ptr<corelib::FileDownloader> downloader;
    std::unique_ptr<corelib::ServiceLogin> signIn;
    std::unique_ptr<corelib::ServiceToken> refresh;
    std::unique_ptr<corelib::ServiceZindraNotification> notices;
    std::unique_ptr<corelib::ServiceZindraComment> comments;

protected:
    void SetUp() override {
        // The base goes first, because the lines below use its documents folder, loop and server.
        CatalogueFixture::SetUp();
        // The storage directory is a setting of the process, so the old value is kept for
        // TearDown. Moving it under the documents folder puts the core database where the
        // snapshots look.
        savedStorage_ = fs::storageDirectory();
        fs::setStorageDirectory(docs.path() / "storage");
        // Without this short limit each stall cell would wait for the client's ordinary one.
        loop.http().setStallTimeoutMs(kStallMs);
        // A port that nobody listens on, so connecting to it is refused. Every refused cell uses
        // this address until runCell sets mended_.
        refusedBase_ = "http://127.0.0.1:" + std::to_string(testing_support::LoopbackServer::unusedPort()) + "/";
    }
    void TearDown() override {
        // Managers go before the loop's client and the server.
        update.reset();
        ivra.reset();
        course.reset();
        lesson.reset();
        quiz.reset();
        test.reset();
        splash.reset();
        results.reset();
        account.reset();
        apiKey.reset();
        downloader.reset();
        signIn.reset();
        refresh.reset();
        notices.reset();
        comments.reset();
        CatalogueFixture::TearDown();
        // Put back last, so the directory stays this test's own until the base has finished.
        fs::setStorageDirectory(savedStorage_);
    }

    // Every row of every table of the application database and of the core
    // database (when it is there), as text, by table ("core." before the
    // tables of the core database).
    std::map<std::string, std::multiset<std::string>> snapshotDatabase() {
        // The key of a table is its name, with a prefix for the core database, so tables of the
        // same name in both databases stay apart.
        auto tables = snapshotOf(*openAppDb(), "");
        // The core database exists only once something has used the core library. The rows that
        // depend on it create it in prepare, so that the first snapshot already holds its tables.
        if (fs::exists(coreDatabase())) {
            platform::Database core;
            // Opened for reading only, so that taking a snapshot cannot change what it is meant to
            // watch.
            core.open(coreDatabase().string(), platform::Database::Mode::ReadOnly, testing_support::CoreStoreFixture::key());
            tables.merge(snapshotOf(core, "core."));
        }
        return tables;
    }
    static std::map<std::string, std::multiset<std::string>> snapshotOf(platform::Database& database,
                                                                        const std::string& prefix) {
        std::map<std::string, std::multiset<std::string>> tables;
        auto* db = &database;
        // Takes the tables from the database's own schema, so a table added later is compared
        // without a change here.
        for (const auto& [table, columns] : db->schema()) {
            platform::Statement st(*db);
            st.setText("SELECT * FROM " + table);
            st.execute();
            // Makes the entry even for an empty table. runCell looks up each earlier table by name
            // afterwards, and a table that is filled or emptied shows as a difference.
            auto& rows = tables[prefix + table];
            for (const auto& row : st.takeRows()) {
                std::string text;
                // Writes each column as name=value; so that a row becomes one comparable line.
                for (const auto& [name, value] : row.columns) text += name + "=" + describe(value) + ";";
                // A multiset ignores the order in which the rows come back but still counts
                // duplicates.
                rows.insert(text);
            }
        }
        return tables;
    }
    // Lies under the storage directory that SetUp has set.
    fs::Path coreDatabase() const { return docs.path() / "storage" / "orbenta" / "core_db_2_5.db"; }
    // PRAGMA integrity_check of both databases ("ok ok" when both are sound).
    std::string integrity() {
        // Counts as sound when there is no core database, so the expected answer is "ok ok" for
        // every row.
        std::string core = "ok";
        if (fs::exists(coreDatabase())) {
            platform::Database db;
            db.open(coreDatabase().string(), platform::Database::Mode::ReadOnly, testing_support::CoreStoreFixture::key());
            core = integrityOf(db);
        }
        return integrityOf(*openAppDb()) + " " + core;
    }
    static std::string integrityOf(platform::Database& database) {
        auto* db = &database;
        platform::Statement st(*db);
        st.setText("PRAGMA integrity_check");
        st.execute();
        auto rows = st.takeRows();
        // Only the first line is taken: SQLite answers a single "ok" for a sound database, and
        // otherwise the first complaint stands in its place in the failure message.
        return rows.empty() ? "no answer" : common::convert::toText(rows.front().columns.front().second);
    }
    // Every file under the documents folder but the database and the two
    // temporary download files, by relative path.
    std::map<std::string, std::string> snapshotFiles() {
        std::map<std::string, std::string> files;
        // These hold a download while it runs, so what a failed request leaves in them is not a
        // file at its destination.
        const std::set<std::string> skipped = {ivracore::IvraManager::TEMPORARY_FILE_NAME,
                                               ivracore::TestManager::TEMPORARY_FILE};
        for (const auto& entry : std::filesystem::recursive_directory_iterator(docs.path())) {
            if (!entry.is_regular_file()) continue;
            const auto& p = entry.path();
            // Matches the bare file name, in whatever folder it lies.
            if (skipped.count(p.filename().string())) continue;
            // The databases and their journals.
            if (p.string().rfind(config().APP_DB.string(), 0) == 0) continue;
            // Tests only the beginning of the path, so names that add an ending to the database's
            // own, such as a journal's, are left out as well.
            if (p.string().rfind(coreDatabase().string(), 0) == 0) continue;
            // Written with forward slashes and relative to the documents folder, which is the form
            // that a row's resumable function receives.
            files[std::filesystem::relative(p, docs.path()).generic_string()] = fs::readFile(p).value_or("");
        }
        return files;
    }

    // The fault of a column on the good reply of a request.
    static Reply faulted(Column column, Reply reply, const std::shared_ptr<testing_support::Gate>& gate) {
        // The cut and stall columns break off here: for the 40967 bytes of the picture, after
        // 20483.
        const int64_t half = static_cast<int64_t>(reply.body.size() / 2);
        switch (column) {
            case ResetAfterHeaders: return reply.resettingAfter(0);
            case ResetInBody: return reply.resettingAfter(half);
            // The body repeats the status as a code, with a message. The core library's rows build
            // their expected texts from both.
            case Status404Json: return Reply::json(R"({"code": 404, "message": "Not found."})", 404);
            case Status500Json: return Reply::json(R"({"code": 500, "message": "Internal error."})", 500);
            case Status404Html: return htmlPage(404);
            case Status503Html: return htmlPage(503);
            case HtmlForJson: return htmlPage(200);
            // Range handling is switched off as well, so that a resuming request gets a plain
            // empty reply and not a range of nothing.
            case EmptyBody: reply.body.clear(); reply.honourRange = false; return reply;
            case ShortBody: return reply.closingAfter(half);
            case StallInBody: return reply.pausingAfter(half, gate);
            // The max keeps the chunk at one byte or more for a body of under eight bytes, where
            // the division gives 0.
            case Drip: return reply.inChunksOf(std::max<size_t>(1, reply.body.size() / 8)).drippingEvery(kDripMs);
            case RangeIgnored: reply.honourRange = false; return reply;
            case RangeUnsatisfiable: {
                Reply r = Reply::bytes("", 416);
                r.header("Content-Range", "bytes */" + std::to_string(reply.body.size()));
                return r;
            }
            // Refused and StallSilent do not get this far, because installFault deals with them
            // before a reply is made.
            default: return reply;
        }
    }
    void installFault(const Row& row, Column column) {
        // Needs no route: the request goes to the address from faultBase, where nobody listens.
        if (column == Refused) return;
        // The gate is shared with the route, which keeps it alive for as long as the server may
        // still call the handler.
        auto gate = server.gate();
        const auto good = row.good;
        if (column == StallSilent) {
            // Holds back the whole reply, status line included, while faulted can only disturb a
            // reply that has begun.
            server.route(row.method, row.path, [gate](const RecordedRequest&, Reply& out) {
                gate->wait();  // never answers while the test runs
                out = Reply::text("late");
            });
            return;
        }
        // Asks for the good reply at each request and then spoils it, because in some rows the
        // good reply depends on what the request says.
        server.route(row.method, row.path, [good, column, gate](const RecordedRequest& r, Reply& out) {
            out = faulted(column, good(r), gate);
        });
    }
    void installGood(const Row& row) {
        const auto good = row.good;
        // Also used after the fault, where it puts the good route in place of the broken one.
        server.route(row.method, row.path, [good](const RecordedRequest& r, Reply& out) { out = good(r); });
    }

    void runCell(const Cell& cell);

    // Set by runCell before prepare, since faultBase reads it while the managers are being made.
    bool refused_ = false;
    // Once true, faultBase gives the real server even in a refused cell. A manager that took its
    // address earlier does not notice.
    bool mended_ = false;
    fs::Path savedStorage_;
    std::string refusedBase_;
};

// Runs one cell in a fixed order: prepare, break the route, take snapshots, send the request,
// compare, then mend the server and send a second request through the same manager.
void Matrix::runCell(const Cell& cell) {
    const Row& row = *cell.row;
    const Kind kind = row.cells[cell.column];
    refused_ = cell.column == Refused;
    // Comes before prepare, which may put other replies on this path while it seeds the stores.
    installGood(row);
    // An ASSERT inside the row's function only leaves that function, so without this wrapper the
    // cell would go on with half-made stores.
    ASSERT_NO_FATAL_FAILURE(row.prepare(*this));
    installFault(row, cell.column);
    // Taken after prepare, so that only the work of the request can show as a difference.
    const auto databaseBefore = snapshotDatabase();
    const auto filesBefore = snapshotFiles();

    // Drops whatever the listeners recorded during preparation.
    outcomes.clear();
    row.start(*this);
    ASSERT_TRUE(rest());

    // Exactly one outcome, the one named; none where none is named.
    const std::string& expected = row.outcomes.at(kind);
    if (expected.empty())
        EXPECT_TRUE(outcomes.empty()) << "no notification expected, got " << testing::PrintToString(outcomes);
    else
        EXPECT_EQ(outcomes, std::vector<std::string>{expected});

    // Checked in every cell, the successful ones included.
    EXPECT_EQ(integrity(), "ok ok");
    const auto databaseAfter = snapshotDatabase();
    const auto filesAfter = snapshotFiles();
    // Only Ok goes this way. Bad, Empty and the coded errors are all held to the rules of a failed
    // request, though their notifications differ.
    if (kind == Ok) {
        row.checkSuccess(*this);
    } else {
        row.checkFailure(*this);
        // Walks the tables there were before the request. A table that had vanished would make the
        // lookup below throw, which also fails the test.
        for (const auto& [table, before] : databaseBefore)
            if (!row.changesOnFailure.count(table)) {
                EXPECT_EQ(databaseAfter.at(table), before) << "table " << table << " changed by a failed request";
            }
    }
    // A file that appears or changes holds the whole of a file the server
    // sent (after a success), or is a resumable target; a failed request
    // removes nothing.
    for (const auto& [path, bytes] : filesAfter) {
        // A file that still holds its old bytes needs no excuse; only new or changed files go on
        // to the checks below.
        auto was = filesBefore.find(path);
        if (was != filesBefore.end() && was->second == bytes) continue;
        const bool whole = kind == Ok && serverFiles().count(bytes);
        EXPECT_TRUE(whole || row.resumable(path, bytes))
            << path << " was " << (was == filesBefore.end() ? "created" : "changed") << " (" << bytes.size()
            << " bytes) by a request that ended with " << testing::PrintToString(outcomes);
    }
    // A success may remove files: a sync deletes the folder of the withdrawn item 7.
    if (kind != Ok) {
        for (const auto& [path, bytes] : filesBefore) {
            if (!filesAfter.count(path)) {
                // Asks with empty bytes, since the file is gone: the row only has to own the path
                // as a target that may be lost.
                EXPECT_TRUE(row.resumable(path, "")) << path << " removed by a failed request";
            }
        }
    }

    // The same manager serves the next request: the server mended, or, where
    // the address is the manager's own, refused again.
    mended_ = true;
    // Routes whose replies contain an address must be made again now that faultBase gives another
    // one; the media row's host reply is such a case.
    row.routes(*this);
    installGood(row);
    outcomes.clear();
    (row.next ? row.next : row.start)(*this);
    ASSERT_TRUE(rest());
    const bool refusedAgain = refused_ && row.addressAtConstruction;
    // A manager that keeps the refused address must fail a second time in the same way, which
    // still shows that it answers and does not hang.
    const std::string& then = row.outcomes.at(refusedAgain ? Fail : Ok);
    if (then.empty())
        EXPECT_TRUE(outcomes.empty()) << "next request: " << testing::PrintToString(outcomes);
    else
        EXPECT_EQ(outcomes, std::vector<std::string>{then}) << "the next request";
    // Runs after a failed cell too, so the second request has to bring the stores to the same
    // state as an undisturbed one.
    if (!refusedAgain) row.checkSuccess(*this);
    EXPECT_EQ(integrity(), "ok ok");
}

// ------------------------------------------------------------------ rows

Row rowOf(std::string name, std::string method, std::string path, std::map<Kind, std::string> outcomes,
          const std::array<Kind, kColumns>& cells) {
    // The caller must still set good, prepare and start, which have no default. The other
    // functions do nothing unless a row replaces them, and a missing next falls back to start.
    Row r;
    r.name = std::move(name);
    r.method = std::move(method);
    r.path = std::move(path);
    r.outcomes = std::move(outcomes);
    r.cells = cells;
    return r;
}

// Cells of a data request (a JSON reply) and of a file request.
//                                      Refused RstHdr RstBody 404J  500J  404H  503H  Html  Empty Short Stall StallB Drip  Range 416
constexpr std::array<Kind, kColumns> kData = {Fail, Fail, Fail, Fail, Fail, Fail, Fail, Bad, Bad, Fail, Fail, Fail, Ok, NA, NA};
// Differs from kData in three columns: HTML with status 200 does not apply, since a file's bytes
// have no form to check, an empty body is a failure and not a bad reply, and an unsatisfiable
// range does apply. Rows change single cells where they behave otherwise.
constexpr std::array<Kind, kColumns> kFile = {Fail, Fail, Fail, Fail, Fail, Fail, Fail, NA, Fail, Fail, Fail, Fail, Ok, NA, Fail};

template <class E>
void listen(Matrix& m, platform::EventDispatcher& source, const std::vector<std::string>& types,
            std::function<std::string(const E&)> text = nullptr) {
    // Without a text function the type of the event is recorded. The listener refers to the
    // fixture, which owns the managers and outlives them, and holds its own copy of the function.
    for (const auto& t : types)
        source.on<E>(t, [&m, text](const E& e) { m.record(text ? text(e) : e.type); });
}

std::string jsonText(const json& j) { return j.dump(); }

Row syncRow(bool lessons) {
    // Fail and Bad differ only in the full stop at the end of the message, and the comparison of
    // whole strings depends on it.
    Row r = rowOf(lessons ? "SyncWithLessons" : "SyncPlain", "POST",
                  std::string("/") + (lessons ? ivracore::UpdateManager::LESSON_DATA_PATH : ivracore::UpdateManager::DATA_PATH),
                  {{Ok, "UPDATE_SUCCESS: Update Successful"},
                   {Fail, "UPDATE_FAIL: Data update failed, please try again"},
                   {Bad, "UPDATE_FAIL: Data update failed, please try again."}},
                  kData);
    // The request under test brings revision B onto stores that hold A, so a success has something
    // to change and a failure something to lose.
    r.good = [lessons](const RecordedRequest&) { return Reply::json(jsonText(catalogue(lessons, 'B'))); };
    r.prepare = [lessons, path = r.path](Matrix& m) {
        // Revision A stored, items 5 and 7 downloaded with their files.
        m.restartCore(m.server.baseUrl(), lessons);
        // Takes the place of the good route for the seeding run. installFault or installGood puts
        // revision B on the path afterwards.
        m.server.reply("POST", path, Reply::json(jsonText(catalogue(lessons, 'A'))));
        {
            // Lives only in this block, so that the seeding manager is gone before the core starts
            // again.
            ivracore::UpdateManager seed(42);
            std::string outcome;
            seed.on<ivracore::UpdateEvent>(ivracore::UpdateEvent::UPDATE_SUCCESS,
                                           [&](const ivracore::UpdateEvent& e) { outcome = e.type; });
            seed.startUpdate();
            m.rest();
            // Stops the cell if the seeding failed, because an empty catalogue would make the
            // later comparisons pass without meaning.
            ASSERT_EQ(outcome, ivracore::UpdateEvent::UPDATE_SUCCESS);
        }
        for (int id : {5, 7}) {
            fs::createDirectories(m.dataPath("content/" + std::to_string(id)));
            // This text is none of the server's files, so the check of files lets it pass only
            // when it is unchanged.
            fs::writeFile(m.dataPath("content/" + std::to_string(id) + "/video"), "the video of " + std::to_string(id));
        }
        // Sets the two items to the stored state that goes with their files; item 6 stays without
        // a file.
        m.openAppDb()->exec("UPDATE sr_zindra_contents SET mc_status = 1 WHERE mc_id IN (5, 7)");
        m.restartCore(m.faultBase(), lessons);
        // Made after the restart, so that it works with the address under test.
        m.update = std::make_unique<ivracore::UpdateManager>(42);
        listen<ivracore::UpdateEvent>(m, *m.update,
                                      {ivracore::UpdateEvent::UPDATE_SUCCESS, ivracore::UpdateEvent::UPDATE_FAIL,
                                       ivracore::UpdateEvent::NO_COURSE},
                                      [](const ivracore::UpdateEvent& e) { return e.type + ": " + e.message; });
    };
    r.start = [](Matrix& m) { m.update->startUpdate(); };
    r.checkSuccess = [lessons](Matrix& m) {
        // Opened anew at each check, so it reads what is stored and not what a manager has in
        // memory.
        auto db = m.openAppDb();
        platform::Statement st(*db);
        st.setText("SELECT crs_title FROM sr_courses WHERE crs_id = 1");
        st.execute();
        EXPECT_EQ(st.takeRows().at(0)["crs_title"].text(), "One (new)");
        st.setText("SELECT mc_id FROM sr_zindra_contents ORDER BY mc_id");
        st.execute();
        EXPECT_EQ(st.takeRows().size(), 2u) << "item 7 left the catalogue";
        EXPECT_FALSE(fs::exists(m.dataPath("content/7"))) << "with its folder";
        // Item 5 has a newer stamp in B, yet the sync must leave its old video alone: replacing it
        // is the work of a download.
        EXPECT_EQ(fs::readFile(m.dataPath("content/5/video")).value_or(""), "the video of 5");
        if (lessons) {
            st.setText("SELECT lss_title FROM sr_lessons");
            st.execute();
            EXPECT_EQ(st.takeRows().at(0)["lss_title"].text(), "L1 (new)");
        }
    };
    return r;
}

// The media download run of item 25, whose video waits for an update.
void prepareMediaItem(Matrix& m, const std::string& apiBase) {
    // Seeds with the real server's address; only the restart further down uses the address that
    // the row passes in.
    m.restartCore(m.server.baseUrl());
    {
        ivracore::IvraManager seed;
        seed.saveContent(json::array({videoItem(25, 2)}));
    }
    // Puts the item into the state where a newer video is known but the old one is still there.
    // checkMediaItem expects both columns to change after a success.
    m.openAppDb()->exec("UPDATE sr_zindra_contents SET mc_status = 2, mc_video_redownload = 1 WHERE mc_id = 25");
    fs::createDirectories(m.dataPath("content/25"));
    // The stored name is the video's file name without its ending: lesson25.mp4 becomes lesson25.
    // A failed download must leave these bytes as they are.
    fs::writeFile(m.dataPath("content/25/lesson25"), "the old video");
    m.restartCore(apiBase);
    m.ivra = std::make_unique<ivracore::IvraManager>();
    listen<ivracore::IvraEvent>(m, *m.ivra,
                                {ivracore::IvraEvent::DOWNLOAD_SUCCESSFUL, ivracore::IvraEvent::DOWNLOAD_UNSUCCESS,
                                 ivracore::IvraEvent::GET_DOWNLOAD_HOST_FAIL});
}

// The item is read again from the manager, so the row in the database has to agree with the file
// on disk.
void checkMediaItem(Matrix& m) {
    expectFile(m.dataPath("content/25/lesson25"), videoBytes());
    const ivracore::IvraModel item = m.ivra->getIvraById(25);
    EXPECT_EQ(item.mc_status, 1);
    EXPECT_FALSE(item.mc_video_redownload);
}

constexpr const char* kHostPath = "/zindra/zindra_api_v2/get_zindra_content_download_host";
// The download address is the host from hostReply, then the item's number and its file name, so
// this path has to fit "media" in that reply.
constexpr const char* kMediaPath = "/media/25/lesson25.mp4";

// Expects a base that ends in a slash, as faultBase gives it.
Reply hostReply(const std::string& base) { return Reply::json(jsonText({{"code", 200}, {"mc_host", base + "media"}})); }

// Breaks the first of the two requests of a download, the one that asks where the media lie; the
// media route itself stays good.
Row downloadHostRow() {
    Row r = rowOf("DownloadHost", "POST", kHostPath,
                  {{Ok, "DOWNLOAD_SUCCESSFUL"}, {Fail, "GET_DOWNLOAD_HOST_FAIL"}, {Bad, "GET_DOWNLOAD_HOST_FAIL"}},
                  kData);
    // The good reply names the loopback server as the media host.
    r.good = [](const RecordedRequest& req) {
        // Takes the address from the request's own Host header, because a row's good function
        // receives no fixture to ask.
        return hostReply("http://" + req.header("Host") + "/");
    };
    r.prepare = [](Matrix& m) {
        m.server.reply("GET", kMediaPath, Reply::bytes(videoBytes()).honouringRange());
        prepareMediaItem(m, m.faultBase());
    };
    // Reads the item from the store at each start, so the second request sees what the first one
    // left there.
    r.start = [](Matrix& m) { m.ivra->downloadContent(m.ivra->getIvraById(25)); };
    r.checkSuccess = checkMediaItem;
    return r;
}

// Breaks the second request of the same download: the host answers properly, and the transfer of
// the video goes wrong.
Row mediaRow() {
    Row r = rowOf("MediaDownload", "GET", kMediaPath,
                  {{Ok, "DOWNLOAD_SUCCESSFUL"}, {Fail, "DOWNLOAD_UNSUCCESS"}},
                  kFile);
    r.addressAtConstruction = false;  // the host comes with each run
    r.good = [](const RecordedRequest&) { return Reply::bytes(videoBytes()).honouringRange(); };
    // In the refused cell the good host reply names the address where nobody listens. Run again
    // after mending, it names the real server.
    r.routes = [](Matrix& m) { m.server.reply("POST", kHostPath, hostReply(m.faultBase())); };
    // Keeps a copy of the function, since the local row r is gone by the time the test runs.
    r.prepare = [routes = r.routes](Matrix& m) {
        routes(m);
        prepareMediaItem(m, m.server.baseUrl());
    };
    r.start = [](Matrix& m) { m.ivra->downloadContent(m.ivra->getIvraById(25)); };
    r.checkSuccess = checkMediaItem;
    return r;
}

Row favouriteRow() {
    // An empty outcome for every kind means that the cell fails on any notification at all; the
    // checks of the stores and of the loop remain.
    Row r = rowOf("CourseFavourite", "POST", std::string("/") + ivracore::CourseManager::FAVORITE_PATH,
                  {{Ok, ""}, {Fail, ""}, {Bad, ""}},
                  kData);
    // The favourite request has no reply handling and no notification.
    r.good = [](const RecordedRequest&) { return Reply::json(R"({"code": 200, "crs_id": 1, "crs_favorite": 1})"); };
    r.prepare = [](Matrix& m) {
        m.restartCore(m.faultBase());
        m.course = std::make_unique<ivracore::CourseManager>();
        // Only the course itself is stored; the four null arguments leave out the data that goes
        // with it.
        m.course->saveCourse(json::parse(R"([{"crs_id": 1, "crs_title": "One", "crs_expiry": 4102444800}])"), nullptr,
                             nullptr, nullptr, nullptr);
    };
    r.start = [](Matrix& m) { m.course->insertFavoriteCourseToDBServer(1, 42, "insert"); };
    r.checkSuccess = [](Matrix& m) {
        // With no notification to go by, the server's own record of requests shows that the
        // favourite was sent and with which action.
        auto sent = m.server.requestsTo(std::string("/") + ivracore::CourseManager::FAVORITE_PATH);
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.back().field("action"), "insert");
    };
    return r;
}

// Courses and lessons share one behaviour here, so one function makes both rows and differs only
// in names, paths and manager.
Row thumbnailRow(bool ofLesson) {
    const std::string id = ofLesson ? "11" : "1";
    Row r = rowOf(ofLesson ? "LessonThumbnail" : "CourseThumbnail", "POST",
                  ofLesson ? "/lesson/lesson_api/download_thumbnail" : "/course/course_api/download_thumbnail",
                  {{Ok, "thumbnail " + id}, {Fail, ""}, {Empty, "thumbnail "}}, kFile);
    // An empty picture still calls the function back, with an empty name, which gives the bare
    // "thumbnail ". The other failures do not call back at all.
    r.cells[EmptyBody] = Empty;
    r.good = [](const RecordedRequest&) { return Reply::bytes(pictureBytes()); };
    // The stored picture is named by the number alone, without the ending that the server's path
    // has.
    const std::string file = (ofLesson ? "lesson/" : "course/") + id;
    r.prepare = [ofLesson, file](Matrix& m) {
        m.restartCore(m.faultBase());
        if (ofLesson) m.lesson = std::make_unique<ivracore::LessonManager>();
        else m.course = std::make_unique<ivracore::CourseManager>();
        // An older picture is in place beforehand, so that a failed request has something it could
        // damage.
        fs::writeFile(m.dataPath(file), "the old picture");
    };
    r.start = [ofLesson](Matrix& m) {
        // This request reports through a function passed to it and not through an event, so the
        // function records the outcome itself.
        auto done = [&m](const std::string& name) { m.record("thumbnail " + name); };
        if (ofLesson) m.lesson->downloadLessonThumbnail(11, "lessons/11.png", done);
        else m.course->downloadCourseThumbnail(1, "courses/1.png", done);
    };
    r.checkSuccess = [file](Matrix& m) { expectFile(m.dataPath(file), pictureBytes()); };
    return r;
}

// Checks that a sync replaces the stored quizzes as a whole and that a failed one leaves the old
// quiz in place.
Row quizRow() {
    Row r = rowOf("QuizSync", "POST", std::string("/") + ivracore::QuizManager::QUIZ_PATH,
                  {{Ok, "SYNC_SUCCESSFUL"}, {Fail, "SYNC_UNSUCCESS"}, {Bad, "SYNC_UNSUCCESS"}},
                  kData);
    // Offers quiz 8 for the same item 5 that prepare gave quiz 1, so the old and the new could not
    // both stay unnoticed.
    r.good = [](const RecordedRequest&) {
        return Reply::json(R"({"code": 200,
            "quizs": [{"quiz_id": 8, "mc_id": 5, "mcqm_ordering": 1, "quiz_question": "new?", "qt_id": 1}],
            "quiz_choices": [{"qc_id": 80, "quiz_id": 8, "qc_choice": "yes", "qc_is_answer": 1}]})");
    };
    r.prepare = [](Matrix& m) {
        m.restartCore(m.faultBase());
        // The items are stored before the quizzes that refer to them by number.
        ivracore::IvraManager items;
        items.saveContent(json::array({videoItem(5, 1), videoItem(6, 1)}));
        m.quiz = std::make_unique<ivracore::QuizManager>();
        m.quiz->saveQuiz(
            json::parse(R"([{"quiz_id": 1, "mc_id": 5, "mcqm_ordering": 1, "quiz_question": "old?", "qt_id": 1}])"),
            json::parse(R"([{"qc_id": 10, "quiz_id": 1, "qc_choice": "no", "qc_is_answer": 1}])"));
        listen<ivracore::QuizEvent>(m, *m.quiz, {ivracore::QuizEvent::SYNC_SUCCESSFUL, ivracore::QuizEvent::SYNC_UNSUCCESS});
    };
    r.start = [](Matrix& m) { m.quiz->syncQuiz(); };
    r.checkSuccess = [](Matrix& m) {
        auto quizzes = m.quiz->getQuizByContentId(5);
        // Exactly one quiz is expected: two would mean that the new one was added beside the old.
        ASSERT_TRUE(quizzes && quizzes->size() == 1);
        EXPECT_EQ(quizzes->front()["quiz_question"].text(), "new?");
    };
    return r;
}

constexpr const char* kQuestionsPath = "/zindra/zindra_api/get_test_questions_data";
constexpr const char* kAssetPath = "/zindra/zindra_api/download_test_asset";

// One question with a speech file, so that a complete download needs two assets: this file and the
// test's thumbnail.
Reply questionsReply() {
    return Reply::json(R"({"code": 200, "tst_id": 1,
        "questions": [{"tq_id": 1, "tst_id": 1, "tq_question": "Q", "tq_speech_url": "speech/q1.wav", "tq_sorting": 1,
                       "tq_choice_random": 0, "tq_modified": 1}],
        "choices": [{"tq_id": 1, "tqc_id": 1, "tqc_choice": "a", "tqc_is_answer": 1}],
        "choice_attachment": []})");
}

// Both assets come from the same address and are told apart by the path field. An unexpected path
// gets a 404, which would show as a failed download.
Reply assetReply(const RecordedRequest& r) {
    const std::string path = r.field("path");
    if (path == "tests/1/thumb.png") return Reply::bytes(pictureBytes());
    if (path == "speech/q1.wav") return Reply::bytes(speechBytes());
    return Reply::text("no such asset", 404);
}

void prepareTest(Matrix& m, const std::string& base) {
    m.restartCore(base);
    m.test = std::make_unique<ivracore::TestManager>();
    m.test->saveTest(json::parse(R"([{"tst_id": 1, "tst_title": "Final", "tst_modified": 1,
                                      "tst_thumbnail": "tests/1/thumb.png"}])"));
    // Question 9 is not in the server's reply. When the questions request fails, the unchanged
    // tables prove that it was kept.
    m.openAppDb()->exec("INSERT INTO sr_test_questions (tq_id, tst_id, tq_question) VALUES (9, 1, 'old question')");
    listen<ivracore::TestEvent>(m, *m.test, {ivracore::TestEvent::DOWNLOAD_SUCCESSFUL, ivracore::TestEvent::SYNC_UNSUCCESS});
}

// Status 1 alone would not do: the thumbnail and the speech file must also hold the bytes sent for
// them, each at its own place.
void checkTest(Matrix& m) {
    const auto stored = m.test->getTestById(1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->tst_status, 1);
    expectFile(m.dataPath("test/1/thumbnail"), pictureBytes());
    expectFile(m.dataPath("test/1/question_speech/1"), speechBytes());
}

Row testQuestionsRow() {
    Row r = rowOf("TestDownload", "POST", kQuestionsPath,
                  {{Ok, "DOWNLOAD_SUCCESSFUL"}, {Fail, "SYNC_UNSUCCESS"}, {Bad, "SYNC_UNSUCCESS"}},
                  kData);
    r.good = [](const RecordedRequest&) { return questionsReply(); };
    r.prepare = [](Matrix& m) {
        // The assets answer properly in this row, so a failure can come only from the request for
        // the questions.
        m.server.route("POST", kAssetPath, [](const RecordedRequest& q, Reply& out) { out = assetReply(q); });
        prepareTest(m, m.faultBase());
    };
    // The test is read from the store each time; prepareTest has put it there, so there is a value
    // to dereference.
    r.start = [](Matrix& m) { m.test->downloadTest(*m.test->getTestById(1)); };
    r.checkSuccess = checkTest;
    return r;
}

// Breaks the route that both assets share, so the fault meets whichever of them is fetched.
Row testAssetsRow() {
    Row r = rowOf("TestAssets", "POST", kAssetPath,
                  {{Ok, "DOWNLOAD_SUCCESSFUL"}, {Fail, "SYNC_UNSUCCESS"}},
                  kFile);
    // The assets come from the host that has just answered the questions.
    r.cells[Refused] = NA;
    // The questions are stored before the assets are fetched.
    r.changesOnFailure = {"sr_test_questions", "sr_test_question_choices", "sr_test_question_choice_attachments"};
    // Used directly, since it already answers by the path that the request names.
    r.good = assetReply;
    r.prepare = [](Matrix& m) {
        // The questions always arrive in this row, which brings the operation as far as its assets
        // in every cell.
        m.server.reply("POST", kQuestionsPath, questionsReply());
        prepareTest(m, m.server.baseUrl());
    };
    r.start = [](Matrix& m) { m.test->downloadTest(*m.test->getTestById(1)); };
    r.checkSuccess = checkTest;
    return r;
}

Row splashRow() {
    // Both kinds of outcome are empty, so the files and tables alone tell a success from a
    // failure.
    Row r = rowOf("SplashPictures", "POST", std::string("/") + ivracore::SplashManager::SPLASH_PATH,
                  {{Ok, ""}, {Fail, ""}},
                  kFile);
    // No notification: the pictures whose files exist are shown.
    // The record of the received versions is stored before the downloads.
    r.changesOnFailure = {"sr_applications"};
    // Both pictures share one address, and the action field says which of them is wanted.
    r.good = [](const RecordedRequest& q) {
        return Reply::bytes(q.field("action") == "background" ? pictureBytes() : iconBytes());
    };
    r.prepare = [](Matrix& m) {
        m.restartCore(m.faultBase());
        m.splash = std::make_unique<ivracore::SplashManager>(1);
    };
    // The second request sends the same versions again. After a failed cell it must still fetch
    // the pictures, although their versions may already be on record.
    r.start = [](Matrix& m) {
        m.splash->updateSplashData(json::parse(R"({"ap_splash_screen": "splash/bg.png", "ap_logo_splash_screen":
            "splash/logo.png", "ap_splash_screen_modified": "3", "ap_logo_splash_screen_modified": "3"})"));
    };
    r.checkSuccess = [](Matrix& m) {
        expectFile(m.splash->backgroundFile(), pictureBytes());
        expectFile(m.splash->iconFile(), iconBytes());
    };
    return r;
}

// Shared by the upload and the two statistics rows, which differ in what they store and listen
// for.
void prepareResults(Matrix& m) {
    m.restartCore(m.faultBase());
    m.results = std::make_unique<ivracore::IvraResultManager>();
}

Row resultUploadRow() {
    Row r = rowOf("ResultUpload", "POST", std::string("/") + ivracore::IvraResultManager::SYNC_RESULT_PATH,
                  {{Ok, "SYNC_SUCCESS"}, {Fail, "SYNC_FAIL"}, {Bad, "SYNC_FAIL"}},
                  kData);
    // Sends back the local_id it was given, so each reply belongs to the record that was uploaded
    // and a fixed answer cannot pass for both.
    r.good = [](const RecordedRequest& q) {
        return Reply::json(jsonText({{"code", 200}, {"local_id", q.field("local_id")}, {"message", "stored"}}));
    };
    r.prepare = [](Matrix& m) {
        prepareResults(m);
        // Two records, so that the upload has to carry on past the first, while the cell still
        // expects a single notification for the whole run.
        for (int run = 0; run < 2; ++run) {
            ASSERT_TRUE(m.results
                            ->insertRecordHeader({{"crs_id", 1},
                                                  {"mc_id", 5},
                                                  {"mrh_created", 1700000000 + run},
                                                  {"mrh_created_by", 42},
                                                  {"mrh_full_score", 200},
                                                  {"mrh_total_score", 150},
                                                  {"mrh_time_used", 30},
                                                  {"mrh_mode", 2}})
                            .ok());
            // Read straight after the header is stored and before anything else is inserted,
            // because the details need this number to refer to their header.
            const int64_t id = m.results->getLastInsertId();
            ASSERT_TRUE(m.results
                            ->insertRecordDetail({{{"mrh_id", id}, {"mrd_title", "a"}, {"mrd_score", 100}, {"mrd_index", 0},
                                                   {"mrd_done", 1}, {"mrd_record_count", 1}, {"mrd_user_input", "a"}},
                                                  {{"mrh_id", id}, {"mrd_title", "b"}, {"mrd_score", 50}, {"mrd_index", 1},
                                                   {"mrd_done", 1}, {"mrd_record_count", 1}, {"mrd_user_input", "c"}}})
                            .ok());
        }
        listen<ivracore::ResultSyncEvent>(m, *m.results,
                                          {ivracore::ResultSyncEvent::SYNC_SUCCESS, ivracore::ResultSyncEvent::SYNC_FAIL});
    };
    r.start = [](Matrix& m) { m.results->syncResult(); };
    // No record may be left waiting, so an upload that stopped after the first of the two would
    // fail here.
    r.checkSuccess = [](Matrix& m) { EXPECT_EQ(m.results->getResultNotSync(), 0); };
    return r;
}

// Success and failure arrive as the same event, so the status is written into the recorded text to
// tell them apart.
Row statisticsRow(bool graph) {
    const std::string type = graph ? ivracore::ResultSyncEvent::GET_GRAPH_DATA_RESULT
                                   : ivracore::ResultSyncEvent::GET_STATISTICS_RESULT;
    Row r = rowOf(graph ? "GraphData" : "Statistics", "POST",
                  std::string("/") + (graph ? ivracore::IvraResultManager::GRAPH_DATA_PATH
                                            : ivracore::IvraResultManager::STATISTICS_PATH),
                  {{Ok, type + " status 1"}, {Fail, type + " status 0"}, {Bad, type + " status 0"}}, kData);
    r.good = [graph](const RecordedRequest&) {
        return Reply::json(graph ? R"({"code": 200, "graph_data": [{"date": "2024-06-01", "practice_count": 2}]})"
                                 : R"({"code": 200, "statistics": [{"practice_count": 3, "best_score": 90.5}]})");
    };
    r.prepare = [type](Matrix& m) {
        prepareResults(m);
        listen<ivracore::ResultSyncEvent>(m, *m.results, {type}, [](const ivracore::ResultSyncEvent& e) {
            // An event without a status is recorded with a question mark, which matches no
            // expected outcome.
            return e.type + " status " + e.params.value("status", std::string("?"));
        });
    };
    r.start = [graph](Matrix& m) {
        if (graph) m.results->getGraphData(42, 2);
        else m.results->getStatistics(42, "7", 2);
    };
    return r;
}

// One request of the account management.
struct AccountRequest {
    const char* name;
    const char* path;
    const char* type;
    // Sent as it stands for the good reply. Its message need not be the one shown: the password
    // reset, for one, reports a text of its own.
    const char* goodReply;
    const char* success;  // the message of a success
    std::function<void(ivracore::AccountManager&)> start;
};

Row accountRow(const AccountRequest& a) {
    const std::string type = a.type;
    // The request for a code is the one whose event carries a number, so its texts get an extra
    // part: 123456 after a success and 0 after a failure.
    const bool code = type == ivracore::AccountEvent::VC_REQUEST_RESULT;
    const std::string codeText = code ? " code 0" : "";
    // A transport failure asks the user to try again, except in the request for a code, where the
    // message stays empty. A reply that cannot be used gives an empty message in all of them.
    Row r = rowOf(a.name, "POST", a.path,
                  {{Ok, type + " status 1 '" + a.success + "'" + (code ? " code 123456" : "")},
                   {Fail, type + " status 0 '" + (code ? "" : "Please try again") + "'" + codeText},
                   {Bad, type + " status 0 ''" + codeText}},
                  kData);
    r.good = [reply = std::string(a.goodReply)](const RecordedRequest&) { return Reply::json(reply); };
    r.prepare = [type, code](Matrix& m) {
        m.restartCore(m.faultBase());
        m.account = std::make_unique<ivracore::AccountManager>();
        listen<ivracore::AccountEvent>(m, *m.account, {type}, [code](const ivracore::AccountEvent& e) {
            return e.type + " status " + std::to_string(e.status) + " '" + e.message + "'" +
                   (code ? " code " + std::to_string(e.verification_code) : "");
        });
    };
    // Copies the function out of the request, because the array it comes from is local to the
    // building of rows().
    r.start = [start = a.start](Matrix& m) { start(*m.account); };
    return r;
}

Row apiKeyRow() {
    // A transport failure has an event type of its own, while an unusable reply comes as a result
    // with status 0. The texts end in a space where the service address is empty.
    Row r = rowOf("ApiKey", "POST", "/zindra/zindra_api/get_keys",
                  {{Ok, "GET_KEY_RESULT status 1 'key issued' https://speech.example/v1"},
                   {Fail, "GET_KEY_FAILED status 0 'Please try again' "},
                   {Bad, "GET_KEY_RESULT status 0 '' "}},
                  kData);
    r.good = [](const RecordedRequest&) {
        return Reply::json(R"({"code": "GOOGLE_API", "message": "key issued", "service_url": "https://speech.example/v1",
                               "key": "k-test-0001"})");
    };
    r.prepare = [](Matrix& m) {
        // Receives its address directly, so this row needs no restart of the core.
        m.apiKey = std::make_unique<ivracore::APIKeyManager>(m.faultBase(), "test-app", "test-secret");
        for (const char* t : {ivracore::APIKeyEvent::GET_KEY_RESULT, ivracore::APIKeyEvent::GET_KEY_FAILED})
            m.apiKey->on<ivracore::APIKeyEvent>(t, [&m](const ivracore::APIKeyEvent& e) {
                // The key itself is checked, not shown.
                EXPECT_EQ(e.key, e.status == 1 ? "k-test-0001" : "");
                // The address is recorded along with the message, so a success must hand on both.
                m.record(e.type + " status " + std::to_string(e.status) + " '" + e.message + "' " + e.service_url);
            });
    };
    r.start = [](Matrix& m) { m.apiKey->getKey(); };
    return r;
}

// The file downloader of the core library, into a new target or resuming
// one that holds the first part of the file.
Row fileDownloaderRow(bool resume) {
    // An empty reply also ends in "complete" but has a kind of its own: runCell then holds it to
    // the rules of a failure, where resumable allows the empty target.
    Row r = rowOf(resume ? "FileDownloaderResume" : "FileDownloaderNew", "GET", "/files/big.bin",
                  {{Ok, "complete"}, {Fail, "ioError"}, {Empty, "complete"}},
                  kFile);
    // Every download names its full address, so the request after a refused cell reaches the
    // mended server.
    r.addressAtConstruction = false;
    // A whole empty reply is an empty file.
    r.cells[EmptyBody] = Empty;
    // When the whole file comes in place of the part asked for, it must replace the part on disk.
    // Appending it would give a file that checkSuccess rejects.
    r.cells[RangeIgnored] = Ok;
    r.good = [](const RecordedRequest&) { return Reply::bytes(fileBytes()).honouringRange(); };
    r.prepare = [resume](Matrix& m) {
        fs::createDirectories(m.dataPath("downloads"));
        // Two fifths of the file: 163842 of its 409605 bytes are there, and the rest is still to
        // come.
        if (resume) fs::writeFile(m.dataPath("downloads/big.bin"), fileBytes().substr(0, fileBytes().size() * 2 / 5));
        m.downloader = std::make_unique<corelib::FileDownloader>();
        m.downloader->addEventListener(corelib::FileDownloader::COMPLETE, [&m](const platform::Event& e) { m.record(e.type); });
        m.downloader->addEventListener(corelib::FileDownloader::IO_ERROR, [&m](const platform::Event& e) { m.record(e.type); });
    };
    // The address is worked out at each start, not in prepare, so that it follows faultBase after
    // mending.
    r.start = [](Matrix& m) { m.downloader->download(m.faultBase() + "files/big.bin", m.dataPath("downloads/big.bin")); };
    // The next download resumes what is there; a complete file is fetched anew.
    r.next = [start = r.start](Matrix& m) {
        // A target of full length would leave nothing to resume, so it is removed and the second
        // request transfers bytes as well.
        if (fs::fileSize(m.dataPath("downloads/big.bin")) == static_cast<int64_t>(fileBytes().size()))
            fs::remove(m.dataPath("downloads/big.bin"));
        start(m);
    };
    r.checkSuccess = [](Matrix& m) {
        expectFile(m.dataPath("downloads/big.bin"), fileBytes());
    };
    // A target that a failed transfer leaves is resumed by the next download:
    // it holds the start of the file, never other bytes.
    r.resumable = [](const std::string& relative, const std::string& bytes) {
        // Compares as many bytes as the target holds, so any true beginning passes, the empty one
        // included, and a single foreign byte fails.
        return relative.ends_with("downloads/big.bin") &&
               fileBytes().compare(0, bytes.size(), bytes) == 0;
    };
    return r;
}

constexpr const char* kSignInPath = "/authentication/authentication_api/signin";
constexpr const char* kRefreshPath = "/authentication/authentication_api/refresh_token";

json tokensOf(const std::string& access) {
    return {{"access_token", access}, {"access_token_expired", 4102444800}, {"refresh_token", "rt-1"},
            {"refresh_token_expired", 4102444800}};
}

// The core database installed, the installation identifier made: what a
// failed request then changes shows.
void prepareCoreStore() {
    // Runs before the snapshots are taken. Otherwise the first use of the core library would
    // create tables and rows during the request, and they would look like its doing.
    corelib::SystemData::UID();
    corelib::ConnecterToken().getToken();
}

// Shows the text and the number of the event, because the services differ in which of them carries
// the server's code.
std::string faultText(const corelib::ServiceFaultEvent& e) {
    return "fault " + e.errorMessage + " (" + std::to_string(e.code) + ")";
}

// A failed sign-in has four different texts. They separate a lost connection, an unusable reply
// and the two errors that the server explains in JSON.
Row signInRow() {
    const std::string connection = std::string("fault ") + corelib::CONNECTION_ERROR_TEXT + " (0)";
    Row r = rowOf("SignIn", "POST", kSignInPath,
                  {{Ok, "result ann"},
                   {Fail, connection},
                   {Bad, std::string("fault ") + corelib::LOGIN_CONNECTION_ERROR_TEXT + " (0)"},
                   {Coded404, "fault Error 404 : Not found. (0)"},
                   {Coded500, "fault Error 500 : Internal error. (0)"}},
                  kData);
    // Replaces the plain failure of the table for JSON error bodies only. The HTML error pages
    // carry no code and stay connection errors.
    r.cells[Status404Json] = Coded404;
    r.cells[Status500Json] = Coded500;
    r.addressAtConstruction = false;  // each sign-in names its address
    r.good = [](const RecordedRequest&) {
        return Reply::json(jsonText({{"code", 200},
                                     {"message", "ok"},
                                     {"user", {{"user_id", 7}, {"username", "ann"}, {"user_display_name", "Ann"},
                                               {"user_email", "ann@example.com"}, {"user_thumbnail", ""}}},
                                     {"usergroups_id", {3}},
                                     {"tokens", tokensOf("at-7")}}));
    };
    r.prepare = [](Matrix& m) {
        prepareCoreStore();
        m.signIn = std::make_unique<corelib::ServiceLogin>();
        // Records the user's name, so a result with the wrong or no user does not count as the
        // expected outcome.
        m.signIn->on<corelib::LoginResultEvent>(corelib::LoginResultEvent::RESULT, [&m](const corelib::LoginResultEvent& e) {
            m.record("result " + e.user.username());
        });
        m.signIn->on<corelib::ServiceFaultEvent>(corelib::ServiceFaultEvent::FAULT,
                                                 [&m](const corelib::ServiceFaultEvent& e) { m.record(faultText(e)); });
    };
    r.start = [](Matrix& m) {
        // The base ends in a slash and the path begins with one, so + 1 skips the first character
        // of the path. The other core service rows join their addresses in the same way.
        m.signIn->login("test-app", "test-secret", "ann", "pa55 word", m.faultBase() + (kSignInPath + 1));
    };
    r.checkSuccess = [](Matrix& m) {
        // A sign-in stores two things, the user and the token, and both have to be there
        // afterwards.
        const auto user = m.signIn->getLoggedInUser();
        ASSERT_TRUE(user);
        EXPECT_EQ(user->user_id(), 7);
        const auto token = corelib::ConnecterToken().getToken();
        ASSERT_TRUE(token);
        EXPECT_EQ(token->tkn_access_token, "at-7");
    };
    return r;
}

// Unlike the sign-in, a refresh gives the server's code as the number of the event as well as in
// its text, and an unusable reply counts as a connection error.
Row refreshRow() {
    const std::string connection = std::string("fault ") + corelib::CONNECTION_ERROR_TEXT + " (0)";
    Row r = rowOf("TokenRefresh", "POST", kRefreshPath,
                  {{Ok, "tokenRefreshed"},
                   {Fail, connection},
                   {Bad, connection},
                   {Coded404, "fault Error : 404 : Not found. (404)"},
                   {Coded500, "fault Error : 500 : Internal error. (500)"}},
                  kData);
    r.cells[Status404Json] = Coded404;
    r.cells[Status500Json] = Coded500;
    r.addressAtConstruction = false;
    r.good = [](const RecordedRequest&) {
        return Reply::json(jsonText({{"code", 200}, {"message", "ok"}, {"tokens", tokensOf("at-2")}}));
    };
    r.prepare = [](Matrix& m) {
        prepareCoreStore();
        // The stored token at-1 is what a failed refresh must leave untouched and a good one must
        // replace with at-2.
        ASSERT_TRUE(corelib::ConnecterToken().insertToken(corelib::Token("at-1", 1.0, "rt-1", 4102444800.0)));
        m.refresh = std::make_unique<corelib::ServiceToken>();
        m.refresh->on<corelib::TokenResultEvent>(corelib::TokenResultEvent::REFRESHED,
                                                 [&m](const corelib::TokenResultEvent& e) { m.record(e.type); });
        m.refresh->on<corelib::ServiceFaultEvent>(corelib::ServiceFaultEvent::FAULT,
                                                  [&m](const corelib::ServiceFaultEvent& e) { m.record(faultText(e)); });
    };
    r.start = [](Matrix& m) { m.refresh->refreshToken(m.faultBase() + (kRefreshPath + 1)); };
    r.checkSuccess = [](Matrix&) {
        // Read through a connecter made here, so the check sees the database and not the state of
        // the service.
        const auto token = corelib::ConnecterToken().getToken();
        ASSERT_TRUE(token);
        EXPECT_EQ(token->tkn_access_token, "at-2");
    };
    return r;
}

// Rows of the core library's notice and comment requests: the same texts of
// failure for each.
Row coreServiceRow(std::string name, std::string path, std::string success) {
    // The caller supplies the name, path and success text, and must still add good, prepare and
    // start.
    const std::string connection = std::string("fault ") + corelib::CONNECTION_ERROR_TEXT + " (0)";
    Row r = rowOf(std::move(name), "POST", std::move(path),
                  {{Ok, std::move(success)},
                   {Fail, connection},
                   {Bad, connection},
                   {Coded404, "fault Error 404 : Not found. (0)"},
                   {Coded500, "fault Error 500 : Internal error. (0)"}},
                  kData);
    // Both notices rows and the comments row rely on this: their good replies differ, their errors
    // do not.
    r.cells[Status404Json] = Coded404;
    r.cells[Status500Json] = Coded500;
    r.addressAtConstruction = false;
    return r;
}

constexpr const char* kLatestNoticesPath = "/zindra/zindra_api/get_latest_zindra_notification_by_user";
constexpr const char* kNoticeByIdPath = "/zindra/zindra_api/get_zindra_notification_by_id";
constexpr const char* kCommentsPath = "/zindra/zindra_api/get_zindra_result_comments";
constexpr const char* kMarkReadPath = "/zindra/zindra_api/update_zindra_result_comments";

Row noticesRow(bool latest) {
    Row r = coreServiceRow(latest ? "NoticesLatest" : "NoticeById", latest ? kLatestNoticesPath : kNoticeByIdPath,
                           "result 1");
    // One reply serves both requests, since a list of notices and a single notice have the same
    // form.
    r.good = [](const RecordedRequest&) {
        return Reply::json(R"({"code": 200, "message": "ok", "zindra_notification": [{"mn_id": 31, "crs_id": 1,
            "mn_message": "Class moved to Friday.", "mn_created": 1717200000.5, "mn_created_by": "Teacher"}]})");
    };
    r.prepare = [](Matrix& m) {
        prepareCoreStore();
        // Has to happen before the snapshot, or the first request would store this time and seem
        // to have changed the database.
        corelib::ConnecterZindraNotification().getLatestTimestamp();  // the first fetch time is made
        m.notices = std::make_unique<corelib::ServiceZindraNotification>();
        m.notices->on<corelib::ZindraGetNotificationEvent>(
            corelib::ZindraGetNotificationEvent::RESULT, [&m](const corelib::ZindraGetNotificationEvent& e) {
                m.record("result " + std::to_string(e.zindraNotification.size()));
            });
        m.notices->on<corelib::ServiceFaultEvent>(corelib::ServiceFaultEvent::FAULT,
                                                  [&m](const corelib::ServiceFaultEvent& e) { m.record(faultText(e)); });
    };
    // Both variants go through the same service and event, and only the call and its address
    // differ.
    r.start = [latest](Matrix& m) {
        const std::string url = m.faultBase() + ((latest ? kLatestNoticesPath : kNoticeByIdPath) + 1);
        if (latest) m.notices->getLatestZindraNotificationByUser("test-app", "test-secret", 7, url);
        else m.notices->getOnlineZindraNotificationById("test-app", "test-secret", 31, url);
    };
    r.checkSuccess = [](Matrix& m) {
        // Asks for notice 31 from the store, which shows that the fetched notice was kept and not
        // only reported.
        const auto stored = m.notices->getZindraNotificationOfflineById(31);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->mn_message, "Class moved to Friday.");
    };
    return r;
}

Row commentsRow() {
    Row r = coreServiceRow("Comments", kCommentsPath, "result 1 unread 1");
    r.good = [](const RecordedRequest&) {
        // The comment arrives with status 0, which is why the expected outcome counts it as
        // unread.
        return Reply::json(R"({"code": 200, "message": "ok", "comment_list": [{"mrc_id": 41, "user_id": 7, "crs_id": 1,
            "mc_id": 5, "mrc_comment": "Good work.", "mrc_status": 0, "mrc_created": 1717200000000,
            "mrc_created_by": "Ajarn Malee", "mrc_creator_thumbnail": ""}]})");
    };
    r.prepare = [](Matrix& m) {
        prepareCoreStore();
        m.comments = std::make_unique<corelib::ServiceZindraComment>();
        m.comments->on<corelib::ZindraGetCommentEvent>(
            corelib::ZindraGetCommentEvent::RESULT, [&m](const corelib::ZindraGetCommentEvent& e) {
                m.record("result " + std::to_string(e.comments.size()) + " unread " + std::to_string(e.unreadBadge));
            });
        m.comments->on<corelib::ServiceFaultEvent>(corelib::ServiceFaultEvent::FAULT,
                                                   [&m](const corelib::ServiceFaultEvent& e) { m.record(faultText(e)); });
    };
    r.start = [](Matrix& m) {
        m.comments->getOnlineAllResultComments("test-app", "test-secret", 7, 1, 5, m.faultBase() + (kCommentsPath + 1));
    };
    // Still one comment after the second request, so receiving the same comment again must not
    // store it twice.
    r.checkSuccess = [](Matrix& m) { EXPECT_EQ(m.comments->getOfflineComments(7, 1, 5).size(), 1u); };
    return r;
}

// The statuses of the stored comments of the triple.
std::vector<int32_t> commentStatuses() {
    // Reads the database through a connecter of its own, so it can be called whether or not the
    // service exists.
    std::vector<int32_t> out;
    for (const auto& c : corelib::ConnecterZindraComment().getOfflineComments(7, 1, 5)) out.push_back(c.mrc_status);
    return out;
}

// Marking read: "updated" in every case; the server told (status 1) or not
// (status 2, so that the span is sent again). A reply with a success status
// whose body carries no code (an HTML page, an empty body) counts as told.
//                                          Refused RstHdr RstBody 404J  500J  404H  503H  Html Empty Short Stall StallB Drip Range 416
constexpr std::array<Kind, kColumns> kMarkRead = {Fail, Fail, Fail, Fail, Fail, Fail, Fail, Ok, Ok, Fail, Fail, Fail, Ok, NA, NA};

Row markReadRow() {
    // The notification is the same for every kind, so only the stored statuses checked below tell
    // a report that was taken from one that was not.
    Row r = rowOf("CommentsMarkRead", "POST", kMarkReadPath, {{Ok, "updated"}, {Fail, "updated"}, {Bad, "updated"}},
                  kMarkRead);
    r.addressAtConstruction = false;
    // Exempts just this table from the comparison, because checkFailure looks at its new content;
    // every other table must stay as it was.
    r.changesOnFailure = {"core.sr_zindra_result_comments"};
    r.good = [](const RecordedRequest&) { return Reply::json(R"({"code": 200, "message": "ok", "marked": [41, 42]})"); };
    r.prepare = [](Matrix& m) {
        prepareCoreStore();
        // Two unread comments, so that marking has to reach all of them and not only the first.
        ASSERT_TRUE(corelib::ConnecterZindraComment().insertComment(
            {corelib::ZindraComment(41, 7, 1, 5, "Good work.", 0, 1717200000000.0, "Ajarn Malee", ""),
             corelib::ZindraComment(42, 7, 1, 5, "Again please.", 0, 1717200005000.0, "Ajarn Malee", "")}));
        m.comments = std::make_unique<corelib::ServiceZindraComment>();
        m.comments->on<corelib::ZindraUpdateCommentEvent>(corelib::ZindraUpdateCommentEvent::UPDATED,
                                                          [&m](const corelib::ZindraUpdateCommentEvent& e) { m.record(e.type); });
        m.comments->on<corelib::ServiceFaultEvent>(corelib::ServiceFaultEvent::FAULT,
                                                   [&m](const corelib::ServiceFaultEvent& e) { m.record(faultText(e)); });
    };
    r.start = [](Matrix& m) {
        m.comments->markAllCommentAsRead("test-app", "test-secret", 7, 1, 5, m.faultBase() + (kMarkReadPath + 1));
    };
    // After a failed cell the second request must also turn the 2s into 1s, because runCell
    // repeats this check at the end.
    r.checkSuccess = [](Matrix&) { EXPECT_EQ(commentStatuses(), (std::vector<int32_t>{1, 1})); };
    // A report the server did not take is sent again by the next mark-read.
    r.checkFailure = [](Matrix&) { EXPECT_EQ(commentStatuses(), (std::vector<int32_t>{2, 2})); };
    return r;
}

const std::vector<Row>& rows() {
    // Built once, on first use, so it does not depend on the order in which static objects are set
    // up. The vector must not change afterwards, because every Cell points into it.
    static const std::vector<Row> all = [] {
        std::vector<Row> v = {syncRow(false), syncRow(true), downloadHostRow(), mediaRow(), favouriteRow(),
                              thumbnailRow(false), thumbnailRow(true), quizRow(), testQuestionsRow(), testAssetsRow(),
                              splashRow(), resultUploadRow(), statisticsRow(false), statisticsRow(true)};
        // These requests differ only in data, so accountRow turns each entry into a full row.
        // Adding an account request takes one entry here.
        const AccountRequest accounts[] = {
            {"AccountCreate", "/user/user_api/create_user", ivracore::AccountEvent::CREATE_ACCOUNT_RESULT,
             R"({"code": 200, "message": "Account created.", "user_id": 9})", "Account created.",
             [](ivracore::AccountManager& a) { a.createAccount("ann@example.com", "secret-pass", "Ann"); }},
            {"AccountVerificationCode", "/user/user_api/send_verification_code", ivracore::AccountEvent::VC_REQUEST_RESULT,
             R"({"code": 200, "message": "Code sent.", "verification_code": "123456"})", "",
             [](ivracore::AccountManager& a) { a.requestVerificationCode("0812345678"); }},
            {"AccountVerify", "/user/user_api/verify_user", ivracore::AccountEvent::ACCOUNT_VERIFICATION_RESULT,
             R"({"code": 200, "message": "Account verified."})", "Account verified.",
             [](ivracore::AccountManager& a) { a.verifyUser("9", "0812345678"); }},
            {"AccountResetPassword", "/user/user_api/request_reset_password", ivracore::AccountEvent::RESET_PASSWORD_RESULT,
             R"({"code": 200, "message": "Mail sent."})", "Password reseted, please check email inbox.",
             [](ivracore::AccountManager& a) { a.resetPassword("ann@example.com"); }},
            {"AccountChangePassword", "/user/user_api/change_password", ivracore::AccountEvent::CHANGE_PASSWORD_RESULT,
             R"({"code": 200, "message": "Password changed."})", "Password changed.",
             [](ivracore::AccountManager& a) { a.changePassword(9, "secret-pass", "new-secret-pass"); }},
        };
        for (const auto& a : accounts) v.push_back(accountRow(a));
        v.push_back(apiKeyRow());
        v.push_back(fileDownloaderRow(false));
        v.push_back(fileDownloaderRow(true));
        v.push_back(signInRow());
        v.push_back(refreshRow());
        v.push_back(noticesRow(true));
        v.push_back(noticesRow(false));
        v.push_back(commentsRow());
        v.push_back(markReadRow());
        return v;
    }();
    return all;
}

std::vector<Cell> cells() {
    std::vector<Cell> out;
    // Each applicable column becomes a test: a row with the plain kData or kFile table gives 13,
    // since two of the 15 columns are NA.
    for (const auto& row : rows())
        for (int c = 0; c < kColumns; ++c)
            if (row.cells[c] != NA) out.push_back({&row, static_cast<Column>(c)});
    return out;
}

// Used for messages only; the name of the test itself comes from the function given to
// INSTANTIATE_TEST_SUITE_P below.
void PrintTo(const Cell& cell, std::ostream* os) { *os << cell.row->name << " x " << kColumnNames[cell.column]; }

// Adds the parameter to the fixture here and not in Matrix, so the rows can be written against a
// class that knows nothing of cells being parameters.
class FaultCell : public Matrix, public testing::WithParamInterface<Cell> {};

TEST_P(FaultCell, EndsInItsOneOutcomeAndLosesNothing) { runCell(GetParam()); }

// Names each test by row and column, as in SignIn_Refused, so a single row or column can be chosen
// with a test filter.
INSTANTIATE_TEST_SUITE_P(Matrix, FaultCell, testing::ValuesIn(cells()), [](const testing::TestParamInfo<Cell>& info) {
    return info.param.row->name + "_" + kColumnNames[info.param.column];
});

}  // namespace
