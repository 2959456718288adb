// The upgrade chain of the application database: every older file comes out
// with exactly the tables and columns of the current template.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <tuple>
#include <vector>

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

// The text logged when an upgrade starts. The tests search the log for it to tell a run of the
// steps from a plain version check, so it has to match the logged wording.
constexpr const char* kUpgradeLine = "app db version different with live db version";

// A missing file throws, because an empty script would build an empty database and make a test
// fail for a misleading reason.
std::string readData(const std::string& name) {
    auto text = platform::files::readFile(std::string(IVRA_TEST_DATA_DIR) + "/" + name);
    if (!text) throw std::runtime_error("missing test data " + name);
    return *text;
}

// name -> (declared type, default, not null), and the column order.
using ColumnShape = std::tuple<std::string, std::string, bool>;
// Column order is kept apart from the column details so that a test can compare the details alone
// where the order may differ. The defaulted comparison covers both.
struct TableShape {
    std::vector<std::string> order;
    std::map<std::string, ColumnShape> columns;
    bool operator==(const TableShape&) const = default;
};

// Reduces a schema to what the tests compare.
std::map<std::string, TableShape> shapeOf(const platform::Schema& schema) {
    std::map<std::string, TableShape> out;
    for (const auto& [table, cols] : schema) {
        // SQLite creates this table by itself for AUTOINCREMENT columns, so it is no part of the
        // application's own schema.
        if (table == "sqlite_sequence") continue;
        auto& t = out[table];
        for (const auto& c : cols) {
            t.order.push_back(c.name);
            // The marker keeps a column without a default distinct from one whose default is an
            // empty text.
            t.columns[c.name] = {c.declaredType, c.defaultValue.value_or("<none>"), c.notNull};
        }
    }
    return out;
}

class DbUpgrade : public ::testing::Test {
protected:
    // The order matters: the documents folder decides where the database lies, the manager then
    // installs the template there, and the shape is read before a test replaces that file.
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
    // Opens a new connection for each call, so the answer comes from the stored file and not from
    // the state of a connection that made changes.
    platform::Schema schema() {
        platform::Database db;
        db.open(path, platform::Database::Mode::ReadOnly, key);
        return db.schema();
    }
    // The index definitions of the file, as stored in its schema.
    std::map<std::string, std::string> indexes() {
        platform::Database db;
        db.open(path, platform::Database::Mode::ReadOnly, key);
        platform::Statement st(db);
        // Indexes that SQLite makes for PRIMARY KEY and UNIQUE have no SQL text, so the last
        // condition leaves them out.
        st.setText("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL");
        st.execute();
        std::map<std::string, std::string> out;
        for (const auto& r : st.rows()) out[r["name"].text()] = r["sql"].text();
        return out;
    }
    // Returns 64 bits because one test stores a version that does not fit into 32. A missing
    // version row makes at(0) throw.
    int64_t storedVersion() {
        platform::Database db;
        db.open(path, platform::Database::Mode::ReadOnly, key);
        platform::Statement st(db);
        st.setText("SELECT dv_version FROM db_version WHERE dv_id = 1");
        st.execute();
        return st.rows().at(0)["dv_version"].integer();
    }
    // Relies on the callback running before dbVersionCheck returns, since it writes to local
    // variables. The start value -1 is neither of the results 1 and 0, so a callback that never
    // ran cannot pass for an answer.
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
    // Declared ahead of the manager, so it is destroyed after it and the folder outlives the
    // object that works in it.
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
    // Comparing the raw bytes also catches a write that would put the same version back.
    EXPECT_EQ(platform::files::readFile(path), before) << "nothing is written";
}

