// Tests of the catalogue: the test save with its status rules, the test
// download (questions, choices and attachments replaced in one transaction,
// then every asset through the temporary file), the question tree, and
// deleting a test.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "CatalogueFixture.h"
#include "support/BusyTimeout.h"
#include "ivracore/classes/TestManager.h"
#include "ivracore/events/TestEvent.h"
#include "platform/Files.h"
#include "support/FileSizeLimit.h"

using catalogue_testing::EventRecorder;
using ivracore::TestEvent;
using ivracore::TestManager;
using ivracore::TestModel;
using nlohmann::json;
using testing_support::RecordedRequest;
using testing_support::Reply;
namespace files = platform::files;

namespace {

// The recorder subscribes to these types, and outcomes() keeps those other than PROGRESS. A type
// left out here would go unrecorded, and an exact comparison of outcomes would pass in spite of
// it.
const std::vector<std::string> kAllTypes = {TestEvent::PROGRESS, TestEvent::SYNC_SUCCESSFUL, TestEvent::SYNC_UNSUCCESS,
                                            TestEvent::DOWNLOAD_SUCCESSFUL, TestEvent::GET_DATA_SUCCESSFUL,
                                            TestEvent::GET_DATA_UNSUCCESS};

// The stamp is passed as json so that a test can send it as a number or as text, 42 or "42". The
// object carries tst_status 1, which lets the save test show that the server's status is not taken
// over. Without a thumbnail argument the key is absent rather than blank.
json testObject(int id, json modified, const std::string& thumbnail = "") {
    json t = {{"tst_id", id}, {"tst_code", "T" + std::to_string(id)}, {"tst_title", "Test " + std::to_string(id)},
              {"tst_modified", modified}, {"tst_time_limit", 600}, {"tst_full_mark", 10.5},
              {"tst_question_random", 0}, {"tst_status", 1}};
    if (!thumbnail.empty()) t["tst_thumbnail"] = thumbnail;
    return t;
}

// Drives a TestManager against the local server and database. A test seeds rows or saves a test
// list, sets the replies with serve(), starts a download and then compares the recorded events,
// the rows and the files. The recorder keeps events until a test clears them, so setup events must
// be dropped before outcomes are compared.
class TestCatalogue : public catalogue_testing::CatalogueFixture {
protected:
    void SetUp() override {
        CatalogueFixture::SetUp();
        // The manager has to exist before the recorder, which is built from a reference to it.
        tests = std::make_unique<TestManager>();
        events = std::make_unique<EventRecorder<TestEvent>>(*tests, kAllTypes);
    }
    // Opens the database for this one query and releases it on return, so a check holds no handle
    // while the manager works. The statement is declared after the handle and is therefore
    // destroyed before it.
    std::vector<platform::Row> rows(const std::string& sql) {
        auto db = openAppDb();
        platform::Statement st(*db);
        st.setText(sql);
        st.execute();
        return st.takeRows();
    }
    // Takes the first column of the first row. at() throws when the query finds no row, so a
    // missing row fails the test instead of yielding a made-up number.
    int64_t scalar(const std::string& sql) { return rows(sql).at(0).columns.at(0).second.integer(); }
    // In these tests 0 belongs to a new or deleted test, 1 to a finished download and 2 to a test
    // whose stamp changed since it was stored.
    int64_t statusOf(int tst_id) { return scalar("SELECT tst_status FROM sr_tests WHERE tst_id = " + std::to_string(tst_id)); }
    // Progress is dropped because an asset may report it several times. What remains, in order of
    // arrival, is how the operations ended.
    std::vector<std::string> outcomes() const {
        std::vector<std::string> out;
        for (const auto& t : events->types())
            if (t != TestEvent::PROGRESS) out.push_back(t);
        return out;
    }
    std::filesystem::path testDir(int id) const { return config().TEST_DIR / std::to_string(id); }

    // The question reply of the server and the asset bytes by path.
    void serve(const json& questionsReply, std::map<std::string, Reply> assets = {}) {
        // Calling serve() again sets both routes anew, which the tests that loop over cases rely
        // on.
        server.reply("POST", "/zindra/zindra_api/get_test_questions_data", Reply::json(questionsReply.dump()));
        // The handler owns a copy of the map because it answers after serve() has returned. A path
        // that is not in the map gets 404, and the blank path is no exception: it succeeds only
        // when the map has a "" key.
        server.route("POST", "/zindra/zindra_api/download_test_asset",
                     [assets](const RecordedRequest& r, Reply& out) {
                         auto it = assets.find(r.field("path"));
                         out = it != assets.end() ? it->second : Reply::text("no such asset", 404);
                     });
    }
    // Downloads the test and runs the loop until the download ended.
    void download(const TestModel& test) {
        // Both endings stop the wait, so a failed download returns promptly and the caller checks
        // which one came. A SYNC_UNSUCCESS still recorded from earlier would satisfy the condition
        // too early, hence the clearing between cases. The assertion leaves only this helper, not
        // the calling test.
        tests->downloadTest(test);
        ASSERT_TRUE(loop.runUntil([&] {
            return events->count(TestEvent::DOWNLOAD_SUCCESSFUL) + events->count(TestEvent::SYNC_UNSUCCESS) > 0;
        }));
    }
    // The paths in the order the server received them. A blank path appears as an empty string, so
    // the size is the number of assets asked for.
    std::vector<std::string> assetPaths() const {
        std::vector<std::string> out;
        for (const auto& r : server.requestsTo("/zindra/zindra_api/download_test_asset")) out.push_back(r.field("path"));
        return out;
    }

