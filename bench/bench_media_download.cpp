// Media download through IvraManager against `curl -o` of the same URL.
//
// A cpp-httplib server on loopback serves sparse files from disk with a
// content provider (256 MB for the throughput, 256 MB and 1 GB for memory).
// The throughput run times one whole download run of a content item with a
// single 256 MB video (host request, transfer through the temporary file,
// move into place, table updates), up to the end of the run; the 500 ms
// delay of the completion notification is not counted. The baseline is
// `curl -s -o FILE URL` of the same URL from the same server, into a fresh
// file each time.
//
// The peak resident memory of a download is measured in a separate process:
// this program re-executes itself with --rss-child, which execs itself once
// more as --rss-run (so the measured image starts from a fresh, small
// address space), downloads one file and exits; the parent reads ru_maxrss
// from wait4. The peak must not grow with the file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivracore/classes/BuildKey.h"
#include "ivracore/classes/InitializeManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/IvraManager.h"
#include "platform/Files.h"
#include "platform/RunLoop.h"
#include "support/Collect.h"
#include "support/Ratio.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kSmall = 256 * kMiB;
constexpr int64_t kLarge = 1024 * kMiB;
constexpr const char* kHostPath = "/zindra/zindra_api_v2/get_zindra_content_download_host";

// Serves the files of one folder under /media/<mc_id>/<name>, and the
// download host endpoint that points at it.
class MediaServer {
public:
    explicit MediaServer(std::filesystem::path dir) : dir_(std::move(dir)) {
        server_.Post(kHostPath, [this](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"code\":200,\"mc_host\":\"http://127.0.0.1:" + std::to_string(port_) + "/media\"}",
                            "application/json");
        });
        server_.Get(R"(/media/(\d+)/([A-Za-z0-9_]+\.bin))", [this](const httplib::Request& req, httplib::Response& res) {
            const auto path = dir_ / req.matches[2].str();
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
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // bind_to_any_port already listens: connections wait in the backlog until the thread serves them.
    }
    ~MediaServer() {
        server_.stop();
        thread_.join();
    }
    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    std::filesystem::path dir_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

void makeSparseFile(const std::filesystem::path& path, int64_t size) {
    const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) throw std::runtime_error("cannot create " + path.string());
    // A few real bytes, so the file is not all zeros.
    const char mark[] = "ivra media";
    for (int64_t at = 0; at < size; at += 64 * kMiB)
        if (::pwrite(fd, mark, sizeof mark, at) != static_cast<ssize_t>(sizeof mark)) throw std::runtime_error("write");
    ::close(fd);
}

ivracore::IvraModel itemWithVideo(const std::string& name) {
    ivracore::IvraModel m;
    m.mc_id = 1;
    m.mc_status = 0;
    m.mc_video_filename = name;
    m.mc_video_modified = 3;
    return m;
}

// The application core started in a fresh documents folder against the server.
struct Core {
    testing_support::TempDir docs;
    platform::RunLoop loop{platform::RunLoop::ClockKind::System};
    std::unique_ptr<ivracore::InitializeManager> init;