TEST_F(DbUpgrade, VersionOneBecomesExactlyTheTemplate) {
    installFrom(readData("app_db_v1.sql"), key);
    LogCapture log;
    EXPECT_EQ(check(), 1);
    EXPECT_TRUE(log.contains(kUpgradeLine));
    // The version number alone would not prove that the steps ran, so the log line is checked
    // before it and the whole shape after it.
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

TEST_F(DbUpgrade, AnUpgradedFileGetsTheIndexesOfTheTemplate) {
    // Read while the installed template is still in place; the next installFrom replaces it.
    const auto templateIndexes = indexes();
    // Two names known in advance guard the comparison below, which would also succeed if both
    // sides were empty.
    ASSERT_TRUE(templateIndexes.count("ivra_lesson_content_map_lss_id"));
    ASSERT_TRUE(templateIndexes.count("ivra_record_headers_item"));
    installFrom(readData("app_db_v1.sql"), key);
    ASSERT_EQ(check(), 1);
    std::map<std::string, std::string> named;
    for (auto [name, sql] : indexes()) {
        // The upgrade writes "IF NOT EXISTS" into the stored text.
        const std::string ifNotExists = "IF NOT EXISTS ";
        // For example, "CREATE INDEX IF NOT EXISTS a ON t (c)" becomes "CREATE INDEX a ON t (c)",
        // which can be compared with the template's text. The loop takes copies because the text
        // is edited here.
        if (auto at = sql.find(ifNotExists); at != std::string::npos) sql.erase(at, ifNotExists.size());
        named[name] = sql;
    }
    EXPECT_EQ(named, templateIndexes);

    // A file at the current version that lost one gets it back at the next
    // start; one that has them all is left unwritten.
    {
        // The block closes this connection before the check opens the file itself.
        platform::Database db;
        db.open(path, platform::Database::Mode::Update, key);
        db.exec("DROP INDEX ivra_record_headers_item");
    }
    ASSERT_EQ(check(), 1);
    EXPECT_TRUE(indexes().count("ivra_record_headers_item"));
    // Taken after the repair, so the next check starts from a complete file and must leave its
    // bytes alone.
    const auto before = platform::files::readFile(path);
    ASSERT_EQ(check(), 1);
    EXPECT_EQ(platform::files::readFile(path), before);
}

TEST_F(DbUpgrade, VersionNineWithSomeLaterColumnsAlreadyPresent) {
    // This file already has some columns that steps after version 9 add, so a step has to cope
    // with a column that exists and still add the others.
    installFrom(readData("app_db_v9.sql"), key);
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(storedVersion(), 16);
    auto upgraded = shapeOf(schema());
    // The loop visits only the template's tables, so an additional table would go unnoticed
    // without this count.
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
        // The tables are those of version 1 and stay that way: for these numbers only the version
        // row is rewritten to 16.
        auto before = shapeOf(schema());
        EXPECT_EQ(check(), 1);
        EXPECT_EQ(storedVersion(), 16);
        EXPECT_EQ(shapeOf(schema()), before) << "no step runs";
    }
}

TEST_F(DbUpgrade, NegativeBuildVersionIsKeptOnTheNextLaunch) {
    // Replaces the manager from SetUp by one whose build version is -3. The first check stores -3,
    // and the second must see two equal negative versions, not an invalid one.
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
    // The version has to fall back together with the schema. A higher number over the old tables
    // would make the next launch skip steps that it still needs.
    EXPECT_EQ(storedVersion(), 1);
    EXPECT_EQ(shapeOf(schema()), before) << "the first steps are rolled back too";

    // The next launch runs the same steps again.
    LogCapture log;
    EXPECT_EQ(check(), 0);
    EXPECT_TRUE(log.contains(kUpgradeLine));
    {
        platform::Database db;
        db.open(path, platform::Database::Mode::Update, key);
        // With the index gone nothing blocks the table, and the same file now goes through the
        // whole chain.
        db.exec("DROP INDEX sr_lessons");
    }
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(shapeOf(schema()), templateShape);
}

