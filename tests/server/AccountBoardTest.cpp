// Notices and result comments on ivra-server's account host: the fetches of
// the sample learners, the mark-read report with its recorded span, the admin
// endpoints that add a notice or a comment while the server runs, the board
// kept across a restart, and the checks of the sample file.
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "AccountFixture.h"
#include "Catalogue.h"

namespace servertest {
namespace {

namespace fs = std::filesystem;

// The tests drive a running server over HTTP from two sides: the account host, called with a
// learner's token, and the admin endpoints, reached through call(). Board starts the server on the
// fixture's clock and signs in two learners, and its helpers turn text arguments into forms, so
// that malformed values can be sent as easily as good ones. The ids and times expected here are
// those of the sample data, and entries added in a test take the next free id after them. The last
// test works without the fixture and builds its server from an altered copy of the sample.
std::vector<int64_t> idsOf(const json& list, const char* key) {
    std::vector<int64_t> out;
    // The order of the reply is kept, so comparing the result with a list of ids checks the
    // sorting as well. A record without the key makes at() throw, which fails the test.
    for (const auto& r : list) out.push_back(r.at(key).get<int64_t>());
    return out;
}

// Gives the field names as a set, so a comparison fails on an extra field as well as on a missing
// one, whatever order they were written in.
std::set<std::string> keys(const json& object) {
    std::set<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.insert(it.key());
    return out;
}

// Holds one access token per learner, so a test can pair one learner's token with the other's
// user_id and expect a refusal.
class Board : public AccountFixture {
protected:
    // The base SetUp has to run first, because signing in needs a running server. Both tokens are
    // issued at kNow and last 60 seconds, so a test that moves the clock further than that must
    // sign in again.
    void SetUp() override {
        AccountFixture::SetUp();
        nok = signIn().access;
        somchai = signIn("somchai", "market456").access;
    }
    // Token and user are separate arguments because the server compares them: nok's token with
    // user "2" gives 403.
    json latest(const std::string& token, const std::string& user, const std::string& since) const {
        return accountJson(kLatestNotices, {{"user_id", user}, {"latest_timestamp", since}}, token);
    }
    // With since left at "0" the reply holds the comments of the triple from the beginning.
    json comments(const std::string& token, const std::string& user, const std::string& crs, const std::string& mc,
                  const std::string& since = "0") const {
        return accountJson(kComments, {{"user_id", user}, {"crs_id", crs}, {"mc_id", mc}, {"latest_update", since}},
                           token);
    }
    // The token is nok's whatever user is passed, so a user other than "1" tests the refusal.
    json markRead(const std::string& user, const std::string& crs, const std::string& mc, const std::string& first,
                  const std::string& last) const {
        return accountJson(kMarkRead,
                           {{"user_id", user},
                            {"crs_id", crs},
                            {"mc_id", mc},
                            {"first_unread_created", first},
                            {"last_unread_created", last}},
                           nok);
    }

