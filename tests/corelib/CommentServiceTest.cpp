// The result comments against a loopback account server: the fetch from the
// newest stored comment on with its badge, a stored comment kept as stored,
// the reply envelope, marking read with the statuses 1 and 2 and the span
// sent again after a failure, the failures of the local store, and triples
// that are never touched.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZindraFixture.h"
#include "classes/connectors/ConnecterZindraComment.h"
#include "classes/events/ZindraGetCommentEvent.h"
#include "classes/events/ZindraUpdateCommentEvent.h"
#include "classes/services/ServiceZindraComment.h"

namespace corelib_testing {
namespace {

using corelib::ConnecterZindraComment;
using corelib::ServiceZindraComment;
using corelib::ZindraComment;
using nlohmann::json;
using platform::FormFields;

// A comment of learner 1 on item 3 of course 2 unless said otherwise.
json comment(int id, const json& status, double created, const std::string& text = "Good", int user = 1, int crs = 2,
             int mc = 3) {
    // The status is passed as JSON and not as int, so that a test can send it as a number, a text
    // or null.
    return {{"mrc_id", id},          {"user_id", user},       {"crs_id", crs},
            {"mc_id", mc},           {"mrc_comment", text},   {"mrc_status", status},
            {"mrc_created", created}, {"mrc_created_by", "Ajarn Malee"}, {"mrc_creator_thumbnail", "teachers/malee.png"}};
}

// Takes the same defaults, author and picture as comment(), so a record built from the same
// arguments equals what the service stores for that reply entry.
ZindraComment record(int id, int status, double created, const std::string& text = "Good", int user = 1, int crs = 2,
                     int mc = 3) {
    return ZindraComment(id, user, crs, mc, text, status, created, "Ajarn Malee", "teachers/malee.png");
}

std::string reply(const json& list) {
    return json{{"code", 200}, {"message", "OK"}, {"comment_list", list}}.dump();
}

// "result:<mrc_id>,...:badge <n>" and "updated", after the base's announcements.
class CommentOutcome : public Announcements {
public:
    // The listeners are set in the constructor, so an outcome must exist before the service is
    // called: some answers are announced before the call returns.
    explicit CommentOutcome(ServiceZindraComment& service) : Announcements(service) {
        service.on<corelib::ZindraGetCommentEvent>(corelib::ZindraGetCommentEvent::RESULT,
                                                   [this](const corelib::ZindraGetCommentEvent& e) {
                                                       std::string ids;
                                                       // Ids are joined in the order of the event. An empty
                                                       // list leaves nothing between the colons:
                                                       // "result::badge 0".
                                                       for (const auto& c : e.comments)
                                                           ids += (ids.empty() ? "" : ",") + std::to_string(c.mrc_id);
                                                       comments = e.comments;
                                                       add("result:" + ids + ":badge " + std::to_string(e.unreadBadge));
                                                   });
        service.on<corelib::ZindraUpdateCommentEvent>(corelib::ZindraUpdateCommentEvent::UPDATED,
                                                      [this](const corelib::ZindraUpdateCommentEvent&) { add("updated"); });
    }
    std::vector<ZindraComment> comments;
};

class Comments : public ZindraFixture {
protected:
    // Queues the answer, fetches once and returns what was announced. Each call has a new service,
    // so what one fetch knows of an earlier one comes from the store.
    std::vector<std::string> fetch(const Reply& answer, int user = 1, int crs = 2, int mc = 3) {
        server.reply("POST", "/comments", answer);
        ServiceZindraComment service("", refreshUrl());
        CommentOutcome outcome(service);
        service.getOnlineAllResultComments("", "", user, crs, mc, url("comments"));
        waitFor(outcome);
        return outcome.outcomes();
    }
    // The counterpart of fetch() for marking read. It can also be used where no request is
    // expected: the answer is then simply not asked for.
    std::vector<std::string> markRead(const Reply& answer, int user = 1, int crs = 2, int mc = 3) {
        server.reply("POST", "/mark", answer);
        ServiceZindraComment service("", refreshUrl());
        CommentOutcome outcome(service);
        service.markAllCommentAsRead("", "", user, crs, mc, url("mark"));
        waitFor(outcome);
        return outcome.outcomes();
    }
    // The stored statuses of the triple by mrc_id, "id=status" in mrc_id order.
    std::string statuses(int user = 1, int crs = 2, int mc = 3) {
        // Reads through the connecter and not through the service under test, and only the given
        // triple. A triple without comments gives an empty text.
        std::string out;
        for (const auto& c : ConnecterZindraComment().getOfflineComments(user, crs, mc))
            out += (out.empty() ? "" : " ") + std::to_string(c.mrc_id) + "=" + std::to_string(c.mrc_status);
        return out;
    }
    static Reply ok() { return Reply::json(R"({"code":200,"message":"2 comments marked read."})"); }
};

TEST_F(Comments, TheFirstFetchSendsZeroTheNextTheNewestStoredComment) {
    // The newest comment is neither the last of the list nor the one with the highest id: comment
    // 2 has the latest time, and comment 3 is dated 5. The badge is 2 because the text "0" counts
    // like the number 0.
    EXPECT_EQ(fetch(Reply::json(reply(json::array({comment(1, 1, 1717300000), comment(2, 0, 1717400000.5), comment(3, "0", 5)})))),
              std::vector<std::string>{"result:1,2,3:badge 2"});
    ASSERT_EQ(requestsTo("/comments").size(), 1u);
    EXPECT_EQ(requestsTo("/comments")[0].form,
              (FormFields{{"user_id", "1"}, {"crs_id", "2"}, {"mc_id", "3"}, {"latest_update", "0"}}));
    EXPECT_EQ(requestsTo("/comments")[0].header("Authorization"), "Bearer at-1");
    EXPECT_EQ(statuses(), "1=1 2=0 3=0");

    // The badge is 0 although 2 and 3 are still unread in the store: it speaks of this reply only,
    // which is empty.
    EXPECT_EQ(fetch(Reply::json(reply(json::array()))), std::vector<std::string>{"result::badge 0"});
    // The newest stored time goes out with its fraction; cut to a whole second it would lie before
    // comment 2.
    EXPECT_EQ(requestsTo("/comments").at(1).field("latest_update"), "1717400000.5");
    EXPECT_EQ(ServiceZindraComment().getOfflineComments(1, 2, 3).size(), 3u);
}

TEST_F(Comments, AStoredCommentIsKeptAsStoredAndTheBadgeCountsOnlyTheFetchedUnreadOnes) {
    ASSERT_TRUE(ConnecterZindraComment().insertComment({record(5, 2, 50, "as stored"), record(6, 0, 60)}));
    // Comment 5 is the one counted: its status is 0 in the reply, even though the store holds 2
    // for it. The badge therefore follows the reply and the store keeps its own row. 7 and 8
    // arrive as read.
    EXPECT_EQ(fetch(Reply::json(reply(json::array({comment(5, 0, 50, "as the server says now"), comment(7, 1, 70),
                                       comment(8, "1", 80)})))),
              std::vector<std::string>{"result:5,7,8:badge 1"});  // 6 is unread but was not fetched
    const auto kept = ServiceZindraComment().getOfflineComments(1, 2, 3);
    ASSERT_EQ(kept.size(), 4u);
    // Compares the whole record, so neither the text nor the status of the reply has replaced the
    // stored one.
    EXPECT_EQ(kept[0], record(5, 2, 50, "as stored"));
    EXPECT_EQ(statuses(), "5=2 6=0 7=1 8=1");
}

// The badge counts the fetched comments whose status is 0, as a number or a
// numeric text; one without a status, or with a status that is not a number,
// is not counted (they are stored with status 0 all the same).
TEST_F(Comments, TheBadgeCountsOnlyAStatusOfZero) {
    json missing = comment(24, 0, 40);
    // Removes the key itself, which is a different case from comment 26, where the key is present
    // with null.
    missing.erase("mrc_status");
    // Counted are 21, 22 and 23, the last because "0.0" is read as a number. 24, 25 and 26 are
    // still announced, and 27 has status 2.
    EXPECT_EQ(fetch(Reply::json(reply(json::array({comment(21, 0, 10), comment(22, "0", 20), comment(23, "0.0", 30),
                                                      missing, comment(25, "unread", 50), comment(26, nullptr, 60),
                                                      comment(27, 2, 70)})))),
              std::vector<std::string>{"result:21,22,23,24,25,26,27:badge 3"});
}

TEST_F(Comments, ReplyEnvelopeOfTheFetch) {
    // Each case brings an HTTP status, a body and the expected outcome; a success must store the
    // one comment and a failure must store nothing.
    for (const auto& c : envelopeCases("comment_list", json::array({comment(9, 0, 90)}))) {
        SCOPED_TRACE(c.name);
        // Empties the table before each case, since a comment kept from an earlier success would
        // spoil the row count.
        ConnecterZindraComment().clearZindraComments();
        EXPECT_EQ(fetch(Reply::json(c.body, c.status)),
                  std::vector<std::string>{c.success ? "result:9:badge 1" : c.outcome});
        EXPECT_EQ(rowCount("sr_zindra_result_comments"), c.success ? 1 : 0);
    }
}

TEST_F(Comments, NumbersMayComeAsTexts) {
    // The entry has no mrc_creator_thumbnail; the stored record then has an empty one, and the
    // comment is not refused.
    json texts = {{"mrc_id", "11"},        {"user_id", "1"},          {"crs_id", "2"},
                  {"mc_id", "3"},          {"mrc_comment", "ดีมาก"},   {"mrc_status", "0"},
                  {"mrc_created", "17.25"}, {"mrc_created_by", "Khun Dao"}};
    EXPECT_EQ(fetch(Reply::json(reply(json::array({texts})))), std::vector<std::string>{"result:11:badge 1"});
    EXPECT_EQ(ServiceZindraComment().getOfflineComments(1, 2, 3),
              std::vector<ZindraComment>{ZindraComment(11, 1, 2, 3, "ดีมาก", 0, 17.25, "Khun Dao", "")});
}

TEST_F(Comments, MarkingReadSendsTheSpanOfWhatIsNotAcknowledgedAndAReplySetsAllToOne) {
    // Not acknowledged are the statuses 0 and 2, here comments 2, 3 and 4 with the times 20, 30.5
    // and 25. The span is taken by time and not by id, so it ends at comment 3. The times 10 and
    // 40 belong to comments with status 1 and stay outside.
    ASSERT_TRUE(ConnecterZindraComment().insertComment(
        {record(1, 1, 10), record(2, 0, 20), record(3, 2, 30.5), record(4, 0, 25), record(5, 1, 40)}));
    EXPECT_EQ(markRead(ok()), std::vector<std::string>{"updated"});
    ASSERT_EQ(requestsTo("/mark").size(), 1u);
    EXPECT_EQ(requestsTo("/mark")[0].form, (FormFields{{"user_id", "1"},
                                                       {"crs_id", "2"},
                                                       {"mc_id", "3"},
                                                       {"first_unread_created", "20"},
                                                       {"last_unread_created", "30.5"}}));
    EXPECT_EQ(requestsTo("/mark")[0].header("Authorization"), "Bearer at-1");
    EXPECT_EQ(statuses(), "1=1 2=1 3=1 4=1 5=1");

    // Nothing left to report: "updated" at once, no request, nothing changed.
    server.clearRequests();
    ServiceZindraComment service;
    CommentOutcome outcome(service);
    service.markAllCommentAsRead("", "", 1, 2, 3, url("mark"));
    // Looked at without waitFor(): with nothing to report, the event comes during the call itself.
    EXPECT_EQ(outcome.seen, std::vector<std::string>{"updated"});
    // Gives a request that should not exist the time to arrive before the count is taken.
    settle();
    EXPECT_EQ(server.requestCount(), 0u);
    // Nor for a triple without comments.
    EXPECT_EQ(markRead(ok(), 1, 2, 99), std::vector<std::string>{"updated"});
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Comments, AFailedReportLeavesTwoAndTheNextSendsTheSpanAgain) {
    struct Case {
        const char* name;
        Reply answer;
        int status;
    };
    // The last column is the status that the whole triple has afterwards: 1 when the report counts
    // as told, 2 when it has to be sent again. An HTTP error gives 2, and so does a code such as
    // 500 or "403" inside a success reply. The codes 200 and 0, also as texts, count as told.
    const Case cases[] = {
        {"HTTP 500", Reply::json(R"({"code":500,"message":"Down"})", 500), 2},
        {"HTTP 419, no refresh", Reply::json(R"({"code":419,"message":"Access token expired"})", 419), 2},
        {"HTTP 401, no sign-out", Reply::json(R"({"code":401,"message":"Unknown token"})", 401), 2},
        {"HTTP 503 page", Reply::text("<html>busy</html>", 503), 2},
        {"code 500 in a success reply", Reply::json(R"({"code":500,"message":"Not kept"})"), 2},
        {"code 403 as a text in a success reply", Reply::json(R"({"code":"403","message":"Not yours"})"), 2},
        {"code 200 as a text", Reply::json(R"({"code":"200","message":"OK"})"), 1},
        {"no code", Reply::json(R"({"message":"OK"})"), 1},
        {"code 0 as the text 0.0", Reply::json(R"({"code":"0.0","message":"OK"})"), 1},
        // A success status whose body has no code counts as told.
        {"not JSON", Reply::text("<html>fine</html>"), 1},
        {"empty body", Reply::text(""), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        // Every case starts from the same three rows; the statuses left by the case before would
        // change the span.
        ConnecterZindraComment().clearZindraComments();
        ASSERT_TRUE(ConnecterZindraComment().insertComment({record(1, 1, 10), record(2, 0, 20), record(3, 0, 30)}));
        EXPECT_EQ(markRead(c.answer), std::vector<std::string>{"updated"});
        const std::string all = std::to_string(c.status);
        // Comment 1 was already at status 1 and still takes the new status, so a failed report
        // moves it from 1 back to 2.
        EXPECT_EQ(statuses(), "1=" + all + " 2=" + all + " 3=" + all);  // the whole triple
        // Unlike other calls that may renew the token or sign out, a 419 or 401 here causes no
        // refresh, and the stored token stays.
        EXPECT_TRUE(refreshes().empty());
        EXPECT_EQ(rowCount("sr_tokens"), 1);
        if (c.status == 2) {
            // The next report sends the span from the oldest to the newest of them.
            server.clearRequests();
            EXPECT_EQ(markRead(ok()), std::vector<std::string>{"updated"});
            ASSERT_EQ(requestsTo("/mark").size(), 1u);
            // The first report covered 20 to 30. The failure has set comment 1 to 2 as well, so
            // the repeated span now begins at its time, 10.
            EXPECT_EQ(requestsTo("/mark")[0].field("first_unread_created"), "10");
            EXPECT_EQ(requestsTo("/mark")[0].field("last_unread_created"), "30");
            EXPECT_EQ(statuses(), "1=1 2=1 3=1");
        }
    }
}

TEST_F(Comments, NoReplyAtAllIsAFailedReportToo) {
    ASSERT_TRUE(ConnecterZindraComment().insertComment({record(1, 0, 10)}));
    ServiceZindraComment service;
    CommentOutcome outcome(service);
    // No server listens on this port, so the connection fails and there is no HTTP status to judge
    // by.
    const std::string nobody = "http://127.0.0.1:" + std::to_string(testing_support::LoopbackServer::unusedPort()) + "/";
    service.markAllCommentAsRead("", "", 1, 2, 3, nobody);
    waitFor(outcome);
    EXPECT_EQ(outcome.outcomes(), (std::vector<std::string>{"updated"}));
    // The failed report is kept as 2 in the store, so a later call can send it again; the listener
    // hears "updated" as it does after a success.
    EXPECT_EQ(statuses(), "1=2");
    // A request that never got a reply must still end the loading state.
    EXPECT_FALSE(service.loading());
}

TEST_F(Comments, StatusesThatCannotBeWrittenAreAFault) {
    ASSERT_TRUE(ConnecterZindraComment().insertComment({record(1, 0, 10)}));
    // The trigger makes each update of the table fail while reading and inserting still work, so
    // the fault can only come from writing the status.
    execCoreSql("CREATE TRIGGER refuse_status BEFORE UPDATE ON sr_zindra_result_comments "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(markRead(ok()), std::vector<std::string>{kLocalWriteFault});
    // The status after a failed report cannot be written either. The caller hears of the local
    // fault in both cases, and "updated" is not announced.
    EXPECT_EQ(markRead(Reply::json("{}", 500)), std::vector<std::string>{kLocalWriteFault});
    // RAISE(ABORT) undoes the statement, so the comment keeps its 0 and remains part of the next
    // span.
    EXPECT_EQ(statuses(), "1=0");

    refuseInserts("sr_zindra_result_comments");
    // The fetch itself succeeds, but its comment cannot be stored: the fault takes the place of
    // the result event.
    EXPECT_EQ(fetch(Reply::json(reply(json::array({comment(2, 0, 20)})))), std::vector<std::string>{kLocalWriteFault});
}

TEST_F(Comments, AStoreThatCannotBeReadSendsNothing) {
    // A plain file now has the name that the service below is given for its storage, so no store
    // can be opened there.
    platform::files::writeFile(storage() / "blocked", "not a folder");
    ServiceZindraComment service("blocked");
    CommentOutcome outcome(service);
    service.getOnlineAllResultComments("", "", 1, 2, 3, url("comments"));
    service.markAllCommentAsRead("", "", 1, 2, 3, url("mark"));
    // One fault for each call, already there without waitFor(). Both calls need the store first:
    // the fetch for its latest_update, the report for its span.
    EXPECT_EQ(outcome.outcomes(), (std::vector<std::string>{kLocalWriteFault, kLocalWriteFault}));
    settle();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Comments, OtherTriplesAreNeverTouched) {
    // Each of these differs from the triple 1, 2, 3 in exactly one id, so a query that left out
    // one of the three conditions would reach one of them.
    const std::vector<ZindraComment> others = {record(21, 0, 1, "other learner", 9), record(22, 0, 2, "other course", 1, 8),
                                               record(23, 2, 3, "other item", 1, 2, 7)};
    ASSERT_TRUE(ConnecterZindraComment().insertComment(others));
    ASSERT_TRUE(ConnecterZindraComment().insertComment({record(1, 0, 500)}));
    EXPECT_EQ(fetch(Reply::json(reply(json::array()))), std::vector<std::string>{"result::badge 0"});
    EXPECT_EQ(requestsTo("/comments").at(0).field("latest_update"), "500");
    // The failed report sets 2 and the next one sets 1, so both kinds of update run while the
    // other triples are present.
    EXPECT_EQ(markRead(Reply::json("{}", 500)), std::vector<std::string>{"updated"});
    EXPECT_EQ(markRead(ok()), std::vector<std::string>{"updated"});
    EXPECT_EQ(statuses(), "1=1");
    // Whole records are compared: the two unread ones keep 0, and the one with status 2 is not set
    // to 1.
    EXPECT_EQ(ConnecterZindraComment().getOfflineComments(9, 2, 3), std::vector<ZindraComment>{others[0]});
    EXPECT_EQ(ConnecterZindraComment().getOfflineComments(1, 8, 3), std::vector<ZindraComment>{others[1]});
    EXPECT_EQ(ConnecterZindraComment().getOfflineComments(1, 2, 7), std::vector<ZindraComment>{others[2]});
}

TEST_F(Comments, TheDirectionIsCheckedExactlyBeforeTheDatabaseIsTouched) {
    ConnecterZindraComment comments;
    ASSERT_TRUE(comments.insertComment({record(1, 0, 10), record(2, 2, 20), record(3, 1, 30)}));
    // ASC gives the oldest time that is not acknowledged, DESC the newest. Comment 3 has the
    // latest time but status 1, so DESC stops at 20.
    EXPECT_EQ(comments.getCreatedDateOfUnread(1, 2, 3, "ASC"), 10);
    EXPECT_EQ(comments.getCreatedDateOfUnread(1, 2, 3, "DESC"), 20);
    EXPECT_EQ(comments.getCreatedDateOfUnread(1, 2, 4, "DESC"), 0);
    // The latest update looks at every status and therefore gives 30, not 20. Both queries give 0
    // for a triple without comments, which is also the value the first fetch sends.
    EXPECT_EQ(comments.getLatestUpdateDate(1, 2, 3), 30);
    EXPECT_EQ(comments.getLatestUpdateDate(1, 2, 4), 0);
    // Only the exact texts "ASC" and "DESC" pass. Lower case, an empty text and a direction
    // followed by more SQL are all refused, the last before it can become part of a statement.
    for (const char* wrong : {"asc", "Desc", "", "ASC; DROP TABLE sr_zindra_result_comments"}) {
        // Cleared for each text, so that the check after the catch sees only what this call has
        // logged.
        log.lines.clear();
        try {
            comments.getCreatedDateOfUnread(1, 2, 3, wrong);
            // Reached only when nothing was thrown; without it a direction that was accepted would
            // pass unnoticed.
            ADD_FAILURE() << "no error for " << wrong;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Order direction are wrong");
        }
        EXPECT_TRUE(log.lines.empty()) << wrong;
    }
    // All three rows are still there, so none of the refused texts was run against the table.
    EXPECT_EQ(rowCount("sr_zindra_result_comments"), 3);
}

}  // namespace
}  // namespace corelib_testing
