// The encrypted database: open modes and keying, statements with named
// parameters, rows, schema introspection, transactions and the file on disk.
#include "platform/Database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "support/BusyTimeout.h"
#include "support/FileSizeLimit.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

using platform::Blob;
using platform::Database;
using platform::DatabaseError;
using platform::Row;
using platform::Statement;
using platform::Transaction;
using platform::Value;

// This is SQLite's SQLITE_NOTADB result code. The engine gives it when the first page does not
// make sense as a database, which is also how a wrong key shows itself.
constexpr int kSqliteNotADb = 26;
// The wrong key used in the tests below is as long as this one, so those cases differ from a good
// open in the key's content and not in its length.
const std::string kKey = "0123456789abcdef";

// The names are copied out in column order, so the result can be compared with a plain list and
// does not depend on the row staying alive.
std::vector<std::string> columnNames(const Row& row) {
    std::vector<std::string> names;
    for (const auto& c : row.columns) names.push_back(c.first);
    return names;
}

// GoogleTest builds a new fixture for each test, so each one starts with a directory of its own
// and a connection that is not open yet.
class DatabaseTest : public ::testing::Test {
protected:
    std::string path() const { return (dir / "test.db").string(); }

    // A database file with one table t(id, name).
    void createSample() {
        // The file is made through a connection of its own that ends with this function. The test
        // then opens the finished file with the mode it wants to examine, and no earlier
        // connection is in the way.
        Database maker;
        maker.open(path(), Database::Mode::Create, kKey);
        maker.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT);"
                "INSERT INTO t VALUES (1, 'one');");
    }

    // The sample has to be created first, because ReadOnly and Update both refuse a file that does
    // not exist.
    void openSample(Database::Mode mode) {
        createSample();
        db.open(path(), mode, kKey);
    }

    // Needs an open db. The rows are taken out of the statement before it is destroyed, so the
    // caller may keep them; a failing query throws DatabaseError out of here and fails the test.
    std::vector<Row> select(const std::string& sql) {
        Statement s(db);
        s.setText(sql);
        s.execute();
        return s.takeRows();
    }

    // Members are destroyed in reverse order, so db goes before dir. Keep dir declared first, or
    // the connection would still be there when its directory object ends.
    testing_support::TempDir dir;
    Database db;
};

TEST_F(DatabaseTest, ReadOnlyModeReadsButRefusesWrites) {
    openSample(Database::Mode::ReadOnly);
    ASSERT_EQ(select("SELECT name FROM t").at(0)["name"], Value("one"));
    EXPECT_THROW(db.exec("INSERT INTO t VALUES (2, 'two')"), DatabaseError);
    // The refusal is checked on both routes to the engine: exec with plain text above, and a
    // statement with a bound value here.
    Statement s(db);
    s.setText("UPDATE t SET name = @n");
    s.bind("@n", "changed");
    EXPECT_THROW(s.execute(), DatabaseError);
}

TEST_F(DatabaseTest, UpdateModeWritesAnExistingFile) {
    openSample(Database::Mode::Update);
    db.exec("INSERT INTO t VALUES (2, 'two')");
    EXPECT_EQ(db.changes(), 1);
    // The id column is an INTEGER PRIMARY KEY, which SQLite uses as the row id itself, so the
    // inserted id 2 is also the last row id.
    EXPECT_EQ(db.lastInsertRowId(), 2);
    // Closing and opening again makes the count come from the file and not from what the writing
    // connection still held: one sample row plus the new one gives 2.
    db.close();
    db.open(path(), Database::Mode::ReadOnly, kKey);
    EXPECT_EQ(select("SELECT count(*) AS n FROM t").at(0)["n"], Value(2));
}

TEST_F(DatabaseTest, MissingFileIsRefusedExceptForCreate) {
    for (auto mode : {Database::Mode::ReadOnly, Database::Mode::Update}) {
        EXPECT_THROW(db.open(path(), mode, kKey), DatabaseError);
        EXPECT_FALSE(db.isOpen());
        // A refused open must not leave an empty file behind. If it did, the second mode in this
        // loop would no longer be tried against a path without a file.
        EXPECT_FALSE(platform::files::exists(path()));
    }
    db.open(path(), Database::Mode::Create, kKey);
    EXPECT_TRUE(db.isOpen());
    EXPECT_TRUE(platform::files::exists(path()));
}

TEST_F(DatabaseTest, WrongKeyIsRefusedAtOpen) {
    createSample();
    try {
        db.open(path(), Database::Mode::ReadOnly, "fedcba9876543210");
        FAIL() << "opened with a wrong key";
    } catch (const DatabaseError& e) {
        // The code is checked and not just the throw, so that a failure of another sort, such as a
        // path that cannot be opened, does not pass for a refused key.
        EXPECT_EQ(e.code(), kSqliteNotADb);
    }
    EXPECT_FALSE(db.isOpen());
    // A key of another length is refused too. Neither refusal may harm the file or the db object,
    // which the open with the right key then shows.
    EXPECT_THROW(db.open(path(), Database::Mode::Update, "short"), DatabaseError);
    // The right key still opens it.
    db.open(path(), Database::Mode::ReadOnly, kKey);
    EXPECT_TRUE(db.isOpen());
}

