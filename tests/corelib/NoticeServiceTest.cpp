// The notices against a loopback account server: the last fetch time (made
// by the first fetch, sent in seconds, moved on by each successful fetch),
// the reply envelope, storing and replacing notices, the fetch by id (also
// without a notice in the reply), the offline operations, the failures of
// the local store, and the token handling of the base on the way.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZindraFixture.h"
#include "classes/connectors/ConnecterSetting.h"
#include "classes/connectors/ConnecterZindraNotification.h"
#include "classes/events/ZindraGetNotificationEvent.h"
#include "classes/services/ServiceZindraNotification.h"

namespace corelib_testing {
namespace {

using corelib::ConnecterZindraNotification;
using corelib::ServiceZindraNotification;
using corelib::ZindraNotification;
using nlohmann::json;
using platform::FormFields;

constexpr const char* kKey = ConnecterZindraNotification::LATEST_GET_TIMESTAMP_KEY;

json notice(int id, int crs, const std::string& message, double created, const std::string& by = "Ajarn Malee") {
    return {{"mn_id", id}, {"crs_id", crs}, {"mn_message", message}, {"mn_created", created}, {"mn_created_by", by}};
}

std::string reply(const json& list) {
    return json{{"code", 200}, {"message", "OK"}, {"zindra_notification", list}}.dump();
}

// "result:<mn_id>,<mn_id>" for each result, after the base's announcements.
class NoticeOutcome : public Announcements {
public:
    explicit NoticeOutcome(ServiceZindraNotification& service) : Announcements(service) {
        service.on<corelib::ZindraGetNotificationEvent>(
            corelib::ZindraGetNotificationEvent::RESULT, [this](const corelib::ZindraGetNotificationEvent& e) {
                std::string ids;
                for (const auto& n : e.zindraNotification) ids += (ids.empty() ? "" : ",") + std::to_string(n.mn_id);
                results.push_back(e.zindraNotification);
                add("result:" + ids);
            });
    }
    std::vector<std::vector<ZindraNotification>> results;
};

class Notices : public ZindraFixture {
protected:
    // One fetch of the latest notices of learner 7 with the reply; its announcements.
    std::vector<std::string> fetchLatest(const Reply& answer, ServiceZindraNotification& service,
                                         NoticeOutcome& outcome) {
        server.reply("POST", "/latest", answer);
        outcome.seen.clear();
        service.getLatestZindraNotificationByUser("", "", 7, url("latest"));
        waitFor(outcome);
        return outcome.outcomes();
    }
    std::vector<std::string> fetchLatest(const Reply& answer) {
        ServiceZindraNotification service("", refreshUrl());
        NoticeOutcome outcome(service);
        return fetchLatest(answer, service, outcome);
    }
    std::vector<std::string> fetchById(int32_t id, const Reply& answer) {
        server.reply("POST", "/by-id", answer);
        ServiceZindraNotification service("", refreshUrl());
        NoticeOutcome outcome(service);
        service.getOnlineZindraNotificationById("", "", id, url("by-id"));
        waitFor(outcome);
        return outcome.outcomes();
    }
    // The stored last fetch time as text; "" without a row.
    std::string storedTime() {
        auto row = corelib::ConnecterSetting().getProperty(kKey);
        return row ? row->value : "";
    }
    std::vector<ZindraNotification> stored() { return ConnecterZindraNotification().getZindraNotifications(); }
};

TEST_F(Notices, TheFirstFetchMakesTheTimeAndSendsItInSecondsTheNextSendsTheEndOfTheLast) {
    ServiceZindraNotification service("", refreshUrl());
    NoticeOutcome outcome(service);
    server.reply("POST", "/latest", Reply::json(reply(json::array({notice(3, 1, "b", 1717491600), notice(2, 1, "a", 1717232400)}))));
    service.getLatestZindraNotificationByUser("", "", 7, url("latest"));
    EXPECT_EQ(storedTime(), "1700000000250");  // made by the call itself
    platform::WallClock::advance(1500);         // the reply arrives 1.5 s later
    waitFor(outcome);
    EXPECT_EQ(outcome.seen, (std::vector<std::string>{"invoke", "result:3,2"}));  // the reply's order
    ASSERT_EQ(requestsTo("/latest").size(), 1u);
    const auto first = requestsTo("/latest")[0];
    EXPECT_EQ(first.form, (FormFields{{"user_id", "7"}, {"latest_timestamp", "1700000000.25"}}));
    EXPECT_EQ(first.header("Authorization"), "Bearer at-1");
    EXPECT_TRUE(log.contains("latestTimestamp = 1700000000250"));
    EXPECT_EQ(storedTime(), "1700000001750");  // the end of the fetch

    platform::WallClock::advance(60000);
    EXPECT_EQ(fetchLatest(Reply::json(reply(json::array())), service, outcome), std::vector<std::string>{"result:"});
    EXPECT_EQ(requestsTo("/latest").at(1).field("latest_timestamp"), "1700000001.75");
    EXPECT_EQ(storedTime(), "1700000061750");  // an empty reply moves the time on too
    EXPECT_EQ(stored().size(), 2u);
    EXPECT_FALSE(service.loading());
}

TEST_F(Notices, ReplyEnvelopeOfBothFetches) {
    const json list = json::array({notice(5, 3, "Market quiz", 1717664400)});
    for (bool byId : {false, true}) {
        for (const auto& c : envelopeCases("zindra_notification", list)) {
            SCOPED_TRACE(std::string(byId ? "by id: " : "latest: ") + c.name);
            ConnecterZindraNotification().clearZindraNotification();
            corelib::ConnecterSetting().setProperty({kKey, "1600000000000"});
            const Reply answer = Reply::json(c.body, c.status);
            const auto outcome = byId ? fetchById(5, answer) : fetchLatest(answer);
            EXPECT_EQ(outcome, std::vector<std::string>{c.success ? "result:5" : c.outcome});
            EXPECT_EQ(stored().size(), c.success ? 1u : 0u);
            // Only a successful fetch of the latest notices moves the time on.
            EXPECT_EQ(storedTime(), c.success && !byId ? "1700000000250" : "1600000000000");
            EXPECT_TRUE(refreshes().empty());
            EXPECT_EQ(rowCount("sr_tokens"), 1);
        }
    }
}

TEST_F(Notices, NumbersMayComeAsTextsAndEveryNoticeArrivesUnread) {
    json texts = {{"mn_id", "12"}, {"crs_id", "3"}, {"mn_message", "ราคาพิเศษ"}, {"mn_created", "1717750800.5"},
                  {"mn_created_by", "Khun Dao"}, {"mn_readed", 1}};
    json sparse = {{"mn_id", 13.9}};  // the fraction dropped; missing members empty
    ASSERT_EQ(fetchLatest(Reply::json(reply(json::array({texts, sparse})))), std::vector<std::string>{"result:12,13"});
    EXPECT_EQ(stored(), (std::vector<ZindraNotification>{{12, 3, "ราคาพิเศษ", 1717750800.5, "Khun Dao", false},
                                                          {13, 0, "", 0, "", false}}));
}

TEST_F(Notices, ANoticeFetchedAgainIsUnreadAgain) {
    ASSERT_EQ(fetchLatest(Reply::json(reply(json::array({notice(1, 1, "old text", 100), notice(2, 1, "b", 200)})))),
              std::vector<std::string>{"result:1,2"});
    ServiceZindraNotification service;
    ASSERT_TRUE(service.markAllAsRead());
    EXPECT_EQ(service.numberOfUnreadNotification(), 0);

    EXPECT_EQ(fetchById(1, Reply::json(reply(json::array({notice(1, 1, "new text", 100)})))), std::vector<std::string>{"result:1"});
    EXPECT_EQ(requestsTo("/by-id").at(0).form, (FormFields{{"mn_id", "1"}}));
    auto again = service.getZindraNotificationOfflineById(1);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->mn_message, "new text");  // the whole row replaced
    EXPECT_FALSE(again->mn_readed);
    EXPECT_TRUE(service.getZindraNotificationOfflineById(2)->mn_readed);

