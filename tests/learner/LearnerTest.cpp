// The learner layer's foundation: results and their JSON, the data folder's
// lock taken by each write, operations in turn with one outcome each, reads
// that fail as failures, the settings.
#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

#include "LearnerFixture.h"
#include "classes/CoreModelLocator.h"
#include "classes/events/TokenExpiredEvent.h"
#include "ivracore/classes/BuildKey.h"
#include "learner/Browse.h"
#include "learner/DataFolderLock.h"
#include "learner/Start.h"
#include "platform/Database.h"

using namespace learner;
using learnertest::LearnerFixture;

namespace {

// Hands the result back, where the fixture's method of this name checks it itself, so a test can
// stop at once when the store cannot be set up.
Result<InitReport> initStore(LearnerFixture& f) {
    return f.wait<InitReport>([&](Done<InitReport> done) { init(f.get(), {}, done); });
}

// The lock tests use this as their write: a changed preference has to take the data folder's lock.
// Only language is filled in, and seen may be null when the progress does not matter.
Result<Preferences> setLanguage(LearnerFixture& f, const std::string& language, std::vector<Progress>* seen = nullptr) {
    PreferenceChanges change;
    change.language = language;
    return f.wait<Preferences>([&](Done<Preferences> done) {
        preferences(f.get(), change, [seen](const Progress& p) { if (seen) seen->push_back(p); }, done);
    });
}

}  // namespace

TEST(LearnerResult, AFailureConvertsToTheDocumentWithItsKindsAndCause) {
    Result<InitReport> r(Error(ErrorKind::Busy, "Another ivra command is still using the data folder.",
                               Cause{CauseKind::StoreLocked, "held by another program"}));
    EXPECT_FALSE(r.ok());
    // The enum values appear as lower-case names with underscores, so StoreLocked becomes
    // "store_locked". The cause's text and its kind are separate keys.
    const nlohmann::json doc = toJson(r);
    EXPECT_EQ(doc["error"], "Another ivra command is still using the data folder.");
    EXPECT_EQ(doc["error_kind"], "busy");
    EXPECT_EQ(doc["cause"], "held by another program");
    EXPECT_EQ(doc["cause_kind"], "store_locked");

    Result<Preferences> ok(Preferences{"/x/global_setting.xml", true, true, false, "en", false});
    const nlohmann::json done = toJson(ok);
    // A success has no "error" key at all, so a reader can tell the two outcomes apart by its
    // presence.
    EXPECT_FALSE(done.contains("error"));
    EXPECT_EQ(done["language"], "en");
}

TEST(LearnerLock, AWriteWaitsForTheOtherHolderAndGivesUpAfterTheLockWait) {
    LearnerFixture f;
    f.make();
    ASSERT_TRUE(initStore(f).ok());

    DataFolderLock other;  // another program's hold (flock is per open file)
    // The lock is held for as long as other lives, here to the end of the test, so the write below
    // can never get it.
    ASSERT_EQ(other.tryLock(f.settings.data_dir).value(), DataFolderLock::Attempt::Taken);
    std::vector<Progress> seen;
    // The time is taken from the loop's manual clock, on which the wait runs. The fixture sets
    // lock_wait_seconds to 2, hence the 2000 ms expected below.
    const int64_t before = f.loop.now();
    auto r = setLanguage(f, "en", &seen);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::Busy);
    EXPECT_EQ(r.error().cause.kind, CauseKind::StoreLocked);
    EXPECT_GE(f.loop.now() - before, 2000);
    ASSERT_EQ(seen.size(), 1u);  // told once, not at every retry
    EXPECT_EQ(seen[0].kind, Progress::Kind::Waiting);
    EXPECT_EQ(seen[0].message, "another ivra command is using this data folder; waiting...");
}

TEST(LearnerLock, AWriteGoesOnWhenTheOtherHolderLetsGoInTimeAndReleasesTheLockAfterwards) {
    LearnerFixture f;
    f.make();
    ASSERT_TRUE(initStore(f).ok());
    // Held by pointer so that the timer can destroy it in mid-wait; destroying the lock lets go of
    // the folder.
    auto other = std::make_unique<DataFolderLock>();
    ASSERT_EQ(other->tryLock(f.settings.data_dir).value(), DataFolderLock::Attempt::Taken);
    // 700 ms falls well within the wait of 2000 ms, so the write is already waiting when the
    // folder becomes free and must still succeed.
    auto release = f.loop.setTimeout(700, [&] { other.reset(); });
    auto r = setLanguage(f, "en");
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(r->saved);
    EXPECT_EQ(r->language, "en");

    // The operation ended: another program may take the lock now.
    DataFolderLock next;
    EXPECT_EQ(next.tryLock(f.settings.data_dir).value(), DataFolderLock::Attempt::Taken);
}

