// What the learner app reads and keeps through the layer: one notice marked
// read, the latest runs with their scores and modes, the statistics of the
// last fetch read offline, the download queue across a restart, and whether
// speech can be recognised in a language.
#include <fstream>

#include <gtest/gtest.h>

#include "LearnerFixture.h"
#include "classes/connectors/ConnecterZindraNotification.h"
#include "extensions/desktop/DesktopSpeechToText.h"
#include "extensions/SpeechToTextExtension.h"
#include "ivracore/classes/BuildKey.h"
#include "learner/Downloads.h"
#include "learner/Notices.h"
#include "learner/Results.h"
#include "learner/Speech.h"
#include "learner/Start.h"
#include "platform/Database.h"
#include "platform/Extensions.h"
#include "platform/WallClock.h"
#include "support/LoopbackServer.h"

using namespace learner;
using learnertest::LearnerFixture;
using testing_support::LoopbackServer;
using Reply = testing_support::Reply;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh data folder with its store set up and a server of its own. No media host
// is announced, since nothing is downloaded here.
class AppReads : public ::testing::Test {
protected:
    AppReads() {
        // Has to come before make(), which builds the Learner from these settings.
        f.settings.server = server.baseUrl();
        f.make();
        f.initStore();
    }
    // The folder where the layer keeps its files; tests look into it, and put damaged files there,
    // behind the Learner's back.
    fs::path data() const { return f.settings.data_dir; }

    LoopbackServer server;
    LearnerFixture f;
};

TEST_F(AppReads, OpeningANoticeMarksThatOneReadAndKeepsTheRest) {
    using corelib::ZindraNotification;
    // The notices go in through the core's connector, without a fetch. Both are unread, and notice
    // 2 is 100000 ms newer than notice 1, which decides the order checked below.
    ASSERT_TRUE(corelib::ConnecterZindraNotification().insertNotification(
        {ZindraNotification(1, 2, "Welcome", 1700000000000.0, "teacher", false),
         ZindraNotification(2, 2, "New lesson", 1700000100000.0, "teacher", false)}));
    auto mark = [&](int32_t id) {
        return f.wait<NoticesMarked>([&](Done<NoticesMarked> done) { markNoticeRead(f.get(), id, {}, done); });
    };
    auto first = mark(2);
    ASSERT_TRUE(first.ok()) << first.error().message;
    // marked counts the notices this call changed, unread those left over: of two unread notices
    // one is marked, so one remains.
    EXPECT_EQ(first->marked, 1);
    EXPECT_EQ(first->unread, 1);
    // Marking a read notice again is a success that changes nothing, so a caller may repeat it. An
    // id that is not stored is a failure instead.
    auto again = mark(2);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->marked, 0);
    EXPECT_EQ(again->unread, 1);
    auto unknown = mark(9);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(unknown.error().message, "No stored notice with this id. (9)");

    auto stored = storedNotices(f.get());
    ASSERT_TRUE(stored.ok());
    ASSERT_EQ(stored->notices.size(), 2u);
    EXPECT_EQ(stored->notices[0].mn_id, 2);  // newest first
    EXPECT_TRUE(stored->notices[0].mn_readed);
    EXPECT_EQ(stored->notices[0].mn_message, "New lesson");
    EXPECT_EQ(stored->notices[0].mn_created, 1700000100000.0);
    EXPECT_FALSE(stored->notices[1].mn_readed);
}

TEST_F(AppReads, TheLatestRunsComeWithTheirScoresModesAndTitles) {
    f.execApp("INSERT INTO sr_zindra_contents (mc_id, mc_title) VALUES (4, 'Market')");
    // Three runs, created at 100, 200 and 300. The newest is the last one: item 4, mode 1, 200 of
    // 200 points. Item 9 has no row in the contents table.
    f.execApp("INSERT INTO sr_zindra_record_headers (crs_id, mc_id, mrh_created, mrh_created_by, mrh_full_score, "
         "mrh_total_score, mrh_time_used, mrh_mode) VALUES (1, 4, 100, 1, 300, 250, 30, 2), "
         "(1, 9, 200, 1, 100, 40, 12, 3), (1, 4, 300, 1, 200, 200, 20, 1)");
    // Item 0 asks for the runs of whatever item, and 2 limits the list: the runs created at 300
    // and 200 come back, the one at 100 does not.
    auto r = results(f.get(), 0, 2);
    ASSERT_TRUE(r.ok()) << r.error().message;
    // The limit does not touch this count: three runs are waiting though two are listed.
    EXPECT_EQ(r->results_waiting, 3);
    ASSERT_EQ(r->runs.size(), 2u);
    // The stored mode numbers become names in the JSON: 1 is lesson, 2 is listen, 3 is semantics.
    const nlohmann::json doc = toJson(r);
    EXPECT_EQ(doc["latest_title"], "Market");
    EXPECT_EQ(doc["latest"]["mode"], "lesson");
    EXPECT_EQ(doc["latest"]["mrh_total_score"], 200);
    EXPECT_EQ(doc["runs"][0]["mc_title"], "Market");
    EXPECT_EQ(doc["runs"][0]["mode"], "lesson");
    EXPECT_EQ(doc["runs"][1]["mc_id"], 9);
    EXPECT_EQ(doc["runs"][1]["mc_title"], "");  // not in the catalogue
    EXPECT_EQ(doc["runs"][1]["mode"], "semantics");
    EXPECT_EQ(doc["runs"][1]["mrh_total_score"], 40);
    EXPECT_EQ(doc["runs"][1]["mrh_full_score"], 100);

    // With an item id only its runs are given, newest first: 300, then 100. The second has mode 2,
    // hence "listen".
    auto ofItem = results(f.get(), 4);
    ASSERT_TRUE(ofItem.ok());
    ASSERT_EQ(ofItem->runs.size(), 2u);
    EXPECT_EQ(toJson(ofItem)["runs"][1]["mode"], "listen");
}