    // Members are destroyed in reverse order, so the recorder goes before the manager it refers
    // to. Keep them declared this way round.
    std::unique_ptr<TestManager> tests;
    std::unique_ptr<EventRecorder<TestEvent>> events;
};

// A test with two questions: the first with an attachment and a speech, two
// choices (one with a speech, one picture each, one picture without an
// address); the second question with nothing to fetch.
json questionReply(int tst_id = 7) {
    // Yields five assets: the pictures of attachments 9001 and 9002, the speech of choice 711, and
    // the picture and speech of question 71. A stored thumbnail makes it six. Null and blank
    // addresses of questions and choices yield nothing, whereas attachment 9002 counts in spite of
    // its blank address. The argument sets the outer tst_id only; the question rows keep 7.
    return json{
        {"code", 200},
        {"tst_id", tst_id},
        {"questions", json::parse(R"([
            {"tq_id": 71, "tst_id": 7, "tq_question": "Q1", "tq_mark": 1.5, "tq_type": 1, "tq_choice_random": 0,
             "tq_attachment_url": "q/71.png", "tq_attachment_file_type": "png", "tq_speech_url": "q/71.mp3",
             "tq_sorting": 2, "tq_modified": 1},
            {"tq_id": 72, "tst_id": 7, "tq_question": "Q2", "tq_mark": 1, "tq_type": 1, "tq_choice_random": 0,
             "tq_attachment_url": null, "tq_speech_url": "", "tq_sorting": 1, "tq_modified": 1}])")},
        {"choices", json::parse(R"([
            {"tq_id": 71, "tqc_id": 711, "tqc_choice": "yes", "tqc_answer_set": "A", "tqc_is_answer": "1",
             "tqc_speech_url": "c/711.mp3", "tqc_sorting": "1", "tqc_modified": 1},
            {"tq_id": 71, "tqc_id": 712, "tqc_choice": "no", "tqc_answer_set": "A", "tqc_is_answer": "2",
             "tqc_speech_url": null, "tqc_sorting": "2", "tqc_modified": 1}])")},
        {"choice_attachment", json::parse(R"([
            {"tqca_id": 9001, "tqc_id": 711, "tqca_url": "a/9001.png", "tqca_width": "10", "tqca_height": "20", "tqca_modified": 1},
            {"tqca_id": 9002, "tqc_id": 712, "tqca_url": "", "tqca_width": "10", "tqca_height": "20", "tqca_modified": 1}])")}};
}

TEST_F(TestCatalogue, SaveKeepsOrMovesTheStatusByTheServerStamp) {
    // Tests 1 and 2 start as downloaded, 3 as never downloaded, and 9 is missing from the list
    // saved next.
    execSql("INSERT INTO sr_tests (tst_id, tst_modified, tst_status) VALUES (1, 42, 1), (2, 42, 1), (3, 42, 0), (9, 5, 1)");
    // Test 1 repeats its stamp as text, 2 and 3 bring a new stamp, and 4 has no row yet. The
    // objects all carry status 1, so a 0 or 2 afterwards can only come from the manager's own
    // rule.
    tests->saveTest(json::array({testObject(1, "42"), testObject(2, 43), testObject(3, 44), testObject(4, 1)}));
    EXPECT_EQ(statusOf(1), 1);  // same stamp (a text holding the same number) keeps the status
    EXPECT_EQ(statusOf(2), 2);  // changed after a download
    EXPECT_EQ(statusOf(3), 2);  // changed while never downloaded
    EXPECT_EQ(statusOf(4), 0);  // new, whatever the server sent
    EXPECT_EQ(statusOf(9), 1);  // no longer listed: stays
    std::vector<std::string> messages;
    for (const auto& e : events->events) messages.push_back(e.type + " " + e.message);
    // The total is the length of the saved list, 4, not the five rows the table holds afterwards.
    // The last entry ends in a blank because the success event has an empty message.
    EXPECT_EQ(messages, (std::vector<std::string>{"PROGRESS Test update (1/4)", "PROGRESS Test update (2/4)",
                                                  "PROGRESS Test update (3/4)", "PROGRESS Test update (4/4)",
                                                  "SYNC_SUCCESSFUL "}));
    auto stored = tests->getTestById(4);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->tst_title, "Test 4");
    EXPECT_EQ(stored->tst_time_limit, 600);
    EXPECT_DOUBLE_EQ(stored->tst_full_mark, 10.5);
    EXPECT_EQ(stored->tst_description, "");  // NULL column
    // An unknown id gives an empty optional, not a default-constructed model.
    EXPECT_FALSE(tests->getTestById(5).has_value());
}

TEST_F(TestCatalogue, ARowThatCannotBeWrittenIsReportedAfterEveryRowWasTried) {
    // The middle object has a text that cannot serve as an id. It stands between two good ones to
    // show that the loop goes on after the failure.
    tests->saveTest(json::array({testObject(1, 1), {{"tst_id", "not an id"}}, testObject(3, 1)}));
    // Progress counts the rows tried, so the refused one is included.
    EXPECT_EQ(events->count(TestEvent::PROGRESS), 3u);
    EXPECT_EQ(outcomes(), std::vector<std::string>{"SYNC_UNSUCCESS"});
    // Tests 1 and 3 are stored although the save as a whole reports failure: the list is not
    // written as all or nothing.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sr_tests"), 2);
}

TEST_F(TestCatalogue, DownloadWithoutAssetsStoresTheQuestionsAndSucceedsAfterTheDelay) {
    tests->saveTest(json::array({testObject(7, 1)}));
    // Drops the events of the save, whose SYNC_SUCCESSFUL would otherwise show up among the
    // outcomes of the download.
    events->events.clear();
    json reply = questionReply();
    // The three sources of assets are emptied one by one: the attachment rows, the question
    // addresses and the choice speeches. Null and a blank text both have to count as nothing to
    // fetch.
    reply["choice_attachment"] = json::array();
    for (auto& q : reply["questions"]) q["tq_attachment_url"] = q["tq_speech_url"] = nullptr;
    for (auto& c : reply["choices"]) c["tqc_speech_url"] = "";
    serve(reply);
    // Neither the clock nor a status gives -1 here, so a listener that never ran shows up in the
    // checks below.
    int64_t at = -1;
    int64_t statusAtEvent = -1;
    // Clock and status are read inside the event. This shows that the status is already stored
    // when listeners hear of the success, so a listener may query the test at once.
    tests->addEventListener(TestEvent::DOWNLOAD_SUCCESSFUL, [&](const platform::Event&) {
        at = loop.now();
        statusAtEvent = statusOf(7);
    });
    download(*tests->getTestById(7));
    EXPECT_EQ(outcomes(), std::vector<std::string>{"DOWNLOAD_SUCCESSFUL"});
    // Even with nothing to fetch, success is announced at 500 on the loop's clock rather than
    // straight from the reply. The comparison is exact, so a change of the delay has to be made
    // here too.
    EXPECT_EQ(at, 500);
    EXPECT_EQ(statusAtEvent, 1);
    EXPECT_TRUE(tests->assets().empty());
    // The whole form is compared, so an extra field would fail as well. The id travels as text.
    EXPECT_EQ(server.requestsTo("/zindra/zindra_api/get_test_questions_data").at(0).form,
              (platform::FormFields{{"app_id", "test-app"}, {"app_secret", "test-secret"}, {"tst_id", "7"}}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sr_test_questions WHERE tst_id = 7"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sr_test_question_choices"), 2);
}

TEST_F(TestCatalogue, AssetsAreListedInOrderAndStoredUnderTheirIds) {
    tests->saveTest(json::array({testObject(7, 1, "thumbs/7.png")}));
    events->events.clear();
    std::map<std::string, Reply> assets;
    // The blank path is served on purpose, because attachment 9002 asks for it. Without that entry
    // the third asset would get 404 and end the download.
    for (const char* p : {"thumbs/7.png", "a/9001.png", "", "c/711.mp3", "q/71.png", "q/71.mp3"})
        assets[p] = Reply::bytes(std::string("bytes of ") + p);
    serve(questionReply(), assets);
    std::vector<std::string> progress;
    // Reduces the progress events to one entry per asset. With "1/6" last in the list, another
    // event of asset 1 matches the prefix "1/" and is skipped, while the first of asset 2 does not
    // match and adds "2/6". The slash in the prefix keeps 1 from matching 10.
    tests->on<TestEvent>(TestEvent::PROGRESS, [&](const TestEvent& e) {
        if (progress.empty() || progress.back().rfind(e.current_download + "/", 0) != 0)
            progress.push_back(e.current_download + "/" + e.total_download);
    });
    download(*tests->getTestById(7));
    ASSERT_EQ(outcomes(), std::vector<std::string>{"DOWNLOAD_SUCCESSFUL"});

    using Asset = TestManager::TestAsset;
    // The order is fixed: thumbnail, choice attachments, choice speeches, then the picture and
    // speech of the question. The second and third values become the folder and the file name, so
    // the name on disk comes from the row's id and not from the address.
    EXPECT_EQ(tests->assets(), (std::vector<Asset>{{"thumbs/7.png", "thumbnail", "thumbnail"},
                                                   {"a/9001.png", "choice_attachment", "9001"},
                                                   {"", "choice_attachment", "9002"},
                                                   {"c/711.mp3", "choice_speech", "711"},
                                                   {"q/71.png", "question_attachment", "71"},
                                                   {"q/71.mp3", "question_speech", "71"}}));
    // The requests follow the list one for one, which is what lets the failure tests say which
    // asset was the last one asked for.
    EXPECT_EQ(assetPaths(), (std::vector<std::string>{"thumbs/7.png", "a/9001.png", "", "c/711.mp3", "q/71.png", "q/71.mp3"}));
    EXPECT_EQ(progress, (std::vector<std::string>{"1/6", "2/6", "3/6", "4/6", "5/6", "6/6"}));
    const auto dir = testDir(7);
    // The thumbnail lies directly in the test's folder; the other kinds have a folder each, with
    // files named by id and no extension.
    EXPECT_EQ(files::readFile(dir / "thumbnail"), "bytes of thumbs/7.png");
    EXPECT_EQ(files::readFile(dir / "choice_attachment" / "9001"), "bytes of a/9001.png");
    // The blank address was really sent, and its reply was stored like the others: the served text
    // "bytes of " with nothing after it.
    EXPECT_EQ(files::readFile(dir / "choice_attachment" / "9002"), "bytes of ");
    EXPECT_EQ(files::readFile(dir / "choice_speech" / "711"), "bytes of c/711.mp3");
    EXPECT_EQ(files::readFile(dir / "question_attachment" / "71"), "bytes of q/71.png");
    EXPECT_EQ(files::readFile(dir / "question_speech" / "71"), "bytes of q/71.mp3");
    EXPECT_EQ(tests->assetFile(7, "question_speech", "71"), dir / "question_speech" / "71");
    // A test has a single thumbnail, so the id passed with that kind plays no part.
    EXPECT_EQ(tests->assetFile(7, "thumbnail", "anything"), dir / "thumbnail");
    // Question 72 had no speech, so there is no file and the result is empty. A path is returned
    // only for a file that exists.
    EXPECT_FALSE(tests->assetFile(7, "question_speech", "72").has_value());
    // The kind has to be one of the asset folders; the name of a reply list does not count as one.
    EXPECT_FALSE(tests->assetFile(7, "questions", "71").has_value());
    // Joined to the folder, this id would lead to the thumbnail, which does exist. The empty
    // result therefore shows that the id itself is refused, not that a file is missing.
    EXPECT_FALSE(tests->assetFile(7, "question_speech", "../thumbnail").has_value());
    EXPECT_EQ(statusOf(7), 1);
    const auto asset = server.requestsTo("/zindra/zindra_api/download_test_asset").at(0);
    // The request names the asset by its path alone and carries no test id.
    EXPECT_EQ(asset.fieldNames(), (std::vector<std::string>{"app_id", "app_secret", "path"}));
}

TEST_F(TestCatalogue, TheRepliedRowsReplaceThoseOfTheTestInOneTransaction) {
    // Two chains of question, choice and attachment: 70, 700, 7000 for test 7 and 80, 800, 8000
    // for test 8. Choices and attachments are tied to a test only through their parent, so the
    // replacement has to follow the chain.
    execSql("INSERT INTO sr_test_questions (tq_id, tst_id) VALUES (70, 7), (80, 8);"
            "INSERT INTO sr_test_question_choices (tqc_id, tq_id) VALUES (700, 70), (800, 80);"
            "INSERT INTO sr_test_question_choice_attachments (tqca_id, tqc_id) VALUES (7000, 700), (8000, 800)");
    json reply = questionReply();
    reply["choice_attachment"] = json::array();
    reply["choices"] = json::array();
    // Pairs of the value sent and the value stored. The number one counts as a right answer
    // whether it comes as text, integer, true or 1.0. Other values, "2" and "yes" among them, are
    // stored as 0.
    const std::pair<json, int64_t> answers[] = {{"1", 1}, {1, 1}, {true, 1}, {1.0, 1}, {"2", 0},
                                                {0, 0},   {"yes", 0}, {nullptr, 0}};
    // The choices get ids 1 to 8 in the order of the table, and the one without a value gets 9.
    int id = 1;
    for (const auto& [value, stored] : answers)
        reply["choices"].push_back({{"tq_id", 71}, {"tqc_id", id++}, {"tqc_is_answer", value}});
    reply["choices"].push_back({{"tq_id", 71}, {"tqc_id", id++}});  // no value at all
    for (auto& q : reply["questions"]) q["tq_attachment_url"] = q["tq_speech_url"] = nullptr;
    serve(reply);
    TestModel notStored;  // no row in sr_tests: no thumbnail to fetch
    notStored.tst_id = 7;
    // The download goes by the model's id alone, so it succeeds although sr_tests has no row for
    // test 7.
    download(notStored);
    ASSERT_EQ(outcomes(), std::vector<std::string>{"DOWNLOAD_SUCCESSFUL"});
    // The test's old rows are gone, test 8's stay.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sr_test_questions WHERE tq_id IN (70, 80)"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sr_test_question_choices WHERE tqc_id IN (700, 800)"), 1);
    // The reply brings no attachments, so the one row left is 8000 of test 8.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sr_test_question_choice_attachments"), 1);
    // Starts the numbering over so that the loop meets the ids in the order they were given out.
    id = 1;
    for (const auto& [value, stored] : answers) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(scalar("SELECT tqc_is_answer FROM sr_test_question_choices WHERE tqc_id = " + std::to_string(id++)), stored);
    }
    // The loop leaves id at 9, the choice sent without the key. An absent value is stored as 0,
    // the same as null.
    EXPECT_EQ(scalar("SELECT tqc_is_answer FROM sr_test_question_choices WHERE tqc_id = " + std::to_string(id)), 0);
    EXPECT_EQ(scalar("SELECT tst_id FROM sr_test_questions WHERE tq_id = 71"), 7);
}