TEST_F(DatabaseTest, FileThatIsNotADatabaseIsRefused) {
    // The length is a whole number of 1024-byte pages, so it is the content that makes this no
    // database.
    platform::files::writeFile(path(), std::string(4096, 'x'));
    EXPECT_THROW(db.open(path(), Database::Mode::Update, kKey), DatabaseError);
    EXPECT_FALSE(db.isOpen());
}

using testing_support::BusyTimeout;

TEST_F(DatabaseTest, ErrorsSayWhatKindOfProblemTheyAre) {
    using Kind = DatabaseError::Kind;
    // Runs f and turns its DatabaseError into the kind. A call that throws nothing gives Other, so
    // an unexpected success fails each check for a specific kind.
    auto kindOf = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const DatabaseError& e) {
            return e.kind();
        }
        return Kind::Other;
    };
    // This check has to come before createSample, while there is no file at the path; afterwards
    // the same open would succeed.
    EXPECT_EQ(kindOf([&] { db.open(path(), Database::Mode::Update, kKey); }), Kind::CannotOpen);
    createSample();
    EXPECT_EQ(kindOf([&] { db.open(path(), Database::Mode::ReadOnly, "fedcba9876543210"); }), Kind::NotADatabase);
    db.open(path(), Database::Mode::ReadOnly, kKey);
    EXPECT_EQ(kindOf([&] { db.exec("INSERT INTO t VALUES (2, 'two')"); }), Kind::ReadOnly);
    // An unknown column is an error in the SQL and has no kind of its own. An error built from a
    // text alone, as in the next check, is Other as well.
    EXPECT_EQ(kindOf([&] { db.exec("SELECT nosuch FROM t"); }), Kind::Other);
    EXPECT_EQ(DatabaseError("plain").kind(), Kind::Other);
}

// A disk with no room is Full however the write is cut: a limit on the size
// of the file gives the engine an I/O error, which is the same to the learner.
TEST_F(DatabaseTest, AWriteWithoutRoomIsFullAndLeavesTheFileWhole) {
    openSample(Database::Mode::Update);
    DatabaseError::Kind kind = DatabaseError::Kind::Other;
    std::string text;
    {
        // The limit of 8192 bytes is far below the 100 rows of 1000 characters written under it.
        // It ends with this block, so the checks afterwards run without it.
        testing_support::FileSizeLimit limit(8 * 1024);
        try {
            // The transaction lives inside the try, so when a write throws, its destructor rolls
            // back before the handler runs. Changed pages may reach the file during an insert or
            // as late as the commit, and the try covers both.
            Transaction t(db);
            Statement s(db);
            s.setText("INSERT INTO t (name) VALUES (@name)");
            for (int i = 0; i < 100; ++i) {
                s.bind("@name", Value(std::string(1000, 'x')));
                s.execute();
            }
            t.commit();
        } catch (const DatabaseError& e) {
            kind = e.kind();
            text = e.what();
        }
    }
    EXPECT_EQ(kind, DatabaseError::Kind::Full) << text;
    // Noted with the files' failed writes, for a caller that got only "failed".
    ASSERT_TRUE(platform::files::lastNoSpaceFailure());
    EXPECT_EQ(platform::files::lastNoSpaceFailure()->operation, "database");
    EXPECT_EQ(platform::files::lastNoSpaceFailure()->path, path());
    // This is the system's own wording for EFBIG, the error of a write past the size limit. It
    // shows that the cause reaches the message even though the kind is the general Full.
    EXPECT_NE(text.find("(File too large)"), std::string::npos) << text;
    EXPECT_EQ(select("PRAGMA integrity_check")[0].columns.value(0), Value(std::string("ok")));
    // The sample's row is the one left: whatever part of the 100 inserts had been done is undone
    // as a whole.
    EXPECT_EQ(select("SELECT COUNT(*) AS n FROM t")[0]["n"], Value(int64_t(1)));
}

// A write cut short where even its rollback could not be written leaves a
// journal to play back. A reader, which opens the file read-only and may not
// play it back itself, still reads the file whole: the journal is played
// back first.
TEST_F(DatabaseTest, AJournalLeftByAWriteCutShortIsPlayedBackBeforeReading) {
    openSample(Database::Mode::Update);
    // The recursive query gives 40 rows, and hex turns 1000 random bytes into 2000 characters, so
    // each row is larger than a 1024-byte page. The file grows to some 80,000 bytes, and the last
    // row lies far beyond the 8 KiB limit used below.
    db.exec("INSERT INTO t (name) SELECT hex(randomblob(1000)) FROM (WITH RECURSIVE n(i) AS "
            "(SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) SELECT i FROM n)");
    {
        // No file may grow beyond 8 KiB: the journal is written, but the
        // change of the last row's page, far beyond, fails, and so does the
        // rollback of that page.
        testing_support::FileSizeLimit limit(8 * 1024);
        EXPECT_THROW(db.exec("UPDATE t SET name = 'x' || name WHERE id = (SELECT max(id) FROM t)"), DatabaseError);
        // The close must happen while the limit still stands. With the limit lifted, the
        // connection could complete its rollback and there would be no journal left for the test.
        db.close();
    }
    ASSERT_TRUE(platform::files::exists(path() + "-journal")) << "the rollback was written after all";
    // The capture starts before the open, because the message is logged while the file is being
    // opened.
    testing_support::LogCapture log;
    db.open(path(), Database::Mode::ReadOnly, kKey);
    EXPECT_FALSE(platform::files::exists(path() + "-journal"));
    EXPECT_TRUE(log.contains("[Database] rolled back the journal of an interrupted write: " + path()));
    EXPECT_EQ(select("PRAGMA integrity_check")[0].columns.value(0), Value(std::string("ok")));
    // The update put an x before the last name. The other names are hex digits, 0 to 9 and A to F,
    // or the sample's 'one', so a name starting with x could come from nothing but the interrupted
    // write.
    EXPECT_EQ(select("SELECT COUNT(*) AS n FROM t WHERE name LIKE 'x%'")[0]["n"], Value(int64_t(0)));
    // These are the 40 rows inserted above and the one of the sample.
    EXPECT_EQ(select("SELECT COUNT(*) AS n FROM t")[0]["n"], Value(int64_t(41)));
}

