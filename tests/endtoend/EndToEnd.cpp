/*
 * Starts programs with fork and execve, moves their input and output through pipes with poll, and
 * builds the server, learner and fixture helpers on top. spawn creates the descriptors and the
 * child; ChildProcess then owns both, and its pump does one round of transfer for the waiting
 * calls and finish, which loop over it with their own deadlines. No thread reads in the
 * background, so a child's output is collected only while one of those calls runs. ServerProcess
 * learns its addresses from the server's first output line, and IvraProgram hands them to its
 * children as environment variables.
 */
#include "EndToEnd.h"

#include <fcntl.h>
#include <pty.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <httplib.h>

#include "ivracore/classes/BuildKey.h"
#include "common/ValueConvert.h"

extern char** environ;

namespace endtoend {

namespace fs = std::filesystem;

namespace {

// Serves as both user id and group id when spawn drops root's rights.
constexpr uid_t kNobody = 65534;

// An inherited variable that extra also sets is left out, so a name never stands twice with two
// values. Inherited IVRA_ variables go even when extra lacks them, which keeps the developer's own
// settings out of a test.
std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        if (entry.rfind("IVRA_", 0) == 0 || entry.rfind("NO_COLOR=", 0) == 0) continue;
        std::string name = entry.substr(0, entry.find('='));
        if (extra.count(name)) continue;
        env.push_back(entry);
    }
    for (const auto& [k, v] : extra) env.push_back(k + "=" + v);
    return env;
}

// Starts argv with pipes for the standard streams; gives the child's pid.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv, int& inFd,
            int& outFd, int& errFd, bool keepStdin, SpawnOptions options = {}) {
    // In each pair the child uses in[0], out[1] and err[1]; the parent keeps the other three.
    int in[2], out[2], err[2];
    if (options.terminalInput) {
        // in[1] is the terminal's keyboard side, in[0] the learner's terminal.
        if (openpty(&in[1], &in[0], nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        // openpty takes no close-on-exec flag, so it is set here as pipe2 does for the pipes.
        // Otherwise a child would inherit the parent's ends, and a stream would stay open after
        // its real owner closed it.
        fcntl(in[1], F_SETFD, FD_CLOEXEC);
        fcntl(in[0], F_SETFD, FD_CLOEXEC);
    } else if (pipe2(in, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The pointer arrays refer to the strings in argv and env, so both must stay unchanged until
    // execve. Building them before fork spares the child any memory allocation.
    std::vector<std::string> env = childEnvironment(extraEnv);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const bool dropToNobody = options.asNobody && geteuid() == 0;
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The copies made by dup2 lack the close-on-exec flag, so exactly these three descriptors
        // of the ones made here survive execve.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // The order matters: once setuid has given up root, the groups can no longer be changed. A
        // failure ends the child with 126 rather than running the program as root.
        if (dropToNobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(126);
        execve(args[0], args.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, and the parent sees exit code 127.
        _exit(127);
    }
    // The parent must drop its copies of the child's ends: while it held a writing end of out or
    // err, reading would never report the end of output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    inFd = in[1];
    outFd = out[0];
    errFd = err[0];
    if (!keepStdin) {
        close(inFd);
        inFd = -1;
    }
    return pid;
}

}  // namespace

// The false turns exceptions off, so text that does not parse gives a discarded value instead of
// throwing.
nlohmann::json ProcessResult::json() const { return nlohmann::json::parse(out, nullptr, false); }

// Ignoring SIGPIPE makes a write to a child that closed its input return an error, which pump
// handles, instead of killing the test. The setting covers the whole test process and passes on to
// children through execve.
ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           const std::string& input, SpawnOptions options)
    : input_(input), terminal_(options.terminalInput) {
    ::signal(SIGPIPE, SIG_IGN);
    pid_ = spawn(argv, env, inFd_, outFd_, errFd_, true, options);
    // With no text to send, closing at once lets the child read end of input. A terminal stays
    // open for type().
    if (input_.empty() && !terminal_) {
        close(inFd_);
        inFd_ = -1;
    }
}

// Writes directly, outside input_ and written_, and loops because a write may take only part of
// the text. A failed ASSERT leaves this method only; the calling test goes on.
void ChildProcess::type(const std::string& text) {
    ASSERT_TRUE(terminal_ && inFd_ >= 0) << "the child has no terminal";
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(inFd_, text.data() + done, text.size() - done);
        ASSERT_GT(n, 0) << "cannot type on the child's terminal";
        done += static_cast<size_t>(n);
    }
}

// Calling finish after the kill also reaps the child, so no zombie is left behind.
ChildProcess::~ChildProcess() {
    if (!done_) {
        kill(pid_, SIGKILL);
        finish();
    }
}

// True means only that an output was still open when the round began; a timeout gives true as
// well, so callers check their own deadline.
bool ChildProcess::pump(int waitMs) {
    if (outFd_ < 0 && errFd_ < 0) return false;
    std::vector<pollfd> fds;
    if (outFd_ >= 0) fds.push_back({outFd_, POLLIN, 0});
    if (errFd_ >= 0) fds.push_back({errFd_, POLLIN, 0});
    // Polled only while input remains, since the descriptor is closed after the last byte. A
    // terminal is left out because type() writes to it.
    if (inFd_ >= 0 && !terminal_) fds.push_back({inFd_, POLLOUT, 0});
    if (poll(fds.data(), fds.size(), waitMs) <= 0) return true;
    for (const auto& p : fds) {
        // A closed pipe may report POLLHUP without POLLIN, so any event leads to the read, which
        // then returns 0.
        if (p.revents == 0) continue;
        if (p.fd == inFd_) {
            ssize_t n = write(inFd_, input_.data() + written_, input_.size() - written_);
            if (n > 0) written_ += static_cast<size_t>(n);
            // Closing tells the child that its input has ended. After a failed write the rest of
            // the text is dropped.
            if (n < 0 || written_ == input_.size()) {
                close(inFd_);
                inFd_ = -1;
            }
            continue;
        }
        char buf[8192];
        ssize_t n = read(p.fd, buf, sizeof buf);
        std::string& target = p.fd == outFd_ ? result_.out : result_.err;
        if (n > 0) {
            target.append(buf, static_cast<size_t>(n));
        } else {
            // Reached at end of output or on a read error. p.fd is a copy of the number, so it
            // still tells which member to mark as closed.
            close(p.fd);
            (p.fd == outFd_ ? outFd_ : errFd_) = -1;
        }
    }
    return true;
}

// Searches everything received since the start, so text that arrived before the call matches at
// once. Both streams are drained meanwhile, which keeps the child from blocking on a full output
// pipe.
bool ChildProcess::waitForError(const std::string& text, int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (result_.err.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || !pump(50)) return result_.err.find(text) != std::string::npos;
    }
    return true;
}

bool ChildProcess::waitForOutput(const std::string& text, int limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (result_.out.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || !pump(50)) return result_.out.find(text) != std::string::npos;
    }
    return true;
}

