// Start-up: argument checks, the folder layout and the first installation of
// the template database.
#include <gtest/gtest.h>

#include "ivracore/classes/BuildKey.h"
#include "ivracore/classes/InitializeManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "platform/Database.h"
#include "platform/Files.h"
#include "support/TempDir.h"

using ivracore::InitializeManager;
using ivracore::IvraCoreConfig;
using ivracore::IvraError;
using testing_support::TempDir;

namespace {

// The defaults form a valid call, so a test changes just the field it is about.
struct Args {
    std::string key = ivracore::appDatabaseKey();
    std::string folder = "ivra";
    std::string name = "app";
    // Equal to the version stored in the template database, which the installation test reads
    // back.
    int version = 16;
    std::string id = "id";
    std::string secret = "secret";
    std::string base = "http://127.0.0.1:1/";
};

// Callers may drop the result at once: the checks look at the shared configuration and the folder,
// and both outlast the manager.
std::unique_ptr<InitializeManager> make(const Args& a) {
    return std::make_unique<InitializeManager>(a.key, a.folder, a.name, a.version, a.id, a.secret, a.base);
}

class Startup : public ::testing::Test {
protected:
    // The configuration is one object for the whole process, so it is reset here or values of an
    // earlier test would pass for results of this one. The documents folder is redirected first,
    // because construction creates folders and a database below it.
    void SetUp() override {
        platform::files::setDocumentsDirectory(docs.path());
        IvraCoreConfig::instance() = IvraCoreConfig{};
    }
    TempDir docs;
};

TEST_F(Startup, RefusesInvalidArgumentsBeforeTouchingAnything) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*spoil)(Args&);
    };
    const Case cases[] = {
        {"empty key", [](Args& a) { a.key.clear(); }},
        {"empty data folder", [](Args& a) { a.folder.clear(); }},
        {"empty database name", [](Args& a) { a.name.clear(); }},
        {"empty application id", [](Args& a) { a.id.clear(); }},
        {"empty application secret", [](Args& a) { a.secret.clear(); }},
        {"empty base address", [](Args& a) { a.base.clear(); }},
        {"version 0", [](Args& a) { a.version = 0; }},
    };
    // The cases share one folder and one configuration. Anything a refused construction left
    // behind would therefore fail its own case and the later ones too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Args a;
        c.spoil(a);
        try {
            make(a);
            // Reached only when the constructor returned normally. An exception of another type is
            // not caught here and fails the test as well.
            ADD_FAILURE() << "construction was accepted";
        } catch (const IvraError& e) {
            EXPECT_EQ(e.type(), "error");
        }
        // Except in the case with the empty id, a configuration filled before the checks would
        // show "id" here.
        EXPECT_TRUE(IvraCoreConfig::instance().APP_ID.empty());
        EXPECT_TRUE(platform::files::list(docs.path()).empty());
    }
}

// Only 0 is refused as a version; a negative number is stored as given.
TEST_F(Startup, NegativeVersionIsAccepted) {
    Args a;
    a.version = -3;
    EXPECT_NO_THROW(make(a));
    EXPECT_EQ(IvraCoreConfig::instance().DB_VERSION, -3);
}

// The course, content, test and lesson paths are merely computed here. The listing at the end
// shows that none of them exists yet.
TEST_F(Startup, DerivesTheLayoutAndCreatesOnlyDataAndSplashFolders) {
    Args a;
    auto m = make(a);
    const auto& c = IvraCoreConfig::instance();
    const auto data = docs.path() / "ivra";
    EXPECT_EQ(c.DATA_DIR, data);
    EXPECT_EQ(c.SPLASH_DIR, data / "splashscreen");
    EXPECT_EQ(c.COURSE_DIR, data / "course");
    EXPECT_EQ(c.CONTENT_DIR, data / "content");
    EXPECT_EQ(c.TEST_DIR, data / "test");
    EXPECT_EQ(c.LESSON_DIR, data / "lesson");
    EXPECT_EQ(c.TEST_CHOICE_PICTURE_DIR, data / "test" / "choice_attachment");
    EXPECT_EQ(c.TEST_CHOICE_SPEECH_DIR, data / "test" / "choice_speech");
    EXPECT_EQ(c.TEST_QUESTION_PICTURE_DIR, data / "test" / "question_attachment");
    EXPECT_EQ(c.TEST_QUESTION_SPEECH_DIR, data / "test" / "question_speech");
    EXPECT_EQ(c.APP_DB, data / "app.db");
    EXPECT_EQ(c.APP_ID, "id");
    EXPECT_EQ(c.APP_SECRET, "secret");
    EXPECT_EQ(c.BASE_URL_API, "http://127.0.0.1:1/");
    EXPECT_FALSE(c.ENABLE_LESSON_LIST);
    EXPECT_EQ(platform::files::list(data), (std::vector<std::string>{"app.db", "splashscreen"}));
}

TEST_F(Startup, CustomFolderNamesChangeOnlyTheirOwnFolders) {
    // The last five arguments are the lesson list switch and the folder names for course, content,
    // test and lesson.
    InitializeManager m(ivracore::appDatabaseKey(), "d", "db", 16, "i", "s", "http://x/", true, "C", "M", "T", "L");
    const auto& c = IvraCoreConfig::instance();
    const auto data = docs.path() / "d";
    EXPECT_EQ(c.COURSE_DIR, data / "C");
    EXPECT_EQ(c.CONTENT_DIR, data / "M");
    EXPECT_EQ(c.TEST_DIR, data / "T");
    EXPECT_EQ(c.LESSON_DIR, data / "L");
    EXPECT_EQ(c.SPLASH_DIR, data / "splashscreen");
    // The folders for pictures and speech hang below the test folder, so they move along with its
    // custom name.
    EXPECT_EQ(c.TEST_QUESTION_SPEECH_DIR, data / "T" / "question_speech");
    EXPECT_TRUE(c.ENABLE_LESSON_LIST);
}

TEST_F(Startup, InstallsTheEncryptedTemplateOnceAndNeverOverwritesIt) {
    Args a;
    make(a);
    const auto db = IvraCoreConfig::instance().APP_DB;
    auto bytes = platform::files::readFile(db);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), ivracore::templateDatabaseSize());
    // An unencrypted SQLite file begins with this text, so finding it would mean the template was
    // installed in the clear.
    EXPECT_EQ(bytes->find("SQLite format 3"), std::string::npos) << "the template must be encrypted";

    // Opens with the build key at the template's version.
    platform::Database conn;
    conn.open(db.string(), platform::Database::Mode::ReadOnly, ivracore::appDatabaseKey());
    platform::Statement st(conn);
    st.setText("SELECT dv_version FROM db_version WHERE dv_id = 1");
    st.execute();
    // Fatal, because the next line reads the first row.
    ASSERT_EQ(st.rows().size(), 1u);
    EXPECT_EQ(st.rows()[0]["dv_version"].integer(), 16);
    // Closed before the file is overwritten below, so that no connection holds it.
    conn.close();

    // The replacement is not a database at all: the second start must leave an existing file alone
    // whatever it contains.
    platform::files::writeFile(db, "an older file");
    make(a);
    EXPECT_EQ(platform::files::readFile(db), "an older file");
}

}  // namespace