TEST_F(DatabaseTest, LockHeldByAnotherConnectionIsBusyAfterTheTimeout) {
    createSample();
    Database writer;
    writer.open(path(), Database::Mode::Update, kKey);
    // An exclusive transaction keeps out readers as well as writers, so even a read-only open
    // cannot get at the file.
    writer.exec("BEGIN EXCLUSIVE");
    // The wait is cut to 20 so that the test does not sit through the normal timeout before the
    // open gives up.
    BusyTimeout shortWait(20);
    try {
        // The lock already shows in open and not first in a later query, because open reads the
        // file to check the key.
        db.open(path(), Database::Mode::ReadOnly, kKey);
        FAIL() << "opened a database locked by another connection";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.kind(), DatabaseError::Kind::Busy) << e.what();
        EXPECT_NE(std::string(e.what()).find("locked"), std::string::npos) << e.what();
    }
    writer.exec("ROLLBACK");
    // The same db object opens normally once the lock is gone, so a Busy refusal leaves nothing
    // behind that hinders another try.
    db.open(path(), Database::Mode::ReadOnly, kKey);
    EXPECT_EQ(select("SELECT name FROM t").at(0)["name"], Value("one"));
}

// What a writer killed in the middle of a transaction leaves: the file with
// some of its uncommitted pages written (a small cache spills them) and the
// journal that holds their old content, with no process holding a lock. The
// copies are taken while the writer is still in its transaction.
TEST_F(DatabaseTest, AnyOpenRollsBackTheJournalOfAKilledWriter) {
    const std::string copy = (dir / "killed.db").string();
    createSample();
    auto leaveHotJournal = [&] {
        Database writer;
        writer.open(path(), Database::Mode::Update, kKey);
        // With room for two pages in the cache, the insert below, 399 rows of 200 digits or about
        // 80,000 bytes, cannot stay in memory. Uncommitted pages are written to the file, and the
        // journal has to hold their old content.
        writer.exec("PRAGMA cache_size = 2");
        writer.exec("BEGIN");
        writer.exec("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
                    " INSERT INTO t SELECT i, printf('%0200d', i) FROM n");
        // A failed ASSERT returns from this lambda and not from the test, which is why the call
        // below is wrapped in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(platform::files::exists(path() + "-journal"));
        // Both files are copied under matching names, since SQLite finds a journal by the
        // database's name plus "-journal". Overwriting is needed because the second round of the
        // loop copies again.
        std::filesystem::copy_file(path(), copy, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::copy_file(path() + "-journal", copy + "-journal",
                                   std::filesystem::copy_options::overwrite_existing);
        // The rollback gives the original its single row back, so the next round inserts ids 2 to
        // 400 again without a duplicate key.
        writer.exec("ROLLBACK");
    };
    for (Database::Mode mode : {Database::Mode::ReadOnly, Database::Mode::Update}) {
        SCOPED_TRACE(mode == Database::Mode::ReadOnly ? "read-only" : "update");
        ASSERT_NO_FATAL_FAILURE(leaveHotJournal());
        db.open(copy, mode, kKey);
        EXPECT_EQ(select("PRAGMA integrity_check").at(0)["integrity_check"], Value("ok"));
        // None of the 399 uncommitted rows may remain, whichever mode did the opening; the
        // sample's row is the one counted.
        EXPECT_EQ(select("SELECT count(*) AS n FROM t").at(0)["n"], Value(1));
        db.close();
        EXPECT_FALSE(platform::files::exists(copy + "-journal"));
    }
}

TEST_F(DatabaseTest, PagesAreOf1024BytesWithoutAutoVacuum) {
    db.open(path(), Database::Mode::Create, kKey);
    db.exec("CREATE TABLE big (v TEXT)");
    Statement insert(db);
    insert.setText("INSERT INTO big VALUES (:v)");
    for (int i = 0; i < 50; ++i) {
        // The texts are 300 to 349 characters long, 16,225 in all, which takes the file past the
        // 10 KiB asked for below and over many pages.
        insert.bind(":v", std::string(300 + i, 'a'));
        insert.execute();
    }
    EXPECT_EQ(select("PRAGMA cipher_page_size").at(0).columns.at(0).second, Value("1024"));
    EXPECT_EQ(select("PRAGMA auto_vacuum").at(0).columns.at(0).second, Value(0));
    // The file is measured after the close, when nothing is left to write. The insert statement is
    // still alive here, and the close has to cope with that.
    db.close();
    int64_t size = platform::files::fileSize(path());
    EXPECT_GT(size, 10 * 1024);
    // A file of whole 1024-byte pages leaves no remainder. The two checks together rule out a tiny
    // file that would fit by chance.
    EXPECT_EQ(size % 1024, 0);
}

TEST_F(DatabaseTest, StoredTextNeverAppearsInTheFile) {
    const std::string marker = "Distinctive-Plaintext-Marker-7731";
    db.open(path(), Database::Mode::Create, kKey);
    db.exec("CREATE TABLE secret_table_name (secret_column TEXT)");
    Statement s(db);
    s.setText("INSERT INTO secret_table_name VALUES (@v)");
    s.bind("@v", marker);
    s.execute();
    db.close();
    auto bytes = platform::files::readFile(path());
    ASSERT_TRUE(bytes);
    // The three searches cover a stored value, a name from the schema and the text with which a
    // plain SQLite file begins, so the header must be encrypted as well as the data.
    EXPECT_EQ(bytes->find(marker), std::string::npos);
    EXPECT_EQ(bytes->find("secret_table_name"), std::string::npos);
    EXPECT_EQ(bytes->find("SQLite format 3"), std::string::npos);
}

TEST_F(DatabaseTest, NamedParametersWithEitherPrefix) {
    openSample(Database::Mode::Update);
    Statement s(db);
    s.setText("SELECT @a AS a, :b AS b, @a + :b AS sum");
    s.bind("@a", 2);
    s.bind(":b", 40);
    s.execute();
    ASSERT_EQ(s.rows().size(), 1u);
    EXPECT_EQ(s.rows()[0]["a"], Value(2));
    EXPECT_EQ(s.rows()[0]["b"], Value(40));
    EXPECT_EQ(s.rows()[0]["sum"], Value(42));
    EXPECT_TRUE(s.hasParameter("@a"));
    EXPECT_TRUE(s.hasParameter(":b"));
    // The prefix is part of the name: the text has @a, so :a is unknown, and so is b without its
    // colon.
    EXPECT_FALSE(s.hasParameter(":a"));
    EXPECT_FALSE(s.hasParameter("b"));
}

TEST_F(DatabaseTest, BoundNameMissingFromTheTextIsAnError) {
    openSample(Database::Mode::Update);
    Statement s(db);
    s.setText("SELECT name FROM t WHERE id = @id");
    s.bind("@id", 1);
    // Binding an unknown name is accepted at this point. The error comes from execute, which
    // compares the bound names with the text, and no row is produced even though @id has its
    // value.
    s.bind("@other", 2);
    EXPECT_THROW(s.execute(), DatabaseError);
    EXPECT_TRUE(s.rows().empty());
    // Without this, @other would still be bound and the next execute would fail in the same way.
    s.clearParameters();
    s.bind("@id", 1);
    s.execute();
    EXPECT_EQ(s.rows().at(0)["name"], Value("one"));
}

TEST_F(DatabaseTest, RowsKeepColumnOrderAndAliases) {
    db.open(path(), Database::Mode::Create, kKey);
    db.exec("CREATE TABLE c (z TEXT, a TEXT, m TEXT); INSERT INTO c VALUES ('Z', 'A', 'M');");
    auto rows = select("SELECT * FROM c");
    EXPECT_EQ(columnNames(rows.at(0)), (std::vector<std::string>{"z", "a", "m"}));
    rows = select("SELECT m, z AS last_name, a FROM c");
    EXPECT_EQ(columnNames(rows.at(0)), (std::vector<std::string>{"m", "last_name", "a"}));
    EXPECT_EQ(rows[0]["last_name"], Value("Z"));
    // The alias replaces the column's own name, so z is not found any more: find gives a null
    // pointer, while the index operator gives a null value.
    EXPECT_EQ(rows[0].find("z"), nullptr);
    EXPECT_TRUE(rows[0]["z"].isNull());
}

TEST_F(DatabaseTest, RowsHandedOneByOneAreNotKeptAndAThrowingTakerEndsTheRun) {
    db.open(path(), Database::Mode::Create, kKey);
    db.exec("CREATE TABLE c (id INTEGER); INSERT INTO c VALUES (1), (2), (3);");
    Statement s(db);
    s.setText("SELECT id FROM c ORDER BY id");
    std::vector<int64_t> seen;
    s.execute([&](const Row& r) { seen.push_back(r["id"].integer()); });
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_TRUE(s.rows().empty());

    seen.clear();
    // The taker's exception must come out unchanged and not wrapped as a DatabaseError. The third
    // row is not handed over, so seen stops at 1, 2.
    EXPECT_THROW(s.execute([&](const Row& r) {
        seen.push_back(r["id"].integer());
        if (seen.size() == 2) throw std::runtime_error("enough");
    }),
                 std::runtime_error);
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 2}));
    // The statement was reset: the table is not held and the next run starts afresh.
    db.exec("INSERT INTO c VALUES (4)");
    s.execute();
    EXPECT_EQ(s.rows().size(), 4u);
}