TEST_F(AppReads, TheLastStatisticsAreReadOfflineWithWhenTheyWereFetched) {
    // The server wraps the statistics in an array of one object; the report read back further down
    // holds that object without the array.
    server.reply("POST", "/zindra/zindra_api/get_result_statistics",
                 Reply::json(R"({"code": 200, "statistics": [{"avg_score": 71, "runs": 4}]})"));
    server.reply("POST", "/zindra/zindra_api/get_result_graph_data",
                 Reply::json(R"({"code": 200, "graph_data": [{"day": "2027-01-02", "score": 80}]})"));
    auto fetch = [&](const StatsQuery& q) {
        return f.wait<StatsReport>([&](Done<StatsReport> done) { statistics(f.get(), q, {}, done); });
    };
    // Before the first successful fetch there is nothing to read, which is NotFound and not a
    // store failure.
    EXPECT_EQ(lastStatistics(f.get(), {"7", "listen"}).error().kind, ErrorKind::NotFound);
    {
        // Fixes the wall clock for this block, so that fetched_at can be compared exactly.
        platform::WallClock::Fixed clock(1798200000000.0);
        auto fetched = fetch({"7", "listen"});
        ASSERT_TRUE(fetched.ok()) << fetched.error().message;
        EXPECT_TRUE(fetched->kept);
        EXPECT_EQ(fetched->fetched_at, 1798200000000.0);
    }
    // Replaces the answer for the same path, so the next fetch fails after one has been kept.
    server.reply("POST", "/zindra/zindra_api/get_result_statistics", Reply::text("down", 503));
    EXPECT_FALSE(fetch({"7", "listen"}).ok());  // a failed fetch keeps the last report

    // "listen" and "2" name the same mode, so both lead to the same kept report.
    auto kept = lastStatistics(f.get(), {"7", "2"});  // the mode by its number
    ASSERT_TRUE(kept.ok()) << kept.error().message;
    const nlohmann::json doc = toJson(kept);
    EXPECT_EQ(doc["fetched_at"], 1798200000000LL);
    EXPECT_EQ(doc["statistics"], nlohmann::json::parse(R"({"avg_score": 71, "runs": 4})"));
    EXPECT_EQ(doc["graph_data"], nlohmann::json::parse(R"([{"day": "2027-01-02", "score": 80}])"));
    EXPECT_EQ(doc["mode"], 2);
    EXPECT_EQ(doc["mode_name"], "listen");
    EXPECT_EQ(doc["user_id"], 1);
    // Another duration or mode was never fetched; a bad query is refused as the fetch refuses it.
    EXPECT_EQ(lastStatistics(f.get(), {"30", "listen"}).error().kind, ErrorKind::NotFound);
    // "all" is a query of its own: a report kept for listen does not answer it.
    EXPECT_EQ(lastStatistics(f.get(), {"7", "all"}).error().kind, ErrorKind::NotFound);
    // A malformed duration or an unknown mode name is BadInput, told apart from a valid query that
    // has no kept report.
    EXPECT_EQ(lastStatistics(f.get(), {"a week", "all"}).error().kind, ErrorKind::BadInput);
    EXPECT_EQ(lastStatistics(f.get(), {"7", "talking"}).error().kind, ErrorKind::BadInput);

    // The name is made of user 1, duration 7 and mode 2, so this overwrites the report kept above
    // with JSON that breaks off. It must then be told as damage, not as a missing report.
    std::ofstream(data() / "statistics" / "1-7-2.json") << "{\"fetched_at\": ";
    auto damaged = lastStatistics(f.get(), {"7", "listen"});
    ASSERT_FALSE(damaged.ok());
    EXPECT_EQ(damaged.error().kind, ErrorKind::Store);
    EXPECT_EQ(damaged.error().cause.kind, CauseKind::StoreDamaged);
}