TEST_F(DbUpgrade, UnreadableVersionReportsZeroAndChangesNothing) {
    struct Case {
        const char* what;
        std::string sql;
        // The key the file is written with. The manager keeps using the application key, so in the
        // first case it cannot read the file.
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
        // Raw bytes are compared because the file with another key cannot be read through
        // schema(). They also show that an unreadable file is neither replaced nor given a version
        // row.
        auto before = platform::files::readFile(path);
        EXPECT_EQ(check(), 0);
        EXPECT_EQ(platform::files::readFile(path), before);
    }
}

// What each step of the chain brings, as this test knows it (independently of
// the chain's own code): the columns it adds to tables that exist before it,
// and the tables it creates.
struct StepChange {
    // Holds additions to tables from earlier steps only; the columns of a new table come with its
    // creation. So lss_thumbnail is listed in step 12, since sr_lessons exists from step 10 on.
    std::map<std::string, std::vector<std::string>> columns;
    std::vector<std::string> tables;
};

// Step n leads from version n to n + 1, so the keys 1 to 15 cover the way to version 16. A new
// step needs an entry here as well as a higher upper bound in undoStepsFrom and in the test range.
const std::map<int, StepChange>& stepChanges() {
    static const std::map<int, StepChange> steps = [] {
        const std::string contents = "sr_zindra_contents", headers = "sr_zindra_record_headers",
                          details = "sr_zindra_record_details", courses = "sr_courses", lessons = "sr_lessons",
                          tests = "sr_tests";
        // Ten names with two endings each, such as mc_video_modified and mc_video_redownload, and
        // fifteen single names make 35 columns.
        std::vector<std::string> step7;
        for (const char* m : {"thumbnail", "video", "lesson_video", "subtitle_lesson", "subtitle_listen", "subtitle_semantics",
                              "subtitle_pronunciation", "subtitle_simulation", "subtitle_reading", "subtitle_audition"})
            step7.push_back(std::string("mc_") + m + "_modified");
        for (const char* m : {"thumbnail", "video", "lesson_video", "subtitle_lesson", "subtitle_listen", "subtitle_semantics",
                              "subtitle_pronunciation", "subtitle_simulation", "subtitle_reading", "subtitle_audition"})
            step7.push_back(std::string("mc_") + m + "_redownload");
        for (const char* n : {"mc_youtube_video_link", "mc_youtube_video_show", "mc_youtube_video_sorting",
                              "mc_subtitle_ivra_filename", "mc_subtitle_ivra_modified", "mc_subtitle_ivra_redownload",
                              "mc_ivra_show", "mc_ivra_sorting", "mc_subtitle_experiment_filename",
                              "mc_subtitle_experiment_modified", "mc_subtitle_experiment_redownload", "mc_experiment_show",
                              "mc_experiment_sorting", "mc_external_link_title", "mc_external_link_open_behaviour"})
            step7.push_back(n);
        // Eight modes with two endings each and three single names make 19 columns.
        std::vector<std::string> step6;
        for (const char* mode : {"lesson", "listen", "semantics", "pronunciation", "reading", "simulation", "audition", "test"})
            step6.push_back(std::string("mc_") + mode + "_sorting");
        for (const char* mode : {"lesson", "listen", "semantics", "pronunciation", "reading", "simulation", "audition", "test"})
            step6.push_back(std::string("mc_") + mode + "_show");
        // Names must match the schema letter for letter, including "leeson", because dropColumns
        // passes over a name that it does not find without any error.
        for (const char* n : {"mc_enable_leeson_video", "mc_lesson_video_filename", "mc_subtitle_reading_filename"})
            step6.push_back(n);
        return std::map<int, StepChange>{
            {1, {{{details, {"mrd_record_count"}}}, {}}},
            {2, {{{contents, {"mc_language"}}}, {}}},
            {3, {{{headers, {"mrh_synced"}}}, {}}},
            {4, {{{contents, {"mc_subtitle_lesson_filename", "mc_subtitle_listen_filename", "mc_subtitle_semantics_filename",
                              "mc_subtitle_pronunciation_filename"}}},
                 {}}},
            {5, {{{contents, {"mc_subtitle_simulation_filename", "mc_subtitle_audition_filename", "mc_show_external_link",
                              "mc_external_link"}}},
                 {}}},
            {6, {{{contents, step6}, {headers, {"mrh_mode"}}, {details, {"mrd_user_input"}}}, {"sr_quiz_choices", "sr_quizs"}}},
            {7, {{{contents, step7}}, {}}},
            {8, {{{contents, {"mc_external_link_sorting", "mc_file_size", "mc_expiry_date"}}}, {}}},
            {9, {{{courses, {"crs_ordering_number"}}},
                 {"sr_tags", "sr_course_tag_map", "sr_course_categories", "sr_course_categories_map"}}},
            {10, {{{courses, {"crs_description", "sbj_id", "sbj_title", "sbj_description"}}},
                  {lessons, "sr_lesson_content_map", tests, "sr_test_questions", "sr_test_question_choices",
                   "sr_test_question_choice_attachments", "sr_test_student_history", "sr_test_student_questions",
                   "sr_test_student_choices"}}},
            {11, {{{courses, {"crs_recognition_activation"}}}, {}}},
            {12, {{{lessons, {"lss_thumbnail"}}, {tests, {"tst_thumbnail"}}}, {}}},
            {13, {{{courses, {"crs_favorite"}}}, {}}},
            {14, {{}, {"sr_applications"}}},
            {15, {{{lessons, {"lss_modified"}}}, {}}},
        };
    }();
    return steps;
}