TEST(LearnerOperations, RunOneAfterAnotherWithOneOutcomeEach) {
    LearnerFixture f;
    Learner& l = f.make();
    std::vector<std::string> order;
    // A success adds 1 and a failure 100, so exactly 3 means three successes. A second delivery
    // that got through would push it to 4.
    int outcomes = 0;
    for (const char* name : {"first", "second", "third"}) {
        // The three are handed over before the loop runs. name is captured by value because the
        // bodies run on after this for statement has moved to its next pass.
        l.run<Empty>({}, {}, [&l, &order, name](Completion<Empty> finish) {
            order.push_back(std::string(name) + " started");
            // Ends later, on the loop: the next one waits for it.
            l.loop().setTimeoutDetached(100, [&order, name, finish] {
                // Noted before finish is called, since finishing is what lets the next operation
                // start.
                order.push_back(std::string(name) + " ended");
                finish(Empty{});
                finish(Empty{});  // a second delivery does nothing
            });
        }, [&outcomes](Result<Empty> r) { outcomes += r.ok() ? 1 : 100; });
    }
    f.loop.runUntil([&] { return outcomes == 3; }, 5000);
    // Runs the loop a little longer, so that a surplus outcome would still be counted.
    f.loop.runUntil([] { return false; }, 50);
    EXPECT_EQ(outcomes, 3);
    EXPECT_EQ(order, (std::vector<std::string>{"first started", "first ended", "second started", "second ended",
                                               "third started", "third ended"}));
}

TEST(LearnerOperations, AnExceptionInsideAnOperationIsItsFailureOutcome) {
    struct Case {
        std::function<void()> thrower;
        ErrorKind kind;
        std::string message;
    };
    // An ordinary exception becomes Failed with its own text, a Failure keeps its kind and
    // message, and a database error becomes a Store failure with a general message in place of the
    // database's own words.
    const std::vector<Case> cases = {
        {[] { throw std::runtime_error("the core gave up"); }, ErrorKind::Failed, "the core gave up"},
        {[] { throw Failure(ErrorKind::NotFound, "Content not found. (9)"); }, ErrorKind::NotFound,
         "Content not found. (9)"},
        {[] { throw platform::DatabaseError("database disk image is malformed", 11); }, ErrorKind::Store,
         "Cannot open the database."},
    };
    for (const auto& c : cases) {
        LearnerFixture f;
        Learner& l = f.make();
        auto r = f.wait<Empty>([&](Done<Empty> done) {
            // The body throws without ever calling its completion, so the one outcome has to come
            // from run itself.
            l.run<Empty>({}, {}, [&c](Completion<Empty>) { c.thrower(); }, done);
        });
        ASSERT_FALSE(r.ok()) << c.message;
        EXPECT_EQ(r.error().kind, c.kind) << c.message;
        EXPECT_EQ(r.error().message, c.message);
    }
}

TEST(LearnerBrowse, AReadThatFailsIsAFailureWithItsTableNeverAnEmptyList) {
    LearnerFixture f;
    Learner& l = f.make();
    ASSERT_TRUE(initStore(f).ok());
    {
        // The block closes this connection before the layer reads the database.
        platform::Database db;
        db.open(l.appDatabase().string(), platform::Database::Mode::Update, ivracore::appDatabaseKey());
        // The database still opens, but a table that the course query needs is gone. The failure
        // therefore arises in the read itself and not in opening the store.
        db.exec("DROP TABLE sr_course_tag_map");
    }
    auto r = courses(l, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::Store);
    // The cause has to name the table, so that the message leads to what is broken.
    EXPECT_NE(r.error().cause.text.find("sr_course_tag_map"), std::string::npos) << r.error().cause.text;

    // An empty catalogue is no failure.
    auto none = contents(l, {});
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->contents.empty());
    // A list with no rows is a success, but asking for one item that is not there is NotFound.
    auto missing = content(l, 42);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(missing.error().message, "Content not found. (42)");
}

