// The upgrade chain of the application database: every older file comes out
// with exactly the tables and columns of the current template.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "ivracore/classes/BuildKey.h"
#include "ivracore/classes/InitializeManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "platform/Database.h"
#include "platform/Files.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using ivracore::InitializeManager;
using ivracore::IvraCoreConfig;
using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

constexpr const char* kUpgradeLine = "app db version different with live db version";

std::string readData(const std::string& name) {
    auto text = platform::files::readFile(std::string(IVRA_TEST_DATA_DIR) + "/" + name);
    if (!text) throw std::runtime_error("missing test data " + name);
    return *text;
}

// name -> (declared type, default, not null), and the column order.
using ColumnShape = std::tuple<std::string, std::string, bool>;
struct TableShape {
    std::vector<std::string> order;
    std::map<std::string, ColumnShape> columns;
    bool operator==(const TableShape&) const = default;
};

std::map<std::string, TableShape> shapeOf(const platform::Schema& schema) {
    std::map<std::string, TableShape> out;
    for (const auto& [table, cols] : schema) {
        if (table == "sqlite_sequence") continue;
        auto& t = out[table];
        for (const auto& c : cols) {
            t.order.push_back(c.name);
            t.columns[c.name] = {c.declaredType, c.defaultValue.value_or("<none>"), c.notNull};
        }
    }
    return out;
}

class DbUpgrade : public ::testing::Test {
protected:
    void SetUp() override {
        platform::files::setDocumentsDirectory(docs.path());
        init = std::make_unique<InitializeManager>(key, "ivra", "app", 16, "id", "secret", "http://127.0.0.1:1/");
        path = IvraCoreConfig::instance().APP_DB.string();
        templateShape = shapeOf(schema());
    }

    // Replaces the installed file with one made from SQL.
    void installFrom(const std::string& sql, const std::string& withKey) {
        platform::files::remove(path);
        platform::Database db;
        db.open(path, platform::Database::Mode::Create, withKey);
        db.exec(sql);
        db.close();
    }
    platform::Schema schema() {
        platform::Database db;
        db.open(path, platform::Database::Mode::ReadOnly, key);
        return db.schema();
    }
    int64_t storedVersion() {
        platform::Database db;
        db.open(path, platform::Database::Mode::ReadOnly, key);
        platform::Statement st(db);
        st.setText("SELECT dv_version FROM db_version WHERE dv_id = 1");
        st.execute();
        return st.rows().at(0)["dv_version"].integer();
    }
    int check() {
        int calls = 0, result = -1;
        init->dbVersionCheck([&](int r) {
            ++calls;
            result = r;
        });
        EXPECT_EQ(calls, 1) << "the callback runs exactly once";
        return result;
    }

    std::string key = ivracore::appDatabaseKey();
    TempDir docs;
    std::unique_ptr<InitializeManager> init;
    std::string path;
    std::map<std::string, TableShape> templateShape;
};

TEST_F(DbUpgrade, EqualVersionsOnlyReadTheVersion) {
    auto before = platform::files::readFile(path);
    LogCapture log;
    EXPECT_EQ(check(), 1);
    EXPECT_FALSE(log.contains(kUpgradeLine));
    EXPECT_EQ(platform::files::readFile(path), before) << "nothing is written";
}

TEST_F(DbUpgrade, VersionOneBecomesExactlyTheTemplate) {
    installFrom(readData("app_db_v1.sql"), key);
    LogCapture log;
    EXPECT_EQ(check(), 1);
    EXPECT_TRUE(log.contains(kUpgradeLine));
    EXPECT_EQ(storedVersion(), 16);
    auto upgraded = shapeOf(schema());
    EXPECT_EQ(upgraded, templateShape);  // names, order, declared types, defaults
    // The columns that later steps add to tables an earlier step created.
    EXPECT_TRUE(upgraded["sr_lessons"].columns.count("lss_thumbnail"));
    EXPECT_TRUE(upgraded["sr_lessons"].columns.count("lss_modified"));
    EXPECT_TRUE(upgraded["sr_tests"].columns.count("tst_thumbnail"));
    EXPECT_EQ(upgraded["sr_zindra_contents"].columns["mc_reading_show"], (ColumnShape{"BOOLEAN", "0", true}));
    // A second check finds nothing to do.
    EXPECT_EQ(check(), 1);
}

TEST_F(DbUpgrade, VersionNineWithSomeLaterColumnsAlreadyPresent) {
    installFrom(readData("app_db_v9.sql"), key);
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(storedVersion(), 16);
    auto upgraded = shapeOf(schema());
    ASSERT_EQ(upgraded.size(), templateShape.size());
    for (const auto& [table, shape] : templateShape) {
        SCOPED_TRACE(table);
        EXPECT_EQ(upgraded[table].columns, shape.columns);  // order differs where columns came early
    }
}

TEST_F(DbUpgrade, VersionZeroOrAboveCurrentIsOnlyOverwritten) {
    // Compared as numbers: a negative value and one beyond 32 bits whose low
    // bits read 16 are versions like any other.
    for (int64_t stored : {int64_t{0}, int64_t{17}, int64_t{40}, int64_t{-1}, int64_t{-7}, (int64_t{1} << 32) + 16}) {
        SCOPED_TRACE(stored);
        installFrom(readData("app_db_v1.sql") + "UPDATE db_version SET dv_version = " + std::to_string(stored) + ";", key);
        auto before = shapeOf(schema());
        EXPECT_EQ(check(), 1);
        EXPECT_EQ(storedVersion(), 16);
        EXPECT_EQ(shapeOf(schema()), before) << "no step runs";
    }
}

TEST_F(DbUpgrade, NegativeBuildVersionIsKeptOnTheNextLaunch) {
    init = std::make_unique<InitializeManager>(key, "ivra", "app", -3, "id", "secret", "http://127.0.0.1:1/");
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(storedVersion(), -3);
    EXPECT_EQ(check(), 1) << "a stored -3 equals the build's -3";
}

TEST_F(DbUpgrade, FailingStatementUndoesEverythingAndIsRetriedNextLaunch) {
    // An index holding the name of a table that a middle step creates.
    installFrom(readData("app_db_v1.sql") + "CREATE INDEX sr_lessons ON sr_courses (crs_title);", key);
    auto before = shapeOf(schema());
    EXPECT_EQ(check(), 0);
    EXPECT_EQ(storedVersion(), 1);
    EXPECT_EQ(shapeOf(schema()), before) << "the first steps are rolled back too";

    // The next launch runs the same steps again.
    LogCapture log;
    EXPECT_EQ(check(), 0);
    EXPECT_TRUE(log.contains(kUpgradeLine));
    {
        platform::Database db;
        db.open(path, platform::Database::Mode::Update, key);
        db.exec("DROP INDEX sr_lessons");
    }
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(shapeOf(schema()), templateShape);
}

TEST_F(DbUpgrade, UnreadableVersionReportsZeroAndChangesNothing) {
    struct Case {
        const char* what;
        std::string sql;
        std::string key;
    };
    const Case cases[] = {
        {"another key", readData("app_db_v1.sql"), std::string(16, 'k')},
        {"no version row", readData("app_db_v1.sql") + "DELETE FROM db_version;", key},
        {"no version table", "CREATE TABLE t (a INTEGER);", key},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installFrom(c.sql, c.key);
        auto before = platform::files::readFile(path);
        EXPECT_EQ(check(), 0);
        EXPECT_EQ(platform::files::readFile(path), before);
    }
}

}  // namespace