TEST_F(TestCatalogue, ARefusedReplacementKeepsTheRowsAndFetchesNothing) {
    // Status 2 and a thumbnail address are set so that both an unwanted status change and an
    // unwanted asset request would be noticed.
    execSql("INSERT INTO sr_tests (tst_id, tst_status, tst_thumbnail) VALUES (7, 2, 'thumbs/7.png');"
            "INSERT INTO sr_test_questions (tq_id, tst_id) VALUES (70, 7)");
    json reply = questionReply();
    reply["questions"].push_back(reply["questions"][0]);  // the same tq_id twice
    serve(reply);
    // The repeated id is only met after rows have been written. The old questions must then come
    // back, which works only if deleting and inserting share one transaction.
    download(*tests->getTestById(7));
    EXPECT_EQ(outcomes(), std::vector<std::string>{"SYNC_UNSUCCESS"});
    // The row left is the old question 70; question 71, sent twice, and question 72 are not kept.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sr_test_questions"), 1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sr_test_question_choices"), 0);
    // Assets are asked for only after the rows are stored, so not even the thumbnail is requested.
    EXPECT_TRUE(assetPaths().empty());
    EXPECT_EQ(statusOf(7), 2);
}

TEST_F(TestCatalogue, RepliesThatEndTheDownloadBeforeAnyRowChanges) {
    execSql("INSERT INTO sr_tests (tst_id, tst_status) VALUES (7, 2); INSERT INTO sr_test_questions (tq_id, tst_id) VALUES (70, 7)");
    json noQuestions = questionReply();
    // The code stays 200, so the missing list is the only thing wrong with this reply.
    noQuestions.erase("questions");
    json wrappingId = questionReply();
    // Cut to 32 bits the value would be 7 and would match the requested test, so the comparison
    // has to be made at full width.
    wrappingId["tst_id"] = 4294967303LL;  // 2^32 + 7: never test 7
    struct Case {
        const char* name;
        Reply reply;
    };
    // The cases fail at different stages: the transfer, the parsing, the code inside the body, and
    // the content of a reply whose code is 200. The case without a code has its lists in place, so
    // the code alone decides it.
    const Case cases[] = {
        {"other code", Reply::json(R"({"code":500})")},
        {"no code", Reply::json(R"({"tst_id":7,"questions":[],"choices":[],"choice_attachment":[]})")},
        {"204", Reply::json(R"({"code":204})")},
        {"not JSON", Reply::text("maintenance")},
        {"HTTP error", Reply::text("gone", 500)},
        {"200 without questions", Reply::json(noQuestions.dump())},
        {"a test id beyond 32 bits", Reply::json(wrappingId.dump())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the failure of the previous case would end the wait in download() at once.
        events->events.clear();
        server.reply("POST", "/zindra/zindra_api/get_test_questions_data", c.reply);
        download(*tests->getTestById(7));
        EXPECT_EQ(outcomes(), std::vector<std::string>{"SYNC_UNSUCCESS"});
        // Question 70 is the witness: it would be gone if the old rows were deleted before the
        // reply had been checked.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM sr_test_questions WHERE tq_id = 70"), 1);
        EXPECT_EQ(statusOf(7), 2);
    }
}

TEST_F(TestCatalogue, AFailingThirdAssetEndsTheDownloadAndKeepsTheEarlierOnes) {
    tests->saveTest(json::array({testObject(7, 1, "thumbs/7.png")}));
    // The save stored 0. Setting 2 gives a value that neither a finished download nor a reset
    // would leave, so the check below proves the status was not touched.
    execSql("UPDATE sr_tests SET tst_status = 2 WHERE tst_id = 7");
    events->events.clear();
    serve(questionReply(), {{"thumbs/7.png", Reply::bytes("thumb")}, {"a/9001.png", Reply::bytes("pic")}});
    download(*tests->getTestById(7));  // the third asset ("") gets 404
    EXPECT_EQ(outcomes(), std::vector<std::string>{"SYNC_UNSUCCESS"});
    // Three of six assets were asked for: the list is worked through one at a time and stops at
    // the first failure.
    EXPECT_EQ(assetPaths().size(), 3u);
    EXPECT_FALSE(tests->downloading());
    EXPECT_EQ(files::readFile(testDir(7) / "thumbnail"), "thumb");
    EXPECT_EQ(files::readFile(testDir(7) / "choice_attachment" / "9001"), "pic");
    EXPECT_FALSE(files::exists(testDir(7) / "choice_attachment" / "9002"));
    EXPECT_EQ(statusOf(7), 2);
    // Success is announced with a delay, so the loop runs dry here to catch one that was scheduled
    // by mistake.
    loop.run();
    EXPECT_EQ(events->count(TestEvent::DOWNLOAD_SUCCESSFUL), 0u);
}

// A disk that fills up during an asset: the download fails, the asset placed
// before stays whole, the cut one is absent and no temporary file holds on
// to the room.
TEST_F(TestCatalogue, AFullDiskEndsTheDownloadWithoutAPartialAsset) {
    tests->saveTest(json::array({testObject(7, 1, "thumbs/7.png")}));
    events->events.clear();
    // The thumbnail has 5 bytes and fits under the limit of 200 KiB; the picture has 300 KiB and
    // is cut off while it is being written.
    serve(questionReply(),
          {{"thumbs/7.png", Reply::bytes("thumb")}, {"a/9001.png", Reply::bytes(std::string(300 * 1024, 'p'))}});
    {
        // The limit applies only inside these braces and is lifted before the checks.
        testing_support::FileSizeLimit limit(200 * 1024);
        download(*tests->getTestById(7));
    }
    EXPECT_EQ(outcomes(), std::vector<std::string>{"SYNC_UNSUCCESS"});
    EXPECT_EQ(files::readFile(testDir(7) / "thumbnail"), "thumb");
    EXPECT_FALSE(files::exists(testDir(7) / "choice_attachment" / "9001"));
    // Assets pass through this one temporary file, so it has to be removed on failure as well.
    EXPECT_FALSE(files::exists(config().DATA_DIR / "temporary_assets_file"));
    // The cause stays readable after the download ended. A write stopped by the size limit has to
    // be classed like a full disk.
    EXPECT_TRUE(files::isNoSpace(files::lastWriteFailure()->code));
}

TEST_F(TestCatalogue, ATransferThatNeverAnnouncesItsSizeFails) {
    tests->saveTest(json::array({testObject(7, 1, "thumbs/7.png")}));
    events->events.clear();
    // The 100000 bytes are complete and arrive in chunks of 4096. Only the announced length is
    // missing, and that alone must fail the asset.
    serve(questionReply(), {{"thumbs/7.png", Reply::bytes(std::string(100000, 'x')).withoutLength().inChunksOf(4096)}});
    download(*tests->getTestById(7));
    EXPECT_EQ(outcomes(), std::vector<std::string>{"SYNC_UNSUCCESS"});
    // It fails before its first byte: nothing of it is shown as progress.
    EXPECT_EQ(events->count(TestEvent::PROGRESS), 0u);
    EXPECT_FALSE(files::exists(testDir(7) / "thumbnail"));
    EXPECT_EQ(assetPaths().size(), 1u);
    // The status is still the 0 from the save.
    EXPECT_EQ(statusOf(7), 0);
}

TEST_F(TestCatalogue, TheServerPathNeverChoosesWhereAnAssetGoes) {
    // The address climbs out of the test's folder. It may be sent to the server as it stands but
    // must not take part in building the local path.
    tests->saveTest(json::array({testObject(7, 1, "../../../outside")}));
    events->events.clear();
    json reply = questionReply();
    // An absolute path is the second variant: std::filesystem drops the left side when the right
    // operand of / is absolute, so joining would lose the test's folder altogether.
    reply["choice_attachment"] = json::array({{{"tqca_id", 5}, {"tqc_id", 711}, {"tqca_url", "/etc/passwd"}}});
    reply["choices"] = json::array();
    for (auto& q : reply["questions"]) q["tq_attachment_url"] = q["tq_speech_url"] = nullptr;
    serve(reply, {{"../../../outside", Reply::bytes("one")}, {"/etc/passwd", Reply::bytes("two")}});
    download(*tests->getTestById(7));
    ASSERT_EQ(outcomes(), std::vector<std::string>{"DOWNLOAD_SUCCESSFUL"});
    EXPECT_EQ(files::readFile(testDir(7) / "thumbnail"), "one");
    EXPECT_EQ(files::readFile(testDir(7) / "choice_attachment" / "5"), "two");
    // Reading the two expected files would not reveal a stray one, so the listings check that
    // nothing else appeared beside them.
    EXPECT_EQ(files::list(docs.path()), std::vector<std::string>{"ivra"});
    EXPECT_EQ(files::list(config().DATA_DIR / "test"), std::vector<std::string>{"7"});
}

TEST_F(TestCatalogue, CancellingStopsTheTransferAndDeletesTheTest) {
    tests->saveTest(json::array({testObject(7, 1, "thumbs/7.png")}));
    events->events.clear();
    auto gate = server.gate();
    serve(questionReply(), {{"thumbs/7.png", Reply::bytes("thumb")}});
    // Replaces the asset route that serve() has just set. The thumbnail is answered at once and
    // later assets wait at the gate, which holds the download at its second asset.
    server.route("POST", "/zindra/zindra_api/download_test_asset", [gate](const RecordedRequest& r, Reply& out) {
        if (r.field("path") != "thumbs/7.png") gate->wait();
        out = Reply::bytes("bytes");
    });
    tests->downloadTest(*tests->getTestById(7));
    // Once the second request has reached the server, the first asset must be in place. The next
    // check confirms it; otherwise the missing folder at the end would prove nothing.
    ASSERT_TRUE(loop.runUntil([&] { return gate->reached(); }));
    ASSERT_TRUE(files::exists(testDir(7) / "thumbnail"));
    // The order matters: cancelling comes before the gate opens, so the held reply can only arrive
    // after the cancel.
    tests->cancelDownload();
    gate->open();
    loop.run();
    EXPECT_EQ(outcomes(), std::vector<std::string>{});
    EXPECT_FALSE(tests->downloading());
    // The thumbnail that had already arrived goes with the folder, so a cancelled download leaves
    // no files behind.
    EXPECT_FALSE(files::exists(testDir(7)));
    EXPECT_EQ(statusOf(7), 0);
}

TEST_F(TestCatalogue, OnlyASuccessReplyBecomesAnAssetFile) {
    // A redirect is neither followed nor stored: its HTML body would otherwise end up under the
    // picture's name.
    for (int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        // Row and folder are removed so that each status starts afresh and the thumbnail checked
        // below comes from this round.
        execSql("DELETE FROM sr_tests");
        files::remove(testDir(7));
        tests->saveTest(json::array({testObject(7, 1, "thumbs/7.png")}));
        execSql("UPDATE sr_tests SET tst_status = 2");
        events->events.clear();
        serve(questionReply(), {{"thumbs/7.png", Reply::bytes("thumb")},
                                {"a/9001.png", Reply::text("<html>moved</html>", status).header("Location", "/x")}});
        download(*tests->getTestById(7));
        EXPECT_EQ(outcomes(), std::vector<std::string>{"SYNC_UNSUCCESS"});
        EXPECT_EQ(assetPaths().size(), 2u) << "the download stops at that asset";
        EXPECT_EQ(files::readFile(testDir(7) / "thumbnail"), "thumb");
        EXPECT_FALSE(files::exists(testDir(7) / "choice_attachment" / "9001"));
        EXPECT_EQ(statusOf(7), 2) << "not marked downloaded";
        // assetPaths() reads what the server has recorded, so the next round has to start from an
        // empty record to count two requests again.
        server.clearRequests();
    }
}

TEST_F(TestCatalogue, CancellingWhileTheQuestionsAreAskedForWithdrawsTheRequest) {
    // The test begins as downloaded with an old question, which makes both effects of the cancel
    // visible: the status falls to 0, while the question stays.
    execSql("INSERT INTO sr_tests (tst_id, tst_status) VALUES (7, 1); INSERT INTO sr_test_questions (tq_id, tst_id) VALUES (70, 7)");
    auto gate = server.replyAfterGate("POST", "/zindra/zindra_api/get_test_questions_data",
                                      Reply::json(questionReply().dump()));
    tests->downloadTest(*tests->getTestById(7));
    // Waits until the server holds the request, so the cancel meets one under way and not one that
    // was never sent.
    ASSERT_TRUE(loop.runUntil([&] { return gate->reached(); }));
    tests->cancelDownload();
    gate->open();
    loop.run();
    EXPECT_EQ(outcomes(), std::vector<std::string>{}) << "nothing is announced after a cancel";
    EXPECT_TRUE(assetPaths().empty());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sr_test_questions WHERE tq_id = 70"), 1) << "the reply stored nothing";
    // Cancelling resets the status even though this download had not yet changed a row.
    EXPECT_EQ(statusOf(7), 0);
}

TEST_F(TestCatalogue, ASecondDownloadDuringADownloadIsRefusedAndTheFirstGoesOn) {
    tests->saveTest(json::array({testObject(7, 1, "thumbs/7.png"), testObject(8, 1)}));
    events->events.clear();
    serve(questionReply(), {{"thumbs/7.png", Reply::bytes("thumb")},
                            {"a/9001.png", Reply::bytes("pic")},
                            {"", Reply::bytes("blank")},
                            {"c/711.mp3", Reply::bytes("speech")},
                            {"q/71.png", Reply::bytes("q pic")},
                            {"q/71.mp3", Reply::bytes("q speech")}});
    std::vector<std::string> refusal;
    // Starts the second download from inside a progress event of asset 2, when the first is
    // certainly under way. The empty check keeps it to one attempt, as asset 2 may report progress
    // more than once.
    tests->on<TestEvent>(TestEvent::PROGRESS, [&](const TestEvent& e) {
        if (refusal.empty() && e.current_download == "2") {
            // Only the outcomes added during the call are kept. That shows the refusal is raised
            // before downloadTest() returns and not later from the loop.
            const size_t before = outcomes().size();
            tests->downloadTest(*tests->getTestById(8));
            const auto now = outcomes();
            refusal.assign(now.begin() + static_cast<long>(before), now.end());
        }
    });
    tests->downloadTest(*tests->getTestById(7));
    // download() cannot be used here: it also stops at SYNC_UNSUCCESS, which the refusal raises
    // while the first download is still running.
    ASSERT_TRUE(loop.runUntil([&] { return events->count(TestEvent::DOWNLOAD_SUCCESSFUL) > 0; }, 10000));
    EXPECT_EQ(refusal, std::vector<std::string>{"SYNC_UNSUCCESS"}) << "refused at once";
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"SYNC_UNSUCCESS", "DOWNLOAD_SUCCESSFUL"}));
    // The refused download sent no request of its own.
    EXPECT_EQ(server.requestsTo("/zindra/zindra_api/get_test_questions_data").size(), 1u);
    EXPECT_EQ(statusOf(7), 1);
    EXPECT_EQ(statusOf(8), 0);
    EXPECT_EQ(files::readFile(testDir(7) / "question_speech" / "71"), "q speech");
}