TEST(LearnerBrowse, WithoutAStoreEveryReadSaysToSetItUp) {
    LearnerFixture f;
    Learner& l = f.make();
    // init has not run, so there is no data folder yet. StoreMissing tells this case apart from a
    // store that is there but cannot be read.
    auto r = lessons(l, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::Store);
    EXPECT_EQ(r.error().cause.kind, CauseKind::StoreMissing);
    EXPECT_NE(r.error().message.find("run `ivra init` first"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(f.settings.data_dir));  // a read sets up nothing
}

TEST(LearnerSettings, WithoutHomeThereIsNoDataFolderByDefault) {
    // The environment belongs to the whole process, so the values are put back afterwards. An
    // empty optional marks a variable that was not set, which is different from one set to an
    // empty string.
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "IVRA_DATA_DIR"}) {
        const char* v = std::getenv(name);
        // Copied into a string before unsetenv, after which the pointer from getenv may no longer
        // be valid.
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
        unsetenv(name);
    }
    // The result is taken while the variables are gone and checked after they are restored,
    // because a failing ASSERT leaves the test at once.
    auto r = Settings::resolve({});
    for (const auto& s : saved)
        if (s.value) setenv(s.name, s.value->c_str(), 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::BadInput);
    EXPECT_NE(r.error().message.find("IVRA_DATA_DIR"), std::string::npos);
    EXPECT_NE(r.error().message.find("--data-dir"), std::string::npos);
}

TEST(LearnerSettings, ABadValueNamesItsSetting) {
    struct Case {
        std::string variable;
        std::string value;
        std::string expected;
    };
    // Each message holds the variable, the values it accepts and the text it got. The -3 is a
    // whole number but not a positive one, so it is refused like a word.
    const std::vector<Case> cases = {
        {"IVRA_LOCK_WAIT", "abc", "IVRA_LOCK_WAIT: expected whole seconds from 0 to 3600, got \"abc\""},
        {"IVRA_USER_ID", "-3", "IVRA_USER_ID: expected a positive whole number, got \"-3\""},
        {"IVRA_LANG", "fr", "IVRA_LANG: expected en or th, got \"fr\""},
        {"IVRA_SERVER", "ftp://x/", "IVRA_SERVER: expected an address that starts with http:// or https://, got \"ftp://x/\""},
    };
    for (const auto& c : cases) {
        Settings::Flags flags;
        // Given by flag so that the data folder is settled and the variable under test is what
        // makes resolve fail.
        flags.data_dir = "/tmp/ivra-learner-settings-test";
        setenv(c.variable.c_str(), c.value.c_str(), 1);
        auto r = Settings::resolve(flags);
        // Removed before the checks, so a failing case leaves nothing behind for later tests.
        unsetenv(c.variable.c_str());
        ASSERT_FALSE(r.ok()) << c.variable;
        EXPECT_EQ(r.error().kind, ErrorKind::BadInput);
        EXPECT_EQ(r.error().message, c.expected);
    }
}

TEST(LearnerLanguage, TheTextsFollowTheLanguageSwitchedTo) {
    LearnerFixture f;
    Learner& l = f.make();
    // tr is called without a Learner, so the language set here holds for the whole process. The
    // test goes back to English at its end for that reason as well.
    ASSERT_TRUE(l.setLanguage("th").ok());
    EXPECT_EQ(Learner::tr("Nothing was stored."), "ไม่ได้บันทึกอะไรไว้");
    auto wrong = l.setLanguage("fr");
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().kind, ErrorKind::BadInput);
    // A refused language leaves the one in use untouched.
    EXPECT_EQ(l.language(), "th");
    ASSERT_TRUE(l.setLanguage("en").ok());
    EXPECT_EQ(Learner::tr("Nothing was stored."), "Nothing was stored.");
}

TEST(LearnerNotices, AForcedSignOutIsToldToEveryListenerUntilItLeaves) {
    LearnerFixture f;
    Learner& l = f.make();
    std::vector<nlohmann::json> seen;
    // The id is what unlisten needs later to take out this listener and no other.
    const int id = l.listen([&](const nlohmann::json& n) { seen.push_back(n); });
    // This listener throws on each notice. The exception must neither come out of dispatchEvent
    // nor keep the notice from the first listener.
    l.listen([](const nlohmann::json&) { throw std::runtime_error("a page that went away"); });
    // Sent through the core's own event dispatcher. The layer turns the event into a notice of
    // type signed_out, with the event's text as the reason.
    corelib::CoreModelLocator::instance().dispatchEvent(corelib::TokenExpiredEvent("Error 419 : Token expired"));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["type"], "signed_out");
    EXPECT_EQ(seen[0]["reason"], "Error 419 : Token expired");
    l.unlisten(id);
    corelib::CoreModelLocator::instance().dispatchEvent(corelib::TokenExpiredEvent("again"));
    // Still the one notice from before: the second event did not reach the listener that left.
    EXPECT_EQ(seen.size(), 1u);
}