// The column definitions of a CREATE TABLE text, split at its top-level commas.
std::vector<std::string> definitionsOf(const std::string& createSql) {
    // The first opening and the last closing parenthesis enclose the whole column list, even when
    // the last definition ends in a parenthesis of its own.
    const size_t open = createSql.find('('), close = createSql.rfind(')');
    std::vector<std::string> parts;
    std::string part;
    int depth = 0;
    for (size_t i = open + 1; i < close; ++i) {
        const char ch = createSql[i];
        if (ch == '(') ++depth;
        if (ch == ')') --depth;
        // Depth 0 means between definitions. In "a INTEGER, b DECIMAL(10,2), PRIMARY KEY (a)" the
        // comma after 10 has depth 1 and stays inside its part, so the result has three parts and
        // not four.
        if (ch == ',' && depth == 0) {
            parts.push_back(part);
            part.clear();
        } else {
            part += ch;
        }
    }
    // The last definition has no comma after it, so it is added here.
    parts.push_back(part);
    return parts;
}

// The text must contain something other than white space. For " crs_id INTEGER" the word starts at
// 1 and the next blank is at 7, which gives the six letters of crs_id. An opening parenthesis also
// ends the word, as in "PRIMARY(".
std::string firstWord(const std::string& text) {
    const size_t b = text.find_first_not_of(" \n\t");
    return text.substr(b, text.find_first_of(" \n\t(", b) - b);
}

// A value for a column of this declared type; distinct per position.
platform::Value sampleValue(std::string type, int position) {
    // Declared types are compared in lower case. The parameter is an unsigned char because tolower
    // is undefined for negative values.
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
    if (type.find("bool") != std::string::npos) return platform::Value(1);
    // At position 3 an integer column gets 1003, a real one 3.5, a numeric one 2003 and a text one
    // "text 3". Values that an upgrade put into the wrong column therefore show up; boolean
    // columns all hold 1.
    if (type.find("int") != std::string::npos) return platform::Value(1000 + position);
    if (type.find("real") != std::string::npos || type.find("floa") != std::string::npos ||
        type.find("doub") != std::string::npos)
        return platform::Value(position + 0.5);
    if (type.find("numeric") != std::string::npos) return platform::Value(2000 + position);
    return platform::Value("text " + std::to_string(position));
}