TEST_F(DatabaseTest, RowsOfOneResultShareTheirNamesUntilOneGetsAColumnOfItsOwn) {
    db.open(path(), Database::Mode::Create, kKey);
    db.exec("CREATE TABLE c (id INTEGER, title TEXT); INSERT INTO c VALUES (1, 'one'), (2, 'two'), (3, 'three');");
    auto rows = select("SELECT id, title FROM c ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    // One list of names for the whole result, not a copy per row.
    EXPECT_EQ(&rows[0].columns.name(1), &rows[2].columns.name(1));

    // Adding a column must first part this row from the shared list. If the name went into the
    // common list, the neighbouring rows would gain a column for which they hold no value.
    rows[1].columns.emplace_back("extra", Value(7));
    EXPECT_EQ(columnNames(rows[1]), (std::vector<std::string>{"id", "title", "extra"}));
    EXPECT_EQ(rows[1]["extra"], Value(7));
    EXPECT_EQ(columnNames(rows[0]), (std::vector<std::string>{"id", "title"}));
    EXPECT_EQ(columnNames(rows[2]), (std::vector<std::string>{"id", "title"}));
    EXPECT_EQ(rows[2].find("extra"), nullptr);

    // A copy compares equal, by names and values, and stays apart from its original.
    Row copy = rows[0];
    EXPECT_TRUE(copy.columns == rows[0].columns);
    copy.columns.emplace_back("extra", Value(1));
    EXPECT_FALSE(copy.columns == rows[0].columns);
    EXPECT_EQ(rows[0].size(), 2u);
    EXPECT_THROW(rows[0].columns.at(2), std::out_of_range);
}

TEST_F(DatabaseTest, ValuesRoundTripWithTheirTypes) {
    db.open(path(), Database::Mode::Create, kKey);
    // Column x has no declared type, so SQLite applies no conversion and stores each value as the
    // type it was bound with.
    db.exec("CREATE TABLE v (k INTEGER PRIMARY KEY, x)");
    // The edge cases are an integer beyond 32 bits, text of several bytes per character, and a
    // blob with zero bytes inside, whose length of 8 is given because a zero would otherwise end
    // it. Null, empty text and empty blob each have to compare equal to what was stored.
    const std::vector<Value> values = {
        Value(),
        Value(int64_t{1} << 40),
        Value(-7),
        Value(2.5),
        Value("ภาษาไทย text"),
        Value(""),
        Value(Blob{std::string("\0\x01\xff\0tail", 8)}),
        Value(Blob{}),
    };
    Statement insert(db);
    insert.setText("INSERT INTO v (k, x) VALUES (:k, :x)");
    for (size_t i = 0; i < values.size(); ++i) {
        insert.bind(":k", static_cast<long long>(i));
        insert.bind(":x", values[i]);
        insert.execute();
    }
    auto rows = select("SELECT x FROM v ORDER BY k");
    ASSERT_EQ(rows.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(rows[i]["x"], values[i]) << "value " << i;
}

TEST_F(DatabaseTest, StatementReExecutesWithNewValues) {
    db.open(path(), Database::Mode::Create, kKey);
    db.exec("CREATE TABLE r (n INTEGER, label TEXT)");
    Statement s(db);
    for (int i = 1; i <= 3; ++i) {
        s.setText("INSERT INTO r VALUES (:n, :label)");
        s.clearParameters();
        s.bind(":n", i);
        s.bind(":label", "row " + std::to_string(i));
        s.execute();
    }
    // Binding a name again replaces its value; the others stay bound.
    s.bind(":n", 9);
    s.bind(":label", "nine");
    s.bind(":n", 4);
    s.execute();
    // Nothing is bound between the two executes, so the second one inserts the same row again.
    // With the three rows of the loop that makes five, the last two alike.
    s.execute();
    auto rows = select("SELECT n, label FROM r ORDER BY rowid");
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0]["label"], Value("row 1"));
    EXPECT_EQ(rows[2]["label"], Value("row 3"));
    for (size_t i : {3u, 4u}) {
        EXPECT_EQ(rows[i]["n"], Value(4));
        EXPECT_EQ(rows[i]["label"], Value("nine"));
    }
}

