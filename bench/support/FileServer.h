// Large files for the download benchmarks, served from disk on loopback, and
// the peak resident memory of a download measured in a process of its own.
//
//   benchsupport::FileServer server(folder);      // GET .../<name>.bin
//   server.http().Post("/host", ...);              // further routes, then
//   server.start();
//
// Files are served with a content provider (never read whole into memory),
// with a Content-Length; httplib answers a Range request with 206.
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace benchsupport {

constexpr int64_t kMiB = 1024 * 1024;

// Serves GET <any path>/<name>.bin from the file <name>.bin of the folder.
class FileServer {
public:
    explicit FileServer(std::filesystem::path dir) : dir_(std::move(dir)) {
        server_.Get(R"(/(?:.*/)?([A-Za-z0-9_]+\.bin))", [this](const httplib::Request& req, httplib::Response& res) {
            const auto path = dir_ / req.matches[1].str();
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0) {
                res.status = 404;
                return;
            }
            const auto size = static_cast<size_t>(std::filesystem::file_size(path));
            auto buffer = std::make_shared<std::vector<char>>(256 * 1024);
            res.set_content_provider(
                size, "application/octet-stream",
                [fd, buffer](size_t offset, size_t length, httplib::DataSink& sink) {
                    const size_t n = std::min(length, buffer->size());
                    const ssize_t got = ::pread(fd, buffer->data(), n, static_cast<off_t>(offset));
                    if (got <= 0) return false;
                    return sink.write(buffer->data(), static_cast<size_t>(got));
                },
                [fd](bool) { ::close(fd); });
        });
    }
    ~FileServer() {
        if (thread_.joinable()) {
            server_.stop();
            thread_.join();
        }
    }
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    // For further routes. REQUIRES: before start().
    httplib::Server& http() { return server_; }
    // Listens on a free loopback port from now on.
    void start() {
        port_ = server_.bind_to_any_port("127.0.0.1");
        // Already listening: connections wait in the backlog until the thread serves them.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    std::filesystem::path dir_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// A file of size bytes that takes no room on disk: zeros, with a few marks.
inline void makeSparseFile(const std::filesystem::path& path, int64_t size) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("cannot create " + path.string());
    const char mark[] = "ivra media";
    for (int64_t at = 0; at < size; at += 64 * kMiB)
        if (::pwrite(fd, mark, sizeof mark, at) != static_cast<ssize_t>(sizeof mark)) throw std::runtime_error("write");
    ::close(fd);
}

// Peak memory of one download in a process of its own: the program runs
// itself as `--rss-child ARGS...`; isRssRun() (called first in main) execs
// the program once more as `--rss-run ARGS...`, so that the measured image
// starts from a fresh, small address space; the parent reads ru_maxrss from
// wait4.
//
//   int main(int argc, char** argv) {
//       if (benchsupport::isRssRun(argc, argv)) return downloadOnce(argv[2], ...);  // 0: it worked
//       ... benchsupport::peakRssOfRun({"url", "size"}) ...
//
// Returns the peak resident set in bytes, or -1 when the run failed (exit
// status other than 0).
inline int64_t peakRssOfRun(const std::vector<std::string>& runArgs) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {self, "--rss-child"};
    args.insert(args.end(), runArgs.begin(), runArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return static_cast<int64_t>(usage.ru_maxrss) * 1024;
}

// True in the measured run (argv[2] on are the ARGS). In the intermediate
// child it execs the run and never returns; otherwise it is false.
inline bool isRssRun(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--rss-child") == 0) {
        char run[] = "--rss-run";
        argv[1] = run;
        execv("/proc/self/exe", argv);
        std::_Exit(4);
    }
    return argc >= 2 && std::strcmp(argv[1], "--rss-run") == 0;
}

}  // namespace benchsupport
