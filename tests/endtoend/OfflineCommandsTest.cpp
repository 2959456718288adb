// The commands that need no server: the sentence comparison, the script
// inspector, settings, the UI language, colours, and the exit codes.
#include <gtest/gtest.h>

#include <filesystem>
#include <cctype>
#include <fstream>

#include "EndToEnd.h"
#include "support/TempDir.h"

namespace endtoend {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Runs the real ivra program on command lines that need no server and checks its exit code, its
// output and the files it writes. Each test points an IvraProgram at a folder inside its own
// TempDir, so nothing saved by one test reaches another. Inside a test the runs share that folder,
// so their order counts: the cases that expect a missing store have to come before init. The exit
// codes tell failures apart: 1 for bad input data, 2 for a refused command line or path, 3 for a
// store or server address that is missing or unusable.
TEST(OfflineCommands, CompareJsonlAnswersEachLineInOrder) {
    TempDir dir;
    IvraProgram ivra(dir / "data");
    auto r = ivra.run({"compare", "--jsonl"},
                      "{\"expected\": \"i am a student\", \"said\": \"i am student\"}\n"
                      "not json\n"
                      "{\"expected\": \"ok\", \"said\": \"ok\"}\n");
    // Bad input data, not a wrong command line: every good line is answered, then exit 1.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("line 2: expected"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 of 3 input line(s)"), std::string::npos) << r.err;
    std::vector<nlohmann::json> lines;
    size_t start = 0;
    // Takes text up to each newline. A last line without its newline would be left out, and the
    // size check below would then fail.
    for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(nlohmann::json::parse(r.out.substr(start, end - start)));
    ASSERT_EQ(lines.size(), 3u);
    // The missing word is marked in the expected sentence together with the space after it; the
    // said sentence comes back unmarked.
    EXPECT_EQ(lines[0], nlohmann::json({{"original_sentence", "i am <font color='#00FF00'>a </font>student"},
                                        {"user_sentence", "i am student"}}));
    // A bad line still gets its own object, so output line n belongs to input line n.
    EXPECT_TRUE(lines[1].contains("error"));
    EXPECT_EQ(lines[1]["line"], 2);
    EXPECT_EQ(lines[2], nlohmann::json({{"original_sentence", "ok"}, {"user_sentence", "ok"}}));
}

TEST(OfflineCommands, ScriptInspectorFindsLinesWithoutTheModesTag) {
    TempDir dir;
    IvraProgram ivra(dir / "data");
    auto r = ivra.run({"--json", "script", (sampleCatalogue() / "media/1/hello_semantics.srt").string(), "--mode",
                       "semantics"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto doc = r.json();
    EXPECT_EQ(doc["tag"], "i");
    EXPECT_EQ(doc["lacking"], nlohmann::json::array({3}));
    // Refers into doc, so doc has to stay a named variable while first is in use.
    const auto& first = doc["lines"][0];
    EXPECT_EQ(first["display"], "Good morning! How _________ you today?");
    // The blank is filled with "are", the first of the alternatives checked below.
    EXPECT_EQ(first["filled_in"], "Good morning! How are you today?");
    EXPECT_EQ(first["tags"]["i"]["alternatives"], nlohmann::json::array({"are", "is", "am"}));
    // The text before the blank, in lower case and without the "!", but with its last space kept.
    EXPECT_EQ(first["tags"]["i"]["begin"], "good morning how ");
}

TEST(OfflineCommands, ColoursFollowTheTerminalUnlessAsked) {
    TempDir dir;
    IvraProgram ivra(dir / "data");
    auto piped = ivra.run({"compare", "i am a student", "i am student"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    // The test captures the output, so it is not a terminal and no escape sequence may appear.
    EXPECT_EQ(piped.out.find("\x1b["), std::string::npos);
    EXPECT_NE(piped.out.find("i am [-a -]student"), std::string::npos) << piped.out;
    auto forced = ivra.run({"--color", "always", "compare", "i am a student", "i am student"});
    // The same missing "a " as above, now in green (32) and underlined (4) in place of the [- -]
    // marks.
    EXPECT_NE(forced.out.find("\x1b[32;4ma \x1b[0m"), std::string::npos) << forced.out;
}

TEST(OfflineCommands, SettingsAreSavedAndShownInThai) {
    TempDir dir;
    IvraProgram ivra(dir / "data");
    auto set = ivra.run({"--json", "settings", "--language", "en", "--school-mode", "on"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    const std::string xml = fileBytes(ivra.dataDir() / "global_setting.xml");
    EXPECT_NE(xml.find("<language>en</language>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<school_mode>true</school_mode>"), std::string::npos) << xml;

    // The expected Thai text is read from the program's own language table, so rewording a
    // translation does not break this test.
    auto table = nlohmann::json::parse(fileBytes(fs::path(IVRA_SOURCE_DIR) / "resources/embed/lang.json"));
    // The saved language is now en, so this also shows that --lang overrides it for one run.
    auto thai = ivra.run({"--lang", "th", "settings"});
    ASSERT_EQ(thai.exitCode, 0) << thai.err;
    // If the key were gone, get would throw on the null value instead of searching for an empty
    // text, which would match any output.
    EXPECT_NE(thai.out.find(table["Video Sound:"]["th"].get<std::string>()), std::string::npos) << thai.out;
}

TEST(OfflineCommands, FailuresHaveClearMessagesAndExitCodes) {
    TempDir dir;
    IvraProgram ivra(dir / "data");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    // No init has run yet, so cases that get as far as the store give 3, while those stopped by
    // their arguments give 2 first. That is how --timeout 0 is shown to be accepted: it ends in 3
    // like a plain courses, while -1 ends in 2. A misspelling close to a known name, such as snyc,
    // gets a suggestion; nosuch gets the list of commands.
    for (const Case& c : std::vector<Case>{
             {{"courses"}, 3, "run `ivra init` first"},
             {{"sync"}, 3, "run `ivra init` first"},
             {{"courses", "--direction", "sideways"}, 2, "sideways"},
             {{"practice"}, 2, "CONTENT_ID is required"},
             {{"--user", "abc", "courses"}, 2, "positive whole number"},
             {{"script", "/no/such/file.srt"}, 2, "Cannot read the script"},
             {{"nosuch"}, 2, "unknown command \"nosuch\"; the commands are init, status, settings, login"},
             {{"snyc"}, 2, "unknown command \"snyc\"; did you mean `ivra sync`? (see ivra --help)"},
             {{"push", "clera"}, 2, "did you mean `ivra push clear`? (see ivra push --help)"},
             {{}, 2, "a command is required; the commands are init, status, settings"},
             {{"--json", "--bogus"}, 2, "unknown option --bogus (see ivra --help)"},
             {{"courses", "--bogus"}, 2, "unknown option --bogus for `ivra courses`"},
             {{"results", "sync", "extra"}, 2, "unexpected argument \"extra\" for `ivra results sync`"},
             {{"--data-dir", "", "courses"}, 2, "--data-dir: the folder must not be empty."},
             {{"--timeout", "-1", "courses"}, 2, "--timeout: expected whole seconds from 0 (no limit) to 86400"},
             {{"--timeout", "0", "courses"}, 3, "run `ivra init` first"},
             {{"--lock-wait", "soon", "courses"}, 2, "--lock-wait: expected whole seconds"},
             {{"--lang", "fr", "courses"}, 2, "(see ivra --help)"},
             {{"contents", "hello"}, 2, "ID: expected a positive whole number, got \"hello\""},
         }) {
        auto r = ivra.run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << testing::PrintToString(c.args) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    auto version = ivra.run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // With a start of 0, rfind can match only at the beginning, so this is a "starts with" check.
    EXPECT_EQ(version.out.rfind("ivra ", 0), 0u) << version.out;
    // Index 5 is the first character after "ivra ". The check above does not stop the test, so
    // at() guards against a shorter output by throwing.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version.out.at(5)))) << version.out;

    // With --json the failure is also one JSON document.
    auto json = ivra.run({"--json", "courses"});
    EXPECT_EQ(json.json()["exit_code"], 3);

    // From here on the store exists, so sync gets past the "run init" check and stops at the
    // missing server address instead.
    ASSERT_EQ(ivra.run({"init"}).exitCode, 0);
    auto offline = ivra.run({"sync"});
    EXPECT_EQ(offline.exitCode, 3);
    EXPECT_NE(offline.err.find("the server address"), std::string::npos) << offline.err;

    // A damaged database file is reported, never read as an empty catalogue.
    std::ofstream(ivra.dataDir() / "ivra.db", std::ios::trunc) << "not a database";
    auto damaged = ivra.run({"courses"});
    EXPECT_EQ(damaged.exitCode, 3);
    EXPECT_NE(damaged.err.find("Cannot open the database."), std::string::npos) << damaged.err;
}

TEST(OfflineCommands, DataFolderWhosePathIsNotUtf8IsRefused) {
    TempDir dir;
    // Latin-1 "café": --json could not print the path exactly.
    IvraProgram ivra(dir / std::string("caf\xe9"));
    auto r = ivra.run({"--json", "init"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("not valid UTF-8"), std::string::npos) << r.err;
    EXPECT_EQ(r.json()["exit_code"], 2);
    // The refusal has to come before the folder is created, or a failed init would leave it
    // behind.
    EXPECT_FALSE(fs::exists(ivra.dataDir()));

    // The data folder is valid this time, so the refusal can only be about the script's path.
    auto script = ivra.run({"--json", "--data-dir", (dir / "data").string(), "script", "/tmp/caf\xe9.srt"});
    EXPECT_EQ(script.exitCode, 2);
    EXPECT_NE(script.err.find("not valid UTF-8"), std::string::npos) << script.err;
}

}  // namespace
}  // namespace endtoend
