// Every connector operation gives its failure value, never a made-up
// success, when the core database is missing or a statement fails; the
// failure is logged as "Error : ..." and left in lastError().
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "CoreStoreFixture.h"
#include "classes/connectors/ConnecterCantrel.h"
#include "classes/connectors/ConnecterCourse.h"
#include "classes/connectors/ConnecterLesson.h"
#include "classes/connectors/ConnecterPushNotificationLog.h"
#include "classes/connectors/ConnecterSetting.h"
#include "classes/connectors/ConnecterTest.h"
#include "support/LogCapture.h"

namespace {

using namespace corelib;
namespace files = platform::files;

// One row of the table that drives both parameterised tests below. The same row is run once
// against a store that cannot be opened and once against a store that lacks its table, so the
// operation must not depend on which of the two broke it.
struct FailureCase {
    // Becomes the last part of the generated test name, so it must be unique among the rows and
    // hold no spaces or dashes, which googletest refuses there.
    const char* name;
    // Goes into the DROP TABLE statement and is then searched for in the error text, so it must be
    // spelled exactly as in the schema.
    const char* table;  // the table the operation needs
    // Runs the operation; true when it gave its failure value. The connector's
    // lastError() is copied out.
    std::function<bool(std::string& error)> failed;
};

// Googletest finds this through the namespace of FailureCase and uses it when it prints the
// parameter. Without it a failing case would be shown as raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Turns a generic lambda into the one function type the table can hold. The connector type C is
// named by the row and Op is deduced, so a row such as on<ConnecterLesson>(...) has its auto&
// parameter become a ConnecterLesson.
template <class C, class Op>
std::function<bool(std::string&)> on(Op op) {
    // The operation is captured by value because the returned function lives in the table long
    // after the lambda passed to on() is gone.
    return [op](std::string& error) {
        // The connector is built when the case runs, not when the table is built. The table is
        // filled before a test has chosen its storage directory, and each run must start with a
        // connector that has no earlier error.
        C connecter;
        const bool failed = op(connecter);
        // Copied after the operation and before the return, since the connector and its error text
        // end with this scope.
        error = connecter.lastError();
        return failed;
    };
}

// Shared by the insertCantrel row. It needs no capture in that lambda because it has namespace
// scope.
const Cantrel kItem(1, 1, "c", "t", "", "", "", "", "", "", 0, "", "", "", false);

// The lambda translates each return type into "failed": a false bool, an empty optional, an empty
// list or a zero count. For countLessonsByCourse a result of 0 makes the lambda return true. An
// empty list or a 0 is also what an empty table could give, which is why the tests check the error
// text and the log as well.
const FailureCase kCases[] = {
    {"clearCourses", "sr_courses", on<ConnecterCourse>([](auto& c) { return !c.clearCourses(); })},
    {"insertCourses", "sr_courses",
     on<ConnecterCourse>([](auto& c) { return !c.insertCourses({Course(1, "", "", std::nullopt, "", 0)}, 1); })},
    {"getCourses", "sr_courses", on<ConnecterCourse>([](auto& c) { return c.getCourses(1).empty(); })},
    {"clearLessons", "sr_lessons", on<ConnecterLesson>([](auto& c) { return !c.clearLessons(); })},
    {"insertLessons", "sr_lessons", on<ConnecterLesson>([](auto& c) { return !c.insertLessons({Lesson(1, 1, "", "", 1)}); })},
    {"getLessons", "sr_lessons", on<ConnecterLesson>([](auto& c) { return c.getLessons(1).empty(); })},
    {"countLessonsByCourse", "sr_lessons", on<ConnecterLesson>([](auto& c) { return c.countLessonsByCourse(1) == 0; })},
    {"clearCantrel", "sr_cantrels", on<ConnecterCantrel>([](auto& c) { return !c.clearCantrel(); })},
    {"insertCantrel", "sr_cantrels", on<ConnecterCantrel>([](auto& c) { return !c.insertCantrel({kItem}); })},
    {"getCantrel", "sr_cantrels", on<ConnecterCantrel>([](auto& c) { return c.getCantrel(1).empty(); })},
    {"countCantrelByCourse", "sr_cantrels", on<ConnecterCantrel>([](auto& c) { return c.countCantrelByCourse(1) == 0; })},
    {"countCantrelByLesson", "sr_cantrels", on<ConnecterCantrel>([](auto& c) { return c.countCantrelByLesson(1) == 0; })},
    {"getNextCantrelByLesson", "sr_cantrels",
     on<ConnecterCantrel>([](auto& c) { return !c.getNextCantrelByLesson(0, "", 1); })},
    {"getPrevCantrelByCourse", "sr_cantrels",
     on<ConnecterCantrel>([](auto& c) { return !c.getPrevCantrelByCourse(0, "", 1, true); })},
    {"getNextCantrelByAll", "sr_cantrels", on<ConnecterCantrel>([](auto& c) { return !c.getNextCantrelByAll(1, "a"); })},
    {"clearTests", "sr_tests", on<ConnecterTest>([](auto& c) { return !c.clearTests(); })},
    {"clearTestsByCourseId", "sr_tests", on<ConnecterTest>([](auto& c) { return !c.clearTestsByCourseId(1); })},
    {"insertTests", "sr_tests", on<ConnecterTest>([](auto& c) { return !c.insertTests({Test()}, 1); })},
    {"getTests", "sr_tests", on<ConnecterTest>([](auto& c) { return c.getTests(1).empty(); })},
    {"updateTestLoadCompleted", "sr_tests", on<ConnecterTest>([](auto& c) { return !c.updateTestLoadCompleted(1); })},
    {"setProperty", "settings", on<ConnecterSetting>([](auto& c) { return !c.setProperty({"k", "v"}); })},
    {"setProperties", "settings", on<ConnecterSetting>([](auto& c) { return !c.setProperties({{"k", "v"}}); })},
    {"getProperty", "settings", on<ConnecterSetting>([](auto& c) { return !c.getProperty("k"); })},
    {"getProperties", "settings", on<ConnecterSetting>([](auto& c) { return !c.getProperties(); })},
    {"clearSetting", "settings", on<ConnecterSetting>([](auto& c) { return !c.clearSetting(); })},
    {"insertLog", "sr_push_notification_log",
     on<ConnecterPushNotificationLog>([](auto& c) { return !c.insertLog({PushNotificationLog(1, "", "", 1, "", "")}); })},
    {"getLatestUpdateDate", "sr_push_notification_log",
     on<ConnecterPushNotificationLog>([](auto& c) { return c.getLatestUpdateDate() == 0; })},
    {"updateLogReadStatus", "sr_push_notification_log",
     on<ConnecterPushNotificationLog>([](auto& c) { return !c.updateLogReadStatus(1, true); })},
    {"updateAllLogReadStatus", "sr_push_notification_log",
     on<ConnecterPushNotificationLog>([](auto& c) { return !c.updateAllLogReadStatus(true); })},
    {"getOfflinePushNotificationLog", "sr_push_notification_log",
     on<ConnecterPushNotificationLog>([](auto& c) { return c.getOfflinePushNotificationLog().empty(); })},
    {"clearPushNotificationLog", "sr_push_notification_log",
     on<ConnecterPushNotificationLog>([](auto& c) { return !c.clearPushNotificationLog(); })},
};

// Joins the store fixture, which supplies storage(), current() and exec(), with the table row that
// GetParam() returns.
class ConnectorFailure : public testing_support::CoreStoreFixture,
                         public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConnectorFailure, NoDatabaseFileGivesTheFailureValue) {
    // A storage root that is a file: the core database cannot be installed.
    const auto root = storage() / "root-is-a-file";
    files::writeFile(root, "x");
    files::setStorageDirectory(root);
    // Created after the setup, so the line looked for below comes from the operation itself.
    testing_support::LogCapture log;
    std::string error;
    EXPECT_TRUE(GetParam().failed(error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(log.contains("Error : "));
}

TEST_P(ConnectorFailure, AFailingStatementGivesTheFailureValueAndLogsIt) {
    ConnecterSetting().FILE_DB();  // installs the template
    // Taking away one table of an installed database lets the file open normally and makes the
    // statement itself fail. The install has to come first, as there would be no table to drop.
    exec(current(), std::string("DROP TABLE ") + GetParam().table);
    testing_support::LogCapture log;
    std::string error;
    EXPECT_TRUE(GetParam().failed(error));
    // The error must name the dropped table. This tells the expected failure from another one,
    // such as a database that could not be opened, which would also give the failure value.
    EXPECT_NE(error.find(GetParam().table), std::string::npos) << error;
    // Compares the whole text, so the logged description and the one left in lastError() cannot
    // drift apart.
    EXPECT_TRUE(log.contains(std::string("Error : ") + error)) << "logged as \"Error : \" and the description";
}

// Takes one connector through success, failure and success again, because lastError() belongs to
// the last operation and must not keep an older message. The same object has to be used throughout
// for that to show.
TEST(ConnectorSuccess, ClearsTheLastError) {
    testing_support::TempDir store;
    files::setStorageDirectory(store.path());
    ConnecterSetting settings;
    EXPECT_TRUE(settings.setProperty({"k", "v"}));
    EXPECT_TRUE(settings.lastError().empty());
    settings.FILE_DB();
    // The table is dropped behind the connector's back, so the next read fails although the write
    // before it worked.
    testing_support::CoreStoreFixture::exec(settings.FILE_DB(), "DROP TABLE settings");
    EXPECT_FALSE(settings.getProperty("k"));
    EXPECT_FALSE(settings.lastError().empty());
    // The new table holds no rows, so getProperty("k") gives no value, just as it did for the
    // missing table. A caller can tell the two apart by lastError() alone: filled for the missing
    // table, empty here.
    testing_support::CoreStoreFixture::exec(settings.FILE_DB(), "CREATE TABLE settings (key VARCHAR(250), value TEXT)");
    EXPECT_FALSE(settings.getProperty("k")) << "empty table";
    EXPECT_TRUE(settings.lastError().empty()) << "nothing there is no failure";
}

TEST(ConnectorFailureKind, TheLastFailureTellsItsKind) {
    testing_support::TempDir store;
    files::setStorageDirectory(store.path());
    ConnecterSetting settings;
    ASSERT_TRUE(settings.setProperty({"k", "v"}));
    // Other is also the kind reported after a success, so the kind alone does not say that
    // something failed. Look at lastError() for that.
    EXPECT_EQ(settings.lastErrorKind(), platform::DatabaseError::Kind::Other);
    // A file that is not a database: told apart from an SQL error.
    const auto file = settings.FILE_DB();
    // Overwrites the whole file, header included, with 4096 letters, so the path still exists but
    // its content is no database.
    files::writeFile(file, std::string(4096, 'x'));
    EXPECT_FALSE(settings.getProperty("k"));
    EXPECT_EQ(settings.lastErrorKind(), platform::DatabaseError::Kind::NotADatabase) << settings.lastError();
    // A write is tried after the read to show that both report the same kind, and that the failed
    // read did not replace the damaged file with a fresh one.
    EXPECT_FALSE(settings.setProperty({"k", "w"}));
    EXPECT_EQ(settings.lastErrorKind(), platform::DatabaseError::Kind::NotADatabase) << settings.lastError();
}

// The generator replaces the default numbering, so a case is listed as
// Operations/ConnectorFailure.NoDatabaseFileGivesTheFailureValue/clearCourses and can be picked by
// a filter.
INSTANTIATE_TEST_SUITE_P(Operations, ConnectorFailure, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
