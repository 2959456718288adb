// Where the core database comes from: the template on a first access, an
// older file upgraded and copied, or the template again when the upgrade
// cannot be done; on real encrypted files.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "CoreStoreFixture.h"
#include "classes/LocalFiles.h"
#include "classes/connectors/ConnecterPushNotificationLog.h"
#include "classes/connectors/CoreConnecter.h"
#include "classes/updatestep/CoreDatabaseUpdater.h"
#include "classes/updatestep/UpdateStep_2_2.h"
#include "classes/updatestep/UpdateStep_2_3.h"
#include "support/LogCapture.h"

namespace {

namespace fs = std::filesystem;
namespace files = platform::files;
using corelib::CoreConnecter;
using testing_support::LogCapture;

constexpr const char* kNoInstall = "";

// The lines of the log that tell what the resolution did.
std::vector<std::string> resolutionLines(const LogCapture& log) {
    std::vector<std::string> out;
    // rfind with position 0 matches at the start of the line only, so this is a prefix test. Other
    // lines, such as those beginning "Error : ", are dropped, which lets a case compare the whole
    // remaining list.
    for (const auto& l : log.lines)
        if (l.rfind("[CoreConnecter : ", 0) == 0 || l.rfind("UpdateStep_", 0) == 0) out.push_back(l);
    return out;
}

// Adds older database files to the store fixture. The helpers are public because the arrange
// functions of the case table call them from outside the class.
class CoreDatabase : public testing_support::CoreStoreFixture {
public:
    // An older file is built from schema scripts under a name the caller picks, so content and
    // name can be varied separately.
    void older22(const std::string& name) { makeDatabase(folder() / name, {"core_db_2_2.sql"}); }
    // The 2.3 file is the 2.2 script followed by the 2.3 script; the order matters because the
    // second builds on the first.
    void older23(const std::string& name) { makeDatabase(folder() / name, {"core_db_2_2.sql", "core_db_2_3.sql"}); }
    // The learner of the older fixtures is in the current file.
    bool learnerKept() { return count(current(), "sr_users") == 1 && count(current(), "sr_tokens") == 1; }
};

// A starting state of the database folder and what resolving the current file must make of it.
struct ResolutionCase {
    const char* name;
    // Runs before the log capture and before the connector exists, so its own file work does not
    // show in the expected lines.
    std::function<void(CoreDatabase&)> arrange;
    std::vector<std::string> expectedLines;  // install cause and step lines, in order
    // False means that the template was installed, which holds no learner rows.
    bool learnerKept;
    std::vector<std::string> untouched;      // files of the folder that keep their bytes
};

void PrintTo(const ResolutionCase& c, std::ostream* os) { *os << c.name; }

// A step logs a line when it starts and one with its result, so a successful step gives exactly
// this pair.
const std::vector<std::string> kStep22 = {"UpdateStep_2_2 : update", "UpdateStep_2_2 : true"};
const std::vector<std::string> kStep23 = {"UpdateStep_2_3 : update", "UpdateStep_2_3 : true"};
// A failed step is followed by the upgrade fault line, which marks the fallback to the template.
const std::vector<std::string> kFailed23 = {"UpdateStep_2_3 : update", "UpdateStep_2_3 : false",
                                            CoreConnecter::LOG_UPDATE_FAULT};

class Resolution : public CoreDatabase, public ::testing::WithParamInterface<ResolutionCase> {};

// Whatever the folder held, the result must be one current file with the template's schema. The
// cases differ in how it came about, in whether the learner's rows survived and in which older
// files were left alone.
TEST_P(Resolution, GivesTheCurrentFileWithTheTemplateSchema) {
    const auto& c = GetParam();
    c.arrange(*this);
    // The bytes are read after the arrangement and before the resolution, so a later difference
    // can only come from the resolution.
    std::map<std::string, std::optional<std::string>> before;
    for (const auto& name : c.untouched) before[name] = files::readFile(folder() / name);

    LogCapture log;
    CoreConnecter connecter;
    EXPECT_EQ(connecter.FILE_DB(), current());
    // The whole list is compared, so an extra step or a second install cause fails the case as
    // well.
    EXPECT_EQ(resolutionLines(log), c.expectedLines);
    ASSERT_TRUE(files::exists(current()));
    EXPECT_EQ(shapeOf(current()), templateShape()) << "tables, columns, declared types and defaults";
    // The schema alone cannot tell an upgraded copy from a fresh template, since both have the
    // same shape; the learner rows can.
    EXPECT_EQ(learnerKept(), c.learnerKept);
    for (const auto& [name, bytes] : before) EXPECT_EQ(files::readFile(folder() / name), bytes) << name;

    // A second reading finds the file at once.
    LogCapture again;
    // The same connector is asked again. Were the file resolved anew, a step or install line would
    // appear in the second capture.
    EXPECT_EQ(connecter.FILE_DB(), current());
    EXPECT_TRUE(resolutionLines(again).empty());
}

// Joins expected line lists; the first is taken by value and extended. kStep22 + kStep23 gives
// four lines, start and result of 2.2 and then of 2.3.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The install cause depends on the folder: missing or empty gives LOG_FRESH, content that is no
// usable core database gives LOG_SEMI_FRESH, and an older file that cannot be upgraded gives
// LOG_UPDATE_FAULT. A successful upgrade logs its steps and no cause.
const ResolutionCase kResolutionCases[] = {
    {"NoPrefixFolder", [](CoreDatabase&) {}, {CoreConnecter::LOG_FRESH}, false, {}},
    {"EmptyPrefixFolder", [](CoreDatabase& t) { files::createDirectories(t.folder()); }, {CoreConnecter::LOG_FRESH},
     false, {}},
    {"OnlyASubFolderNamedLikeADatabase",
     [](CoreDatabase& t) { files::createDirectories(t.folder() / "core_db_old.db"); },
     {CoreConnecter::LOG_SEMI_FRESH}, false, {}},
    {"OnlyFilesThatAreNoCoreDatabase",
     [](CoreDatabase& t) {
         // Names that come close to a core database must not be taken for one: a journal file,
         // another .db file and a partial file. The case also requires that their bytes stay as
         // they are.
         files::createDirectories(t.folder());
         files::writeFile(t.folder() / "notes.txt", "x");
         files::writeFile(t.folder() / "core_db_2_3.db-journal", "x");
         files::writeFile(t.folder() / "other.db", "x");
         // What an installation killed part-way leaves.
         files::writeFile(t.folder() / "core_db_2_5.db.1a2b3c.partial", "half");
     },
     {CoreConnecter::LOG_SEMI_FRESH}, false,
     {"notes.txt", "core_db_2_3.db-journal", "other.db", "core_db_2_5.db.1a2b3c.partial"}},
    {"Only23", [](CoreDatabase& t) { t.older23("core_db_2_3.db"); }, kStep23, true, {}},
    {"Only22", [](CoreDatabase& t) { t.older22("core_db_2_2.db"); }, kStep22 + kStep23, true, {}},
    {"Both22And23TakeThe23",
     [](CoreDatabase& t) {
         // Both versions are present and the newer one wins, so step 2.2 does not run and the 2.2
         // file keeps its bytes.
         t.older22("core_db_2_2.db");
         t.older23("core_db_2_3.db");
     },
     kStep23, true, {"core_db_2_2.db"}},
    {"UpperCaseName23", [](CoreDatabase& t) { t.older23("CORE_DB_2_3.DB"); }, kStep23, true, {}},
    {"EmptyCurrentFileAlone",
     [](CoreDatabase& t) {
         files::createDirectories(t.folder());
         // A current file of zero bytes counts as no file. Because it is alone, the cause is
         // LOG_FRESH, the same as for an empty folder.
         files::writeFile(t.current(), "");
     },
     {CoreConnecter::LOG_FRESH}, false, {}},
    {"EmptyCurrentFileBesideAn23",
     [](CoreDatabase& t) {
         t.older23("core_db_2_3.db");
         // The empty current file must not hide the older one beside it, or the learner's rows
         // would be lost to the template.
         files::writeFile(t.current(), "");
     },
     kStep23, true, {}},
    {"Unknown24",
     [](CoreDatabase& t) {
         files::createDirectories(t.folder());
         // The content is a good template, but no step is known for the name core_db_2_4.db. The
         // choice goes by name, so the template is installed and this file stays untouched.
         files::writeFile(t.folder() / "core_db_2_4.db", corelib::coreTemplateDatabase());
     },
     {CoreConnecter::LOG_UPDATE_FAULT}, false, {"core_db_2_4.db"}},
    {"NoticeTableMissing",
     [](CoreDatabase& t) {
         t.older23("core_db_2_3.db");
         // Without this table step 2.3 cannot do its change. The step fails, the older file keeps
         // its bytes and the template takes its place.
         t.exec(t.folder() / "core_db_2_3.db", "DROP TABLE sr_zindra_notification");
     },
     kFailed23, false, {"core_db_2_3.db"}},
    {"OlderFileWithAnotherKey",
     [](CoreDatabase& t) {
         // The key has the usual length of 16 but another value, so the file cannot be read with
         // the configured key and the first step fails.
         t.makeDatabase(t.folder() / "core_db_2_3.db", {"core_db_2_2.sql", "core_db_2_3.sql"}, std::string(16, 'k'));
     },
     kFailed23, false, {"core_db_2_3.db"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Resolution, ::testing::ValuesIn(kResolutionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The older file holds a learner and the current file does not. Zero learner rows afterwards show
// that an existing current file ends the search.
TEST_F(CoreDatabase, AnExistingCurrentFileIsTakenAsItIs) {
    older23("core_db_2_3.db");
    files::writeFile(current(), corelib::coreTemplateDatabase());
    // A marker row: if the template were installed again over this file, the settings count below
    // would be 0 instead of 1.
    exec(current(), "INSERT INTO settings (key, value) VALUES ('mine', '1')");
    LogCapture log;
    EXPECT_EQ(CoreConnecter().FILE_DB(), current());
    EXPECT_TRUE(resolutionLines(log).empty());
    EXPECT_EQ(count(current(), "settings"), 1);
    EXPECT_EQ(count(current(), "sr_users"), 0) << "the older file is not looked at";
}

// Follows row contents through both steps, which the shape comparison of the case table does not
// cover.
TEST_F(CoreDatabase, UpgradedFileKeepsItsRowsAndGainsTheNewColumn) {
    older22("core_db_2_2.db");
    CoreConnecter().FILE_DB();
    auto notice = rows(current(), "SELECT mn_id, mn_message, mn_readed FROM sr_zindra_notification");
    ASSERT_EQ(notice.size(), 1u);
    EXPECT_EQ(notice[0]["mn_message"].text(), "Welcome back");
    EXPECT_EQ(notice[0]["mn_readed"].integer(), 0) << "the declared default fills the new column";
    EXPECT_EQ(rows(current(), "SELECT tkn_refresh_token FROM sr_tokens").at(0)["tkn_refresh_token"].text(), "refresh-2-2");
    // The older file stays beside it in its upgraded form.
    EXPECT_EQ(shapeOf(folder() / "core_db_2_2.db"), templateShape());
}

// An upgrade cut short after its steps committed (the app killed before the
// copy) leaves an older file that already has the changes: the next launch
// completes the upgrade instead of installing the template over the learner.
TEST_F(CoreDatabase, UpgradeKilledBeforeTheCopyCompletesAtTheNextLaunch) {
    // stepsDone lists the steps that had committed when the app was killed.
    struct Crash {
        const char* name;
        std::vector<std::string> stepsDone;
    };
    // In the first round only 2.2 is done, in the second both are. The next launch starts again
    // from the name core_db_2_2.db and so repeats the finished steps, which works only because a
    // step accepts a file that already has its changes.
    for (const Crash& crash : {Crash{"after step 2.2", {"2_2"}}, Crash{"after step 2.3", {"2_2", "2_3"}}}) {
        SCOPED_TRACE(crash.name);
        // Each round starts from an empty folder. The current file left by the first round would
        // otherwise be taken at once in the second.
        files::remove(folder());
        older22("core_db_2_2.db");
        const fs::path older = folder() / "core_db_2_2.db";
        for (const auto& s : crash.stepsDone) {
            // The steps are run directly and not through the updater, so they change the older
            // file but no copy is made, which is the state after the kill.
            const bool done = s == "2_2" ? corelib::UpdateStep_2_2(older, key()).update()
                                         : corelib::UpdateStep_2_3(older, key()).update();
            EXPECT_TRUE(done) << s;
        }
        // Makes sure the crash state is right: with a current file present the launch below would
        // have nothing to complete.
        ASSERT_FALSE(files::exists(current()));

        LogCapture log;
        CoreConnecter().FILE_DB();
        EXPECT_FALSE(log.contains(CoreConnecter::LOG_UPDATE_FAULT));
        EXPECT_TRUE(log.contains("UpdateStep_2_3 : true"));
        EXPECT_TRUE(learnerKept());
        EXPECT_EQ(shapeOf(current()), templateShape());
    }
}

TEST_F(CoreDatabase, StepsAlreadyDoneSucceedWithoutChangingTheFile) {
    makeDatabase(folder() / "done.db", {"core_db_2_2.sql"});
    // A step works on the path it is given, so the file name does not matter here, unlike in the
    // updater.
    const fs::path file = folder() / "done.db";
    ASSERT_TRUE(corelib::UpdateStep_2_2(file, key()).update());
    ASSERT_TRUE(corelib::UpdateStep_2_3(file, key()).update());
    // The shape after the first pass is the reference; a second pass that added a column or table
    // twice would change it.
    const Shape upgraded = shapeOf(file);
    LogCapture log;
    EXPECT_TRUE(corelib::UpdateStep_2_2(file, key()).update());
    EXPECT_TRUE(corelib::UpdateStep_2_3(file, key()).update());
    EXPECT_EQ(shapeOf(file), upgraded);
    // A repeated step logs the same pair of lines as one that does the work, so the log does not
    // tell the two apart.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"UpdateStep_2_2 : update", "UpdateStep_2_2 : true",
                                                    "UpdateStep_2_3 : update", "UpdateStep_2_3 : true"}));
}

TEST_F(CoreDatabase, AFailingStepStopsTheUpgradeAndKeepsTheEarlierChanges) {
    // Step 2.2 fails (an index holds the name of its table); step 2.3 must not run.
    older22("core_db_2_2.db");
    const fs::path older = folder() / "core_db_2_2.db";
    // Tables and indexes share their names within a database, so this index blocks the creation of
    // the settings table in step 2.2.
    exec(older, "CREATE INDEX settings ON sr_users (user_id)");
    LogCapture log;
    corelib::CoreDatabaseUpdater updater(older, key(), "core_db_2_2.db", current());
    // No value means there is no upgraded file, and the caller then has to fall back to the
    // template.
    EXPECT_EQ(updater.LATEST_DB(), std::nullopt);
    EXPECT_FALSE(files::exists(current()));
    EXPECT_TRUE(log.contains("UpdateStep_2_2 : false"));
    EXPECT_TRUE(log.contains("Error : "));
    // Step 2.3 expects the result of 2.2, so the chain ends at the first failure.
    EXPECT_FALSE(log.contains("UpdateStep_2_3"));
    // The failing step also makes sr_push_notification_users; its absence shows that the step's
    // changes are kept or dropped together.
    EXPECT_EQ(shapeOf(older).count("sr_push_notification_users"), 0u) << "the failed step was rolled back";
}

TEST_F(CoreDatabase, UpdaterRunsNothingForANameItDoesNotKnow) {
    older23("core_db_2_3.db");
    const auto before = files::readFile(folder() / "core_db_2_3.db");
    LogCapture log;
    // Chosen by the lower-cased name only: the real name must be passed as the file.
    corelib::CoreDatabaseUpdater updater(folder() / "core_db_2_3.db", key(), "CORE_DB_2_3.DB", current());
    // The content and the path are good and only the name argument is in upper case, which is
    // enough for the updater to find no step. Lower-casing is the caller's part, as the
    // UpperCaseName23 case shows for the connector.
    EXPECT_EQ(updater.LATEST_DB(), std::nullopt);
    EXPECT_FALSE(log.contains("UpdateStep_"));
    EXPECT_EQ(files::readFile(folder() / "core_db_2_3.db"), before);
    // The known names are listed from oldest to newest.
    EXPECT_EQ(corelib::CoreDatabaseUpdater::versions(), (std::vector<std::string>{"core_db_2_2.db", "core_db_2_3.db"}));
}

TEST_F(CoreDatabase, TheKeyComesFromTheBuildConstantAndOpensTheTemplate) {
    CoreConnecter connecter;
    EXPECT_EQ(connecter.KEY_DB(), key());
    EXPECT_EQ(connecter.KEY_DB().size(), 16u);
    // Opening the template with the key shows that the two belong together; a key of the right
    // length alone would not prove it.
    EXPECT_TRUE(connecter.checkDatabase()) << connecter.lastError();
    // A damaged current file is reported, not taken for an empty one.
    files::writeFile(current(), std::string(4096, 'x'));
    EXPECT_FALSE(connecter.checkDatabase());
    EXPECT_FALSE(connecter.lastError().empty());
}

// The prefix becomes a folder below the storage root, so anything that could name another place is
// refused: separators of both kinds, dot names and an embedded null character. A dot inside a name
// such as my.app is allowed.
TEST_F(CoreDatabase, ThePrefixIsOnePlainFolderName) {
    struct Case {
        std::string prefix;
        std::optional<std::string> folder;  // nullopt: refused
    };
    const Case cases[] = {
        {"", "orbenta"},          {"school", "school"},   {"my.app", "my.app"},  {"a/b", std::nullopt},
        {"..", std::nullopt},     {".", std::nullopt},    {"/tmp", std::nullopt}, {"../up", std::nullopt},
        {"a\\b", std::nullopt},   {std::string("a\0b", 3), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        if (!c.folder) {
            // The refusal comes from the constructor, before a path is built or a file is
            // installed.
            EXPECT_THROW(CoreConnecter{c.prefix}, std::invalid_argument);
            continue;
        }
        CoreConnecter connecter(c.prefix);
        EXPECT_EQ(connecter.databasePrefix(), *c.folder);
        // An empty prefix leads to the default folder, so the expected path uses the folder of the
        // case and not the prefix itself.
        EXPECT_EQ(connecter.FILE_DB(), storage() / *c.folder / CoreConnecter::CURRENT_FILE_NAME);
        EXPECT_TRUE(files::exists(connecter.FILE_DB()));
    }
}

TEST_F(CoreDatabase, AnInstallationThatCannotWriteLeavesNoFileAndFailsTheOperations) {
    // The storage root is a file: no folder can be made in it.
    files::remove(storage());
    files::writeFile(storage(), "not a folder");
    LogCapture log;
    corelib::ConnecterPushNotificationLog connecter;
    // A path is still given back after the failed installation, but nothing exists there. The
    // operations that follow have to report the failure themselves.
    EXPECT_FALSE(files::exists(connecter.FILE_DB()));
    EXPECT_TRUE(log.contains(CoreConnecter::LOG_FRESH));
    EXPECT_TRUE(log.contains("Error : cannot install the core database"));
    EXPECT_FALSE(connecter.clearPushNotificationLog());
    EXPECT_TRUE(connecter.getOfflinePushNotificationLog().empty());
    EXPECT_FALSE(connecter.lastError().empty());
    // Puts a folder back at the storage root, as it was before the test.
    files::remove(storage());
    files::createDirectories(storage());
}

TEST_F(CoreDatabase, PlacingANewFileNeverReplacesOneThatArrivedFirst) {
    files::createDirectories(folder());
    const fs::path target = folder() / "placed";
    // The return value tells whether this call placed the file: true for the first, false for the
    // second, which leaves the bytes "first" in place.
    EXPECT_TRUE(corelib::localfiles::placeNewFile(target, "first"));
    EXPECT_FALSE(corelib::localfiles::placeNewFile(target, "second"));
    EXPECT_EQ(files::readFile(target), "first");
    EXPECT_EQ(files::list(folder()), std::vector<std::string>{"placed"}) << "no temporary file is left";
    // A failed write leaves nothing behind either.
    EXPECT_ANY_THROW(corelib::localfiles::placeNewFile(folder() / "missing" / "x", "bytes"));
    EXPECT_EQ(files::list(folder()), std::vector<std::string>{"placed"});
}

}  // namespace