// The shape of the bulk writers: 5 rows of 73 columns per statement, the
// same text executed again and again with 365 named values.
TEST_F(DatabaseTest, ManyNamedValuesInOneRepeatedStatement) {
    const int columns = 73, rowsPerStatement = 5, statements = 20;
    db.open(path(), Database::Mode::Create, kKey);
    std::string create = "CREATE TABLE wide (";
    for (int c = 0; c < columns; ++c) create += (c ? ",c" : "c") + std::to_string(c) + "x";
    db.exec(create + ")");
    std::string sql = "INSERT INTO wide (";
    for (int c = 0; c < columns; ++c) sql += (c ? ",c" : "c") + std::to_string(c) + "x";
    sql += ")";
    for (int k = 1; k <= rowsPerStatement; ++k) {
        sql += k == 1 ? " SELECT " : " UNION ALL SELECT ";
        // A parameter's name joins its column and its row: column 72 of row 5 is :c72x5. The
        // binding loop below must build the names in exactly this way.
        for (int c = 0; c < columns; ++c) sql += (c ? ",:c" : ":c") + std::to_string(c) + "x" + std::to_string(k);
    }
    Statement s(db);
    Transaction tx(db);
    for (int n = 0; n < statements; ++n) {
        s.clearParameters();
        s.setText(sql);
        // Each value tells where it belongs: statement 19, row 5, column 72 gives 19000 + 500 + 72
        // = 19572. Columns stay below 100 and rows add at most 500, so no two places share a
        // number and a mixed-up binding changes the totals.
        for (int k = 1; k <= rowsPerStatement; ++k)
            for (int c = 0; c < columns; ++c)
                s.bind(":c" + std::to_string(c) + "x" + std::to_string(k), n * 1000 + k * 100 + c);
        s.execute();
    }
    tx.commit();
    auto rows = select("SELECT count(*) AS n, sum(c72x) AS s, max(c0x) AS m FROM wide");
    EXPECT_EQ(rows.at(0)["n"], Value(statements * rowsPerStatement));
    // The largest value in column 0 comes from the last row of the last statement: 19 * 1000 + 5 *
    // 100 = 19500.
    EXPECT_EQ(rows[0]["m"], Value((statements - 1) * 1000 + rowsPerStatement * 100));
    // The expected sum of the last column is built by the same formula: 950,000 from the
    // statements, 30,000 from the rows and 7,200 from the column, 987,200 in all.
    int64_t sum = 0;
    for (int n = 0; n < statements; ++n)
        for (int k = 1; k <= rowsPerStatement; ++k) sum += n * 1000 + k * 100 + 72;
    EXPECT_EQ(rows[0]["s"], Value(static_cast<long long>(sum)));
}