// Runs the upgrade from a file made out of the template itself, once for each starting version
// given as the parameter.
class UpgradeFrom : public DbUpgrade, public ::testing::WithParamInterface<int> {
protected:
    // Turns the installed template into a file of version v with our own SQL:
    // the steps from v on are undone, the latest first.
    void undoStepsFrom(int v) {
        platform::Database db;
        db.open(path, platform::Database::Mode::Update, key);
        // Going backwards matters because later steps change tables that earlier ones create: step
        // 12's columns leave sr_lessons before step 10 drops that table. For version 14 the loop
        // undoes steps 15 and 14.
        for (int step = 15; step >= v; --step) {
            const StepChange& change = stepChanges().at(step);
            for (const auto& [table, columns] : change.columns) dropColumns(db, table, columns);
            for (const auto& table : change.tables) db.exec("DROP TABLE " + table);
        }
        // Undoing the steps does not touch the version row, so it is set here; otherwise the check
        // would find 16 and do nothing.
        db.exec("UPDATE db_version SET dv_version = " + std::to_string(v) + " WHERE dv_id = 1");
    }
    // Rebuilds a table without the columns (the engine has no DROP COLUMN).
    void dropColumns(platform::Database& db, const std::string& table, const std::vector<std::string>& columns) {
        if (!db.schema().count(table)) return;  // created by a later step, already gone
        platform::Statement st(db);
        // The stored CREATE TABLE text is reused so that the remaining columns keep their exact
        // types, defaults and order.
        st.setText("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = @name");
        st.bind("@name", table);
        st.execute();
        const std::string createSql = st.rows().at(0)["sql"].text();
        std::string kept, names;
        for (const auto& part : definitionsOf(createSql)) {
            const std::string name = firstWord(part);
            if (std::find(columns.begin(), columns.end(), name) != columns.end()) continue;
            kept += (kept.empty() ? "" : ",") + part;
            // A PRIMARY KEY clause of the table stays in the new definition but is no column, so
            // it must not appear in the column list of the copy.
            if (name != "PRIMARY") names += (names.empty() ? "" : ",") + name;
        }
        // The old table is renamed first to free its name, and dropped only after its rows are
        // copied. In SQLite its indexes move along with the rename and vanish with the drop, so
        // the rebuilt table has none of them.
        db.exec("ALTER TABLE " + table + " RENAME TO undo_old; CREATE TABLE " + table + " (" + kept + "); INSERT INTO " +
                table + " (" + names + ") SELECT " + names + " FROM undo_old; DROP TABLE undo_old;");
    }
    // One row in every table of the file, with a value in every column it has.
    struct Insert {
        // Columns and values run in parallel: the value at an index belongs to the column at the
        // same index.
        std::string table;
        std::vector<std::string> columns;
        std::vector<platform::Value> values;
    };
    // The rows carry only the columns of the schema passed in. That is what lets the same rows go
    // into an old file and into the newer template.
    std::vector<Insert> sampleRows(const platform::Schema& schema) {
        std::vector<Insert> out;
        for (const auto& [table, columns] : schema) {
            // SQLite keeps the first table itself, and the second holds the version that decides
            // which steps run, so sample values would spoil both.
            if (table == "sqlite_sequence" || table == "db_version") continue;
            Insert in{table, {}, {}};
            for (size_t i = 0; i < columns.size(); ++i) {
                in.columns.push_back(columns[i].name);
                in.values.push_back(sampleValue(columns[i].declaredType, static_cast<int>(i)));
            }
            out.push_back(std::move(in));
        }
        return out;
    }
    // Values are bound while table and column names are joined into the text, since SQL has no
    // parameters for names. Columns a and b give "(a,b) VALUES (@p0,@p1)".
    static void insertInto(platform::Database& db, const std::vector<Insert>& rows) {
        platform::Statement st(db);
        for (const auto& r : rows) {
            std::string names, params;
            for (size_t i = 0; i < r.columns.size(); ++i) {
                names += (i ? "," : "") + r.columns[i];
                params += (i ? ",@p" : "@p") + std::to_string(i);
            }
            // One statement serves all tables, so the parameters of the table before, which may
            // have had more columns, are cleared first.
            st.clearParameters();
            st.setText("INSERT INTO " + r.table + " (" + names + ") VALUES (" + params + ")");
            for (size_t i = 0; i < r.values.size(); ++i) st.bind("@p" + std::to_string(i), r.values[i]);
            st.execute();
        }
    }
    // Every row of every table but the version table, in row order.
    static std::map<std::string, std::vector<std::vector<std::pair<std::string, platform::Value>>>> rowsOf(
        const std::string& file, const std::string& withKey) {
        platform::Database db;
        db.open(file, platform::Database::Mode::ReadOnly, withKey);
        std::map<std::string, std::vector<std::vector<std::pair<std::string, platform::Value>>>> out;
        for (const auto& [table, columns] : db.schema()) {
            if (table == "sqlite_sequence" || table == "db_version") continue;
            platform::Statement st(db);
            // Sorting by rowid gives both files the same row order, which the comparison of the
            // lists depends on.
            st.setText("SELECT * FROM " + table + " ORDER BY rowid");
            st.execute();
            // Creates the entry even when the table has no rows, so an empty table still differs
            // from a missing one.
            auto& rows = out[table];
            for (const auto& r : st.rows()) {
                std::vector<std::pair<std::string, platform::Value>> named;
                // Each value is stored with its column name, so a mismatch in names counts as a
                // difference too.
                for (const auto& [name, value] : r.columns) named.emplace_back(name, value);
                rows.push_back(std::move(named));
            }
        }
        return out;
    }
};

