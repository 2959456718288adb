#include "EndToEnd.h"

#include <fcntl.h>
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
#include "ivracore/classes/ValueConvert.h"

extern char** environ;

namespace endtoend {

namespace fs = std::filesystem;

namespace {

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
            int& outFd, int& errFd, bool keepStdin) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> env = childEnvironment(extraEnv);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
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

nlohmann::json ProcessResult::json() const { return nlohmann::json::parse(out, nullptr, false); }

ProcessResult runProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::string& input, int limitMs) {
    int inFd = -1, outFd = -1, errFd = -1;
    pid_t pid = spawn(argv, env, inFd, outFd, errFd, true);
    signal(SIGPIPE, SIG_IGN);
    ProcessResult result;
    size_t written = 0;
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    bool killed = false;
    while (outFd >= 0 || errFd >= 0) {
        std::vector<pollfd> fds;
        if (outFd >= 0) fds.push_back({outFd, POLLIN, 0});
        if (errFd >= 0) fds.push_back({errFd, POLLIN, 0});
        if (inFd >= 0) fds.push_back({inFd, POLLOUT, 0});
        int ready = poll(fds.data(), fds.size(), 200);
        if (std::chrono::steady_clock::now() > deadline && !killed) {
            kill(pid, SIGKILL);
            killed = true;
        }
        if (ready <= 0) continue;
        for (const auto& p : fds) {
            if (p.revents == 0) continue;
            if (p.fd == inFd) {
                ssize_t n = write(inFd, input.data() + written, input.size() - written);
                if (n > 0) written += static_cast<size_t>(n);
                if (n < 0 || written == input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buf[8192];
            ssize_t n = read(p.fd, buf, sizeof buf);
            std::string& target = p.fd == outFd ? result.out : result.err;
            if (n > 0) {
                target.append(buf, static_cast<size_t>(n));
            } else {
                close(p.fd);
                (p.fd == outFd ? outFd : errFd) = -1;
            }
        }
    }
    if (inFd >= 0) close(inFd);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

fs::path ivraBinary() { return fs::path(IVRA_BINARY_DIR) / "app" / "ivra"; }
fs::path serverBinary() { return fs::path(IVRA_BINARY_DIR) / "server" / "ivra-server"; }
fs::path sampleCatalogue() { return fs::path(IVRA_SOURCE_DIR) / "server" / "sample"; }

ServerProcess::ServerProcess(const std::vector<std::string>& extraArgs) {
    std::vector<std::string> argv = {serverBinary().string(), "--catalogue", sampleCatalogue().string(),
                                     "--port", "0", "--media-port", "0", "--quiet",
                                     "--app-id", APP_ID, "--app-secret", APP_SECRET};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    int inFd = -1, errFd = -1;
    pid_ = spawn(argv, {}, inFd, outFd_, errFd, false);
    close(errFd);
    // The first line names both addresses.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
    if (api_.empty()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("ivra-server did not start: " + line);
    }
}

ServerProcess::~ServerProcess() {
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
    httplib::Params params{{"app_id", APP_ID}, {"app_secret", APP_SECRET}};
    for (const auto& [k, v] : fields) params.emplace(k, v);
    auto res = client.Post(("/" + path).c_str(), params);
    EXPECT_TRUE(res) << "admin " << path << " got no reply";
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200) << "admin " << path << ": " << res->body;
    return nlohmann::json::parse(res->body, nullptr, false);
}

IvraProgram::IvraProgram(fs::path dataDir, const ServerProcess& server) : dataDir_(std::move(dataDir)) {
    env = {{"IVRA_DATA_DIR", dataDir_.string()},
           {"IVRA_SERVER", server.apiUrl()},
           {"IVRA_APP_ID", ServerProcess::APP_ID},
           {"IVRA_APP_SECRET", ServerProcess::APP_SECRET}};
    if (!server.accountUrl().empty()) env["IVRA_ACCOUNT_SERVER"] = server.accountUrl();
}

IvraProgram::IvraProgram(fs::path dataDir) : dataDir_(std::move(dataDir)) {
    env = {{"IVRA_DATA_DIR", dataDir_.string()}};
}

ProcessResult IvraProgram::run(const std::vector<std::string>& args, const std::string& input) const {
    std::vector<std::string> argv = {ivraBinary().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv, env, input);
}

std::vector<platform::Row> IvraProgram::query(const std::string& sql) const {
    platform::Database db;
    db.open((dataDir_ / "ivra.db").string(), platform::Database::Mode::ReadOnly, ivracore::appDatabaseKey());
    platform::Statement st(db);
    st.setText(sql);
    st.execute();
    return st.takeRows();
}

int64_t IvraProgram::scalar(const std::string& sql) const {
    auto rows = query(sql);
    if (rows.empty() || rows.front().columns.empty()) return -1;
    return ivracore::convert::toInt(rows.front().columns.front().second);
}

std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace endtoend