TEST_F(DatabaseTest, CloseAndReopenWithTheSameStatement) {
    createSample();
    testing_support::LogCapture log;
    Statement s(db);  // made before the connection opens
    s.setText("SELECT name FROM t WHERE id = @id");
    s.bind("@id", 1);
    // Text and values can be set without an open connection; execute is what needs one. Both
    // survive this failure, so the same statement runs after the open with nothing set again.
    EXPECT_THROW(s.execute(), DatabaseError);

    db.open(path(), Database::Mode::Update, kKey);
    s.execute();
    EXPECT_EQ(s.rows().at(0)["name"], Value("one"));
    db.close();
    EXPECT_THROW(s.execute(), DatabaseError);

    // The file is free again: another connection changes it.
    {
        Database other;
        other.open(path(), Database::Mode::Update, kKey);
        other.exec("UPDATE t SET name = 'uno' WHERE id = 1");
    }
    db.open(path(), Database::Mode::Update, kKey);
    // The prepared form belonged to the closed connection, so the statement has to be prepared
    // anew on this one. Reading 'uno' shows that it sees the file as the other connection left it.
    s.execute();
    EXPECT_EQ(s.rows().at(0)["name"], Value("uno"));
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();  // every close succeeded
}

// A connection destroyed before its statements finalises their prepared
// forms first: it closes cleanly (a statement left unfinalised would make the
// close fail, which is logged, and keep the file open), the rows already read
// stay readable, and the statement's own end touches nothing of it again
// (which the sanitizers check).
TEST_F(DatabaseTest, StatementsMayOutliveTheirDatabase) {
    createSample();
    testing_support::LogCapture log;
    auto owner = std::make_unique<Database>();
    owner->open(path(), Database::Mode::Update, kKey);
    {
        Statement s(*owner);
        s.setText("SELECT name FROM t");
        s.execute();
        owner.reset();
        ASSERT_EQ(s.rows().size(), 1u);
        EXPECT_EQ(s.rows()[0]["name"], Value("one"));
    }
    EXPECT_FALSE(log.contains("[Database] close")) << log.lines.front();
    // Nothing holds the file: another connection takes its write lock at once.
    BusyTimeout noWait(0);
    db.open(path(), Database::Mode::Update, kKey);
    db.exec("BEGIN EXCLUSIVE");
    db.exec("COMMIT");
}

TEST_F(DatabaseTest, TransactionRollsBackUnlessCommitted) {
    openSample(Database::Mode::Update);
    {
        Transaction tx(db);
        EXPECT_TRUE(db.inTransaction());
        db.exec("INSERT INTO t VALUES (2, 'dropped')");
    }
    // The end of the block ran the destructor of tx without a commit, which ended the transaction
    // and dropped row 2.
    EXPECT_FALSE(db.inTransaction());
    {
        Transaction tx(db);
        db.exec("INSERT INTO t VALUES (3, 'kept')");
        tx.commit();
    }
    auto rows = select("SELECT id FROM t ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["id"], Value(3));

    db.begin();
    db.exec("DELETE FROM t");
    db.rollback();
    db.rollback();  // harmless without a transaction
    EXPECT_EQ(select("SELECT count(*) AS n FROM t").at(0)["n"], Value(2));
}

TEST_F(DatabaseTest, TransactionOfAClosedConnectionLeavesTheNextOneAlone) {
    openSample(Database::Mode::Update);
    {
        Transaction tx(db);
        db.exec("INSERT INTO t VALUES (2, 'lost with the close')");
        db.close();
        db.open(path(), Database::Mode::Update, kKey);
        // This transaction is started directly on db while tx, from before the close, is still
        // alive. When tx ends with the block it must see that this is not its own transaction;
        // rolling back here would lose row 3.
        db.begin();
        db.exec("INSERT INTO t VALUES (3, 'kept')");
    }
    EXPECT_TRUE(db.inTransaction());
    db.commit();
    auto rows = select("SELECT id FROM t ORDER BY id");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["id"], Value(3));
}

