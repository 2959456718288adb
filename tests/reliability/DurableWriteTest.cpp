// Writes that survive a power cut: every writing command of `ivra` runs under
// strace, and its trace must show every file moved into place flushed before
// the move, its folder flushed after it, every new folder's parent flushed,
// and no database commit while a file it could record is not yet durable.
// The rules themselves are checked first on small hand-made traces.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>

#include "DurabilityTrace.h"
#include "TracedRun.h"
#include "endtoend/EndToEnd.h"
#include "support/TempDir.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;
using endtoend::IvraProgram;
using endtoend::ServerProcess;

// One hand-made trace and the report it must give: the durable moves, all moves, and the problems
// in the order in which analyseTrace finds them.
struct TraceCase {
    const char* name;
    std::string trace;
    int durable, replaces;
    std::vector<std::string> problems;  // a part of each problem line, in order
};

// Holds the parser and the rules to known answers, so that a clean report on a real trace in the
// test below means something.
TEST(DurabilityTrace, ReadsTheRulesOffATrace) {
    const std::string write = "1 openat(AT_FDCWD</d>, \"/d/t\", O_WRONLY|O_CREAT|O_TRUNC, 0600) = 3</d/t>\n"
                              "1 write(3</d/t>, \"abc\"..., 3) = 3\n";
    const std::string commit = "1 unlink(\"/d/x.db-journal\") = 0\n";
    const TraceCase cases[] = {
        {"durable", write + "1 fsync(3</d/t>)        = 0\n1 rename(\"/d/t\", \"/d/f\") = 0\n1 fsync(4</d>)   = 0\n" + commit, 1,
         1, {}},
        {"no flush of the file", write + "1 rename(\"/d/t\", \"/d/f\") = 0\n1 fsync(4</d>) = 0\n", 0, 1,
         {"/d/t was moved to /d/f without being flushed first (line 3)"}},
        {"flushed before its last write",
         write + "1 fdatasync(3</d/t>) = 0\n1 write(3</d/t>, \"d\", 1) = 1\n1 rename(\"/d/t\", \"/d/f\") = 0\n"
                 "1 fsync(4</d>) = 0\n",
         0, 1, {"without being flushed first"}},
        {"no flush of the folder", write + "1 fsync(3</d/t>) = 0\n1 rename(\"/d/t\", \"/d/f\") = 0\n", 0, 1,
         {"the folder of /d/f was not flushed after the move (line 4)"}},
        {"folder flushed only after a commit",
         write + "1 fsync(3</d/t>) = 0\n1 rename(\"/d/t\", \"/d/f\") = 0\n" + commit + "1 fsync(4</d>) = 0\n", 0, 1,
         {"not flushed after the move (line 4) before the next commit"}},
        {"a commit before the move", write + "1 fsync(3</d/t>) = 0\n" + commit +
                                         "1 rename(\"/d/t\", \"/d/f\") = 0\n1 fsync(4</d>) = 0\n",
         1, 1, {"a commit of /d/x.db (line 4) came while /d/f was not yet durable"}},
        {"a hard link places a file, a failed rename is no move",
         write + "1 fsync(3</d/t>) = 0\n1 rename(\"/d/t\", \"/d/g\") = -1 ENOENT (No such file or directory)\n"
                 "1 linkat(AT_FDCWD</d>, \"t\", AT_FDCWD</d>, \"f\", 0) = 0\n1 fsync(4</d>) = 0\n",
         1, 1, {}},
        {"a batch flushed with its file system",
         write + "1 openat(AT_FDCWD</d>, \"/d/u\", O_WRONLY|O_CREAT|O_EXCL, 0600) = 5</d/u>\n"
                 "1 write(5</d/u>, \"x\", 1) = 1\n1 syncfs(6</d>) = 0\n1 rename(\"/d/t\", \"/d/f\") = 0\n"
                 "1 rename(\"/d/u\", \"/d/g\") = 0\n1 fsync(6</d>) = 0\n",
         2, 2, {}},
        {"a call split by another thread, process ids padded",
         write + "1 fsync(3</d/t> <unfinished ...>\n2  write(5</d/y>, \"\", 0) = 0\n1 <... fsync resumed>) = 0\n"
                 "1    renameat2(AT_FDCWD</d>, \"/d/t\", AT_FDCWD</d>, \"/d/f\", RENAME_NOREPLACE) = 0\n"
                 "1 fsync(4</d>) = 0\n",
         1, 1, {}},
        {"a new folder without its parent flushed", "1 mkdir(\"/d/n\", 0700) = 0\n1 mkdir(\"/d/m\", 0700) = 0\n"
                                                   "1 fsync(4</d/n>) = 0\n",
         0, 0, {"folder /d/n was made but its parent never flushed", "folder /d/m"}},
    };
    for (const auto& c : cases) {
        // The final count of problems matters as much as their texts: a rule that reports the same
        // fault twice fails its case.
        const DurabilityReport r = analyseTrace(c.trace, "/d");
        EXPECT_EQ(r.durableReplaces(), c.durable) << c.name;
        EXPECT_EQ(static_cast<int>(r.replaces.size()), c.replaces) << c.name;
        // Stops here on a different count, because the loop below indexes r.problems by the number
        // of expected ones.
        ASSERT_EQ(r.problems.size(), c.problems.size()) << c.name << ": " << r.summary();
        for (size_t i = 0; i < c.problems.size(); ++i)
            EXPECT_NE(r.problems[i].find(c.problems[i]), std::string::npos) << c.name << ": " << r.problems[i];
    }
    // Files outside the folder looked at do not count.
    EXPECT_TRUE(analyseTrace(write + "1 rename(\"/d/t\", \"/d/f\") = 0\n", "/e").replaces.empty());
}

