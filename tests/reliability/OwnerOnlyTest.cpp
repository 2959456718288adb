// A learner's files are the learner's alone: whatever the umask, every folder
// of the data folder and of the storage root is 0700 and every file 0600
// (SQLite's journals too, which take their database's rights), and an older
// installation that left them open to others is narrowed with a note in the
// diagnostic log, so that another user of the machine reads no session.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "DurabilityTrace.h"
#include "TracedRun.h"
#include "endtoend/EndToEnd.h"
#include "support/FileRights.h"
#include "support/TempDir.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;
using endtoend::IvraProgram;
using endtoend::ServerProcess;

using testing_support::rightsOf;
using testing_support::ScopedUmask;

// Every folder (the root too) and file under root whose rights are not the
// owner's alone: "path 0755".
std::vector<std::string> openToOthers(const fs::path& root) {
    std::vector<std::string> out;
    auto look = [&](const fs::path& p) {
        const unsigned want = fs::is_directory(p) ? 0700 : 0600;
        if (rightsOf(p) != want) {
            char rights[8];
            std::snprintf(rights, sizeof rights, "%04o", rightsOf(p));
            out.push_back(p.string() + " " + rights);
        }
    };
    look(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) look(entry.path());
    return out;
}

struct Step {
    std::vector<std::string> args;
    std::string input;
};

class OwnerOnly : public testing::Test {
protected:
    OwnerOnly() {
        ivra.env["IVRA_STORAGE_ROOT"] = store.string();
        ivra.env["IVRA_LOG"] = "1";
    }

    testing_support::TempDir dir;
    ServerProcess server;
    IvraProgram ivra{dir / "data", server};
    fs::path store = dir / "store";
};

TEST_F(OwnerOnly, EveryWritingCommandKeepsItsFilesToItsOwnerWhateverTheUmask) {
    ScopedUmask wide(0);
    const Step steps[] = {
        {{"init"}, ""},
        {{"settings", "--video-sound", "off"}, ""},
        {{"sync"}, ""},
        {{"download", "1"}, ""},
        {{"login", "nok", "--password-stdin"}, "practice123\n"},
        {{"splash"}, ""},
        {{"notices"}, ""},
        {{"practice", "1", "--mode", "listen"}, "morning\ngood\nsea\nsoon\n"},
        {{"results", "sync"}, ""},
    };
    int index = 0;
    for (const auto& step : steps) {
        const std::string name = testing::PrintToString(step.args);
        const fs::path trace = dir / ("trace." + std::to_string(index++));
        const auto r = runTraced(ivra, step.args, step.input, trace);
        ASSERT_EQ(r.exitCode, 0) << name << "\n" << r.out << r.err;
        // What the umask would have opened: journals and temporary files that are gone again.
        EXPECT_EQ(createdOpenToOthers(endtoend::fileBytes(trace), dir.path().string()), std::vector<std::string>{})
            << name;
        fs::remove(trace);
    }
    ASSERT_FALSE(fs::is_empty(ivra.dataDir() / "content/1"));
    ASSERT_TRUE(fs::exists(store / "orbenta/core_db_2_5.db"));
    ASSERT_TRUE(fs::exists(store / "users/nok.png"));
    EXPECT_EQ(openToOthers(ivra.dataDir()), std::vector<std::string>{});
    EXPECT_EQ(openToOthers(store), std::vector<std::string>{});
}

TEST_F(OwnerOnly, AnOlderInstallationOpenToOthersIsNarrowedWithANote) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"init"}, {"sync"}, {"download", "1"}})
        ASSERT_EQ(ivra.run(args).exitCode, 0) << testing::PrintToString(args);
    ASSERT_EQ(ivra.run({"login", "nok", "--password-stdin"}, "practice123\n").exitCode, 0);
    // As an older build left them: folders 0755, files 0644.
    for (const fs::path& root : {ivra.dataDir(), store}) {
        fs::permissions(root, fs::perms(0755));
        for (const auto& entry : fs::recursive_directory_iterator(root))
            fs::permissions(entry.path(), fs::perms(entry.is_directory() ? 0755 : 0644));
    }

    auto sync = ivra.run({"sync"});
    ASSERT_EQ(sync.exitCode, 0) << sync.err;
    auto whoami = ivra.run({"whoami"});
    ASSERT_EQ(whoami.exitCode, 0) << whoami.err;
    const std::string log = sync.err + whoami.err;
    for (const fs::path& folder : {ivra.dataDir(), store, store / "orbenta"})
        EXPECT_NE(log.find("[Files] folder " + folder.string() + " was open to others (0755); narrowed to 0700"),
                  std::string::npos)
            << folder << "\n" << log;
    for (const fs::path& folder : {ivra.dataDir(), ivra.dataDir() / "splashscreen", ivra.dataDir() / "course",
                                   ivra.dataDir() / "content", ivra.dataDir() / "lesson", ivra.dataDir() / "test",
                                   store, store / "orbenta"})
        EXPECT_EQ(rightsOf(folder), 0700u) << folder;
    for (const fs::path& file : {ivra.dataDir() / "ivra.db", store / "orbenta/core_db_2_5.db", store / "orbenta/.UID"})
        EXPECT_EQ(rightsOf(file), 0600u) << file;

    // Another user of the machine reads neither database any more.
    if (geteuid() == 0) {
        fs::permissions(dir.path(), fs::perms(0755));  // the way to the data folder is open
        for (const fs::path& file : {ivra.dataDir() / "ivra.db", store / "orbenta/core_db_2_5.db"}) {
            auto cat = endtoend::runProcess({"/bin/cat", file.string()}, {}, {}, 10000, endtoend::SpawnOptions{true});
            EXPECT_NE(cat.exitCode, 0) << file;
            EXPECT_TRUE(cat.out.empty()) << file;
        }
    }
    // The note comes once: a narrowed folder is quiet the next time.
    auto again = ivra.run({"sync"});
    EXPECT_EQ(again.err.find("[Files]"), std::string::npos) << again.err;
}

}  // namespace
}  // namespace reliability