TEST_F(TestCatalogue, ADatabaseThatCannotBeOpenedEndsTheDownloadWithFailure) {
    // The database is moved here while a reply is held back, and returned at the end of the round.
    const auto saved = config().DATA_DIR / "app.saved";
    struct Case {
        const char* when;
        bool atTheQuestions;  // else when the last asset has arrived
    } cases[] = {{"when the questions arrive", true}, {"when the last asset has arrived", false}};
    // The database is needed twice, to store the questions and to store the status after the last
    // asset. Each round takes it away just before one of these.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        events->events.clear();
        tests->saveTest(json::array({testObject(7, 1, "thumbs/7.png")}));
        events->events.clear();
        json reply = questionReply();
        // Strips the reply until the thumbnail is the only asset, so the first asset to arrive is
        // also the last.
        reply["choice_attachment"] = json::array();
        reply["choices"] = json::array();
        for (auto& q : reply["questions"]) q["tq_attachment_url"] = q["tq_speech_url"] = nullptr;
        serve(reply, {{"thumbs/7.png", Reply::bytes("thumb")}});
        // Puts a gate on one of the two routes set by serve(); the other goes on answering at
        // once.
        auto gate = server.replyAfterGate("POST", c.atTheQuestions ? "/zindra/zindra_api/get_test_questions_data"
                                                                   : "/zindra/zindra_api/download_test_asset",
                                          c.atTheQuestions ? Reply::json(reply.dump()) : Reply::bytes("thumb"));
        tests->downloadTest(*tests->getTestById(7));
        ASSERT_TRUE(loop.runUntil([&] { return gate->reached(); }));
        // The file is moved while the reply waits at the gate, so the manager meets the missing
        // database only when it handles that reply.
        files::moveReplace(config().APP_DB, saved);
        gate->open();
        ASSERT_TRUE(loop.runUntil([&] { return !outcomes().empty(); }));
        // Lets anything still pending finish, so that a second outcome or a delayed success would
        // be seen.
        loop.run();
        EXPECT_EQ(outcomes(), std::vector<std::string>{"SYNC_UNSUCCESS"});
        EXPECT_FALSE(tests->downloading());
        // The next round saves and reads the test again and needs the database back in place.
        files::moveReplace(saved, config().APP_DB);
    }
}

