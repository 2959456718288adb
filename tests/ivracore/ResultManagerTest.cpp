// The practice results store and its upload: the database operations with
// their parameters, the upload format and the marking of confirmed runs, and
// the statistics and graph data requests.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "BuildSettings.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/IvraResultManager.h"
#include "ivracore/events/ResultSyncEvent.h"
#include "platform/Files.h"
#include "platform/HttpClient.h"
#include "support/AppDatabaseFixture.h"
#include "support/LoopbackServer.h"

namespace {

using ivracore::IvraResultManager;
using common::QueryParams;
using ivracore::ResultSyncEvent;
using platform::Value;

// Records every request; the test decides when it goes out and how it ends.
class ScriptedHttp : public platform::HttpClient {
public:
    // One request with its callbacks and its state. It is held through a shared pointer, both by
    // the list of exchanges and by the cancel function in the handle, so cancelling stays valid
    // after a test has cleared the list.
    struct Exchange {
        platform::HttpRequest request;
        platform::HttpCallbacks callbacks;
        bool cancelled = false;
        bool wentOut = false;
        // Gives the first form field of that name. A missing one is recorded as a failure with
        // ADD_FAILURE, because the ASSERT macros return without a value and cannot be used in a
        // function that returns a string.
        std::string field(const std::string& name) const {
            for (const auto& [k, v] : request.form)
                if (k == name) return v;
            ADD_FAILURE() << "no form field " << name;
            return {};
        }
    };

    // Nothing is called back from here: the request is stored and control returns to the manager
    // at once. That lets a test look at the state between sending and answering, and store further
    // runs in that gap.
    platform::HttpRequestHandle send(platform::HttpRequest request, platform::HttpCallbacks callbacks) override {
        auto exchange = std::make_shared<Exchange>();
        exchange->request = std::move(request);
        exchange->callbacks = std::move(callbacks);
        exchanges.push_back(exchange);
        return platform::HttpRequestHandle([exchange] { exchange->cancelled = true; });
    }

    // The request goes out (once).
    void goOut(size_t i) {
        // A cancelled request stays silent, and wentOut keeps onInvoke from being called twice. A
        // test may therefore call goOut itself to look at the state in between, and reply or fail
        // later without a second invoke event.
        auto& x = *exchanges.at(i);
        if (x.cancelled || x.wentOut) return;
        x.wentOut = true;
        if (x.callbacks.onInvoke) x.callbacks.onInvoke();
    }
    void reply(size_t i, const std::string& body, long status = 200) {
        goOut(i);
        // The callback runs after the request has gone out, so onInvoke precedes onComplete as
        // with a real request. The local shared pointer keeps the exchange alive while the
        // callback runs, whatever that callback does to the list.
        auto x = exchanges.at(i);
        if (x->cancelled) return;
        platform::HttpResponse response;
        response.status = status;
        response.body = body;
        x->callbacks.onComplete(response);
    }
    // Ends the request through onFault, whatever the status. A reply with an error status but a
    // normal completion is the other path and is made with reply and its third argument.
    void fail(size_t i, long status, const std::string& body) {
        goOut(i);
        auto x = exchanges.at(i);
        if (!x->cancelled) x->callbacks.onFault(status, body);
    }

    // In the order of sending, so the position in this list is the request number that the tests
    // use. Clearing it makes the next request number 0 again.
    std::vector<std::shared_ptr<Exchange>> exchanges;
};

class ResultManagerTest : public testing_support::AppDatabaseFixture {
protected:
    // The raw pointer has to be taken before the client moves into the loop. The client is in
    // place before the manager is made. A test may call this again for a fresh start; that
    // replaces http and manager but leaves events as they are.
    void SetUp() override {
        AppDatabaseFixture::SetUp();
        auto client = std::make_unique<ScriptedHttp>();
        http = client.get();
        loop.setHttpClient(std::move(client));
        manager = makeManager();
    }

    // Each manager made here reports into the same events list, in the order in which its events
    // are raised. A test with two managers, or with several cases, has to allow for that or clear
    // the list.
    std::unique_ptr<IvraResultManager> makeManager() {
        auto m = std::make_unique<IvraResultManager>();
        for (const char* type :
             {ResultSyncEvent::SYNC_INVOKE, ResultSyncEvent::SYNC_SUCCESS, ResultSyncEvent::SYNC_FAIL,
              ResultSyncEvent::GET_STATISTICS_INVOKE, ResultSyncEvent::GET_STATISTICS_RESULT,
              ResultSyncEvent::GET_GRAPH_DATA_INVOKE, ResultSyncEvent::GET_GRAPH_DATA_RESULT})
            m->on<ResultSyncEvent>(type, [this](const ResultSyncEvent& e) { events.push_back(e); });
        return m;
    }

    std::vector<std::string> eventTypes() const {
        std::vector<std::string> types;
        for (const auto& e : events) types.push_back(e.type);
        return types;
    }

    // A header with the full set of keys that the insert statement is given. The full score and
    // the time are fixed at 100 and 42; a test that needs a missing or different value erases or
    // overwrites the key afterwards.
    static common::QueryParams header(int64_t crs, int64_t mc, int64_t created, int64_t user, double total, int mode) {
        return {{"crs_id", crs},          {"mc_id", mc},           {"mrh_created", created},
                {"mrh_created_by", user}, {"mrh_full_score", 100}, {"mrh_total_score", total},
                {"mrh_time_used", 42},    {"mrh_mode", mode}};
    }
    // The mrh_id given here matters when the row goes straight to insertRecordDetail. With
    // storeRun or saveResultRun it is replaced by the id of the stored header, which is why many
    // callers pass 0.
    static common::QueryParams detail(int64_t mrh, const char* title, int index, bool done) {
        return {{"mrh_id", mrh},          {"mrd_title", title}, {"mrd_score", 7},   {"mrd_index", index},
                {"mrd_done", done},       {"mrd_record_count", 2}, {"mrd_user_input", "said"}};
    }
    // Stores one run and gives its id.
    int64_t storeRun(const common::QueryParams& h, const std::vector<common::QueryParams>& details = {}) {
        // The header goes first because its id exists only after the insert, and the details need
        // that id. EXPECT is used since the function returns a value, so a failed insert is
        // reported but the steps after it still run.
        EXPECT_TRUE(manager->insertRecordHeader(h).ok());
        int64_t id = manager->getLastInsertId();
        std::vector<common::QueryParams> rows = details;
        for (auto& d : rows) d["mrh_id"] = id;
        // The rows are a copy, so the caller's list is unchanged. With no details the empty list
        // is still passed on, and the manager has to report that as ok as well.
        EXPECT_TRUE(manager->insertRecordDetail(rows).ok());
        return id;
    }