TEST_F(DatabaseTest, FailingStatementLeavesTheConnectionUsable) {
    openSample(Database::Mode::Update);
    Statement s(db);
    // The four fail for different reasons: a table that does not exist, a key already taken, two
    // statements in one text, and a text with no statement. All run through the same Statement
    // object, which has to recover each time.
    const std::vector<std::string> bad = {
        "SELECT * FROM missing_table",
        "INSERT INTO t VALUES (1, 'duplicate key')",
        "SELECT 1; SELECT 2",
        "",
    };
    for (const auto& sql : bad) {
        s.setText(sql);
        EXPECT_THROW(s.execute(), DatabaseError) << sql;
    }
    // A single closing semicolon is accepted, unlike the second statement after it in the list
    // above. The count of 1 shows that the failed insert left nothing.
    s.setText("SELECT count(*) AS n FROM t;");
    s.cancel();  // nothing running: no effect on the next execute
    s.execute();
    EXPECT_EQ(s.rows().at(0)["n"], Value(1));
}

TEST_F(DatabaseTest, SchemaListsTablesWithTheirColumns) {
    db.open(path(), Database::Mode::Create, kKey);
    db.exec(
        "CREATE TABLE sr_courses (crs_id INTEGER PRIMARY KEY AUTOINCREMENT, crs_title VARCHAR(255) NOT NULL "
        "DEFAULT 'untitled', crs_rank REAL DEFAULT 0, crs_note);"
        "CREATE TABLE pairs (a INTEGER, b TEXT, PRIMARY KEY (b, a));"
        "CREATE VIEW v AS SELECT crs_id FROM sr_courses;"
        "INSERT INTO sr_courses (crs_title) VALUES ('x');");
    auto schema = db.schema();
    ASSERT_EQ(schema.size(), 2u);  // no view, no sqlite_sequence
    const auto& courses = schema.at("sr_courses");
    ASSERT_EQ(courses.size(), 4u);
    EXPECT_EQ(courses[0].name, "crs_id");
    EXPECT_EQ(courses[0].declaredType, "INTEGER");
    EXPECT_EQ(courses[0].primaryKey, 1);
    EXPECT_EQ(courses[1].name, "crs_title");
    EXPECT_EQ(courses[1].declaredType, "VARCHAR(255)");
    // The default is given as the SQL text of the declaration, so a text default keeps its quotes
    // and the number below arrives as "0".
    EXPECT_EQ(courses[1].defaultValue, "'untitled'");
    EXPECT_TRUE(courses[1].notNull);
    EXPECT_EQ(courses[2].defaultValue, "0");
    EXPECT_FALSE(courses[2].notNull);
    EXPECT_EQ(courses[3].declaredType, "");
    // A column without a default has no value here at all, which keeps it apart from one whose
    // default is an empty text.
    EXPECT_EQ(courses[3].defaultValue, std::nullopt);
    EXPECT_EQ(courses[3].primaryKey, 0);
    const auto& pairs = schema.at("pairs");
    // primaryKey is the column's place in the key, counted from 1, with 0 for a column outside it.
    // The key is (b, a), so a, though first in the table, is 2 and b is 1.
    EXPECT_EQ(pairs[0].primaryKey, 2);
    EXPECT_EQ(pairs[1].primaryKey, 1);
}

// Connection reuse (the fuzz harness): what a kept connection must not
// change for the code that opens and closes.
class ConnectionReuseTest : public DatabaseTest {
protected:
    void SetUp() override {
        // The sample is made before reuse is switched on, so the connection that created it is not
        // among those kept.
        createSample();
        Database::setConnectionReuse(true);
    }
    void TearDown() override {
        // The switch is static and so shared by every test in the process. The connection is
        // closed while reuse is still on, and the switch is then put back for the tests that
        // follow.
        db.close();
        Database::setConnectionReuse(false);
    }
    std::string nameOf(int id) {
        Statement s(db);
        s.setText("SELECT name FROM t WHERE id = :id");
        s.bind(":id", id);
        s.execute();
        // A row that does not exist gives an empty string, which the tests use to show that an
        // insert was undone.
        return s.rows().empty() ? "" : s.rows()[0]["name"].text();
    }
};

