// `ivra device` and `ivra push`: the core library's local store through the
// real program, offline.
#include <gtest/gtest.h>

#include <future>

#include "EndToEnd.h"
#include "BuildSettings.h"
#include "corelib/CoreStoreFixture.h"
#include "platform/Files.h"
#include "support/TempDir.h"

namespace endtoend {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Writes the document as compact JSON and hands the path back, so a test can create a file and
// name it in one expression.
fs::path writeJson(const fs::path& file, const nlohmann::json& doc) {
    platform::files::writeFile(file, doc.dump());
    return file;
}

// Keeps the order in which the program printed the entries, so comparing the result checks sorting
// as well as content. A pnl_id that is not a number makes get throw, which fails the test.
std::vector<int> ids(const nlohmann::json& list) {
    std::vector<int> out;
    for (const auto& e : list["entries"]) out.push_back(e["pnl_id"].get<int>());
    return out;
}

TEST(CoreCommands, DeviceShowsTheStoreAndAStableIdentifierButNeverTheKey) {
    TempDir dir;
    IvraProgram ivra(dir / "data");
    auto first = ivra.run({"--json", "device"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    auto doc = first.json();
    // With no --storage-root given, the store lies in the folder "storage" inside the data folder.
    const fs::path root = dir / "data" / "storage";
    EXPECT_EQ(doc["storage_root"], root.string());
    EXPECT_EQ(doc["core_database"], (root / "orbenta" / "core_db_2_5.db").string());
    EXPECT_TRUE(fs::exists(root / "orbenta" / "core_db_2_5.db")) << "the first access installs the core database";
    EXPECT_EQ(doc["os"], "Android") << "the desktop build describes itself as Linux";
    // 36 characters is the length of a UUID in its usual text form: 32 hex digits and four
    // hyphens.
    EXPECT_EQ(doc["uid"].get<std::string>().size(), 36u);

    // A second process finds the same identifier, so it was stored by the first run and not made
    // up anew at each start. Leaving out --json also covers the plain text output.
    auto again = ivra.run({"device"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.out.find(doc["uid"].get<std::string>()), std::string::npos) << again.out;
    // Takes 32 characters from index 17 on. Searching for this inner part finds the key even when
    // the output lacks the text around it in the constant.
    const std::string keyDigits = std::string(buildsettings::kCoreDbKeyConstant).substr(17, 32);
    for (const auto& r : {first, again}) {
        EXPECT_EQ(r.out.find(keyDigits), std::string::npos);
        EXPECT_EQ(r.err.find(keyDigits), std::string::npos);
    }

    // The storage root setting moves the store.
    auto moved = ivra.run({"--json", "--storage-root", (dir / "elsewhere").string(), "device"});
    ASSERT_EQ(moved.exitCode, 0) << moved.err;
    EXPECT_EQ(moved.json()["core_database"], (dir / "elsewhere" / "orbenta" / "core_db_2_5.db").string());
    EXPECT_NE(moved.json()["uid"], doc["uid"]) << "another storage root is another installation";
}

TEST(CoreCommands, AnOlderCoreDatabaseIsUpgradedWithTheLearnersRows) {
    TempDir dir;
    IvraProgram ivra(dir / "data");
    const fs::path folder = dir / "data" / "storage" / "orbenta";
    // The older file has to be in place before the first run, because that run is the one that
    // creates the current database and brings the rows over.
    testing_support::CoreStoreFixture::makeDatabase(folder / "core_db_2_2.db", {"core_db_2_2.sql"});
    auto r = ivra.run({"--json", "push", "list"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ids(r.json()), std::vector<int>{11}) << "the older file's push message is in the current file";
    // The upgrade copies: the older file stays where it was.
    EXPECT_TRUE(fs::exists(folder / "core_db_2_2.db"));
    EXPECT_EQ(testing_support::CoreStoreFixture::count(folder / "core_db_2_5.db", "sr_users"), 1);
}

TEST(CoreCommands, PushLogAddListMarkAndClear) {
    TempDir dir;
    IvraProgram ivra(dir / "data");
    // Three entries with two distinct ids: the last repeats pnl_id 1 with another message and
    // time. One payload is a JSON object and the other a string, as they are stored differently.
    const auto file = writeJson(dir / "push.json",
                                {{{"pnl_id", 1}, {"pnl_message", "Lesson 5 is ready"}, {"pnl_custom_json", {{"lesson", 5}}},
                                  {"pnl_created", 1709572029999.0}, {"pnl_created_by", "teacher"}},
                                 {{"pnl_id", 2}, {"pnl_message", "Quiz tomorrow"}, {"pnl_custom_json", "{\"raw\": true}"},
                                  {"pnl_created", 1709575200000.0}},
                                 {{"pnl_id", 1}, {"pnl_message", "a second copy is ignored"}, {"pnl_created", 1.0}}});
    auto add = ivra.run({"push", "add", file.string(), "--json"});
    ASSERT_EQ(add.exitCode, 0) << add.err;
    // Of the three entries read, ids 1 and 2 are added and the repeated 1 counts as already
    // stored, although its first copy came from the same file.
    EXPECT_EQ(add.json(), nlohmann::json({{"added", 2}, {"already_stored", 1}, {"entries", 2}}));
    auto again = ivra.run({"--json", "push", "add", file.string()});
    EXPECT_EQ(again.json()["added"], 0) << "stored entries are kept as they were";

    auto list = ivra.run({"--json", "push", "list"}).json();
    // Sorted by pnl_created: 1709575200000 (id 2) is later than 1709572029999 (id 1).
    EXPECT_EQ(ids(list), (std::vector<int>{2, 1})) << "newest first";
    EXPECT_EQ(list["unread"], 2);
    EXPECT_EQ(list["entries"][1]["pnl_message"], "Lesson 5 is ready");
    // An object payload is stored as its compact text, so the result is a JSON string and not a
    // nested object.
    EXPECT_EQ(list["entries"][1]["pnl_custom_json"], "{\"lesson\":5}");
    EXPECT_EQ(list["entries"][0]["pnl_custom_json"], "{\"raw\": true}") << "a text payload is kept verbatim";

    auto text = ivra.run({"push", "list"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("teacher: Lesson 5 is ready"), std::string::npos) << text.out;

    // The unread count goes from 2 to 1 with a single id, to 0 with --all, and back to 2 with
    // "unread --all".
    EXPECT_EQ(ivra.run({"push", "read", "2"}).exitCode, 0);
    EXPECT_EQ(ivra.run({"--json", "push", "list"}).json()["unread"], 1);
    EXPECT_EQ(ivra.run({"push", "read", "--all"}).exitCode, 0);
    EXPECT_EQ(ivra.run({"--json", "push", "list"}).json()["unread"], 0);
    auto unread = ivra.run({"--json", "push", "unread", "--all"});
    EXPECT_EQ(unread.json()["unread"], 2);
    auto clear = ivra.run({"--json", "push", "clear"});
    EXPECT_EQ(clear.json()["cleared"], 2);
    // An emptied log still gives an array, not null or a missing field.
    EXPECT_EQ(ivra.run({"--json", "push", "list"}).json()["entries"], nlohmann::json::array());
    EXPECT_NE(ivra.run({"push", "list"}).out.find("No push messages."), std::string::npos);
}

TEST(CoreCommands, WrongInputsAndUnusableStoresHaveTheirExitCodes) {
    TempDir dir;
    IvraProgram ivra(dir / "data");
    // A single object instead of a list; the add below must accept it.
    writeJson(dir / "one.json", {{"pnl_id", 1}, {"pnl_message", "m"}});
    platform::files::writeFile(dir / "broken.json", "[{\"pnl_id\": 1,");
    writeJson(dir / "noid.json", {{{"pnl_message", "no id"}}});
    writeJson(dir / "badid.json", {{"pnl_id", "seven"}});
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
    };
    // Exit code 2 stands for wrong arguments or input files, 1 for a well-formed request whose
    // message is not stored. The unusable stores further down give 3.
    const Case cases[] = {
        {"push without a subcommand", {"push"}, 2},
        {"read without an id", {"push", "read"}, 2},
        {"read with an id and --all", {"push", "read", "1", "--all"}, 2},
        {"a file that is not there", {"push", "add", (dir / "missing.json").string()}, 2},
        {"a file that is not JSON", {"push", "add", (dir / "broken.json").string()}, 2},
        {"an entry without pnl_id", {"push", "add", (dir / "noid.json").string()}, 2},
        {"a pnl_id that is no number", {"push", "add", (dir / "badid.json").string()}, 2},
        {"a message that is not stored", {"push", "read", "99"}, 1},
        {"a message that is stored", {"push", "read", "1"}, 0},
    };
    // Has to run before the loop: the last case marks message 1 as read and succeeds only if it is
    // stored.
    ASSERT_EQ(ivra.run({"push", "add", (dir / "one.json").string()}).exitCode, 0);
    for (const auto& c : cases) {
        auto args = c.args;
        args.insert(args.begin(), "--json");
        auto r = ivra.run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.err;
        // A failure under --json reports twice: a message on stderr, and a JSON document on stdout
        // that repeats the exit code.
        if (c.exitCode != 0) {
            EXPECT_FALSE(r.err.empty()) << c.name;
            EXPECT_EQ(r.json()["exit_code"], c.exitCode) << c.name << ": " << r.out;
        }
    }
    EXPECT_EQ(ivra.run({"--json", "push", "list"}).json()["entries"].size(), 1u) << "failed adds stored nothing";

    // A damaged core database is an unusable store, never an empty log.
    const fs::path core = dir / "data" / "storage" / "orbenta" / "core_db_2_5.db";
    // Overwrites the installed database with bytes that have no SQLite header. The file still
    // exists, so the program must report it and not install a fresh one in its place.
    platform::files::writeFile(core, std::string(8192, 'x'));
    for (const auto& args : std::vector<std::vector<std::string>>{{"push", "list"}, {"push", "clear"}, {"device"}}) {
        auto r = ivra.run(args);
        EXPECT_EQ(r.exitCode, 3) << args[0] << " " << r.out;
        EXPECT_NE(r.err.find("Cannot open the core database."), std::string::npos) << r.err;
    }
    // A storage root where no folder can be made.
    platform::files::writeFile(dir / "root-file", "x");
    // The root is a regular file, so creating the folder beneath it fails. The database damaged
    // above belongs to the other root and plays no part here, hence the different message.
    auto r = ivra.run({"--storage-root", (dir / "root-file").string(), "push", "list"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("Cannot set up the core database"), std::string::npos) << r.err;
}

TEST(CoreCommands, TwoProgramsAddingAtOnceOnAFreshStoreKeepEveryEntry) {
    TempDir dir;
    IvraProgram ivra(dir / "data");
    // The two files use ids 0 to 1999 and 100000 to 101999. The ranges don't overlap, so no entry
    // counts as already stored and a total below 4000 means lost rows.
    auto entries = [](int from) {
        nlohmann::json list = nlohmann::json::array();
        for (int i = 0; i < 2000; ++i)
            list.push_back({{"pnl_id", from + i}, {"pnl_message", "message " + std::to_string(i)}, {"pnl_created", from + i}});
        return list;
    };
    const auto a = writeJson(dir / "a.json", entries(0));
    const auto b = writeJson(dir / "b.json", entries(100000));
    // launch::async starts a thread at once; the default policy may put the work off until get(),
    // which would run the programs one after the other. Both threads share ivra by reference, so
    // run must not change state that the other call uses.
    auto first = std::async(std::launch::async, [&] { return ivra.run({"--json", "push", "add", a.string()}); });
    auto second = std::async(std::launch::async, [&] { return ivra.run({"--json", "push", "add", b.string()}); });
    auto ra = first.get();
    auto rb = second.get();
    EXPECT_EQ(ra.exitCode, 0) << ra.err;
    EXPECT_EQ(rb.exitCode, 0) << rb.err;
    EXPECT_EQ(ra.json()["added"], 2000);
    EXPECT_EQ(rb.json()["added"], 2000);
    auto list = ivra.run({"--json", "push", "list"}).json();
    EXPECT_EQ(list["entries"].size(), 4000u) << "neither installation replaced the other's file";
    // Compares the whole folder listing, so any extra file left by either installation fails the
    // test.
    EXPECT_EQ(platform::files::list(dir / "data" / "storage" / "orbenta"), std::vector<std::string>{"core_db_2_5.db"})
        << "no temporary file is left";
}

}  // namespace
}  // namespace endtoend
