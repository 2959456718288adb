// The command table says which commands write the data folder (`ivra help`
// prints it); each of them must wait for another program that holds the
// data folder's lock, and give up after the lock wait, before it changes
// anything. A command that writes but is missing from the cases below fails
// the test, so that a new one is covered when it is added.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "EndToEnd.h"

namespace endtoend {
namespace {

// A command line for each command of the table that writes the data folder.
const std::map<std::string, std::vector<std::string>>& writerCases() {
    static const std::map<std::string, std::vector<std::string>> cases = {
        {"init", {"init"}},
        {"settings", {"settings", "--language", "en"}},
        {"login", {"login", "--guest"}},
        {"check", {"check"}},
        {"logout", {"logout"}},
        {"sync", {"sync"}},
        {"favorite", {"favorite", "1"}},
        {"splash", {"splash"}},
        {"download", {"download", "1"}},
        {"delete", {"delete", "1"}},
        {"update", {"update"}},
        {"practice", {"practice", "1", "--mode", "listen"}},
        {"results sync", {"results", "sync"}},
        {"notices read", {"notices", "read", "--all"}},
        {"notices delete", {"notices", "delete", "1"}},
        {"notice", {"notice", "1"}},
        {"comments read", {"comments", "1", "read"}},
        {"push add", {"push", "add", "PUSH_FILE"}},
        {"push read", {"push", "read", "--all"}},
        {"push unread", {"push", "unread", "--all"}},
        {"push clear", {"push", "clear", "--yes"}},
    };
    return cases;
}

// The commands `ivra help` lists as writing the data folder.
std::vector<std::string> writers(const IvraProgram& ivra) {
    auto help = ivra.run({"help"});
    EXPECT_EQ(help.exitCode, 0) << help.err;
    std::vector<std::string> out;
    std::istringstream lines(help.out);
    std::string line;
    bool table = false;
    while (std::getline(lines, line)) {
        if (line.rfind("What each command needs", 0) == 0) table = true;
        if (!table || line.find("writes the data folder") == std::string::npos) continue;
        if (line.find("when it talks to the server") != std::string::npos) continue;
        const size_t end = line.find("  ", 2);
        out.push_back(line.substr(2, end - 2));
    }
    return out;
}

class CommandTable : public SyncedLearner {};

TEST_F(CommandTable, EveryCommandThatWritesWaitsForTheDataFolderAndChangesNothingMeanwhile) {
    const auto names = writers(ivra);
    ASSERT_GE(names.size(), writerCases().size() / 2) << "the help table lists too few writers";
    ASSERT_EQ(ivra.run({"download", "1"}).exitCode, 0);  // practice reads its script before it saves
    // Another program keeps the data folder.
    const int fd = ::open((ivra.dataDir() / "ivra.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    const int64_t courses = ivra.scalar("SELECT COUNT(*) FROM sr_courses");
    const std::filesystem::path pushFile = dir / "push.json";
    {
        std::ofstream(pushFile) << R"({"pnl_id": 5, "pnl_message": "hello"})";
    }
    for (const auto& name : names) {
        auto it = writerCases().find(name);
        ASSERT_NE(it, writerCases().end()) << "no case for the writing command `" << name << "`";
        std::vector<std::string> args = {"--lock-wait", "1"};
        for (const auto& a : it->second) args.push_back(a == "PUSH_FILE" ? pushFile.string() : a);
        auto r = ivra.run(args, "morning\n");
        EXPECT_EQ(r.exitCode, 3) << name << ": " << r.err;
        EXPECT_NE(r.err.find("another ivra command is using this data folder; waiting..."), std::string::npos)
            << name << ": " << r.err;
        EXPECT_NE(r.err.find("Another ivra command is still using the data folder"), std::string::npos)
            << name << ": " << r.err;
    }
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_courses"), courses);
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_zindra_record_headers"), 0);
    EXPECT_EQ(ivra.scalar("SELECT mc_status FROM sr_zindra_contents WHERE mc_id = 1"), 1);
    ::close(fd);

    // The readers never wait.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"courses"}, {"contents"}, {"results"}, {"status"}, {"whoami"}, {"push", "list"}}) {
        const int held = ::open((ivra.dataDir() / "ivra.lock").c_str(), O_RDWR);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
        auto r = ivra.run(args);
        EXPECT_EQ(r.err.find("waiting..."), std::string::npos) << args.front() << ": " << r.err;
        ::close(held);
    }
}

}  // namespace
}  // namespace endtoend