    std::string nok, somchai;
};

TEST_F(Board, ANoticeByIdForTheLearnersCoursesOnly) {
    const json r = accountJson(kNoticeById, {{"mn_id", "3"}}, nok);
    ASSERT_EQ(r["code"], 200) << r.dump();
    ASSERT_EQ(r["zindra_notification"].size(), 1u);
    const json& n = r["zindra_notification"][0];
    // The whole set of fields is compared, so a field added to the reply has to be added here too.
    EXPECT_EQ(keys(n), (std::set<std::string>{"mn_id", "crs_id", "mn_message", "mn_created", "mn_created_by"}));
    EXPECT_EQ(n["mn_id"], 3);
    EXPECT_EQ(n["crs_id"], 2);
    EXPECT_EQ(n["mn_created"], 1717578000);
    EXPECT_EQ(n["mn_created_by"], "Khun Dao");
    EXPECT_NE(n["mn_message"].get<std::string>().find("มิเตอร์"), std::string::npos) << "English with Thai";

    // This is the counterpart of the next check: somchai's token does fetch a notice of his own
    // course, so the 404 for notice 1 is due to the course and not to the token.
    EXPECT_EQ(accountJson(kNoticeById, {{"mn_id", "4"}}, somchai)["code"], 200);
    EXPECT_EQ(accountJson(kNoticeById, {{"mn_id", "1"}}, somchai)["code"], 404) << "course 1 is not somchai's";
    // An unknown id gets the same 404 as a notice of a course the learner does not have, while an
    // id that is no number is told apart with 400.
    EXPECT_EQ(accountJson(kNoticeById, {{"mn_id", "99"}}, nok)["code"], 404);
    EXPECT_EQ(accountJson(kNoticeById, {{"mn_id", "three"}}, nok)["code"], 400);
}

// The comparison is strict. Notice 3 was created at 1717578000, and asking since exactly that time
// gives 4, 5 and 6 but not 3, so a client can send back the newest time it has seen without
// getting that notice again.
TEST_F(Board, TheLatestNoticesAreThoseCreatedAfterTheTimestamp) {
    struct Case {
        std::string token, user, since;
        std::vector<int64_t> ids;
    };
    // An empty timestamp counts as 0. Fractions matter: notice 5 is still returned for .25 but no
    // longer for .5, so rounding to whole seconds would break these rows. The exponent form
    // 1.7178372e9 is read as 1717837200, which leaves nothing newer.
    const std::vector<Case> cases = {
        {nok, "1", "0", {1, 2, 3, 4, 5, 6}},
        {nok, "1", "", {1, 2, 3, 4, 5, 6}},
        {nok, "1", "1717578000", {4, 5, 6}},
        {nok, "1", "1717750800.25", {5, 6}},
        {nok, "1", "1717750800.5", {6}},
        {nok, "1", "1.7178372e9", {}},
        {somchai, "2", "0", {4, 5}},
    };
    for (const auto& c : cases) {
        const json r = latest(c.token, c.user, c.since);
        ASSERT_EQ(r["code"], 200) << c.since;
        EXPECT_EQ(idsOf(r["zindra_notification"], "mn_id"), c.ids) << "user " << c.user << " since " << c.since;
    }
    // A well-formed id of someone else is refused with 403. The id "x" below gives 400 instead, so
    // the form of the value is judged before its owner.
    EXPECT_EQ(latest(nok, "2", "0")["code"], 403) << "another learner's notices";
    EXPECT_EQ(latest(nok, "1", "yesterday")["code"], 400);
    EXPECT_EQ(latest(nok, "x", "0")["code"], 400);
}

TEST_F(Board, ANoticeAddedWhileRunningReachesTheNextFetch) {
    clock = kNow + 30;  // the tokens of SetUp last 60 seconds
    const json added = call("/admin/notice", {{"crs_id", "3"}, {"mn_message", "Market closed on Monday. ตลาดปิดวันจันทร์"}});
    ASSERT_EQ(added["code"], 200) << added.dump();
    // The sample notices end at 6, so the first one added gets 7. Without mn_created and
    // mn_created_by the server fills in its own clock and its own name.
    EXPECT_EQ(added["notice"]["mn_id"], 7);
    EXPECT_EQ(added["notice"]["mn_created"], kNow + 30);
    EXPECT_EQ(added["notice"]["mn_created_by"], "ivra-server");
    EXPECT_EQ(idsOf(latest(somchai, "2", std::to_string(kNow))["zindra_notification"], "mn_id"),
              std::vector<int64_t>{7});
    // Asking since the very second of creation leaves the new notice out, again by the strict
    // comparison.
    EXPECT_TRUE(latest(somchai, "2", std::to_string(kNow + 30))["zindra_notification"].empty());
    EXPECT_EQ(latest(nok, "1", std::to_string(kNow))["zindra_notification"].size(), 1u);

    // A given time is kept with its fraction. 1000.5 has an exact binary form, so the equality
    // check needs no tolerance.
    const json dated = call("/admin/notice", {{"crs_id", "1"}, {"mn_message", "Old news"}, {"mn_created", "1000.5"},
                                              {"mn_created_by", "Ajarn Malee"}});
    EXPECT_EQ(dated["notice"]["mn_created"], 1000.5);
    EXPECT_EQ(call("/admin/notice", {{"crs_id", "99"}, {"mn_message", "x"}})["code"], 400);
    EXPECT_EQ(call("/admin/notice", {{"crs_id", "1"}})["code"], 400);
    EXPECT_EQ(call("/admin/notice", {{"crs_id", "1"}, {"mn_message", "x"}, {"mn_created", "soon"}})["code"], 400);
    // The fields are valid here, so the 401 comes from the false argument and not from the form.
    EXPECT_EQ(post("/admin/notice", {{"crs_id", "1"}, {"mn_message", "x"}}, false)->status, 401);
}

TEST_F(Board, CommentsOfOneTripleAfterTheLatestUpdate) {
    const json all = comments(nok, "1", "1", "1");
    ASSERT_EQ(all["code"], 200) << all.dump();
    ASSERT_EQ(idsOf(all["comment_list"], "mrc_id"), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(keys(all["comment_list"][0]),
              (std::set<std::string>{"mrc_id", "user_id", "crs_id", "mc_id", "mrc_comment", "mrc_status", "mrc_created",
                                     "mrc_created_by", "mrc_creator_thumbnail"}));
    EXPECT_EQ(all["comment_list"][0]["mrc_status"], 1);
    EXPECT_EQ(all["comment_list"][1]["mrc_status"], 0) << "some are unread";
    EXPECT_EQ(all["comment_list"][1]["mrc_creator_thumbnail"], "teachers/malee.png");

    // Comment 1 is not newer than 1717300000 and drops out, while comment 2 stays.
    EXPECT_EQ(idsOf(comments(nok, "1", "1", "1", "1717300000")["comment_list"], "mrc_id"), std::vector<int64_t>{2});
    EXPECT_EQ(idsOf(comments(nok, "1", "2", "3")["comment_list"], "mrc_id"), (std::vector<int64_t>{4, 5}));
    EXPECT_EQ(idsOf(comments(somchai, "2", "3", "6")["comment_list"], "mrc_id"), (std::vector<int64_t>{7, 8}));
    // Course 3 and item 6 hold comments 7 and 8 for user 2 but none for user 1: the user is part
    // of the triple.
    EXPECT_TRUE(comments(nok, "1", "3", "6")["comment_list"].empty());
    EXPECT_EQ(comments(nok, "2", "3", "6")["code"], 403);
    EXPECT_EQ(comments(nok, "1", "1", "3")["code"], 404) << "item 3 is not in course 1";
    EXPECT_EQ(comments(nok, "1", "1", "x")["code"], 400);
    EXPECT_EQ(comments(nok, "1", "1", "1", "later")["code"], 400);
}

// Only comments of the named triple that lie in the span and are still unread are marked, and the
// reply lists just those whose status changed.
TEST_F(Board, MarkReadRecordsTheSpanAndMarksTheCommentsInIt) {
    // The clock is moved so that received_at below can be told from the start time kNow.
    clock = kNow + 7;
    const json r = markRead("1", "2", "3", "1717420000", "1717500000");
    ASSERT_EQ(r["code"], 200) << r.dump();
    EXPECT_EQ(r["marked"], json({5})) << "comment 4 was read already";
    const json after = comments(nok, "1", "2", "3");
    for (const auto& c : after["comment_list"]) EXPECT_EQ(c["mrc_status"], 1);
    EXPECT_EQ(comments(nok, "1", "1", "1")["comment_list"][1]["mrc_status"], 0) << "another triple is untouched";

    // Both ends lie 0.0002 above 1717400000, the time by which the restart test reaches the same
    // comment 2. Matching therefore needs a small tolerance at the ends of the span.
    EXPECT_EQ(markRead("1", "1", "1", "1717400000.0002", "1717400000.0002")["marked"], json({2}))
        << "a time sent back with rounding still names its comment";
    EXPECT_EQ(markRead("1", "1", "2", "1717400001", "1717409999")["marked"], json::array()) << "a span with none";
    // Three reports were accepted, and the one that marked nothing is recorded as well.
    const json reads = call("/admin/comment/reads")["reads"];
    ASSERT_EQ(reads.size(), 3u);
    // The oldest report comes first. Ids and times were sent as text but are recorded as numbers.
    EXPECT_EQ(reads[0], (json{{"user_id", 1},
                              {"crs_id", 2},
                              {"mc_id", 3},
                              {"first_unread_created", 1717420000},
                              {"last_unread_created", 1717500000},
                              {"marked", {5}},
                              {"received_at", kNow + 7}}));

    EXPECT_EQ(markRead("1", "2", "3", "1717500000", "1717420000")["code"], 400) << "first after last";
    // An empty end is refused here, unlike the empty timestamp of the notice fetch, which counts
    // as 0.
    EXPECT_EQ(markRead("1", "2", "3", "1717420000", "")["code"], 400);
    EXPECT_EQ(markRead("2", "3", "6", "0", "1717620000")["code"], 403);
    EXPECT_EQ(call("/admin/comment/reads")["reads"].size(), 3u) << "refused requests are not recorded";
}

// Two comments added within one second must get different times. The fetch returns only what is
// later than the given time, so with equal times a client that has seen the first would never be
// given the second.
TEST_F(Board, ACommentAddedWhileRunningComesAfterTheNewestOfItsTriple) {
    const json first = call("/admin/comment", {{"user_id", "1"}, {"crs_id", "1"}, {"mc_id", "1"},
                                               {"mrc_comment", "Much better today! วันนี้ดีขึ้นมาก"}});
    ASSERT_EQ(first["code"], 200) << first.dump();
    EXPECT_EQ(first["comment"]["mrc_id"], 9);
    EXPECT_EQ(first["comment"]["mrc_created"], kNow);
    EXPECT_EQ(first["comment"]["mrc_status"], 0);
    EXPECT_EQ(first["comment"]["mrc_created_by"], "Teacher");
    const json second = call("/admin/comment", {{"user_id", "1"}, {"crs_id", "1"}, {"mc_id", "1"},
                                                {"mrc_comment", "One more thing"}, {"mrc_created_by", "Ajarn Malee"},
                                                {"mrc_creator_thumbnail", "teachers/malee.png"}, {"mrc_status", "1"}});
    // The clock still stands at kNow, which the first comment has taken, so the second gets one
    // millisecond more.
    EXPECT_EQ(second["comment"]["mrc_created"], kNow + 0.001) << "the same second, yet later than the first";
    // Comment 9 was created at exactly kNow and is left out, so only 10 remains.
    EXPECT_EQ(idsOf(comments(nok, "1", "1", "1", std::to_string(kNow))["comment_list"], "mrc_id"),
              std::vector<int64_t>{10});

    // Each form has one mistake: an item of another course, user 0, no text, a status other than 0
    // or 1, and a thumbnail path that climbs out of its folder.
    const std::vector<httplib::Params> bad = {
        {{"user_id", "1"}, {"crs_id", "1"}, {"mc_id", "3"}, {"mrc_comment", "x"}},
        {{"user_id", "0"}, {"crs_id", "1"}, {"mc_id", "1"}, {"mrc_comment", "x"}},
        {{"user_id", "1"}, {"crs_id", "1"}, {"mc_id", "1"}},
        {{"user_id", "1"}, {"crs_id", "1"}, {"mc_id", "1"}, {"mrc_comment", "x"}, {"mrc_status", "2"}},
        {{"user_id", "1"}, {"crs_id", "1"}, {"mc_id", "1"}, {"mrc_comment", "x"}, {"mrc_creator_thumbnail", "../x.png"}},
    };
    for (const auto& fields : bad) EXPECT_EQ(call("/admin/comment", fields)["code"], 400);
}

TEST_F(Board, TheBoardIsKeptAcrossARestart) {
    call("/admin/notice", {{"crs_id", "1"}, {"mn_message", "Kept"}});
    markRead("1", "1", "1", "1717400000", "1717400000");
    // The options are built afresh and the fixture holds no notices or reports itself, so what is
    // found below was stored by the server.
    start(accountOptions());
    nok = signIn().access;
    EXPECT_EQ(accountJson(kNoticeById, {{"mn_id", "7"}}, nok)["zindra_notification"][0]["mn_message"], "Kept");
    // Index 1 is comment 2, which is unread in the sample, so status 1 can only come from the
    // report sent before the restart.
    EXPECT_EQ(comments(nok, "1", "1", "1")["comment_list"][1]["mrc_status"], 1);
    EXPECT_EQ(call("/admin/comment/reads")["reads"].size(), 1u);
}

TEST(SampleBoard, MistakesStopTheLoadWithEveryProblem) {
    testing_support::TempDir dir;
    const fs::path catalogue = dir / "catalogue";
    // The mistakes are written into a copy, so the shared sample stays as it is for the other
    // tests.
    fs::copy(sampleDir(), catalogue, fs::copy_options::recursive);
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the server reads it. The first notice is correct, which shows that the index in the
    // messages counts from 0.
    std::ofstream(catalogue / "notices.json") << R"({
      "notices": [
        {"mn_id": 1, "crs_id": 1, "mn_created": 1, "mn_message": "fine"},
        {"mn_id": 1, "crs_id": 9, "mn_created": "today", "mn_message": ""}
      ],
      "comments": [
        {"mrc_id": 1, "user_id": 1, "crs_id": 1, "mc_id": 3, "mrc_created": 1, "mrc_comment": "x"},
        {"mrc_id": 2, "user_id": 0, "crs_id": 1, "mc_id": 1, "mrc_created": 1, "mrc_comment": "x", "mrc_status": 2,
         "mrc_creator_thumbnail": "teachers/nobody.png"}
      ]})";
    ivraserver::ServerOptions o;
    o.catalogue = catalogue;
    o.app_id = kAppId;
    o.app_secret = kAppSecret;
    try {
        ivraserver::ContentServer server(o);
        // FAIL() leaves the test at once. An exception of another type is not caught below and
        // fails the test too.
        FAIL() << "the broken sample was accepted";
    } catch (const ivraserver::CatalogueError& e) {
        const std::string text = e.what();
        // One exception has to carry the whole list, so the load must go on after the first
        // mistake: the second notice alone gives four lines. Each line is searched for by itself,
        // so their order is free.
        for (const char* line :
             {"notices[1] (mn_id 1): mn_id is used twice", "notices[1] (mn_id 1): crs_id 9 is not in courses",
              "notices[1] (mn_id 1): mn_message must be a text", "notices[1] (mn_id 1): mn_created must be a number",
              "comments[0] (mrc_id 1): content item 3 is not in course 1",
              "comments[1] (mrc_id 2): user_id must be a whole number", "comments[1] (mrc_id 2): mrc_status must be 0",
              "comments[1] (mrc_id 2): mrc_creator_thumbnail \"teachers/nobody.png\" is not in pictures/"})
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }

    // The options still point to the same folder, now without the file. The check is that the
    // constructor does not throw.
    fs::remove(catalogue / "notices.json");
    ivraserver::ContentServer server(o);  // no board is no error
}

}  // namespace
}  // namespace servertest