TEST_F(TestCatalogue, QuestionListElementsWithoutTheirIdsAreSkipped) {
    json reply = questionReply();
    // Two sorts of bad element are mixed in: values that are not objects, and objects lacking
    // their own id. The latter carry an address, so fetching it by mistake would show.
    reply["questions"].push_back(nullptr);
    reply["questions"].push_back({{"tst_id", 7}, {"tq_speech_url", "q/none.mp3"}});
    reply["choices"].push_back("x");
    reply["choices"].push_back({{"tq_id", 71}, {"tqc_speech_url", "c/none.mp3"}});
    reply["choice_attachment"].push_back({{"tqc_id", 711}, {"tqca_url", "a/none.png"}});
    std::map<std::string, Reply> assets;
    // Only the addresses of complete elements are served. A request for one of the skipped ones
    // would get 404 and turn the success into a failure.
    for (const char* p : {"a/9001.png", "", "c/711.mp3", "q/71.png", "q/71.mp3"}) assets[p] = Reply::bytes(std::string("bytes of ") + p);
    serve(reply, assets);
    TestModel notStored;
    notStored.tst_id = 7;
    download(notStored);
    ASSERT_EQ(outcomes(), std::vector<std::string>{"DOWNLOAD_SUCCESSFUL"});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sr_test_questions"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sr_test_question_choices"), 2);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sr_test_question_choice_attachments"), 2);
    // The five are attachments 9001 and 9002, the speech of choice 711, and the picture and speech
    // of question 71.
    EXPECT_EQ(tests->assets().size(), 5u) << "nothing of a skipped element is fetched";
}

