// The ivra-server program of the build as a child process of the test (or
// the benchmark), on free loopback ports, so that what it spends (resident
// memory, threads, open files) can be read from /proc; and a raw socket
// client that sends exactly the bytes a hostile client would.
//
//   ServerChild server({"--header-timeout", "3"});
//   server.peakKb();                       // VmHWM
//   RawConnection c(server.accountPort());
//   c.send("POST /x HTTP/1.1\r\n");
//   std::string reply = c.receiveAll(5000);
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace servertest {

class ServerChild {
public:
    static constexpr const char* APP_ID = "hostile-app";
    static constexpr const char* APP_SECRET = "hostile-app-secret";
    static constexpr const char* ADMIN_SECRET = "hostile-admin-secret";

    static std::string sampleCatalogue() { return std::string(IVRA_SOURCE_DIR) + "/server/sample"; }

    explicit ServerChild(const std::vector<std::string>& extraArgs = {},
                         const std::string& catalogue = sampleCatalogue()) {
        // IVRA_SERVER_PROGRAM runs another build of the program (a benchmark's "before").
        const char* program = std::getenv("IVRA_SERVER_PROGRAM");
        std::vector<std::string> args = {
            program ? std::string(program) : (std::filesystem::path(IVRA_BINARY_DIR) / "server" / "ivra-server").string(),
            "--catalogue", catalogue, "--quiet", "--app-id", APP_ID};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        // The secrets go through the environment, as a user keeps them out of process lists.
        std::vector<std::string> env = {std::string("IVRA_APP_SECRET=") + APP_SECRET,
                                        std::string("IVRA_ADMIN_SECRET=") + ADMIN_SECRET};
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("IVRA_", 0) == 0) continue;  // (the program was read above)
            // A sanitized server keeps little freed memory aside, so its peak shows what it holds.
            if (entry.rfind("ASAN_OPTIONS=", 0) == 0) continue;
            env.push_back(entry);
        }
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                      "quarantine_size_mb=4:thread_local_quarantine_size_kb=64");
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (failed) {
            close(out[0]);
            throw std::runtime_error("cannot start " + args[0]);
        }
        // "ivra-server listening api=http://127.0.0.1:P/ media=... account=..."
        std::string line;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[512];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        out_ = out[0];
        api_ = portAfter(line, "api=");
        account_ = portAfter(line, "account=");
        if (!api_ || !account_) {
            stop();
            throw std::runtime_error("ivra-server did not start: " + line);
        }
    }
    ~ServerChild() { stop(); }
    ServerChild(const ServerChild&) = delete;
    ServerChild& operator=(const ServerChild&) = delete;

    int apiPort() const { return api_; }
    int accountPort() const { return account_; }
    pid_t pid() const { return pid_; }

    // A number of kB (or a count) of /proc/PID/status: "VmHWM", "VmRSS", "Threads".
    long status(const std::string& key) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(key + ":", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
        return -1;
    }
    long peakKb() const { return status("VmHWM"); }
    long threads() const { return status("Threads"); }
    // Files the server has open.
    long openFiles() const {
        long n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            ++n;
        return n;
    }
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

private:
    static int portAfter(const std::string& line, const std::string& key) {
        const size_t at = line.find(key + "http://127.0.0.1:");
        if (at == std::string::npos) return 0;
        return std::atoi(line.c_str() + at + key.size() + 17);
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (out_ >= 0) close(out_);
        out_ = -1;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int api_ = 0;
    int account_ = 0;
};

// One TCP connection to 127.0.0.1 that sends and reads raw bytes.
class RawConnection {
public:
    explicit RawConnection(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot connect to port " + std::to_string(port));
    }
    ~RawConnection() {
        if (fd_ >= 0) close(fd_);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    // False once the server closed or reset the connection.
    bool send(const std::string& bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // What arrives until the server closes the connection, or limitMs pass.
    std::string receiveAll(int limitMs) {
        std::string got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }
    // True when the server ended the connection (what it sent before is dropped).
    bool closedWithin(int limitMs) {
        receiveAll(limitMs);
        return closed_;
    }

private:
    int fd_ = -1;
    bool closed_ = false;
};

}  // namespace servertest