TEST_F(ConnectionReuseTest, ReadOnlyOpenOfAKeptConnectionStillRefusesWrites) {
    // The first open allows writes on purpose: the connection kept from it could write, so the
    // later read-only open has to impose the refusal itself. Opening for update again at the end
    // shows that the refusal does not stick.
    db.open(path(), Database::Mode::Update, kKey);
    db.exec("INSERT INTO t VALUES (2, 'two')");
    db.close();
    db.open(path(), Database::Mode::ReadOnly, kKey);
    EXPECT_EQ(nameOf(2), "two");
    try {
        db.exec("INSERT INTO t VALUES (3, 'three')");
        FAIL() << "a read-only open wrote";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.kind(), DatabaseError::Kind::ReadOnly) << e.what();
    }
    db.close();
    db.open(path(), Database::Mode::Update, kKey);
    db.exec("INSERT INTO t VALUES (3, 'three')");
    EXPECT_EQ(nameOf(3), "three");
}

TEST_F(ConnectionReuseTest, AKeptConnectionNeverCarriesATransactionOrAnotherKey) {
    db.open(path(), Database::Mode::Update, kKey);
    db.begin();
    db.exec("INSERT INTO t VALUES (2, 'two')");
    db.close();  // rolled back, never kept half-done
    db.open(path(), Database::Mode::Update, kKey);
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(nameOf(2), "");
    db.close();
    try {
        // The file was just open with the right key, so a kept connection could serve this path.
        // The key must be compared before it is handed out, and the error must be the same as
        // without reuse.
        db.open(path(), Database::Mode::ReadOnly, "fedcba9876543210");
        FAIL() << "a kept connection opened with another key";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.kind(), DatabaseError::Kind::NotADatabase) << e.what();
    }
}

TEST_F(ConnectionReuseTest, AFileRewrittenInPlaceOrReplacedIsReadAsItIsNow) {
    const std::string withOne = platform::files::readFile(path()).value();
    db.open(path(), Database::Mode::Update, kKey);
    db.exec("UPDATE t SET name = 'changed' WHERE id = 1");
    EXPECT_EQ(nameOf(1), "changed");
    db.close();

    // Its earlier bytes written over the same file: the kept connection's pages are stale.
    {
        // Opening for both reading and writing neither empties nor replaces the file, so it stays
        // the same file on disk with other content. That is the case a check of the file's
        // identity alone would not notice.
        std::fstream out(path(), std::ios::binary | std::ios::in | std::ios::out);
        out.write(withOne.data(), static_cast<std::streamsize>(withOne.size()));
    }
    // Anything beyond the earlier length is cut off, so that the file is again byte for byte what
    // was read at the start.
    std::filesystem::resize_file(path(), withOne.size());
    db.open(path(), Database::Mode::ReadOnly, kKey);
    EXPECT_EQ(nameOf(1), "one");
    db.close();

    // Another file moved over the path: the kept connection is of the old one.
    {
        Database other;
        other.open((dir / "other.db").string(), Database::Mode::Create, kKey);
        other.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t VALUES (1, 'moved');");
    }
    // The rename puts a different file under the same path, so here it is the identity that
    // changes. A connection kept for the old file would still read 'one'.
    std::filesystem::rename(dir / "other.db", path());
    db.open(path(), Database::Mode::Update, kKey);
    EXPECT_EQ(nameOf(1), "moved");
}

TEST_F(ConnectionReuseTest, AKeptStatementStartsWithoutTheValuesOfItsLastRun) {
    db.open(path(), Database::Mode::Update, kKey);
    db.exec("INSERT INTO t VALUES (2, NULL); INSERT INTO t VALUES (3, NULL)");
    // IS, unlike =, treats null as equal to null. A parameter left unbound therefore counts the
    // rows without a name and does not simply match nothing.
    const std::string text = "SELECT count(*) AS n FROM t WHERE name IS :name";
    // Each call makes a new Statement with the same text, so a prepared form kept from the last
    // run can be used again.
    auto count = [&](const std::function<void(Statement&)>& bind) {
        Statement s(db);
        s.setText(text);
        bind(s);
        s.execute();
        return s.rows().at(0)["n"].integer();
    };
    EXPECT_EQ(count([](Statement& s) { s.bind(":name", "one"); }), 1);
    db.close();
    db.open(path(), Database::Mode::Update, kKey);
    // If the value 'one' were still bound from the first count, this would give 1 and not 2.
    EXPECT_EQ(count([](Statement&) {}), 2);  // unbound is null: rows 2 and 3
}

TEST_F(ConnectionReuseTest, EveryCommitCountsAndNothingElse) {
    // The counter belongs to the class and may already have been raised by other tests, so the
    // checks compare with its value at the start.
    const uint64_t before = Database::reuseCommitCount();
    db.open(path(), Database::Mode::Update, kKey);
    EXPECT_EQ(nameOf(1), "one");
    db.begin();
    db.exec("INSERT INTO t VALUES (2, 'two')");
    db.rollback();
    // Opening, reading and a transaction rolled back leave the count as it was.
    EXPECT_EQ(Database::reuseCommitCount(), before);
    db.exec("INSERT INTO t VALUES (2, 'two')");
    {
        Transaction tx(db);
        db.exec("INSERT INTO t VALUES (3, 'three')");
        tx.commit();
    }
    // One commit is the insert outside a transaction, which SQLite commits by itself, and the
    // other is tx.commit(). Id 2 could be used again because the earlier insert was rolled back.
    EXPECT_EQ(Database::reuseCommitCount(), before + 2);
}

}  // namespace
