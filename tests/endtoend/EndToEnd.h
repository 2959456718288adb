// Fixtures of the end-to-end suites: the real `ivra` and `ivra-server`
// programs run as child processes on loopback, in a fresh folder per test.
//
//   ServerProcess server;                      // ivra-server on free ports
//   IvraProgram ivra(dir.path() / "data", server);
//   auto r = ivra.run({"--json", "sync"});     // exit code, stdout, stderr
//   nlohmann::json doc = r.json();
//   server.admin("admin/revision", {{"revision", "2"}});
//   auto rows = ivra.query("SELECT mc_id FROM sr_zindra_contents");
//   ChildProcess sync = ivra.start({"sync"});     // runs beside the test
//   sync.waitForError("waiting...");  auto r = sync.finish();
//
// Programs are found in the build folder (IVRA_BINARY_DIR). A child gets the
// environment of the test without any IVRA_* or NO_COLOR variable, plus what
// the fixture sets; its standard input is the given text.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/Database.h"
#include "support/TempDir.h"

namespace endtoend {

struct ProcessResult {
    int exitCode = -1;  // 128 + signal when the child was killed
    std::string out;
    std::string err;
    // Standard output parsed as one JSON document (null when it is not JSON).
    nlohmann::json json() const;
};

// How a child runs.
struct SpawnOptions {
    // Run as the unprivileged user "nobody" when the test runs as root.
    bool asNobody = false;
    // Standard input is a terminal (a pseudo-terminal the test types into
    // with ChildProcess::type), as for a learner at the keyboard.
    bool terminalInput = false;
};

// A child process that runs beside the test: argv[0] with the arguments and
// extra environment, its standard input the given text, its output
// collected. The destructor kills a child that is still running.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& input = {}, SpawnOptions options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Collects output until the standard error (or output) holds text; false
    // when the child closed it or limitMs passed first.
    bool waitForError(const std::string& text, int limitMs = 30000);
    bool waitForOutput(const std::string& text, int limitMs = 30000);
    // What arrived so far.
    const std::string& out() const { return result_.out; }
    const std::string& err() const { return result_.err; }
    void signal(int sig);
    pid_t pid() const { return pid_; }
    // Types text on the terminal of a child started with terminalInput
    // ("\x04", Ctrl-D at the start of a line, ends the input once).
    void type(const std::string& text);
    // Waits for the end (a child still running after limitMs is killed, so a
    // hung program fails the test instead of stopping the suite).
    ProcessResult finish(int limitMs = 120000);

private:
    // One round of waiting for output; false when nothing is open any more.
    bool pump(int waitMs);

    pid_t pid_ = -1;
    int inFd_ = -1, outFd_ = -1, errFd_ = -1;
    std::string input_;
    size_t written_ = 0;
    bool terminal_ = false;
    ProcessResult result_;
    bool done_ = false;
};

// Runs argv[0] with the arguments and extra environment; waits for it (see
// ChildProcess::finish).
ProcessResult runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::string& input = {}, int limitMs = 120000, SpawnOptions options = {});

std::filesystem::path ivraBinary();
std::filesystem::path serverBinary();
std::filesystem::path sampleCatalogue();

// ivra-server with the sample catalogue (or the catalogue folder given) on
// free loopback ports, started by the constructor (which waits for its
// "listening" line) and stopped by the destructor. Extra arguments (fault
// switches) may be given.
class ServerProcess {
public:
    static constexpr const char* APP_ID = "e2e-app";
    static constexpr const char* APP_SECRET = "e2e-secret-5f1d";
    // Given to the server in its environment; admin() sends it.
    static constexpr const char* ADMIN_SECRET = "e2e-admin-secret-93c2";

    explicit ServerProcess(const std::vector<std::string>& extraArgs = {},
                           const std::filesystem::path& catalogue = sampleCatalogue());
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    const std::string& apiUrl() const { return api_; }
    const std::string& mediaUrl() const { return media_; }
    // The account host ("" when the server has none).
    const std::string& accountUrl() const { return account_; }
    // POSTs to an admin endpoint ("admin/revision", "admin/fault") with the
    // credentials and the admin secret; gives the reply's JSON. Fails the test on a refused call.
    nlohmann::json admin(const std::string& path, const std::map<std::string, std::string>& fields = {});

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string api_;
    std::string media_;
    std::string account_;
};

// The ivra program for one learner's data folder.
class IvraProgram {
public:
    IvraProgram(std::filesystem::path dataDir, const ServerProcess& server);
    // Without a server: for the commands that work offline.
    explicit IvraProgram(std::filesystem::path dataDir);

    ProcessResult run(const std::vector<std::string>& args, const std::string& input = {}) const;
    // The program started beside the test.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args, const std::string& input = {}) const;
    // Runs the program on a data folder it may read but not write: as the
    // user "nobody" when the test runs as root (whom permissions do not
    // stop), otherwise with the write permissions taken away meanwhile.
    ProcessResult runReadOnly(const std::vector<std::string>& args) const;
    const std::filesystem::path& dataDir() const { return dataDir_; }
    // Rows of the learner's application database (opened read-only with the
    // build's key).
    std::vector<platform::Row> query(const std::string& sql) const;
    // One integer of a query ("SELECT COUNT(*) ...").
    int64_t scalar(const std::string& sql) const;
    // Runs SQL on the learner's database (opened for update): test data.
    void exec(const std::string& sql) const;

    std::map<std::string, std::string> env;

private:
    std::filesystem::path dataDir_;
};

// The bytes of a file ("" when missing).
std::string fileBytes(const std::filesystem::path& file);

// A learner whose data folder holds the catalogue synced from a fresh
// ivra-server (init, then sync; the test fails when either fails).
class SyncedLearner : public testing::Test {
protected:
    void SetUp() override;

    testing_support::TempDir dir;
    ServerProcess server;
    IvraProgram ivra{dir / "data", server};
};

}  // namespace endtoend
