// The fixture of the web service suites: a fresh private storage folder
// (store, where the core database is installed on first use), the manual-clock run
// loop, a loopback server that records every request, the wall clock fixed
// at a chosen instant, the diagnostic log captured, and the shared settings
// of the core library put back afterwards.
//
// It also reaches into the core database the way a test needs to: store a
// token pair, fill every table with a row, count rows, record the order in
// which tables are emptied (delete triggers writing into a table of the
// test's own), and make a table refuse writes.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CoreStoreFixture.h"
#include "classes/CoreModelLocator.h"
#include "classes/events/ServiceFaultEvent.h"
#include "classes/events/ServiceInvokeEvent.h"
#include "classes/events/TokenExpiredEvent.h"
#include "classes/models/Token.h"
#include "platform/Database.h"
#include "platform/EventDispatcher.h"
#include "platform/Files.h"
#include "platform/HttpClient.h"
#include "platform/RunLoop.h"
#include "platform/WallClock.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"

namespace corelib_testing {

using testing_support::RecordedRequest;
using testing_support::Reply;

// 2023-11-14 22:13:20.250 UTC.
inline constexpr double kNowMs = 1700000000250.0;
inline constexpr double kNowS = kNowMs / 1000.0;

// The ten tables a sign-out empties, in the order it empties them.
inline const std::vector<std::string>& clearedTables() {
    static const std::vector<std::string> tables = {"sr_users",
                                                    "sr_courses",
                                                    "sr_lessons",
                                                    "sr_cantrels",
                                                    "sr_tokens",
                                                    "sr_tests",
                                                    "sr_push_notification_log",
                                                    "sr_zindra_result_comments",
                                                    "sr_zindra_notification",
                                                    "settings"};
    return tables;
}

// What a service announced, in order: "fault:<message>:<code>", "invoke",
// and on the shared settings "tokenExpired:<message>".
class Announcements {
public:
    explicit Announcements(platform::EventDispatcher& service) {
        service.on<corelib::ServiceFaultEvent>(
            corelib::ServiceFaultEvent::FAULT, [this](const corelib::ServiceFaultEvent& e) {
                seen.push_back("fault:" + e.errorMessage + ":" + std::to_string(e.code));
            });
        service.on<corelib::ServiceInvokeEvent>(
            corelib::ServiceInvokeEvent::INVOKE,
            [this](const corelib::ServiceInvokeEvent&) { seen.push_back("invoke"); });
        expiredId_ = corelib::CoreModelLocator::instance().on<corelib::TokenExpiredEvent>(
            corelib::TokenExpiredEvent::TOKEN_EXPIRED,
            [this](const corelib::TokenExpiredEvent& e) { seen.push_back("tokenExpired:" + e.errorMessage); });
    }
    ~Announcements() { corelib::CoreModelLocator::instance().removeEventListener(expiredId_); }
    Announcements(const Announcements&) = delete;
    Announcements& operator=(const Announcements&) = delete;

    // The announcements other than "invoke".
    std::vector<std::string> outcomes() const {
        std::vector<std::string> out;
        for (const auto& s : seen)
            if (s != "invoke") out.push_back(s);
        return out;
    }
    void add(std::string s) { seen.push_back(std::move(s)); }
    std::vector<std::string> seen;

private:
    platform::EventDispatcher::ListenerId expiredId_ = 0;
};

class ServiceFixture : public testing_support::CoreStoreFixture {
protected:
    void SetUp() override {
        savedStorage_ = platform::files::storageDirectory();
        CoreStoreFixture::SetUp();
    }
    void TearDown() override {
        // The loop's client and its idle connections go before the server.
        loop.setHttpClient(platform::makeHttpClient(loop));
        auto& locator = corelib::CoreModelLocator::instance();
        locator.set_REFRESH_TOKEN_URL("");
        locator.set_isSoftValidateToken(false);
        locator.set_allowLogout(false);
        locator.set_ACCOUNT_SERVER_HOST(corelib::CoreModelLocator::DEFAULT_ACCOUNT_SERVER_HOST);
        locator.set_PICTURE_SERVER_HOST("");
        platform::files::setStorageDirectory(savedStorage_);
    }

    // The loop runs until done() holds (false when it never does).
    bool runUntil(const std::function<bool()>& done) { return loop.runUntil(done, 20000); }
    // Runs whatever is left (replies, refreshes, downloads) to its end.
    void settle() {
        loop.runUntil([] { return false; }, 20000);
    }

    // The core database file and a connection of the test's own to it.
    std::string coreDbPath(const std::string& prefix = {});
    std::unique_ptr<platform::Database> openCoreDb(const std::string& prefix = {});
    void execCoreSql(const std::string& sql, const std::string& prefix = {}) { openCoreDb(prefix)->exec(sql); }
    int64_t rowCount(const std::string& table, const std::string& prefix = {});
    // Stores a token pair (as a sign-in would).
    void storeToken(const corelib::Token& token, const std::string& prefix = {});
    std::optional<corelib::Token> storedToken(const std::string& prefix = {});
    // One row in every table of the core database that has none.
    void fillEveryTable(const std::string& prefix = {});
    // Every delete from the ten cleared tables is written, in order, into
    // the test's own table clear_log; clearOrder() reads it back.
    void recordClearOrder(const std::string& prefix = {});
    std::vector<std::string> clearOrder(const std::string& prefix = {});
    // Makes inserts into table fail with a database error.
    void refuseInserts(const std::string& table, const std::string& prefix = {});

    // "http://127.0.0.1:PORT/<path>"
    std::string url(const std::string& path) const { return server.url(path); }
    // The refresh endpoint of the loopback server answers with a new pair.
    void serveRefresh(const std::string& access = "at-new", const std::string& refresh = "rt-new",
                      double accessExpiry = kNowS + 3600, double refreshExpiry = kNowS + 86400);
    static std::string tokensJson(const std::string& access, double accessExpiry, const std::string& refresh,
                                  double refreshExpiry);

    // No log line holds any of the secrets.
    void expectNoSecretInLog(const std::vector<std::string>& secrets) const {
        for (const auto& line : log.lines)
            for (const auto& s : secrets) EXPECT_EQ(line.find(s), std::string::npos) << "secret in: " << line;
    }

    testing_support::LoopbackServer server;
    platform::RunLoop loop{platform::RunLoop::ClockKind::Manual};
    platform::WallClock::Fixed clock{kNowMs};
    testing_support::LogCapture log;

private:
    std::filesystem::path savedStorage_;
};

}  // namespace corelib_testing