TEST_F(TestCatalogue, DeletingATestKeepsItsQuestions) {
    execSql("INSERT INTO sr_tests (tst_id, tst_status) VALUES (7, 1); INSERT INTO sr_test_questions (tq_id, tst_id) VALUES (70, 7)");
    files::createDirectories(testDir(7) / "choice_speech");
    files::writeFile(testDir(7) / "choice_speech" / "1", "x");
    {
        // A status that cannot be stored (another program holds the write
        // lock) keeps the folder: the test still says it is downloaded.
        testing_support::BusyTimeout quick(50);
        auto lock = openAppDb();
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write, so
        // the status update of deleteTest() cannot get through.
        lock->exec("BEGIN IMMEDIATE");
        EXPECT_FALSE(tests->deleteTest(7));
    }
    EXPECT_EQ(statusOf(7), 1);
    EXPECT_EQ(files::readFile(testDir(7) / "choice_speech" / "1"), "x");
    // With the lock gone at the end of the block, the same call succeeds: a failed attempt leaves
    // a state from which it can be repeated.
    EXPECT_TRUE(tests->deleteTest(7));
    EXPECT_EQ(statusOf(7), 0);
    EXPECT_FALSE(files::exists(testDir(7)));
    // Question 70 survives; only the status and the files are taken back.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM sr_test_questions"), 1);
}