    EXPECT_EQ(fetchLatest(Reply::json(reply(json::array({notice(2, 1, "b", 200)})))), std::vector<std::string>{"result:2"});
    EXPECT_EQ(service.numberOfUnreadNotification(), 2);
}

TEST_F(Notices, AFetchByIdWithoutANoticeStoresNothingAndGivesAnEmptyResult) {
    struct Case {
        const char* name;
        json body;
    };
    const Case cases[] = {
        {"no array", {{"code", 200}, {"message", "OK"}}},
        {"an empty array", {{"code", 200}, {"zindra_notification", json::array()}}},
        {"not an array", {{"code", 200}, {"zindra_notification", "none"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fetchById(4, Reply::json(c.body.dump())), std::vector<std::string>{"result:"}) << c.name;
        EXPECT_TRUE(stored().empty()) << c.name;
        EXPECT_EQ(storedTime(), "") << c.name;  // a fetch by id never touches the time
    }
    // Only the first notice of a longer list is taken.
    EXPECT_EQ(fetchById(4, Reply::json(reply(json::array({notice(4, 1, "a", 1), notice(5, 1, "b", 2)})))),
              std::vector<std::string>{"result:4"});
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(Notices, OfflineOperations) {
    ServiceZindraNotification service;
    EXPECT_EQ(service.numberOfUnreadNotification(), 0);
    EXPECT_TRUE(service.getOfflineZindraNotificationList().empty());
    EXPECT_FALSE(service.getZindraNotificationOfflineById(1).has_value());
    // Stored out of order: listed newest first by mn_created.
    ASSERT_TRUE(ConnecterZindraNotification().insertNotification(
        {{2, 1, "middle", 200.5, "a", false}, {3, 2, "newest", 300, "b", true}, {1, 1, "oldest", 0, "c", false}}));
    std::vector<int32_t> order;
    for (const auto& n : service.getOfflineZindraNotificationList()) order.push_back(n.mn_id);
    EXPECT_EQ(order, (std::vector<int32_t>{3, 2, 1}));
    EXPECT_TRUE(log.contains("newest"));  // each message goes to the diagnostic log
    EXPECT_EQ(service.numberOfUnreadNotification(), 2);
    EXPECT_TRUE(service.markAllAsRead());
    EXPECT_EQ(service.numberOfUnreadNotification(), 0);
    // Ids that are not stored are no error.
    EXPECT_TRUE(service.deleteZindraNotification({{2, 0, "", 0, "", false}, {99, 0, "", 0, "", false}}));
    order.clear();
    for (const auto& n : service.getOfflineZindraNotificationList()) order.push_back(n.mn_id);
    EXPECT_EQ(order, (std::vector<int32_t>{3, 1}));
    EXPECT_TRUE(ConnecterZindraNotification().clearZindraNotification());
    EXPECT_TRUE(service.getOfflineZindraNotificationList().empty());
}

TEST_F(Notices, TheLastFetchTimeRow) {
    ConnecterZindraNotification notices;
    EXPECT_TRUE(notices.setTimestamp());  // commits, and makes no row
    EXPECT_EQ(storedTime(), "");
    EXPECT_EQ(notices.getLatestTimestamp(), kNowMs);  // makes the row with the present time
    EXPECT_EQ(storedTime(), "1700000000250");
    platform::WallClock::advance(10);
    EXPECT_EQ(notices.getLatestTimestamp(), kNowMs);  // read back, not made again
    EXPECT_TRUE(notices.setTimestamp());
    EXPECT_EQ(notices.getLatestTimestamp(), kNowMs + 10);
    EXPECT_EQ(rowCount("settings"), 1);
    corelib::ConnecterSetting().setProperty({kKey, "soon"});
    EXPECT_TRUE(std::isnan(notices.getLatestTimestamp()));

    // A core database that cannot be placed: a file stands where its folder should be.
    platform::files::writeFile(storage() / "blocked", "not a folder");
    ConnecterZindraNotification blocked("blocked");
    EXPECT_TRUE(std::isnan(blocked.getLatestTimestamp()));
    EXPECT_FALSE(blocked.setTimestamp());
    EXPECT_FALSE(blocked.insertNotification({}));
    EXPECT_TRUE(blocked.getZindraNotifications().empty());
    EXPECT_FALSE(blocked.lastError().empty());
}

// A stored time that is not a number: an empty "result" at once and no
// request, as without a time, the problem named in the log, and the time
// starts again from now, so that the next fetch asks the server. A time
// that cannot be read at all is a failure, never "no new notices".
TEST_F(Notices, AFetchWithoutAUsableLastFetchTimeSendsNothingAndTheNextOneAsks) {
    corelib::ConnecterSetting().setProperty({kKey, "not a number"});
    {
        ServiceZindraNotification service("", refreshUrl());
        NoticeOutcome outcome(service);
        service.getLatestZindraNotificationByUser("", "", 7, url("latest"));
        EXPECT_EQ(outcome.outcomes(), std::vector<std::string>{"result:"});  // inside the call
    }
    settle();
    EXPECT_TRUE(requestsTo("/latest").empty());
    EXPECT_TRUE(log.contains("the last fetch time of the notices \"not a number\" is not a number"));
    EXPECT_EQ(storedTime(), "1700000000250");
    platform::WallClock::advance(2000);
    EXPECT_EQ(fetchLatest(Reply::json(reply(json::array({notice(4, 1, "d", 1700000001)})))),
              std::vector<std::string>{"result:4"});
    ASSERT_EQ(requestsTo("/latest").size(), 1u);
    EXPECT_EQ(requestsTo("/latest")[0].field("latest_timestamp"), "1700000000.25");

    server.clearRequests();
    platform::files::writeFile(storage() / "blocked", "not a folder");
    ServiceZindraNotification service("blocked");
    NoticeOutcome outcome(service);
    service.getLatestZindraNotificationByUser("", "", 7, url("latest"));
    EXPECT_EQ(outcome.outcomes(), std::vector<std::string>{kLocalWriteFault});  // inside the call
    settle();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(Notices, StoringFailuresAreFaultsAndKeepTheTime) {
    corelib::ConnecterSetting().setProperty({kKey, "1600000000000"});
    refuseInserts("sr_zindra_notification");
    const Reply answer = Reply::json(reply(json::array({notice(1, 1, "a", 1)})));
    EXPECT_EQ(fetchLatest(answer), std::vector<std::string>{kLocalWriteFault});
    EXPECT_EQ(storedTime(), "1600000000000");
    EXPECT_EQ(fetchById(1, answer), std::vector<std::string>{kLocalWriteFault});
    EXPECT_TRUE(stored().empty());

    execCoreSql("DROP TRIGGER refuse_sr_zindra_notification");
    execCoreSql("CREATE TRIGGER refuse_time BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(fetchLatest(answer), std::vector<std::string>{kLocalWriteFault});
    EXPECT_EQ(stored().size(), 1u);  // the notices were stored, the time was not moved
    EXPECT_EQ(storedTime(), "1600000000000");
}

TEST_F(Notices, TheTokenHandlingOfTheBaseComesFirst) {
    // The server says the access token ran out: one refresh, then the same
    // request again with the new token.
    server.route("POST", "/latest", [](const RecordedRequest& r, Reply& out) {
        out = r.header("Authorization") == "Bearer at-new"
                  ? Reply::json(reply(json::array({notice(8, 1, "after refresh", 1)})))
                  : Reply::json(R"({"code":419,"message":"Access token expired"})", 419);
    });
    ServiceZindraNotification service("", refreshUrl());
    NoticeOutcome outcome(service);
    service.getLatestZindraNotificationByUser("", "", 7, url("latest"));
    waitFor(outcome);
    EXPECT_EQ(outcome.seen, (std::vector<std::string>{"invoke", "result:8"}));
    EXPECT_EQ(refreshes().size(), 1u);
    ASSERT_EQ(requestsTo("/latest").size(), 2u);
    EXPECT_EQ(requestsTo("/latest")[0].form, requestsTo("/latest")[1].form);
    expectNoSecretInLog({"at-1", "rt-1", "at-new", "rt-new"});

    // Both tokens ran out: nothing is sent, the local data (the notices and
    // the last fetch time among them) are cleared, the learner signed out.
    storeToken({"at-2", kNowS - 10, "rt-2", kNowS - 5});
    server.clearRequests();
    ServiceZindraNotification expired("", refreshUrl());
    NoticeOutcome seen(expired);
    expired.getLatestZindraNotificationByUser("", "", 7, url("latest"));
    EXPECT_EQ(seen.outcomes(), std::vector<std::string>{"tokenExpired:"});
    settle();
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(rowCount("sr_zindra_notification"), 0);
    EXPECT_EQ(rowCount("settings"), 0);
}

}  // namespace
}  // namespace corelib_testing
