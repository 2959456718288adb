// The database routines of the manager base: query, query on an open
// connection, and the shapes of the bulk writers' statements.
#include <gtest/gtest.h>

#include "ivracore/classes/BaseManager.h"
#include "support/AppDatabaseFixture.h"

using ivracore::BaseManager;
using ivracore::Record;
using platform::Value;

namespace {

// Exposes the protected routines to the tests and records the bulk statements.
class ProbeManager : public BaseManager {
public:
    // The hook appends each bulk statement's text and row count in the order it is reported. It
    // captures this, so a copied or moved probe would still write into the original object; the
    // fixture keeps its probe in place behind a unique_ptr.
    ProbeManager() {
        bulkStatementTrace = [this](const std::string& sql, size_t rows) { statements.push_back({sql, rows}); };
    }
    using BaseManager::batchInsert;
    using BaseManager::batchReplace;
    using BaseManager::closeDbConncetion;
    using BaseManager::openDbConncetion;
    using BaseManager::query;
    using BaseManager::queryWithoutOpenDbConncetion;
    using BaseManager::_sqlc;
    std::vector<std::pair<std::string, size_t>> statements;
};

// Column names that end in letters, so no parameter name can collide.
std::vector<std::string> columnNames(size_t n) {
    std::vector<std::string> names;
    // Index 0 gives col_aa, 26 gives col_ba and 72 gives col_cu, distinct for up to 676 columns.
    // Parameters are named column plus row number, so a column a1 in row 1 would share the name
    // :a11 with column a in row 11.
    for (size_t i = 0; i < n; ++i) names.push_back("col_" + std::string(1, char('a' + i / 26)) + char('a' + i % 26));
    return names;
}

// The first column gets the integer key base + r, the others the text v and r. The text ignores
// base: records(cols, 2, 10) gives keys 10 and 11 with the texts v0 and v1.
std::vector<Record> records(const std::vector<std::string>& cols, size_t n, int base = 0) {
    std::vector<Record> out;
    for (size_t r = 0; r < n; ++r) {
        Record rec;
        for (size_t c = 0; c < cols.size(); ++c)
            rec[cols[c]] = c == 0 ? Value(static_cast<long long>(base + r)) : Value("v" + std::to_string(r));
        out.push_back(rec);
    }
    return out;
}

class BaseManagerTest : public testing_support::AppDatabaseFixture {
protected:
    // Needs at least one column, since cols[0] is read without a check. That column is the primary
    // key, which lets a repeated key fail an insert and lets batchReplace find the row to replace.
    void makeTable(const std::vector<std::string>& cols) {
        std::string sql = "CREATE TABLE wide (" + cols[0] + " INTEGER PRIMARY KEY";
        for (size_t i = 1; i < cols.size(); ++i) sql += ", " + cols[i] + " TEXT";
        execSql(sql + ")");
    }
    // COUNT gives one row even for an empty table, so at(0) holds whenever the query succeeds. The
    // callers close the manager's connection before they call this.
    int64_t count(const std::string& table) {
        auto r = manager->query("SELECT COUNT(*) AS n FROM " + table);
        return r.data->at(0)["n"].integer();
    }
    // The bulk writers run on a connection and transaction that the caller manages, in this order:
    // open, begin, write, commit, close. A writer that throws skips the commit and the close, so
    // the test of failures spells the steps out and rolls back itself.
    void write(bool replace, const std::vector<std::string>& cols, const std::vector<Record>& data) {
        manager->openDbConncetion();
        manager->_sqlc.begin();
        if (replace) manager->batchReplace("wide", cols, data);
        else manager->batchInsert("wide", cols, data);
        manager->_sqlc.commit();
        manager->closeDbConncetion();
    }
    void SetUp() override {
        AppDatabaseFixture::SetUp();
        manager = std::make_unique<ProbeManager>();
    }
    std::unique_ptr<ProbeManager> manager;
};

TEST_F(BaseManagerTest, RowsPerStatementKeepsWithinFourHundredValues) {
    // The row count is 400 divided by the columns, rounded down: 7 columns give 57 rows with 399
    // values, while 58 rows would carry 406.
    EXPECT_EQ(BaseManager::rowsPerStatement(1), 400);
    EXPECT_EQ(BaseManager::rowsPerStatement(7), 57);
    EXPECT_EQ(BaseManager::rowsPerStatement(12), 33);
    EXPECT_EQ(BaseManager::rowsPerStatement(73), 5);
}

TEST_F(BaseManagerTest, StatementShapeOfThreeRecords) {
    std::vector<std::string> cols{"a", "b"};
    execSql("CREATE TABLE t (a INTEGER, b TEXT)");
    manager->openDbConncetion();
    manager->batchInsert("t", cols, records(cols, 3));
    manager->closeDbConncetion();
    ASSERT_EQ(manager->statements.size(), 1u);
    // Each value has its own parameter, named by column and by row counted from 1. Two columns
    // allow 200 rows, so three records fit in one statement.
    EXPECT_EQ(manager->statements[0].first,
              "INSERT INTO t (a,b) SELECT :a1,:b1 UNION ALL SELECT :a2,:b2 UNION ALL SELECT :a3,:b3");
    EXPECT_EQ(count("t"), 3);
}

TEST_F(BaseManagerTest, FlushPointsForEveryWidth) {
    struct Case {
        size_t columns;
        size_t records;
        // Rows of each statement in order, the remainder last: 70 records of 12 columns go out as
        // 33, 33 and 4. Exact multiples such as 114 records of 7 columns must not leave an empty
        // statement at the end.
        std::vector<size_t> statementRows;
    };
    const Case cases[] = {
        {1, 400, {400}},      {1, 401, {400, 1}}, {1, 3, {3}},
        {7, 57, {57}},        {7, 58, {57, 1}},   {7, 114, {57, 57}},
        {12, 33, {33}},       {12, 34, {33, 1}},  {12, 66, {33, 33}}, {12, 70, {33, 33, 4}},
        {73, 5, {5}},         {73, 6, {5, 1}},    {73, 10, {5, 5}},   {73, 4, {4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << " columns, " << c.records << " records");
        auto cols = columnNames(c.columns);
        execSql("DROP TABLE IF EXISTS wide");
        makeTable(cols);
        manager->statements.clear();
        write(false, cols, records(cols, c.records));
        std::vector<size_t> rows;
        for (const auto& s : manager->statements) rows.push_back(s.second);
        EXPECT_EQ(rows, c.statementRows);
        // Every full statement has the same text, so it is prepared once and reused.
        for (const auto& s : manager->statements) {
            if (s.second == manager->statements[0].second) {
                EXPECT_EQ(s.first, manager->statements[0].first);
            }
        }
        for (const auto& s : manager->statements) EXPECT_LE(s.second * c.columns, 400u);
        EXPECT_EQ(count("wide"), static_cast<int64_t>(c.records));
    }
}

TEST_F(BaseManagerTest, InsertEmptiesTheTableEvenWithoutRecords) {
    auto cols = columnNames(3);
    makeTable(cols);
    write(false, cols, records(cols, 10));
    manager->statements.clear();
    // The clearing of the table is not recorded as a bulk statement, so the list stays empty
    // although ten rows go.
    write(false, cols, {});
    EXPECT_TRUE(manager->statements.empty()) << "no insert runs";
    EXPECT_EQ(count("wide"), 0);
}

TEST_F(BaseManagerTest, InsertReplacesTheWholeTableAndReplaceKeepsOtherKeys) {
    auto cols = columnNames(2);
    makeTable(cols);
    write(false, cols, records(cols, 4));       // keys 0..3
    write(false, cols, records(cols, 2, 10));   // keys 10, 11 only
    EXPECT_EQ(count("wide"), 2);

    auto changed = records(cols, 1, 10);
    changed[0][cols[1]] = Value("changed");
    write(true, cols, changed);
    write(true, cols, records(cols, 1, 20));
    auto r = manager->query("SELECT * FROM wide ORDER BY " + cols[0]);
    ASSERT_TRUE(r.data);
    ASSERT_EQ(r.data->size(), 3u);
    EXPECT_EQ((*r.data)[0][cols[1]], Value("changed"));
    EXPECT_EQ((*r.data)[1][cols[1]], Value("v1")) << "a row whose key is absent stays";
    EXPECT_EQ((*r.data)[2][cols[0]], Value(20));
}

TEST_F(BaseManagerTest, FailingBulkStatementReachesTheCaller) {
    auto cols = columnNames(2);
    makeTable(cols);
    manager->openDbConncetion();
    manager->_sqlc.begin();
    auto dup = records(cols, 2);
    dup[1][cols[0]] = Value(0);  // the same key twice
    // Bulk writers throw, whereas query reports a failed statement through status 0.
    EXPECT_THROW(manager->batchInsert("wide", cols, dup), platform::DatabaseError);
    manager->_sqlc.rollback();
    manager->closeDbConncetion();
    EXPECT_EQ(count("wide"), 0);
}

TEST_F(BaseManagerTest, QueryResults) {
    execSql("CREATE TABLE q (id INTEGER PRIMARY KEY, name TEXT, score REAL)");
    auto ins = manager->query("INSERT INTO q (id, name, score) VALUES (@id, @name, @score)",
                             {{"id", 1}, {"name", "ก ข"}, {"score", 2.5}});
    EXPECT_EQ(ins.status, 1);
    EXPECT_EQ(ins.message, "OK");
    EXPECT_FALSE(ins.data) << "no rows is no data, never an empty list";

    auto none = manager->query("SELECT * FROM q WHERE id = @id", {{"id", 99}});
    EXPECT_EQ(none.status, 1);
    EXPECT_FALSE(none.data);

    auto rows = manager->query("SELECT score AS s, name, id FROM q");
    ASSERT_TRUE(rows.data);
    const auto& row = rows.data->at(0);
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(row.columns[0].first, "s");
    EXPECT_EQ(row.columns[1].first, "name");
    EXPECT_EQ(row["name"], Value("ก ข"));

    auto bad = manager->query("INSERT INTO q (id) VALUES (@id)", {{"id", 1}});
    EXPECT_EQ(bad.status, 0);
    EXPECT_NE(bad.message, "OK");
    EXPECT_FALSE(bad.data);

    auto syntax = manager->query("SELEKT 1");
    EXPECT_EQ(syntax.status, 0);
}

TEST_F(BaseManagerTest, QueryWithoutOpenUsesTheCallersConnectionAndCommitsEachStatement) {
    execSql("CREATE TABLE q (id INTEGER PRIMARY KEY)");
    manager->openDbConncetion();
    EXPECT_EQ(manager->queryWithoutOpenDbConncetion("INSERT INTO q (id) VALUES (@id)", {{"id", 7}}).status, 1);
    auto failed = manager->queryWithoutOpenDbConncetion("INSERT INTO q (id) VALUES (@id)", {{"id", 7}});
    EXPECT_EQ(failed.status, 0);
    EXPECT_TRUE(manager->_sqlc.isOpen());
    manager->closeDbConncetion();
    // The first row is there although the test never commits and the next statement failed on the
    // same key.
    EXPECT_EQ(count("q"), 1);
}

TEST_F(BaseManagerTest, OpenFailuresReachTheCaller) {
    // With the file gone the open itself fails, and that is thrown instead of becoming a status 0
    // result.
    platform::files::remove(config().APP_DB);
    EXPECT_THROW(manager->query("SELECT 1"), platform::DatabaseError);
}

}  // namespace