TEST_P(UpgradeFrom, TheStoredVersionBecomesTheTemplateAndKeepsItsRows) {
    const int v = GetParam();
    undoStepsFrom(v);
    // Checks the starting point. If the undoing had left the template as it was, the upgrade would
    // have nothing to do and the test would prove nothing.
    ASSERT_EQ(storedVersion(), v);
    ASSERT_NE(shapeOf(schema()), templateShape) << "the undone file is older than the template";
    std::vector<Insert> rows;
    {
        platform::Database db;
        db.open(path, platform::Database::Mode::Update, key);
        // Taken from the old schema before the upgrade. The block then closes the connection, so
        // the check works on a finished file.
        rows = sampleRows(db.schema());
        insertInto(db, rows);
    }

    EXPECT_EQ(check(), 1);
    EXPECT_EQ(storedVersion(), 16);
    EXPECT_EQ(shapeOf(schema()), templateShape);  // names, order, declared types, defaults

    // The same rows written into the template: what the upgraded file holds,
    // with the columns of later steps at their defaults.
    const std::string reference = (docs.path() / "reference.db").string();
    // The template is binary, so its size is passed along; the data may contain zero bytes.
    platform::files::writeFile(reference, std::string_view(reinterpret_cast<const char*>(ivracore::templateDatabase()),
                                                           ivracore::templateDatabaseSize()));
    {
        platform::Database db;
        db.open(reference, platform::Database::Mode::Update, key);
        // Columns that the rows do not name take the template's defaults. From version 15, for
        // example, the rows lack lss_modified, and the upgraded file must show the same value
        // there as this one.
        insertInto(db, rows);
    }
    EXPECT_EQ(rowsOf(path, key), rowsOf(reference, key));
}

// The upper bound of Range is excluded, so the versions are 1 to 15; at 16 there would be no step
// to undo. The function names the runs Version1 to Version15.
INSTANTIATE_TEST_SUITE_P(EveryStoredVersion, UpgradeFrom, ::testing::Range(1, 16),
                         [](const ::testing::TestParamInfo<int>& info) { return "Version" + std::to_string(info.param); });

}  // namespace
