// A failed query tells what kind of failure it was, so that a caller names
// its cause without reading the store again.
#include <gtest/gtest.h>

#include <string>

#include "common/QueryRoutine.h"
#include "support/TempDir.h"

namespace {

// Used both to create the file and to open it again: the cases read what was written under this
// key.
const std::string kKey = "0123456789abcdef";

TEST(QueryRoutine, AFailedStatementCarriesItsKindAndNothingElse) {
    testing_support::TempDir dir;
    const std::string file = (dir / "kinds.db").string();
    {
        // The block closes the creating connection before the cases open the same file in other
        // modes.
        platform::Database db;
        db.open(file, platform::Database::Mode::Create, kKey);
        db.exec("CREATE TABLE t (a INTEGER)");
    }
    struct Case {
        const char* name;
        platform::Database::Mode mode;
        std::string sql;
        int status;
        platform::DatabaseError::Kind kind;
    };
    using Kind = platform::DatabaseError::Kind;
    // Status 1 is a query that worked and 0 one that failed. The kind tells the failures apart:
    // only the refused write is ReadOnly, while the SQL error and the successful read both have
    // Other, so the status must be looked at first.
    const std::vector<Case> cases = {
        {"a read", platform::Database::Mode::ReadOnly, "SELECT a FROM t", 1, Kind::Other},
        {"a write to a read-only connection", platform::Database::Mode::ReadOnly, "INSERT INTO t VALUES (1)", 0,
         Kind::ReadOnly},
        {"an SQL error", platform::Database::Mode::Update, "SELECT nothing FROM nowhere", 0, Kind::Other},
    };
    for (const auto& c : cases) {
        platform::Database db;
        db.open(file, c.mode, kKey);
        platform::Statement st(db);
        const common::QueryResult r = common::runQuery(db, st, c.sql, {});
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.kind, c.kind) << c.name;
        // A failed query has a message but no data, not even an empty result.
        if (r.status == 0) {
            EXPECT_FALSE(r.data.has_value()) << c.name;
            EXPECT_FALSE(r.message.empty()) << c.name;
        }
    }
}

}  // namespace