    explicit Core(const std::string& base) {
        platform::files::setDocumentsDirectory(docs.path());
        init = std::make_unique<ivracore::InitializeManager>(ivracore::appDatabaseKey(), "bench", "app", 16, "id",
                                                             "secret", base);
        int ready = 0;
        init->dbVersionCheck([&](int r) { ready = r; });
        if (ready != 1) throw std::runtime_error("the application database is not ready");
    }
};

// Stores the item of the record, as a synchronisation would: a run downloads
// only an item the catalogue holds.
void storeItem(ivracore::IvraManager& m, const ivracore::IvraModel& record) {
    m.saveContent(nlohmann::json::array({{{"mc_id", record.mc_id},
                                          {"mc_title", "bench"},
                                          {"mc_video_filename", record.mc_video_filename},
                                          {"mc_video_modified", record.mc_video_modified}}}));
}

// One download run to the end of its transfers (not waiting for the delayed
// notification). Returns false when the run failed.
bool downloadOnce(platform::RunLoop& loop, ivracore::IvraManager& m, const ivracore::IvraModel& record) {
    bool failed = false, transferring = false;
    auto fail = [&](const ivracore::IvraEvent&) { failed = true; };
    auto a = m.on<ivracore::IvraEvent>(ivracore::IvraEvent::DOWNLOAD_UNSUCCESS, fail);
    auto b = m.on<ivracore::IvraEvent>(ivracore::IvraEvent::GET_DOWNLOAD_HOST_FAIL, fail);
    auto c = m.on<ivracore::IvraEvent>(ivracore::IvraEvent::PROGRESS,
                                       [&](const ivracore::IvraEvent&) { transferring = true; });
    m.downloadContent(record);
    loop.runUntil([&] { return failed || (transferring && !m.isDownloading()); }, 600000);
    m.removeEventListener(a);
    m.removeEventListener(b);
    m.removeEventListener(c);
    return !failed && transferring && !m.isDownloading();
}

// Waits for the delayed notification that ends the run: the next run of the
// manager may only start after it.
void awaitEnd(platform::RunLoop& loop, ivracore::IvraManager& m) {
    loop.runUntil([&] { return !m.isRunning(); }, 10000);
}

struct World {
    testing_support::TempDir served;
    std::unique_ptr<MediaServer> server;
    World() {
        makeSparseFile(served.path() / "big256.bin", kSmall);
        makeSparseFile(served.path() / "big1g.bin", kLarge);
        server = std::make_unique<MediaServer>(served.path());
    }
};

World* g_world = nullptr;

void BM_IvraManagerDownload(benchmark::State& state) {
    Core core(g_world->server->base());
    ivracore::IvraManager m;
    const auto record = itemWithVideo("big256.bin");
    storeItem(m, record);
    const auto target = ivracore::IvraCoreConfig::instance().CONTENT_DIR / "1" / "big256";
    for (auto _ : state) {
        if (!downloadOnce(core.loop, m, record)) state.SkipWithError("download failed");
        state.PauseTiming();
        awaitEnd(core.loop, m);
        state.ResumeTiming();
        if (platform::files::fileSize(target) != kSmall) state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed(state.iterations() * kSmall);
}

void BM_CurlDownload(benchmark::State& state) {
    testing_support::TempDir out;
    const std::string target = (out.path() / "big256").string();
    const std::string command = "curl -s -o '" + target + "' " + g_world->server->base() + "media/1/big256.bin?3";
    for (auto _ : state) {
        // Like the run, which moves a fresh file over its destination:
        // curl -o over an existing file would pay for truncating it.
        std::filesystem::remove(target);
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
        if (platform::files::fileSize(target) != kSmall) state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed(state.iterations() * kSmall);
}

BENCHMARK(BM_IvraManagerDownload)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

// --rss-run PORT NAME SIZE: download one file through IvraManager.
int rssRun(int port, const std::string& name, int64_t size) {
    Core core("http://127.0.0.1:" + std::to_string(port) + "/");
    ivracore::IvraManager m;
    storeItem(m, itemWithVideo(name));
    if (!downloadOnce(core.loop, m, itemWithVideo(name))) return 2;
    const auto stem = name.substr(0, name.find('.'));
    return platform::files::fileSize(ivracore::IvraCoreConfig::instance().CONTENT_DIR / "1" / stem) == size ? 0 : 3;
}

// Peak resident set of a download process in bytes, or -1.
int64_t peakRss(int port, const std::string& name, int64_t size) {
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<std::string> args = {self, "--rss-child", std::to_string(port), name, std::to_string(size)};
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--rss-child") == 0) {
        // Start the measured process from a fresh image.
        char run[] = "--rss-run";
        argv[1] = run;
        execv("/proc/self/exe", argv);
        return 4;
    }
    if (argc == 5 && std::strcmp(argv[1], "--rss-run") == 0)
        return rssRun(std::atoi(argv[2]), argv[3], std::atoll(argv[4]));

    World world;
    g_world = &world;
    const int64_t rssSmall = peakRss(world.server->port(), "big256.bin", kSmall);
    const int64_t rssLarge = peakRss(world.server->port(), "big1g.bin", kLarge);
    auto t = benchsupport::runAll(argc, argv);

    benchsupport::printRatio("media_download_vs_curl",
                             t["BM_CurlDownload/iterations:6/real_time"] /
                                 t["BM_IvraManagerDownload/iterations:6/real_time"],
                             ">=", 0.90);
    std::printf("peak RSS of a download process: 256 MB file %.1f MB, 1 GB file %.1f MB (limit 48 MB each)\n",
                static_cast<double>(rssSmall) / kMiB, static_cast<double>(rssLarge) / kMiB);
    if (rssSmall <= 0 || rssLarge <= 0) {
        std::printf("peak RSS measurement failed\n");
        return 1;
    }
    benchsupport::printRatio("media_download_rss_1gb_vs_256mb", static_cast<double>(rssLarge) / rssSmall, "<=", 1.10);
    return 0;
}