// Arguments and input for one run; only the login and practice steps have input.
struct Command {
    std::vector<std::string> args;
    std::string input;
};

// Runs the commands as a user would, one after another on the same data folders, and judges the
// trace of each run by itself.
TEST(DurableWrite, EveryWritingCommandPlacesItsFilesDurably) {
    ASSERT_FALSE(findProgram("strace").empty()) << "strace is not installed (./run installs it)";
    testing_support::TempDir dir;
    ServerProcess server;
    IvraProgram ivra(dir / "data", server);
    // Shares the server with the first program but has a data folder of its own, so the two kinds
    // of catalogue do not mix.
    IvraProgram lessons(dir / "lessons", server);
    // The copy must come first: the two lines after it replace the data folder and turn on the
    // lesson list in the copied settings.
    lessons.env = ivra.env;
    lessons.env["IVRA_DATA_DIR"] = (dir / "lessons").string();
    lessons.env["IVRA_LESSON_LIST"] = "true";

    struct Step {
        // Null marks a step that changes the server and runs no command.
        const IvraProgram* program;
        Command command;
    };
    // The order matters, since each command works on what the earlier ones left: the second sync
    // finds changes only because the first stored the old revision.
    const Step steps[] = {
        {&ivra, {{"init"}, ""}},
        {&ivra, {{"settings", "--video-sound", "off"}, ""}},
        {&ivra, {{"sync"}, ""}},
        {&ivra, {{"download", "1"}, ""}},
        {&ivra, {{"login", "nok", "--password-stdin"}, "practice123\n"}},
        {&ivra, {{"splash"}, ""}},
        {&ivra, {{"practice", "1", "--mode", "listen"}, "morning\ngood\nsea\nsoon\n"}},
        {&ivra, {{"results", "sync"}, ""}},
        {&ivra, {{"favorite", "2"}, ""}},
        {&lessons, {{"init"}, ""}},
        {&lessons, {{"sync"}, ""}},
        {&lessons, {{"test", "1", "--download"}, ""}},
        // The catalogue's second revision: changed files to fetch again.
        {nullptr, {{}, ""}},
        {&ivra, {{"sync"}, ""}},
        {&ivra, {{"update"}, ""}},
        {&ivra, {{"notices"}, ""}},
    };
    // Counts traced commands only, so each gets a trace file of its own.
    int index = 0;
    for (const auto& step : steps) {
        if (!step.program) {
            // From here on the server offers revision 2, which the sync and update that follow
            // take in.
            server.admin("admin/revision", {{"revision", "2"}});
            continue;
        }
        const fs::path trace = dir / ("trace." + std::to_string(index++));
        const auto r = runTraced(*step.program, step.command.args, step.command.input, trace);
        const std::string name = testing::PrintToString(step.command.args);
        // Ends the test at the first command that fails: its trace would be cut short, and the
        // later steps build on its work.
        ASSERT_EQ(r.exitCode, 0) << name << "\n" << r.out << r.err;
        // Looks at the whole temporary folder, which holds the data folders of both programs.
        const DurabilityReport report = analyseTrace(endtoend::fileBytes(trace), dir.path().string());
        // A trace read as holding nothing of the data folder would pass every rule.
        ASSERT_GT(report.calls, 0) << name << ": no call on the data folder was read from the trace";
        std::cout << "[durable] " << name << ": " << report.summary() << std::endl;
        // Does not end the test, so one run shows the broken rules of all the commands.
        EXPECT_TRUE(report.problems.empty()) << name << ": " << report.summary();
    }
}

}  // namespace
}  // namespace reliability
