// Start-up of the application core in a fresh documents folder: the fixture
// that every manager test builds on. After SetUp the configuration is
// complete, the template database is installed and at its current version.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ivracore/classes/BuildKey.h"
#include "ivracore/classes/InitializeManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "platform/Database.h"
#include "platform/Files.h"
#include "platform/HttpClient.h"
#include "platform/RunLoop.h"
#include "support/TempDir.h"

namespace testing_support {

inline constexpr int kAppDbVersion = 16;

class AppDatabaseFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::files::setDocumentsDirectory(docs.path());
        init = std::make_unique<ivracore::InitializeManager>(ivracore::appDatabaseKey(), "ivra", "app", kAppDbVersion,
                                                             "test-app", "test-secret", baseUrl());
        int result = -1;
        init->dbVersionCheck([&](int r) { result = r; });
        ASSERT_EQ(result, 1);
    }

    // A server that a derived fixture declares goes after the loop: drop the
    // loop's client (and its idle connections) first so that it stops at once.
    void TearDown() override { loop.setHttpClient(platform::makeHttpClient(loop)); }

    // Number of rows of a table of the application database.
    int64_t rowCount(const std::string& table) {
        auto db = openAppDb();
        platform::Statement st(*db);
        st.setText("SELECT COUNT(*) AS n FROM " + table);
        st.execute();
        return st.rows()[0]["n"].integer();
    }

    // The content server's base address the configuration gets; tests with a
    // LoopbackServer override it.
    virtual std::string baseUrl() { return "http://127.0.0.1:9/"; }

    const ivracore::IvraCoreConfig& config() const { return ivracore::IvraCoreConfig::instance(); }

    // A connection of the test's own to the application database.
    std::unique_ptr<platform::Database> openAppDb() {
        auto db = std::make_unique<platform::Database>();
        db->open(config().APP_DB.string(), platform::Database::Mode::Update, ivracore::appDatabaseKey());
        return db;
    }
    // Runs SQL on the application database (setup of a test).
    void execSql(const std::string& sql) { openAppDb()->exec(sql); }

    platform::RunLoop loop{platform::RunLoop::ClockKind::Manual};
    TempDir docs;
    std::unique_ptr<ivracore::InitializeManager> init;
};

}  // namespace testing_support
