// The log of received push notifications.
#include <gtest/gtest.h>

#include <chrono>

#include "CoreStoreFixture.h"
#include "support/BusyTimeout.h"
#include "classes/connectors/ConnecterPushNotificationLog.h"

namespace {

using corelib::PushNotificationLog;

// Each test works through this one log object, and most of them check its writes by reading the
// list back.
class PushLog : public testing_support::CoreStoreFixture {
public:
    corelib::ConnecterPushNotificationLog log;
    // Keeps the order in which the log lists its entries, so a comparison with this result checks
    // the sorting as well as the content.
    std::vector<int> ids() {
        std::vector<int> out;
        for (const auto& e : log.getOfflinePushNotificationLog()) out.push_back(e.pnl_id());
        return out;
    }
};

TEST_F(PushLog, EntriesListNewestFirstAndStartUnread) {
    EXPECT_EQ(log.getLatestUpdateDate(), 0);
    EXPECT_TRUE(log.getOfflinePushNotificationLog().empty());
    // The entries go in as 1, 3, 2, so the expected 3, 2, 1 can't simply be the order of
    // insertion. Entry 1 is passed with its read flag set, yet must come back unread like the
    // others.
    ASSERT_TRUE(log.insertLog({PushNotificationLog(1, "old", "{}", 100, "a", "p1", true),
                               PushNotificationLog(3, "newest", "{\"x\": [1, 2]}", 300.5, "c", "p3"),
                               PushNotificationLog(2, "middle", "", 200, "b", "p2")}));
    EXPECT_EQ(ids(), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(log.getLatestUpdateDate(), 300.5);
    const auto entries = log.getOfflinePushNotificationLog();
    for (const auto& e : entries) EXPECT_FALSE(e.pnl_readed()) << e.pnl_id() << ": a new entry is unread";
    EXPECT_EQ(entries[0].pnl_custom_json(), "{\"x\": [1, 2]}") << "kept verbatim";
    EXPECT_EQ(entries[0].pnl_created_by(), "c");
    EXPECT_EQ(entries[0].pnl_creator_thumbnail(), "p3");
    EXPECT_EQ(entries[0].pnl_message(), "newest");
}

TEST_F(PushLog, AStoredEntryIsNeverReplaced) {
    ASSERT_TRUE(log.insertLog({PushNotificationLog(1, "first", "{}", 100, "a", "p")}));
    ASSERT_TRUE(log.updateLogReadStatus(1, true));
    // The insert succeeds although id 1 is already stored: that entry is skipped and id 2 is still
    // added. With id 2 created at 50, id 1 heads the list whether its time is 100 or 900, so
    // entries[0] below is the entry in question either way.
    ASSERT_TRUE(log.insertLog({PushNotificationLog(1, "second", "{\"changed\":1}", 900, "z", "q", false),
                               PushNotificationLog(2, "other", "", 50, "b", "")}));
    auto entries = log.getOfflinePushNotificationLog();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].pnl_message(), "first");
    EXPECT_EQ(entries[0].pnl_created(), 100);
    EXPECT_TRUE(entries[0].pnl_readed()) << "its read flag too";
}

TEST_F(PushLog, CountsComeFromTheDatabase) {
    EXPECT_EQ(log.countLog().entries, 0u);
    // Starts at a value no insert here can give, so a count that was never written would show.
    size_t added = 99;
    ASSERT_TRUE(log.insertLog({PushNotificationLog(1, "a", "", 1, "", ""), PushNotificationLog(2, "b", "", 2, "", ""),
                               PushNotificationLog(2, "b again", "", 2, "", "")},
                              &added));
    EXPECT_EQ(added, 2u) << "an id given twice is one entry";
    ASSERT_TRUE(log.updateLogReadStatus(1, true));
    ASSERT_TRUE(log.insertLog({PushNotificationLog(1, "a", "", 1, "", ""), PushNotificationLog(3, "c", "", 3, "", "")},
                              &added));
    // The count is set anew by each call, not added up: only id 3 is new, which gives 1 and not 3.
    EXPECT_EQ(added, 1u);
    const auto counts = log.countLog();
    EXPECT_EQ(counts.entries, 3u);
    // Ids 2 and 3 are unread. Id 1 keeps its read mark although it was passed to the insert again.
    EXPECT_EQ(counts.unread, 2u);
    EXPECT_TRUE(log.hasLog(3));
    EXPECT_FALSE(log.hasLog(4));
    EXPECT_TRUE(log.lastError().empty());
}

TEST_F(PushLog, AWriteWaitsForALockOnlyAsLongAsTheBusyTimeout) {
    ASSERT_TRUE(log.insertLog({PushNotificationLog(1, "a", "", 1, "", "")}));
    testing_support::BusyTimeout quick(100);
    platform::Database other;
    other.open(current().string(), platform::Database::Mode::Update, key());
    // Takes the exclusive lock at once and holds it until the ROLLBACK, so the insert through the
    // log's own connection can't go ahead.
    other.exec("BEGIN EXCLUSIVE");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(log.insertLog({PushNotificationLog(2, "b", "", 2, "", "")}));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The lock wait of the front end, not a fixed five seconds of its own.
    EXPECT_LT(waited, std::chrono::milliseconds(2500));
    // The kind of error shows that the lock made the insert fail, and not some other fault that
    // also returns false.
    EXPECT_EQ(log.lastErrorKind(), platform::DatabaseError::Kind::Busy) << log.lastError();
    other.exec("ROLLBACK");
}

TEST_F(PushLog, ReadMarksOneByOneOrAllTogether) {
    ASSERT_TRUE(log.insertLog({PushNotificationLog(1, "a", "", 1, "", ""), PushNotificationLog(2, "b", "", 2, "", "")}));
    EXPECT_TRUE(log.updateLogReadStatus(99, true)) << "an id that is not stored still succeeds";
    ASSERT_TRUE(log.updateLogReadStatus(2, true));
    // Reads the list afresh on each call, so it sees the latest marks. An id that isn't listed
    // also gives false, so a false result means unread only for a stored id.
    auto readOf = [&](int id) {
        for (const auto& e : log.getOfflinePushNotificationLog())
            if (e.pnl_id() == id) return e.pnl_readed();
        return false;
    };
    EXPECT_TRUE(readOf(2));
    EXPECT_FALSE(readOf(1));
    ASSERT_TRUE(log.updateAllLogReadStatus(true));
    EXPECT_TRUE(readOf(1) && readOf(2));
    ASSERT_TRUE(log.updateAllLogReadStatus(false));
    EXPECT_FALSE(readOf(1) || readOf(2));
    ASSERT_TRUE(log.clearPushNotificationLog());
    EXPECT_TRUE(log.getOfflinePushNotificationLog().empty());
    EXPECT_EQ(log.getLatestUpdateDate(), 0);
}

}  // namespace