// Adds a small question tree to the catalogue fixture. The trees are read straight from the seeded
// rows, without a download.
class TestQuestionTree : public TestCatalogue {
protected:
    void SetUp() override {
        TestCatalogue::SetUp();
        // Ids, sorting and insertion order disagree on purpose. By sorting the questions come as
        // 2, 3, 1. The choices of question 3 are inserted as 30, 10, 20, which is also their
        // sorting, yet their ids ascend as 10, 20, 30. Question 1 has no choices, only question 2
        // shuffles them, and question 4 belongs to another test.
        execSql(
            "INSERT INTO sr_test_questions (tq_id, tst_id, tq_question, tq_sorting, tq_choice_random) VALUES "
            "(1, 7, 'third', 3, 0), (2, 7, 'first', 1, 1), (3, 7, 'second', 2, 0), (4, 8, 'other test', 0, 0);"
            "INSERT INTO sr_test_question_choices (tqc_id, tq_id, tqc_choice, tqc_sorting) VALUES "
            "(30, 3, 'z', '1'), (10, 3, 'y', '2'), (20, 3, 'x', '3'),"
            "(21, 2, 'a', '1'), (22, 2, 'b', '2'), (23, 2, 'c', '3'), (24, 2, 'd', '4'), (25, 2, 'e', '5'), (26, 2, 'f', '6');"
            "INSERT INTO sr_test_question_choice_attachments (tqca_id, tqc_id, tqca_url) VALUES (5, 30, 'p'), (6, 30, 'q')");
        test.tst_id = 7;
    }
    // The detail call answers through events before it returns, so no loop is run here. A null
    // result means no success event came, which differs from an empty array for a test without
    // questions.
    json tree() {
        events->events.clear();
        tests->getDetailByTest(test);
        const TestEvent* done = events->last(TestEvent::GET_DATA_SUCCESSFUL);
        return done ? done->test_questions : json();
    }
    TestModel test;
};