// Once finish has reaped the child its pid may belong to another process, hence the check. This
// name hides the system function, which the constructor therefore calls as ::signal.
void ChildProcess::signal(int sig) {
    if (!done_) kill(pid_, sig);
}

// Output is drained before waitpid because a child blocked on a full pipe would never exit. Later
// calls return the stored result.
ProcessResult ChildProcess::finish(int limitMs) {
    if (done_) return result_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    bool killed = false;
    while (pump(200)) {
        // After the kill the loop goes on until the outputs close, so what the child wrote before
        // is still collected.
        if (std::chrono::steady_clock::now() > deadline && !killed) {
            kill(pid_, SIGKILL);
            killed = true;
        }
    }
    if (inFd_ >= 0) close(inFd_);
    inFd_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    // A child ended by SIGKILL, signal 9, gives 128 + 9 = 137.
    result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    done_ = true;
    return result_;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::string& input, int limitMs, SpawnOptions options) {
    // finish returns a copy and sets done_, so the temporary's destructor has nothing left to
    // kill.
    return ChildProcess(argv, env, input, options).finish(limitMs);
}

fs::path ivraBinary() { return fs::path(IVRA_BINARY_DIR) / "app" / "ivra"; }
fs::path serverBinary() { return fs::path(IVRA_BINARY_DIR) / "server" / "ivra-server"; }
fs::path sampleCatalogue() { return fs::path(IVRA_SOURCE_DIR) / "server" / "sample"; }

// Port 0 lets the system pick free ports, so servers can run side by side; the real ones are read
// back from the first line.
ServerProcess::ServerProcess(const std::vector<std::string>& extraArgs, const fs::path& catalogue) {
    std::vector<std::string> argv = {serverBinary().string(), "--catalogue", catalogue.string(),
                                     "--port", "0", "--media-port", "0", "--quiet",
                                     "--app-id", APP_ID, "--app-secret", APP_SECRET};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    int inFd = -1, errFd = -1;
    pid_ = spawn(argv, {{"IVRA_ADMIN_SECRET", ADMIN_SECRET}}, inFd, outFd_, errFd, false);
    close(errFd);
    // The first line names both addresses.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The line may arrive in pieces, so reading goes on until a newline, the end of output or the
    // deadline.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{outFd_, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[512];
        ssize_t n = read(outFd_, buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    auto value = [&](const std::string& key) {
        size_t at = line.find(key);
        if (at == std::string::npos) return std::string();
        at += key.size();
        return line.substr(at, line.find_first_of(" \n", at) - at);
    };
    api_ = value("api=");
    media_ = value("media=");
    account_ = value("account=");
    // A constructor that throws gets no destructor call, so the child is killed and reaped here.
    if (api_.empty()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("ivra-server did not start: " + line);
    }
}

ServerProcess::~ServerProcess() {
    // The check also matters because kill with pid -1 would signal every process the test may
    // reach.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) close(outFd_);
}

nlohmann::json ServerProcess::admin(const std::string& path, const std::map<std::string, std::string>& fields) {
    // "http://127.0.0.1:PORT/"
    const std::string hostPort = api_.substr(7, api_.size() - 8);
    httplib::Client client("http://" + hostPort);
    httplib::Params params{{"app_id", APP_ID}, {"app_secret", APP_SECRET}, {"admin_secret", ADMIN_SECRET}};
    // Params is a multimap, so a field named like a credential is added beside it and does not
    // replace it.
    for (const auto& [k, v] : fields) params.emplace(k, v);
    auto res = client.Post(("/" + path).c_str(), params);
    EXPECT_TRUE(res) << "admin " << path << " got no reply";
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200) << "admin " << path << ": " << res->body;
    return nlohmann::json::parse(res->body, nullptr, false);
}