    ScriptedHttp* http = nullptr;
    std::unique_ptr<IvraResultManager> manager;
    std::vector<ResultSyncEvent> events;
};

// ---- the store ----

using ResultStore = ResultManagerTest;

// Before the first insert the id is 0 and both queries leave data unset. A caller therefore cannot
// read front() without first asking hasRows().
TEST_F(ResultStore, StoresARunWithItsChunksAndBindsOnlyTheKeysTheStatementUses) {
    EXPECT_EQ(manager->getLastInsertId(), 0);
    EXPECT_FALSE(manager->getLatestRecordHeader(1, 2).data);
    EXPECT_FALSE(manager->getRecordDetailById(1).data);

    common::QueryParams h = header(1, 2, 1000, 9, 55, 3);
    h["lc_chunk_list"] = "[{\"label\":\"a\"}]";  // a whole record with further keys
    h["return_screen_name"] = "mode_screen";
    ASSERT_TRUE(manager->insertRecordHeader(h).ok());
    const int64_t id = manager->getLastInsertId();
    EXPECT_GT(id, 0);

    common::QueryParams first = detail(id, "first", 0, true);
    first["sample_set"] = "ignored";
    auto stored = manager->insertRecordDetail({first, detail(id, "second", 1, false)});
    EXPECT_TRUE(stored.ok()) << stored.message;

    auto latest = manager->getLatestRecordHeader(1, 2);
    ASSERT_TRUE(latest.hasRows());
    const auto& row = latest.data->front();
    EXPECT_EQ(row["mrh_id"], Value(id));
    EXPECT_EQ(row["mrh_total_score"], Value(55));
    EXPECT_EQ(row["mrh_mode"], Value(3));
    // The parameters hold no mrh_synced, so a new run starts at 0. The upload picks its runs by
    // that value, and getResultNotSync below counts this run as one.
    EXPECT_EQ(row["mrh_synced"], Value(0));

    auto details = manager->getRecordDetailById(id);
    ASSERT_TRUE(details.hasRows());
    ASSERT_EQ(details.data->size(), 2u);
    EXPECT_EQ((*details.data)[0]["mrd_title"], Value("first"));
    EXPECT_EQ((*details.data)[0]["mrd_done"], Value(1));
    EXPECT_EQ((*details.data)[1]["mrd_title"], Value("second"));
    // The details come back in the order in which they were given, with rising mrd_id. The upload
    // relies on the same order to keep the chunks of a run in sequence.
    EXPECT_LT((*details.data)[0]["mrd_id"].integer(), (*details.data)[1]["mrd_id"].integer());
    EXPECT_EQ(manager->getResultNotSync(), 1);
}

// Latest means the greatest mrh_created, not the greatest id: the run at 3000 is stored before the
// one at 2000 and still wins. It also wins with another learner, another mode and a score of 0,
// while the run at 9000 belongs to item 5 and does not count.
TEST_F(ResultStore, LatestRunOfAnItemIsOfAnyLearnerAndMode) {
    storeRun(header(1, 2, 1000, 9, 10, 1));
    const int64_t other = storeRun(header(1, 2, 3000, 8, 0, 2));
    storeRun(header(1, 2, 2000, 9, 10, 1));
    storeRun(header(1, 5, 9000, 9, 10, 1));
    auto latest = manager->getLatestRecordHeader(1, 2);
    ASSERT_TRUE(latest.hasRows());
    EXPECT_EQ(latest.data->front()["mrh_id"], Value(other));
}

TEST_F(ResultStore, TheLatestRunsComeNewestFirstWithTheirItemsTitles) {
    EXPECT_FALSE(manager->getNewestRecordHeaders(0, 10).hasRows());
    const int64_t a = storeRun(header(1, 2, 1000, 9, 10, 1));
    const int64_t b = storeRun(header(1, 5, 3000, 9, 20, 2));
    const int64_t c = storeRun(header(1, 2, 3000, 9, 30, 1));  // the same time as b: the later id first
    const int64_t d = storeRun(header(1, 2, 2000, 9, 40, 4));
    // The catalogue gets a title for item 2 but none for item 5. Both kinds of run must be listed,
    // so a missing catalogue entry may cost a run its title but not its place.
    execSql("INSERT INTO sr_zindra_contents (mc_id, mc_title) VALUES (2, 'Market')");
    auto ids = [](const common::QueryResult& r) {
        std::vector<int64_t> out;
        if (r.data)
            for (const auto& row : *r.data) out.push_back(row["mrh_id"].integer());
        return out;
    };
    // With an item id of 0 the runs of all items are listed. The times are 3000 for c and b, 2000
    // for d and 1000 for a; c is stored after b, so its greater id puts it first in the tie.
    EXPECT_EQ(ids(manager->getNewestRecordHeaders(0, 10)), (std::vector<int64_t>{c, b, d, a}));
    EXPECT_EQ(ids(manager->getNewestRecordHeaders(0, 2)), (std::vector<int64_t>{c, b}));
    auto ofItem = manager->getNewestRecordHeaders(2, 10);
    EXPECT_EQ(ids(ofItem), (std::vector<int64_t>{c, d, a}));
    EXPECT_EQ(ofItem.data->front()["mc_title"], Value("Market"));
    EXPECT_EQ(ofItem.data->front()["mrh_total_score"], Value(30));
    EXPECT_TRUE(manager->getNewestRecordHeaders(0, 10).data->at(1)["mc_title"].isNull());  // item 5 is not in the catalogue
}

// Runs with a total above 0 count as complete. For learner 9 in mode 1 these are the totals 10 and
// 0.5, which gives 2; the 0.5 shows that the total is not rounded down before the comparison.
TEST_F(ResultStore, CompleteCountTakesOnlyScoredRunsOfTheLearnerInTheMode) {
    storeRun(header(1, 2, 1, 9, 10, 1));
    storeRun(header(1, 2, 2, 9, 0.5, 1));
    storeRun(header(1, 2, 3, 9, 0, 1));   // no score
    storeRun(header(1, 2, 4, 8, 10, 1));  // another learner
    storeRun(header(1, 2, 5, 9, 10, 2));  // another mode
    storeRun(header(1, 3, 6, 9, 10, 1));  // another item
    EXPECT_EQ(manager->getCompleteCount(1, 2, 9, 1), 2);
    EXPECT_EQ(manager->getCompleteCount(1, 2, 9, 2), 1);
    EXPECT_EQ(manager->getCompleteCount(1, 2, 7, 1), 0);
}

// Insert and update are separate calls and neither compares scores, so the choice of the greater
// one lies with the caller. The update from 80 to 20 touches chunk 0 alone: chunk 1 keeps its 30.
TEST_F(ResultStore, BestScoreOfAChunkIsInsertedAndUpdatedAsGiven) {
    EXPECT_FALSE(manager->getMaxChunkScore(1, 2, 0).data);
    common::QueryParams best = {{"crs_id", 1},       {"mc_id", 2},          {"mrms_index", 0},
                        {"mrms_score", 80},  {"mrms_modified_by", 9}, {"mrms_modified", 100},
                        {"label", "extra"}};
    ASSERT_TRUE(manager->insertMaxChunkScore(best).ok());
    best["mrms_index"] = 1;
    best["mrms_score"] = 30;
    ASSERT_TRUE(manager->insertMaxChunkScore(best).ok());

    best["mrms_index"] = 0;
    best["mrms_score"] = 20;  // lower than before: stored all the same
    best["mrms_modified"] = 200;
    ASSERT_TRUE(manager->updateMaxChunkScore(best).ok());

    auto chunk0 = manager->getMaxChunkScore(1, 2, 0);
    ASSERT_TRUE(chunk0.hasRows());
    // The query gives the score column and nothing else, so a caller cannot take the learner or
    // the time from this row.
    ASSERT_EQ(chunk0.data->front().size(), 1u);
    EXPECT_EQ(chunk0.data->front()["mrms_score"], Value(20));
    EXPECT_EQ(manager->getMaxChunkScore(1, 2, 1).data->front()["mrms_score"], Value(30));
}

TEST_F(ResultStore, DatabaseErrorsAreFailureValues) {
    // A statement that fails: the header lacks its mode (NOT NULL).
    common::QueryParams h = header(1, 2, 1, 9, 10, 1);
    // A key that is missing from the parameters does not stop the call: the statement runs without
    // a value for that column, and the table's own constraint refuses the row. The error comes
    // back as status 0 with a message and no exception reaches the caller.
    h.erase("mrh_mode");
    auto failed = manager->insertRecordHeader(h);
    EXPECT_EQ(failed.status, 0);
    EXPECT_NE(failed.message, "OK");
    EXPECT_FALSE(failed.data);
    EXPECT_EQ(manager->getResultNotSync(), 0);

    // A database file that cannot be opened at all.
    auto& config = ivracore::IvraCoreConfig::instance();
    // The manager takes the database path when it is made. The setting is shared by the whole
    // process, so it is changed just for the construction and put back at once; the calls below
    // still go to the missing file.
    const auto saved = config.APP_DB;
    config.APP_DB = docs / "missing.db";
    auto broken = makeManager();
    config.APP_DB = saved;
    EXPECT_EQ(broken->insertRecordHeader(header(1, 2, 1, 9, 10, 1)).status, 0);
    EXPECT_EQ(broken->insertRecordDetail({detail(1, "a", 0, true)}).status, 0);
    EXPECT_EQ(broken->getLastInsertId(), 0);
    EXPECT_EQ(broken->getResultNotSync(), 0);
    EXPECT_EQ(broken->getCompleteCount(1, 2, 9, 1), 0);
    EXPECT_FALSE(broken->getLatestRecordHeader(1, 2).data);
    EXPECT_FALSE(broken->getMaxChunkScore(1, 2, 0).data);

    // Nothing could be read, so nothing was uploaded: a failure, not a success.
    broken->syncResult();
    EXPECT_EQ(eventTypes(), (std::vector<std::string>{"SYNC_INVOKE", "SYNC_FAIL"}));
    EXPECT_TRUE(http->exchanges.empty());
    // SQLite can create a file on opening. Here it must not, or a wrong path would leave an empty
    // database behind and the next attempt would fail in a different way.
    EXPECT_FALSE(std::filesystem::exists(docs / "missing.db"));
}

// ---- the upload ----

using ResultSync = ResultManagerTest;

// With no runs to send the upload ends inside the call itself: the success event is there before
// the loop has turned, so a listener must be registered before syncResult is called.
TEST_F(ResultSync, NothingUnsentSucceedsWithoutARequest) {
    manager->syncResult();
    EXPECT_EQ(eventTypes(), (std::vector<std::string>{"SYNC_INVOKE", "SYNC_SUCCESS"}));
    EXPECT_TRUE(http->exchanges.empty());
}

TEST_F(ResultSync, UploadCarriesEveryColumnWithItsStoredType) {
    const int64_t sent = storeRun(header(1, 2, 1000, 9, 10, 1));
    // The update has no condition and marks whatever is stored at this moment. It therefore has to
    // stand before the next runs are stored, which must stay unsent.
    execSql("UPDATE sr_zindra_record_headers SET mrh_synced = 1");
    common::QueryParams withNulls = header(3, 4, 2000, 9, 12.5, 2);
    // The column for the time allows NULL, unlike the mode, so the run is stored without it. The
    // upload must then carry the key with a null and not drop it.
    withNulls.erase("mrh_time_used");
    const int64_t a = storeRun(withNulls, {detail(0, "one", 0, true), detail(0, "two", 1, false)});
    const int64_t b = storeRun(header(3, 5, 3000, 9, 0, 2));
    execSql("UPDATE sr_zindra_record_details SET mrd_user_input = NULL WHERE mrd_title = 'two'");

    manager->syncResult();
    // The invoke event of an upload is raised by syncResult itself, while the request has not gone
    // out yet. The statistics request differs: its event waits for onInvoke.
    EXPECT_EQ(eventTypes(), (std::vector<std::string>{"SYNC_INVOKE"}));
    ASSERT_EQ(http->exchanges.size(), 1u);
    const auto& x = *http->exchanges[0];
    EXPECT_EQ(x.request.method, platform::HttpRequest::Method::Post);
    EXPECT_EQ(x.request.url, baseUrl() + "zindra/zindra_api_v2/sync_result");
    ASSERT_GE(x.request.form.size(), 4u);
    EXPECT_EQ(x.request.form[0], (std::pair<std::string, std::string>{"app_id", "test-app"}));
    EXPECT_EQ(x.request.form[1], (std::pair<std::string, std::string>{"app_secret", "test-secret"}));
    // The ids stand in the same order as the elements of the result array, lowest first, joined by
    // commas without spaces. The run marked as sent above is in neither.
    EXPECT_EQ(x.field("local_id"), std::to_string(a) + "," + std::to_string(b));

    auto result = nlohmann::json::parse(x.field("result"));
    ASSERT_TRUE(result.is_array());
    ASSERT_EQ(result.size(), 2u);
    const auto& first = result[0];
    const auto& second = result[1];
    EXPECT_NE(first["mrh_id"], sent);
    EXPECT_EQ(first["mrh_id"], a);
    EXPECT_EQ(second["mrh_id"], b);

    // Every column of both tables, under its own name.
    auto schema = openAppDb()->schema();
    // The expected names are read from the live tables, so a column added to the schema is
    // demanded in the upload without a change here. The one extra name of a header is "detail",
    // which holds its chunks.
    std::set<std::string> headerKeys{"detail"}, detailKeys;
    for (const auto& c : schema.at("sr_zindra_record_headers")) headerKeys.insert(c.name);
    for (const auto& c : schema.at("sr_zindra_record_details")) detailKeys.insert(c.name);
    std::set<std::string> got;
    for (const auto& [k, v] : first.items()) got.insert(k);
    EXPECT_EQ(got, headerKeys);

    EXPECT_EQ(first["crs_id"], 3);
    EXPECT_TRUE(first["crs_id"].is_number_integer());
    EXPECT_EQ(first["mrh_total_score"], 12.5);
    EXPECT_TRUE(first["mrh_time_used"].is_null());
    EXPECT_EQ(first["mrh_synced"], false);
    // SQLite stores the flag as the integer 0. In the upload mrh_synced and mrd_done turn into
    // JSON booleans, while other whole numbers, such as crs_id, remain integers.
    EXPECT_TRUE(first["mrh_synced"].is_boolean());
    EXPECT_EQ(first["mrh_mode"], 2);

    ASSERT_TRUE(first["detail"].is_array());
    ASSERT_EQ(first["detail"].size(), 2u);
    const auto& one = first["detail"][0];
    const auto& two = first["detail"][1];
    got.clear();
    for (const auto& [k, v] : one.items()) got.insert(k);
    EXPECT_EQ(got, detailKeys);
    EXPECT_EQ(one["mrd_title"], "one");
    EXPECT_EQ(one["mrd_done"], true);
    EXPECT_EQ(two["mrd_done"], false);
    EXPECT_EQ(one["mrd_record_count"], 2);
    EXPECT_EQ(one["mrd_user_input"], "said");
    EXPECT_TRUE(two["mrd_user_input"].is_null());
    EXPECT_EQ(one["mrh_id"], a);
    EXPECT_LT(one["mrd_id"].get<int64_t>(), two["mrd_id"].get<int64_t>());

    // A run without details has the key with a null, neither an empty array nor a missing key.
    // Both checks are needed, because reading a missing key could not tell these apart.
    EXPECT_TRUE(second.contains("detail"));
    EXPECT_TRUE(second["detail"].is_null());
}

TEST_F(ResultSync, ReplyDecidesWhichRunsAreMarked) {
    struct Case {
        const char* what;
        std::string body;          // "" with fault: a failed request
        bool fault;
        const char* event;
        std::vector<int> unsent;   // positions (0, 1, 2) of the runs still unsent afterwards
    };
    // In the bodies $0, $1 and $2 stand for the ids of the three runs. With ids 1, 2 and 3 the
    // third row reads " 1 ,x,2.5,,-3,9e9": the spaces around 1 are accepted, 2.5 and 9e9 are not
    // integers, and -3 is none of the runs sent, so runs 1 and 2 by position stay unsent.
    const Case cases[] = {
        {"all confirmed", R"({"code":200,"local_id":"$0,$1,$2"})", false, "SYNC_SUCCESS", {}},
        {"code as text, some ids", R"({"code":"200","local_id":"$1"})", false, "SYNC_SUCCESS", {0, 2}},
        {"elements that are not integers", R"({"code":200,"local_id":" $0 ,x,$1.5,,-$2,9e9"})", false,
         "SYNC_SUCCESS", {1, 2}},
        {"empty list", R"({"code":200,"local_id":""})", false, "SYNC_SUCCESS", {0, 1, 2}},
        {"no list", R"({"code":200})", false, "SYNC_SUCCESS", {0, 1, 2}},
        {"other code", R"({"code":500,"local_id":"$0,$1,$2"})", false, "SYNC_FAIL", {0, 1, 2}},
        {"nothing for this request", R"({"code":204,"local_id":"$0"})", false, "SYNC_FAIL", {0, 1, 2}},
        {"no code", R"({"local_id":"$0,$1,$2"})", false, "SYNC_FAIL", {0, 1, 2}},
        {"not JSON", "<html>Bad gateway</html>", false, "SYNC_FAIL", {0, 1, 2}},
        {"failed request", "", true, "SYNC_FAIL", {0, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty tables and empty lists, so the request of the case is number
        // 0 and its events are the full list. The ids need not start at 1 again, which is why they
        // are collected below and put into the body.
        execSql("DELETE FROM sr_zindra_record_details; DELETE FROM sr_zindra_record_headers;");
        events.clear();
        http->exchanges.clear();
        int64_t ids[3];
        for (int i = 0; i < 3; ++i) ids[i] = storeRun(header(1, 2, i, 9, 10, 1), {detail(0, "c", 0, true)});

        std::string body = c.body;
        for (int i = 0; i < 3; ++i) {
            const std::string mark = "$" + std::to_string(i);
            // The mark is two characters long, hence the 2. An id consists of digits and brings no
            // new "$" into the text, so the search runs out of matches and the loop ends.
            for (size_t p; (p = body.find(mark)) != std::string::npos;) body.replace(p, 2, std::to_string(ids[i]));
        }
        manager->syncResult();
        ASSERT_EQ(http->exchanges.size(), 1u);
        if (c.fault) http->fail(0, 0, "");
        else http->reply(0, body);
        EXPECT_EQ(eventTypes(), (std::vector<std::string>{"SYNC_INVOKE", c.event}));

        std::vector<int> unsent;
        for (int i = 0; i < 3; ++i) {
            // The flags are read over a connection of their own, straight from the table. They
            // show what was really stored, and the manager's own count has to agree with them
            // afterwards.
            auto row = openAppDb();
            platform::Statement st(*row);
            st.setText("SELECT mrh_synced FROM sr_zindra_record_headers WHERE mrh_id = @id");
            st.bind("@id", ids[i]);
            st.execute();
            if (st.rows().at(0)["mrh_synced"] == Value(0)) unsent.push_back(i);
        }
        EXPECT_EQ(unsent, c.unsent);
        EXPECT_EQ(manager->getResultNotSync(), static_cast<int>(c.unsent.size()));
    }
}

TEST_F(ResultSync, RunsStoredDuringAnUploadWaitForTheNextOne) {
    const int64_t first = storeRun(header(1, 2, 1, 9, 10, 1));
    manager->syncResult();
    // This run is stored while the first request is still open. It is not part of what was sent,
    // and the server cannot have received it, so marking it on a reply would lose it.
    const int64_t during = storeRun(header(1, 2, 2, 9, 10, 1));
    // Even a reply that names the newer run marks only what was sent.
    http->reply(0, R"({"code":200,"local_id":")" + std::to_string(first) + "," + std::to_string(during) + R"("})");
    EXPECT_EQ(manager->getResultNotSync(), 1);

    manager->syncResult();
    ASSERT_EQ(http->exchanges.size(), 2u);
    EXPECT_EQ(http->exchanges[1]->field("local_id"), std::to_string(during));
}

// A failed request changes no flags, so nothing has to be undone. The next upload simply reads the
// unsent runs again and finds the old one before the newer one.
TEST_F(ResultSync, AFailedUploadIsSentAgainWithNewerRuns) {
    const int64_t a = storeRun(header(1, 2, 1, 9, 10, 1));
    manager->syncResult();
    http->fail(0, 503, "busy");
    const int64_t b = storeRun(header(1, 2, 2, 9, 10, 1));
    manager->syncResult();
    ASSERT_EQ(http->exchanges.size(), 2u);
    EXPECT_EQ(http->exchanges[1]->field("local_id"), std::to_string(a) + "," + std::to_string(b));
    EXPECT_EQ(nlohmann::json::parse(http->exchanges[1]->field("result")).size(), 2u);
}

TEST_F(ResultSync, DestroyingTheManagerCancelsItsRequests) {
    storeRun(header(1, 2, 1, 9, 10, 1));
    manager->syncResult();
    manager->getStatistics(9, "7", 1);
    // A callback that arrived after this point would reach a manager that is gone, so both open
    // requests are cancelled. Cancelling raises no event: the upload ends without a fail event,
    // and the statistics request, which had not gone out, leaves no trace.
    manager.reset();
    ASSERT_EQ(http->exchanges.size(), 2u);
    EXPECT_TRUE(http->exchanges[0]->cancelled);
    EXPECT_TRUE(http->exchanges[1]->cancelled);
    EXPECT_EQ(eventTypes(), (std::vector<std::string>{"SYNC_INVOKE"}));
}

// The ids of the runs a request carries, from its local_id.
std::vector<int64_t> sentIds(const ScriptedHttp::Exchange& x) {
    std::vector<int64_t> ids;
    std::stringstream list(x.field("local_id"));
    // An empty list gives no ids. An element that is not a number makes std::stoll throw, which
    // ends the test with an error.
    for (std::string id; std::getline(list, id, ',');) ids.push_back(std::stoll(id));
    return ids;
}

// The reply that confirms every run of a request.
std::string confirmAll(const ScriptedHttp::Exchange& x) {
    return R"({"code":200,"local_id":")" + x.field("local_id") + R"("})";
}

class ResultBacklog : public ResultManagerTest {
protected:
    // Most runs in one request (the build setting IVRA_RESULT_UPLOAD_MAX_RUNS, 2,000 by default).
    static constexpr int P = buildsettings::kResultUploadMaxRuns;

    // Stores runs 1..n in table order, with `chunks` details each (none for
    // every fifth run when sparse), straight in SQL.
    void storeRuns(int n, int chunks, bool sparse = false) {
        // Expects a freshly made database: the ids are taken to run from 1 to n. The details are
        // joined to the headers in the table, one row for each chunk number from 0 to chunks - 1,
        // so chunks must be at least 1. With n = 4500 and sparse, 900 runs get no details.
        execSql("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < " + std::to_string(n) +
                ") INSERT INTO sr_zindra_record_headers (crs_id, mc_id, mrh_created, mrh_created_by, "
                "mrh_full_score, mrh_total_score, mrh_time_used, mrh_mode) SELECT 1, 2, n, 9, 100, n % 100, 42, 1 "
                "FROM r;"
                "WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i + 1 < " +
                std::to_string(chunks) +
                ") INSERT INTO sr_zindra_record_details (mrh_id, mrd_title, mrd_score, mrd_index, mrd_done, "
                "mrd_record_count, mrd_user_input) SELECT h.mrh_id, 'line ' || c.i, c.i, c.i, c.i % 2, 1, 'said' "
                "FROM sr_zindra_record_headers h, c" +
                std::string(sparse ? " WHERE h.mrh_id % 5 != 0" : "") + " ORDER BY h.mrh_id, c.i;");
    }
    // Reads the table directly, in the order in which the upload is expected to send. A test must
    // call it before the upload, since the replies change the flags.
    std::vector<int64_t> unsentIds() {
        auto db = openAppDb();
        platform::Statement st(*db);
        st.setText("SELECT mrh_id FROM sr_zindra_record_headers WHERE mrh_synced = 0 ORDER BY mrh_id");
        st.execute();
        std::vector<int64_t> ids;
        for (const auto& row : st.rows()) ids.push_back(row["mrh_id"].integer());
        return ids;
    }
    // mrd_id of every detail, by header, ascending.
    std::map<int64_t, std::vector<int64_t>> detailIds() {
        // A run without details has no entry in the map. Looking it up with [] creates an empty
        // list, which is the value the comparison needs.
        auto db = openAppDb();
        platform::Statement st(*db);
        st.setText("SELECT mrh_id, mrd_id FROM sr_zindra_record_details ORDER BY mrh_id, mrd_id");
        st.execute();
        std::map<int64_t, std::vector<int64_t>> ids;
        for (const auto& row : st.rows()) ids[row["mrh_id"].integer()].push_back(row["mrd_id"].integer());
        return ids;
    }
    // Answers every request of the upload with `reply` until it ends.
    void answerAll(const std::function<std::string(const ScriptedHttp::Exchange&)>& reply) {
        // The count before the replies is the mark for the end: one more event means that the
        // upload has succeeded or failed.
        const size_t before = events.size();
        // The size is read anew in each turn because a reply can bring a further request. That
        // request leaves from a task in the loop and not from the reply itself, so the loop has to
        // run until it appears or the final event does.
        for (size_t i = 0; i < http->exchanges.size(); ++i) {
            http->reply(i, reply(*http->exchanges[i]));
            loop.runUntil([&] { return http->exchanges.size() > i + 1 || events.size() > before; });
        }
    }
};

TEST_F(ResultBacklog, ALargeBacklogGoesInConsecutiveRequestsOfAtMostTheSettingsRuns) {
    // Two full requests and a rest. The quarter is rounded up, so that even a setting of 1 leaves
    // a run for the third request: with 2,000 it is 2003 / 4 = 500, with 1 it is 1.
    const int n = 2 * P + (P + 3) / 4;  // 4,500 with the default
    storeRuns(n, 3);
    manager->syncResult();
    // The first request only: the next one leaves after its reply.
    ASSERT_EQ(http->exchanges.size(), 1u);
    EXPECT_EQ(eventTypes(), std::vector<std::string>{"SYNC_INVOKE"});

    std::vector<size_t> sizes;
    std::vector<int64_t> all;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE("request " + std::to_string(i));
        ASSERT_EQ(http->exchanges.size(), i + 1);
        const auto& x = *http->exchanges[i];
        const std::vector<int64_t> ids = sentIds(x);
        const auto result = nlohmann::json::parse(x.field("result"));
        ASSERT_EQ(result.size(), ids.size());
        for (size_t k = 0; k < ids.size(); ++k) {
            EXPECT_EQ(result[k]["mrh_id"], ids[k]);
            EXPECT_EQ(result[k]["detail"].size(), 3u);
        }
        sizes.push_back(ids.size());
        all.insert(all.end(), ids.begin(), ids.end());
        // The runs of the open request are in the sum already but not marked yet, so they are
        // added back. For the first of 4,500 runs this gives 4500 - 2000 + 2000 = 4500, and after
        // its reply 2500.
        EXPECT_EQ(manager->getResultNotSync(), static_cast<int>(n - all.size() + ids.size()));
        http->reply(i, confirmAll(x));
        EXPECT_EQ(manager->getResultNotSync(), static_cast<int>(n - all.size())) << "marked by its own reply";
        // The reply marks its runs and leaves the next request to a later task. The callback can
        // so return first, and the loop gets a turn between two large requests.
        EXPECT_EQ(http->exchanges.size(), i + 1) << "nothing goes out before the loop turns";
        loop.runUntil([&] { return http->exchanges.size() > i + 1 || events.size() > 1; });
    }
    // P is a compile-time constant, so the braces accept it as a size_t without a cast. The order
    // matters too: the short request is the last one.
    EXPECT_EQ(sizes, (std::vector<size_t>{P, P, (P + 3) / 4}));
    std::vector<int64_t> expected(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) expected[static_cast<size_t>(k)] = k + 1;
    // The ids of the three requests together must be 1 to n in order, which rules out a gap or a
    // repeat at the border between two requests.
    EXPECT_EQ(all, expected);
    EXPECT_EQ(eventTypes(), (std::vector<std::string>{"SYNC_INVOKE", "SYNC_SUCCESS"}));
    EXPECT_EQ(http->exchanges.size(), 3u);
}

TEST_F(ResultBacklog, EveryUnsentRunGoesOnceWithItsDetailsWhateverTheGapsAndOrder) {
    storeRuns(4500, 2, /*sparse=*/true);
    // This takes out single runs all along the table and one block of 451 in a row, so the ids are
    // no measure of how many runs a request holds. Of the 4,500 runs 3,472 remain, which makes
    // requests of 2,000 and 1,472 with the default setting.
    execSql("UPDATE sr_zindra_record_headers SET mrh_synced = 1 WHERE mrh_id % 7 = 0 OR mrh_id BETWEEN 1000 AND 1450");
    // Details stored long after their run, and one of a run already sent.
    execSql("INSERT INTO sr_zindra_record_details (mrh_id, mrd_title, mrd_record_count) VALUES (1, 'late', 1), "
            "(2305, 'late', 1), (14, 'of a sent run', 1), (4500, 'late', 1)");
    // Run 1 now has a detail whose mrd_id is greater than those of much later runs, so details
    // cannot be matched to runs by their own order. Runs 2305 and 4500 had none, being multiples
    // of 5, and get their first one. Both lists are read before the upload starts.
    const std::vector<int64_t> unsent = unsentIds();
    auto details = detailIds();

    manager->syncResult();
    answerAll(confirmAll);
    EXPECT_EQ(eventTypes(), (std::vector<std::string>{"SYNC_INVOKE", "SYNC_SUCCESS"}));
    EXPECT_EQ(manager->getResultNotSync(), 0);

    std::vector<int64_t> all;
    for (const auto& x : http->exchanges) {
        const std::vector<int64_t> ids = sentIds(*x);
        // Full requests, the last one with the rest.
        if (x != http->exchanges.back()) {
            EXPECT_EQ(ids.size(), static_cast<size_t>(P));
        }
        const auto result = nlohmann::json::parse(x->field("result"));
        ASSERT_EQ(result.size(), ids.size());
        for (size_t k = 0; k < ids.size(); ++k) {
            const int64_t id = ids[k];
            std::vector<int64_t> got;
            if (!result[k]["detail"].is_null())
                for (const auto& d : result[k]["detail"]) got.push_back(d["mrd_id"].get<int64_t>());
            // The comparison covers order and number as well as the ids, so a detail that is sent
            // twice, lost or attached to the wrong run shows here.
            EXPECT_EQ(got, details[id]) << "run " << id;
            EXPECT_TRUE(result[k]["detail"].is_null() == details[id].empty()) << "run " << id;
        }
        all.insert(all.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(all, unsent);
    // Division rounded up: (3472 + 1999) / 2000 = 2. A request more than needed, for instance an
    // empty one at the end, would fail this.
    EXPECT_EQ(http->exchanges.size(), (unsent.size() + P - 1) / P);
}

TEST_F(ResultBacklog, AFailureEndsTheUploadAndKeepsWhatEarlierRequestsMarked) {
    struct Case {
        const char* what;
        std::function<void()> secondRequest;  // what becomes of the second request
        // False where the case ruins the database file itself: the flags set by the first reply
        // can then no longer be read.
        bool marksKept;                       // the first request's runs can be counted afterwards
    };
    const Case cases[] = {
        {"the second request fails", [this] { http->fail(1, 503, "busy"); }, true},
        {"its reply is refused", [this] { http->reply(1, R"({"code":500})"); }, true},
        {"the runs cannot be marked",
         [this] {
             // The server confirms these runs, but the file is overwritten before the reply
             // arrives. The upload must end as a failure, because runs that could not be marked
             // will be sent again.
             const std::string reply = confirmAll(*http->exchanges[1]);
             platform::files::writeFile(config().APP_DB, "not a database any more");
             http->reply(1, reply);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh database and manager for each case.
        std::filesystem::remove(config().APP_DB);
        // The old file goes first so that the setup starts from an empty store with ids from 1.
        // The setup does not touch the events, hence the clear after it.
        SetUp();
        events.clear();
        // Enough for three requests, so that one is still due when the second goes wrong. With two
        // requests the test could not tell a stopped upload from one that had reached its end.
        storeRuns(2 * P + 100, 1);
        manager->syncResult();
        http->reply(0, confirmAll(*http->exchanges[0]));
        ASSERT_TRUE(loop.runUntil([&] { return http->exchanges.size() == 2; }));
        c.secondRequest();
        // Gives a wrongly queued third request the chance to leave before the requests are
        // counted.
        loop.run();
        EXPECT_EQ(eventTypes(), (std::vector<std::string>{"SYNC_INVOKE", "SYNC_FAIL"}));
        EXPECT_EQ(http->exchanges.size(), 2u) << "no request after the failure";
        if (c.marksKept) {
            // The first request marked P runs of 2 * P + 100. With the default that leaves 4100 -
            // 2000 = 2100 to send again, not the whole backlog.
            EXPECT_EQ(manager->getResultNotSync(), P + 100);
        }
    }
}

TEST_F(ResultBacklog, ADatabaseLostBetweenRequestsEndsTheUploadWithAFailure) {
    // The runs must need a second request, or the first reply would end the upload and the lost
    // database would go unnoticed.
    storeRuns(P + (P + 3) / 4, 1);  // two requests
    manager->syncResult();
    http->reply(0, confirmAll(*http->exchanges[0]));
    // The next request's runs are read from a task of its own: the database
    // goes before that task runs.
    platform::files::writeFile(config().APP_DB, "not a database any more");
    // The task finds no readable database and has to end the upload itself. Without an event here
    // a listener would wait for ever, since no request is open that could still bring one.
    loop.run();
    EXPECT_EQ(eventTypes(), (std::vector<std::string>{"SYNC_INVOKE", "SYNC_FAIL"}));
    EXPECT_EQ(http->exchanges.size(), 1u);
}

TEST_F(ResultBacklog, RunsStoredDuringTheUploadAndASecondCallWaitForTheNextUpload) {
    storeRuns(P + (P + 3) / 4, 1);  // two requests
    manager->syncResult();
    // Stored before the second request is built, with an id just behind the backlog. The upload
    // must keep to the runs it found at its start, even though it reads the later ones from the
    // table in portions.
    const int64_t during = storeRun(header(1, 2, 9999, 9, 10, 1));
    // The call still raises its own invoke event and at once a fail event, so each call has a
    // matching end. The request in flight is neither cancelled nor doubled.
    manager->syncResult();  // refused: the first goes on
    EXPECT_EQ(eventTypes(), (std::vector<std::string>{"SYNC_INVOKE", "SYNC_INVOKE", "SYNC_FAIL"}));
    EXPECT_EQ(http->exchanges.size(), 1u);

    answerAll(confirmAll);
    EXPECT_EQ(eventTypes(), (std::vector<std::string>{"SYNC_INVOKE", "SYNC_INVOKE", "SYNC_FAIL", "SYNC_SUCCESS"}));
    ASSERT_EQ(http->exchanges.size(), 2u);
    // With the default the second request ends at run 2500. Run 2501, stored meanwhile, is in the
    // table by then but is left for the upload below.
    EXPECT_EQ(sentIds(*http->exchanges[1]).back(), P + (P + 3) / 4);
    EXPECT_EQ(manager->getResultNotSync(), 1);

    manager->syncResult();
    ASSERT_EQ(http->exchanges.size(), 3u);
    EXPECT_EQ(http->exchanges[2]->field("local_id"), std::to_string(during));
}

// The request is written straight into the form text: it must be exactly
// what the JSON library writes for the same rows, whatever the texts hold.
TEST_F(ResultSync, UploadTextIsWhatTheJsonLibraryWrites) {
    // The texts cover characters that JSON has to escape, others that pass unchanged, and bytes
    // that are not valid UTF-8, such as a lone \xE9 and a character cut after two bytes. The text
    // with the zero byte needs its length of 12, or it would end at that byte.
    const std::vector<std::string> texts = {
        "plain",       "quote \" and backslash \\",     "tab\tnew line\nreturn\r", std::string("nul \0 bell \a", 12),
        "\x7f delete", "ไทย and 😀",                    "not UTF-8: caf\xE9",      "cut \xE0\xB8",
        "",            "\x01\x1f\b\f"};
    for (size_t i = 0; i < texts.size(); ++i) {
        // The numbers change from run to run: 1e20 is too large for a 64-bit integer and has to be
        // written as a real, 0.1 has no exact binary form, and -7 is an integer in the same column
        // that holds reals in other rows.
        common::QueryParams h = header(1, 2, static_cast<int64_t>(i), 9, i % 2 ? 12.5 : 1e20, 1);
        h["mrh_time_used"] = i % 3 ? Value(0.1) : Value(-7);
        common::QueryParams d = detail(0, texts[i].c_str(), static_cast<int>(i), i % 2);
        // detail() takes a C string, which would cut the text at its zero byte, so the whole text
        // is set again here. The second column gets the same bytes as a blob to reach the last
        // branch of the conversion below.
        d["mrd_title"] = texts[i];
        d["mrd_user_input"] = platform::Blob{texts[i]};
        storeRun(h, {d, detail(0, "second", 1, false)});
    }
    storeRun(header(1, 2, 99, 9, 0, 1));  // no details
    // The same rows as the JSON library writes them.
    using Json = nlohmann::ordered_json;
    auto db = openAppDb();
    platform::Statement st(*db);
    const auto object = [](const platform::Row& row, const char* boolean) {
        Json o = Json::object();
        for (const auto& [name, v] : row.columns) {
            // The check for null stands before the one for the flag, so a flag that is NULL is
            // expected as null and not as false.
            if (v.isNull()) o[name] = nullptr;
            else if (name == boolean) o[name] = v.integer() != 0;
            else if (v.isInteger()) o[name] = v.integer();
            else if (v.isReal()) o[name] = v.real();
            else if (v.isText()) o[name] = v.text();
            else o[name] = v.blob().bytes;
        }
        return o;
    };
    Json expected = Json::array();
    st.setText("SELECT * FROM sr_zindra_record_headers ORDER BY mrh_id");
    st.execute();
    for (const auto& row : st.takeRows()) {
        Json o = object(row, "mrh_synced");
        platform::Statement ds(*db);
        ds.setText("SELECT * FROM sr_zindra_record_details WHERE mrh_id = @id ORDER BY mrd_id");
        ds.bind("@id", row["mrh_id"]);
        ds.execute();
        // Stays null until the first detail arrives and becomes an array then, which gives a run
        // without details the null that the upload writes.
        Json detail = nullptr;
        for (const auto& d : ds.rows()) {
            if (detail.is_null()) detail = Json::array();
            detail.push_back(object(d, "mrd_done"));
        }
        // Added after the columns, and so the last key of the run. In a comparison of texts this
        // position counts.
        o["detail"] = std::move(detail);
        expected.push_back(std::move(o));
    }
    manager->syncResult();
    ASSERT_EQ(http->exchanges.size(), 1u);
    // The arguments ask for compact text without escapes for characters beyond ASCII. The replace
    // handler writes U+FFFD for invalid UTF-8, where the default one would throw.
    EXPECT_EQ(http->exchanges[0]->field("result"), expected.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// ---- a whole run in one transaction ----

using ResultRunSave = ResultManagerTest;

// One call stands for the separate header, detail and best score calls. For each best score it
// finds out itself whether the chunk has a row already: chunk 0 does and is updated from 80 to 95,
// chunk 1 does not and is inserted with 40.
TEST_F(ResultRunSave, StoresTheHeaderItsDetailsAndItsBestScoresTogether) {
    common::QueryParams best0 = {{"crs_id", 1}, {"mc_id", 2}, {"mrms_index", 0}, {"mrms_score", 80},
                         {"mrms_modified_by", 9}, {"mrms_modified", 100}};
    ASSERT_TRUE(manager->insertMaxChunkScore(best0).ok());
    best0["mrms_score"] = 95;
    best0["mrms_modified"] = 200;
    common::QueryParams best1 = best0;
    best1["mrms_index"] = 1;
    best1["mrms_score"] = 40;

    common::QueryParams h = header(1, 2, 200, 9, 135, 1);
    h["lc_chunk_list"] = "a whole record";  // further keys are left out
    common::QueryParams first = detail(12345, "first", 0, true);  // the detail's own mrh_id is replaced
    first["sample_set"] = "ignored";
    auto saved = manager->saveResultRun(h, {first, detail(0, "second", 1, false)}, {best0, best1});
    ASSERT_TRUE(saved.ok()) << saved.message;
    ASSERT_TRUE(saved.hasRows());
    const int64_t id = saved.data->front()["mrh_id"].integer();
    EXPECT_EQ(id, manager->getLastInsertId());

    auto details = manager->getRecordDetailById(id);
    ASSERT_TRUE(details.hasRows());
    ASSERT_EQ(details.data->size(), 2u);
    EXPECT_EQ((*details.data)[0]["mrd_title"], Value("first"));
    EXPECT_EQ((*details.data)[1]["mrd_title"], Value("second"));
    EXPECT_EQ(manager->getMaxChunkScore(1, 2, 0).data->front()["mrms_score"], Value(95));  // updated
    EXPECT_EQ(manager->getMaxChunkScore(1, 2, 1).data->front()["mrms_score"], Value(40));  // inserted
    // Two rows and not three: the new score of chunk 0 replaced the old row and was not stored
    // beside it.
    EXPECT_EQ(rowCount("sr_zindra_record_max_score"), 2);
    EXPECT_EQ(manager->getResultNotSync(), 1);
}

TEST_F(ResultRunSave, AStatementThatFailsInTheMiddleStoresNothingOfTheRun) {
    common::QueryParams best = {{"crs_id", 1}, {"mc_id", 2}, {"mrms_index", 0}, {"mrms_score", 80},
                        {"mrms_modified_by", 9}, {"mrms_modified", 100}};
    ASSERT_TRUE(manager->insertMaxChunkScore(best).ok());
    best["mrms_score"] = 99;
    common::QueryParams broken = detail(0, "third", 2, true);
    // The third detail is the one that fails, when the header and two details have gone in. The
    // empty tables below therefore show a rollback of work already done, and the best score must
    // still be 80 and not 99.
    broken["mrd_record_count"] = Value();  // NOT NULL: this insert fails
    auto saved = manager->saveResultRun(header(1, 2, 5, 9, 10, 1),
                                        {detail(0, "first", 0, true), detail(0, "second", 1, true), broken}, {best});
    EXPECT_EQ(saved.status, 0);
    EXPECT_NE(saved.message, "OK");
    EXPECT_FALSE(saved.data);
    EXPECT_EQ(rowCount("sr_zindra_record_headers"), 0);
    EXPECT_EQ(rowCount("sr_zindra_record_details"), 0);
    EXPECT_EQ(manager->getMaxChunkScore(1, 2, 0).data->front()["mrms_score"], Value(80));

    // A database that cannot be opened: a failure value as well.
    platform::files::writeFile(config().APP_DB, "not a database");
    // Even a run without details or best scores needs the header to be stored, so there is work
    // that has to fail here.
    EXPECT_EQ(manager->saveResultRun(header(1, 2, 5, 9, 10, 1), {}, {}).status, 0);
}

// A process that dies while it saves runs in a loop leaves only whole runs.
class ResultRunSaveKilled : public ResultManagerTest {
protected:
    // The same number of details for each run, so that a run stored in part can be recognised by
    // its count alone.
    static constexpr int kChunks = 4;

    // In a child process: saves runs until it dies, writing one byte to fd
    // after each save that reported success.
    [[noreturn]] void saveForever(int fd) {
        // The child makes a manager of its own, because an SQLite connection opened before fork()
        // must not be used in the child.
        IvraResultManager saver;
        for (int run = 0;; ++run) {
            std::vector<common::QueryParams> details, bests;
            for (int c = 0; c < kChunks; ++c) {
                details.push_back(detail(0, "chunk", c, true));
                bests.push_back({{"crs_id", 1}, {"mc_id", 2}, {"mrms_index", c}, {"mrms_score", run},
                                 {"mrms_modified_by", 9}, {"mrms_modified", run}});
            }
            // _exit ends the child without running destructors or the rest of the test program,
            // which belong to the parent. Codes 2 and 3 tell a failed save from a failed write,
            // and both make the parent's check for a signal fail.
            if (!saver.saveResultRun(header(1, 2, run, 9, 10, 1), details, bests).ok()) _exit(2);
            const char done = 1;
            // The byte is written after the save has returned, so a byte in the pipe stands for a
            // stored run. A run may be stored without its byte, when the process dies between the
            // two, but not the reverse.
            if (write(fd, &done, 1) != 1) _exit(3);
        }
    }

    // Runs a saving child; stop(child, fd) ends it. Returns the saves it reported.
    int saveInChild(const std::function<void(pid_t, int)>& stop, const std::function<void()>& inChild = {}) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            // Runs after the fork, so limits set here bind the child and leave the test process
            // alone.
            if (inChild) inChild();
            saveForever(fds[1]);
        }
        // The parent has to give up its copy of the write end. Otherwise the loop that reads the
        // pipe would wait for ever, since the end of the data is reported only when no writer is
        // left.
        close(fds[1]);
        stop(child, fds[0]);
        int status = 0;
        // The child must be gone before the pipe is drained and the database is checked, or it
        // could still add runs. It also leaves no zombie process behind.
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the saving process ended by itself: " << status;
        // What the child wrote before its death stays in the pipe. read() gives those bytes one at
        // a time and then returns 0, which ends the count.
        int reported = 0;
        char done;
        while (read(fds[0], &done, 1) == 1) ++reported;
        close(fds[0]);
        return reported;
    }

    // Every stored header has all its details, no detail is without its
    // header, and the file is sound.
    void expectOnlyWholeRuns() {
        // Reading the file makes SQLite recover first and take back a transaction that the dead
        // process left unfinished. The checks see the state that the next start of the program
        // would find. For a sound file integrity_check gives one row, "ok".
        auto db = openAppDb();
        platform::Statement st(*db);
        st.setText("PRAGMA integrity_check");
        st.execute();
        EXPECT_EQ(st.rows().at(0).columns.at(0).second.text(), "ok");
        st.setText(
            "SELECT COUNT(*) AS n FROM sr_zindra_record_headers h WHERE (SELECT COUNT(*) FROM "
            "sr_zindra_record_details d WHERE d.mrh_id = h.mrh_id) != " +
            std::to_string(kChunks));
        st.execute();
        EXPECT_EQ(st.rows().at(0)["n"].integer(), 0) << "runs stored with only some of their details";
        // The other direction: a detail whose header is missing would not show in the count above,
        // which starts from the headers.
        st.setText(
            "SELECT COUNT(*) AS n FROM sr_zindra_record_details WHERE mrh_id NOT IN "
            "(SELECT mrh_id FROM sr_zindra_record_headers)");
        st.execute();
        EXPECT_EQ(st.rows().at(0)["n"].integer(), 0) << "details without their run";
    }
};

TEST_F(ResultRunSaveKilled, KilledAfterSomeSavesKeepsEveryReportedRunWhole) {
    int reported = 0;
    for (int round = 0; round < 8; ++round) {
        // 1, 2, 3, 4 and the same again over the eight rounds, so the kill falls on stores of
        // different sizes.
        const int saves = 1 + round % 4;
        reported += saveInChild([saves](pid_t child, int fd) {
            char done;
            // Each read waits for a save to be reported, so at least that many runs are stored
            // before the kill. SIGKILL cannot be caught, so the child has no chance to finish or
            // undo what it is doing.
            for (int k = 0; k < saves; ++k) ASSERT_EQ(read(fd, &done, 1), 1);
            kill(child, SIGKILL);
        });
        expectOnlyWholeRuns();
        // The store grows over the rounds and is not emptied, so the sum is compared with the full
        // count. It may be greater, as a run can be stored before its byte is written.
        EXPECT_GE(rowCount("sr_zindra_record_headers"), reported) << "a save reported done is missing";
    }
}

TEST_F(ResultRunSaveKilled, DyingInTheMiddleOfAWriteStoresARunWholeOrNotAtAll) {
    // The child may not grow any file past a limit: the write that would
    // is where it dies (SIGXFSZ), at a different point of a save each round.
    for (int round = 0; round < 16; ++round) {
        // The limit lies 1 or 1,025 bytes above the present size, by turns. For a file of 40,960
        // bytes that is 40,961 or 41,985. It is measured anew in each round because the runs
        // stored before make the file grow.
        const auto size = static_cast<rlim_t>(std::filesystem::file_size(config().APP_DB));
        saveInChild([](pid_t, int) {},
                    [limit = size + 1 + static_cast<rlim_t>(round % 2) * 1024] {
                        const rlimit noCore{0, 0};
                        // SIGXFSZ ends a process with a core dump by default. A limit of 0 keeps
                        // the sixteen deaths from leaving such files.
                        setrlimit(RLIMIT_CORE, &noCore);
                        const rlimit files{limit, limit};
                        setrlimit(RLIMIT_FSIZE, &files);
                    });
        expectOnlyWholeRuns();
    }
    // Guards against a test that passes on an empty store, where each check for whole runs would
    // hold without having looked at one.
    EXPECT_GT(rowCount("sr_zindra_record_headers"), 0);
}

// The upload over the real client and a loopback server: the form survives
// the encoding whatever the learner typed.
class ResultSyncOverHttp : public testing_support::AppDatabaseFixture {
protected:
    // One server for the suite, so that it outlives every test's run loop.
    static void SetUpTestSuite() { server_ = std::make_unique<testing_support::LoopbackServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    // The base setup takes the server address from this function, so the manager under test sends
    // to the loopback server. The server has to be running before the setup, which the suite-wide
    // start ensures.
    std::string baseUrl() override { return server_->baseUrl(); }

    static inline std::unique_ptr<testing_support::LoopbackServer> server_;
};

TEST_F(ResultSyncOverHttp, ConfirmedRunsAreMarkedAfterTheRoundTrip) {
    auto& server = *server_;
    // The server is shared by the suite and keeps what it has received, so earlier requests go
    // first.
    server.clearRequests();
    server.route("POST", "/zindra/zindra_api_v2/sync_result",
                 [](const testing_support::RecordedRequest& r, testing_support::Reply& out) {
                     // Confirms whatever ids arrive, with the code as text. If the ids were
                     // damaged on the way, the run would stay unsent and the count below would be
                     // 1.
                     out = testing_support::Reply::json(R"({"code":"200","local_id":")" + r.field("local_id") + R"("})");
                 });
    IvraResultManager manager;
    std::vector<std::string> seen;
    for (const char* type : {ResultSyncEvent::SYNC_SUCCESS, ResultSyncEvent::SYNC_FAIL})
        manager.on<ResultSyncEvent>(type, [&](const ResultSyncEvent& e) { seen.push_back(e.type); });

    // These characters have a meaning in an encoded form: a plus can turn into a space, & and =
    // separate fields, and %20 would become a space if the text were decoded once too often. The
    // Thai word adds bytes beyond ASCII.
    const std::string typed = "a+b=c & \"d\" %20 สวัสดี";
    common::QueryParams h = {{"crs_id", 1},    {"mc_id", 2},           {"mrh_created", 5}, {"mrh_created_by", 9},
                     {"mrh_full_score", 10}, {"mrh_total_score", 4}, {"mrh_time_used", 3}, {"mrh_mode", 1}};
    ASSERT_TRUE(manager.insertRecordHeader(h).ok());
    const int64_t id = manager.getLastInsertId();
    ASSERT_TRUE(manager.insertRecordDetail({{{"mrh_id", id}, {"mrd_user_input", typed}, {"mrd_done", 1}, {"mrd_record_count", 1}}}).ok());

    manager.syncResult();
    // The reply comes from a real socket, so the loop has to turn until one of the two events
    // arrives. Both end the wait, and the next line tells which one it was.
    ASSERT_TRUE(loop.runUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, std::vector<std::string>{"SYNC_SUCCESS"});
    EXPECT_EQ(manager.getResultNotSync(), 0);

    const auto request = server.lastRequest();
    EXPECT_EQ(request.fieldNames(), (std::vector<std::string>{"app_id", "app_secret", "result", "local_id"}));
    auto result = nlohmann::json::parse(request.field("result"));
    EXPECT_EQ(result.at(0).at("detail").at(0).at("mrd_user_input"), typed);
}

// ---- statistics and graph data ----

using ResultStatistics = ResultManagerTest;

TEST_F(ResultStatistics, StatisticsResultTakesTheFirstElementOrReportsStatusZero) {
    struct Case {
        const char* what;
        std::string body;
        bool fault;
        nlohmann::json params;
    };
    // The status in the event is the text "1" or "0" and not a number. An empty list is still a
    // success, but the event then has no "statistics" key, so a listener must look for the key
    // even when the status is "1".
    const Case cases[] = {
        {"first element", R"({"code":200,"statistics":[{"avg":71},{"avg":12}]})", false,
         {{"status", "1"}, {"statistics", {{"avg", 71}}}}},
        {"empty list", R"({"code":"200","statistics":[]})", false, {{"status", "1"}}},
        {"other code", R"({"code":404,"statistics":[{"avg":1}]})", false, {{"status", "0"}}},
        {"no code", R"({"statistics":[{"avg":1}]})", false, {{"status", "0"}}},
        {"not JSON", "statistics unavailable", false, {{"status", "0"}}},
        {"failed request", "oops", true, {{"status", "0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        http->exchanges.clear();
        manager->getStatistics(9, "30", 2);
        ASSERT_EQ(http->exchanges.size(), 1u);
        const auto& x = *http->exchanges[0];
        EXPECT_EQ(x.request.url, baseUrl() + "zindra/zindra_api/get_result_statistics");
        EXPECT_EQ(x.field("app_id"), "test-app");
        EXPECT_EQ(x.field("user_id"), "9");
        EXPECT_EQ(x.field("duration"), "30");
        EXPECT_EQ(x.field("mode"), "2");
        EXPECT_TRUE(events.empty());  // nothing until the request goes out
        // Sent by hand so that the invoke event can be seen alone. The reply or failure below does
        // not raise it again, which leaves exactly two events for the case.
        http->goOut(0);
        EXPECT_EQ(eventTypes(), std::vector<std::string>{"GET_STATISTICS_INVOKE"});
        if (c.fault) http->fail(0, 500, c.body);
        else http->reply(0, c.body);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].type, "GET_STATISTICS_RESULT");
        // The whole object is compared, so an error text or a part of the body that slipped into
        // the parameters of a failure would be noticed.
        EXPECT_EQ(events[1].params, c.params);
    }
}

TEST_F(ResultStatistics, GraphDataIsPassedThrough) {
    manager->getGraphData(9, 4);
    ASSERT_EQ(http->exchanges.size(), 1u);
    EXPECT_EQ(http->exchanges[0]->request.url, baseUrl() + "zindra/zindra_api/get_result_graph_data");
    EXPECT_EQ(http->exchanges[0]->field("user_id"), "9");
    EXPECT_EQ(http->exchanges[0]->field("mode"), "4");
    http->reply(0, R"({"code":200,"graph_data":{"points":[1,2,3]}})");
    ASSERT_EQ(eventTypes(), (std::vector<std::string>{"GET_GRAPH_DATA_INVOKE", "GET_GRAPH_DATA_RESULT"}));
    // The graph data is handed on as the object it came as, while the statistics request unpacks
    // the first element of a list.
    EXPECT_EQ(events[1].params, (nlohmann::json{{"status", "1"}, {"graph_data", {{"points", {1, 2, 3}}}}}));

    // The list of requests is not cleared here, so this one is number 1. A body that cannot be
    // parsed gives an event with the status alone, and the listener is not left waiting.
    manager->getGraphData(9, 4);
    http->reply(1, "not json at all");
    EXPECT_EQ(events.back().params, (nlohmann::json{{"status", "0"}}));
}

}  // namespace