TEST_F(AppReads, StatisticsThatCannotBeKeptAreStillGiven) {
    server.reply("POST", "/zindra/zindra_api/get_result_statistics", Reply::json(R"({"code": 200, "statistics": [{}]})"));
    server.reply("POST", "/zindra/zindra_api/get_result_graph_data", Reply::json(R"({"code": 200, "graph_data": []})"));
    // A plain file takes the name of the folder, so no report can be written beneath it.
    std::ofstream(data() / "statistics") << "a file where the folder would be";
    auto r = f.wait<StatsReport>([&](Done<StatsReport> done) { statistics(f.get(), {}, {}, done); });
    ASSERT_TRUE(r.ok()) << r.error().message;
    // Failing to keep the report does not fail the fetch. The caller gets the figures, and kept
    // says that they cannot be read offline later.
    EXPECT_FALSE(r->kept);
    EXPECT_EQ(lastStatistics(f.get(), {}).error().kind, ErrorKind::NotFound);
}

TEST_F(AppReads, TheDownloadQueueSurvivesARestart) {
    EXPECT_TRUE(downloadQueue(f.get())->ids.empty());
    auto saved = saveDownloadQueue(f.get(), {5, 4, 5, 9});
    ASSERT_TRUE(saved.ok()) << saved.error().message;
    // The second 5 is dropped and the first keeps its place: 5, 4, 5, 9 becomes 5, 4, 9.
    EXPECT_EQ(saved->ids, (std::vector<int>{5, 4, 9}));
    // One bad id refuses the whole list. The 7 is not stored, and the queue saved before stays as
    // it was, as the read after the restart shows.
    auto refused = saveDownloadQueue(f.get(), {7, 0});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::BadInput);

    // Replaces the Learner but keeps the settings, so the queue can come back only from the data
    // folder.
    f.make();  // a new start of the program
    auto queue = downloadQueue(f.get());
    ASSERT_TRUE(queue.ok()) << queue.error().message;
    EXPECT_EQ(queue->ids, (std::vector<int>{5, 4, 9}));
    EXPECT_EQ(toJson(queue), nlohmann::json::parse(R"({"ids": [5, 4, 9]})"));

    // Saving an empty queue removes the file; a missing file then reads as an empty queue, not as
    // an error.
    ASSERT_TRUE(saveDownloadQueue(f.get(), {}).ok());
    EXPECT_FALSE(fs::exists(data() / "download_queue.json"));
    EXPECT_TRUE(downloadQueue(f.get())->ids.empty());

    // This is valid JSON but a bare array, not an object with "ids". The wrong shape counts as
    // damage just as broken text does.
    std::ofstream(data() / "download_queue.json") << "[4, 5]";
    auto damaged = downloadQueue(f.get());
    ASSERT_FALSE(damaged.ok());
    EXPECT_EQ(damaged.error().kind, ErrorKind::Store);
    EXPECT_EQ(damaged.error().cause.kind, CauseKind::StoreDamaged);
}

// A recogniser that has a model for English only.
class EnglishOnly : public extensions::desktop::SpeechRecognizer {
public:
    std::string name() const override { return "english-only"; }
    bool supports(const std::string& language) const override {
        // The comparison is on the primary language, so a regional tag such as "en-GB" is covered
        // by the model for "en".
        return extensions::desktop::primaryLanguage(language) == "en";
    }
    extensions::desktop::RecognitionOutcome recognize(extensions::desktop::AudioSource&,
                                                      const extensions::desktop::RecognitionRequest&) override {
        // The base class requires this method, but the test asks about support and recognises
        // nothing.
        return extensions::desktop::RecognitionOutcome::failure("not used");
    }
};

TEST(SpeechAvailable, TellsWhetherTheRecogniserHasAModelForTheLanguage) {
    // The factory supplies the recogniser that speechAvailable asks and whose name it reports.
    extensions::desktop::installSpeechToText({}, [] { return std::make_unique<EnglishOnly>(); });
    LearnerFixture f;
    Learner& l = f.make();
    struct Case {
        std::string language;
        bool available;
        std::string reason;
    };
    for (const auto& c : std::vector<Case>{{"en-GB", true, ""}, {"th", false, "no speech model for language th"}}) {
        auto r = speechAvailable(l, c.language);
        // A language without a model is an answer, not an error: the result is ok in both cases,
        // and available and reason carry the difference.
        ASSERT_TRUE(r.ok()) << c.language;
        EXPECT_EQ(r->available, c.available) << c.language;
        EXPECT_EQ(r->recognizer, "english-only");
        EXPECT_EQ(r->reason, c.reason);
        EXPECT_EQ(toJson(r)["language"], c.language);
    }
    // Takes the extension out again, so that later tests in this process do not meet the
    // English-only recogniser.
    platform::extensions::uninstall(extensions::ASR::EXTENSION_ID);
}

}  // namespace
