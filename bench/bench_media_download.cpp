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

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "ivracore/classes/BuildKey.h"
#include "ivracore/classes/InitializeManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/IvraManager.h"
#include "platform/Files.h"
#include "platform/RunLoop.h"
#include "support/Collect.h"
#include "support/FileServer.h"
#include "support/Ratio.h"
#include "support/TempDir.h"

namespace {

using benchsupport::kMiB;
using benchsupport::makeSparseFile;
constexpr int64_t kSmall = 256 * kMiB;
constexpr int64_t kLarge = 1024 * kMiB;
constexpr const char* kHostPath = "/zindra/zindra_api_v2/get_zindra_content_download_host";

// The media files under /media/<mc_id>/<name>, and the download host
// endpoint that points at them.
class MediaServer {
public:
    explicit MediaServer(const std::filesystem::path& dir) : files_(dir) {
        files_.http().Post(kHostPath, [this](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"code\":200,\"mc_host\":\"http://127.0.0.1:" + std::to_string(files_.port()) + "/media\"}",
                            "application/json");
        });
        files_.start();
    }
    int port() const { return files_.port(); }
    std::string base() const { return files_.base(); }

private:
    benchsupport::FileServer files_;
};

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

// One download run to its end (not waiting for the delayed notification).
// Returns false when the run failed.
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
    const auto target = ivracore::IvraCoreConfig::instance().CONTENT_DIR / "1" / "big256";
    for (auto _ : state) {
        if (!downloadOnce(core.loop, m, record)) state.SkipWithError("download failed");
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
    if (!downloadOnce(core.loop, m, itemWithVideo(name))) return 2;
    const auto stem = name.substr(0, name.find('.'));
    return platform::files::fileSize(ivracore::IvraCoreConfig::instance().CONTENT_DIR / "1" / stem) == size ? 0 : 3;
}

// Peak resident set of a download process in bytes, or -1.
int64_t peakRss(int port, const std::string& name, int64_t size) {
    return benchsupport::peakRssOfRun({std::to_string(port), name, std::to_string(size)});
}

}  // namespace

int main(int argc, char** argv) {
    if (benchsupport::isRssRun(argc, argv)) return argc == 5 ? rssRun(std::atoi(argv[2]), argv[3], std::atoll(argv[4])) : 5;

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