// env is public and read at each run, so a test can copy the program and change single variables
// for one case.
IvraProgram::IvraProgram(fs::path dataDir, const ServerProcess& server) : dataDir_(std::move(dataDir)) {
    env = {{"IVRA_DATA_DIR", dataDir_.string()},
           {"IVRA_SERVER", server.apiUrl()},
           {"IVRA_APP_ID", ServerProcess::APP_ID},
           {"IVRA_APP_SECRET", ServerProcess::APP_SECRET}};
    if (!server.accountUrl().empty()) env["IVRA_ACCOUNT_SERVER"] = server.accountUrl();
}

// As childEnvironment drops inherited IVRA_ variables, the child sees no server address at all.
IvraProgram::IvraProgram(fs::path dataDir) : dataDir_(std::move(dataDir)) {
    env = {{"IVRA_DATA_DIR", dataDir_.string()}};
}

ProcessResult IvraProgram::run(const std::vector<std::string>& args, const std::string& input) const {
    std::vector<std::string> argv = {ivraBinary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, env, input);
}

std::unique_ptr<ChildProcess> IvraProgram::start(const std::vector<std::string>& args, const std::string& input) const {
    std::vector<std::string> argv = {ivraBinary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv, env, input);
}

ProcessResult IvraProgram::runReadOnly(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {ivraBinary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    if (geteuid() == 0) {
        // "nobody" may enter the folders and read the files, and write
        // nothing; the owner-only rights come back afterwards.
        const auto open = fs::perms::others_read | fs::perms::others_exec;
        std::vector<fs::path> opened;
        // "nobody" must be able to enter each parent too: for /tmp/x/data this opens /tmp/x/data
        // and /tmp/x, and stops before /tmp.
        for (fs::path p = dataDir_; p.has_relative_path() && p != fs::temp_directory_path(); p = p.parent_path())
            opened.push_back(p);
        for (const auto& entry : fs::recursive_directory_iterator(dataDir_)) opened.push_back(entry.path());
        for (const auto& p : opened) fs::permissions(p, open, fs::perm_options::add);
        ProcessResult r = runProcess(argv, env, {}, 120000, SpawnOptions{true});
        // Only the data folder and its contents lose the added rights again; the parents keep
        // them. The "/" in the prefix keeps a sibling such as data2 from matching data.
        for (const auto& p : opened)
            if (p == dataDir_ || p.string().rfind(dataDir_.string() + "/", 0) == 0)
                fs::permissions(p, open, fs::perm_options::remove);
        return r;
    }
    const auto writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    // The paths are listed before any right changes, so the same list serves to restore them. Only
    // the owner's write right comes back.
    std::vector<fs::path> changed{dataDir_};
    for (const auto& entry : fs::recursive_directory_iterator(dataDir_)) changed.push_back(entry.path());
    for (const auto& p : changed) fs::permissions(p, writable, fs::perm_options::remove);
    ProcessResult r = runProcess(argv, env);
    for (const auto& p : changed) fs::permissions(p, fs::perms::owner_write, fs::perm_options::add);
    return r;
}

void IvraProgram::exec(const std::string& sql) const {
    platform::Database db;
    db.open((dataDir_ / "ivra.db").string(), platform::Database::Mode::Update, ivracore::appDatabaseKey());
    db.exec(sql);
}

std::vector<platform::Row> IvraProgram::query(const std::string& sql) const {
    platform::Database db;
    db.open((dataDir_ / "ivra.db").string(), platform::Database::Mode::ReadOnly, ivracore::appDatabaseKey());
    platform::Statement st(db);
    st.setText(sql);
    st.execute();
    return st.takeRows();
}

// Reads the first column of the first row. A query without rows gives -1, which a test can tell
// from a count of 0.
int64_t IvraProgram::scalar(const std::string& sql) const {
    auto rows = query(sql);
    if (rows.empty() || rows.front().columns.empty()) return -1;
    return common::convert::toInt(rows.front().columns.front().second);
}

// A failed ASSERT here makes GoogleTest skip the test body, so no test runs on a half-prepared
// learner.
void SyncedLearner::SetUp() {
    auto init = ivra.run({"init"});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    auto sync = ivra.run({"sync"});
    ASSERT_EQ(sync.exitCode, 0) << sync.err;
}

// An empty file and one that cannot be opened both give "", so a test that must tell them apart
// needs its own check.
std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace endtoend