TEST_F(TestQuestionTree, QuestionsFollowTheirSortingAndCarryTheirInitialState) {
    json q = tree();
    EXPECT_EQ(outcomes(), std::vector<std::string>{"GET_DATA_SUCCESSFUL"});
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0]["tq_question"], "first");
    EXPECT_EQ(q[1]["tq_question"], "second");
    EXPECT_EQ(q[2]["tq_question"], "third");
    // The answering state is not among the seeded columns; the tree supplies it, so that each
    // question starts unanswered, with no time used.
    for (const auto& question : q) {
        EXPECT_EQ(question["tsq_answered"], false);
        EXPECT_EQ(question["tsq_time_used"], 0);
        EXPECT_EQ(question["tsq_correct"], false);
    }
    const json& choices = q[1]["test_question_choices"];  // table order, not tqc_sorting
    ASSERT_EQ(choices.size(), 3u);
    EXPECT_EQ(choices[0]["tqc_id"], 10);
    EXPECT_EQ(choices[1]["tqc_id"], 20);
    EXPECT_EQ(choices[2]["tqc_id"], 30);
    EXPECT_EQ(choices[2]["is_selected"], false);
    EXPECT_EQ(choices[2]["is_visible"], true);
    // The seeded choice rows hold no test id; the tree hands down that of the test.
    EXPECT_EQ(choices[2]["tst_id"], 7);
    EXPECT_EQ(choices[2]["test_question_choice_attachments"].size(), 2u);
    EXPECT_EQ(choices[2]["test_question_choice_attachments"][1]["tqca_url"], "q");
    // A choice without attachments, like a question without choices, carries an empty array and
    // not null, so a reader may iterate without checking.
    EXPECT_EQ(choices[0]["test_question_choice_attachments"], json::array());
    EXPECT_EQ(q[2]["test_question_choices"], json::array());
}

TEST_F(TestQuestionTree, RandomOrdersAreDrawnAfreshOnEveryCall) {
    // This flag shuffles the questions. The choices have a flag of their own on the question,
    // which only question 2 has set.
    test.tst_question_random = true;
    std::set<std::string> questionOrders, choiceOrders;
    // With equally likely orders, three questions would come out the same in 30 calls with a
    // chance of (1/6)^29, so a false failure is practically ruled out.
    for (int call = 0; call < 30; ++call) {
        json q = tree();
        ASSERT_EQ(q.size(), 3u);
        std::string qs, cs;
        for (const auto& question : q) {
            qs += question["tq_question"].get<std::string>() + ",";
            // Picks question 2 by its id, because its place in the list changes from call to call.
            if (question["tq_id"] == 2)
                for (const auto& c : question["test_question_choices"]) cs += c["tqc_choice"].get<std::string>();
        }
        questionOrders.insert(qs);
        choiceOrders.insert(cs);
        // The six choices, one letter each, must still number six after the shuffle.
        EXPECT_EQ(cs.size(), 6u);
    }
    EXPECT_GT(questionOrders.size(), 1u);
    EXPECT_GT(choiceOrders.size(), 1u);
}

TEST_F(TestQuestionTree, UnreadablePartsAreReportedAndLeftEmpty) {
    // Nine choices are read, six of question 2 and three of question 3, and each fails separately.
    // The questions and choices around them still have to come through.
    execSql("DROP TABLE sr_test_question_choice_attachments");
    json q = tree();
    // One report per choice whose attachments could not be read, then the tree.
    std::vector<std::string> expected(9, "GET_DATA_UNSUCCESS");
    expected.push_back("GET_DATA_SUCCESSFUL");
    EXPECT_EQ(outcomes(), expected);
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[1]["test_question_choices"][2]["test_question_choice_attachments"], json::array());

    // Without the questions there is nothing to build on: a single report and no tree, unlike the
    // missing attachments above.
    execSql("DROP TABLE sr_test_questions");
    EXPECT_TRUE(tree().is_null());
    EXPECT_EQ(outcomes(), std::vector<std::string>{"GET_DATA_UNSUCCESS"});
}

}  // namespace
