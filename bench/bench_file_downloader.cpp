// The file downloader against `curl -o` of the same file from the same server.
//
// A cpp-httplib server on loopback serves sparse files made for the run in a
// temporary folder (256 MB for the throughput, 256 MB and 1 GB for memory).
// The throughput run times one FileDownloader download of 256 MB into a fresh
// target (request with "Range: bytes=0-", every block of 1 MiB opened,
// appended and closed) up to "DownloadComplete"; the baseline is `curl -s -o
// FILE URL` into a fresh file. Beside them, the same transfer through the
// loop's HTTP client with the target opened, appended and closed for every
// network read (the downloader before it gathered blocks), against the same
// curl: the two ratios show what the blocks bring.
//
// The peak resident memory of a download is measured in a process of its own
// (see support/FileServer.h); it must not grow with the file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "classes/FileDownloader.h"
#include "platform/Files.h"
#include "platform/RunLoop.h"
#include "support/Collect.h"
#include "support/FileServer.h"
#include "support/Ratio.h"
#include "support/TempDir.h"

namespace {

using benchsupport::kMiB;
constexpr int64_t kSmall = 256 * kMiB;
constexpr int64_t kLarge = 1024 * kMiB;

// One download to its outcome; true when it completed with the whole file.
bool downloadOnce(platform::RunLoop& loop, corelib::FileDownloader& d, const std::string& url,
                  const std::filesystem::path& target, int64_t size) {
    bool done = false, failed = false;
    auto a = d.addEventListener(corelib::FileDownloaderEvent::DOWNLOAD_COMPLETE,
                                [&](const platform::Event&) { done = true; });
    auto b = d.addEventListener(corelib::FileDownloader::IO_ERROR, [&](const platform::Event&) { failed = true; });
    d.download(url, target);
    loop.runUntil([&] { return done || failed; }, 600000);
    d.removeEventListener(a);
    d.removeEventListener(b);
    return done && !failed && platform::files::fileSize(target) == size;
}

struct World {
    testing_support::TempDir served;
    std::unique_ptr<benchsupport::FileServer> server;
    World() {
        benchsupport::makeSparseFile(served.path() / "big256.bin", kSmall);
        benchsupport::makeSparseFile(served.path() / "big1g.bin", kLarge);
        server = std::make_unique<benchsupport::FileServer>(served.path());
        server->start();
    }
    std::string url(const std::string& name) const { return server->base() + "files/" + name; }
};

World* g_world = nullptr;

void BM_FileDownloader(benchmark::State& state) {
    testing_support::TempDir out;
    platform::RunLoop loop{platform::RunLoop::ClockKind::System};
    corelib::FileDownloader d;
    const auto target = out.path() / "big256";
    for (auto _ : state) {
        // A fresh target each time: an existing one would be resumed.
        std::filesystem::remove(target);
        if (!downloadOnce(loop, d, g_world->url("big256.bin"), target, kSmall)) state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(state.iterations() * kSmall);
}

// The cycle per network read: open, append, close for every chunk the client
// hands over.
void BM_PerReadAppends(benchmark::State& state) {
    testing_support::TempDir out;
    platform::RunLoop loop{platform::RunLoop::ClockKind::System};
    const auto target = out.path() / "big256";
    for (auto _ : state) {
        std::filesystem::remove(target);
        bool done = false, failed = false;
        platform::HttpRequest request;
        request.method = platform::HttpRequest::Method::Get;
        request.url = g_world->url("big256.bin");
        request.rangeStart = 0;
        platform::HttpCallbacks callbacks;
        callbacks.onData = [&](std::string_view chunk) { platform::files::appendFile(target, chunk); };
        callbacks.onComplete = [&](const platform::HttpResponse&) { done = true; };
        callbacks.onFault = [&](long, const std::string&) { failed = true; };
        auto handle = loop.http().send(std::move(request), std::move(callbacks));
        loop.runUntil([&] { return done || failed; }, 600000);
        if (failed || platform::files::fileSize(target) != kSmall) state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(state.iterations() * kSmall);
}

void BM_CurlDownload(benchmark::State& state) {
    testing_support::TempDir out;
    const std::string target = (out.path() / "big256").string();
    const std::string command = "curl -s -o '" + target + "' " + g_world->url("big256.bin");
    for (auto _ : state) {
        std::filesystem::remove(target);
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
        if (platform::files::fileSize(target) != kSmall) state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed(state.iterations() * kSmall);
}

BENCHMARK(BM_FileDownloader)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
BENCHMARK(BM_PerReadAppends)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();

// The measured run: --rss-run URL SIZE downloads one file into a temporary folder.
int rssRun(const std::string& url, int64_t size) {
    testing_support::TempDir out;
    platform::RunLoop loop{platform::RunLoop::ClockKind::System};
    corelib::FileDownloader d;
    return downloadOnce(loop, d, url, out.path() / "file", size) ? 0 : 3;
}

}  // namespace

int main(int argc, char** argv) {
    if (benchsupport::isRssRun(argc, argv)) return argc == 4 ? rssRun(argv[2], std::atoll(argv[3])) : 5;

    World world;
    g_world = &world;
    const int64_t rssSmall = benchsupport::peakRssOfRun({world.url("big256.bin"), std::to_string(kSmall)});
    const int64_t rssLarge = benchsupport::peakRssOfRun({world.url("big1g.bin"), std::to_string(kLarge)});
    auto t = benchsupport::runAll(argc, argv);

    const double curl = t["BM_CurlDownload/iterations:6/real_time"];
    std::printf("256 MB: FileDownloader %.0f ms, one append per network read %.0f ms, curl -o %.0f ms\n",
                t["BM_FileDownloader/iterations:6/real_time"] / 1e6, t["BM_PerReadAppends/iterations:6/real_time"] / 1e6,
                curl / 1e6);
    // Before the blocks, the downloader took about as long as the appends per
    // read (0.8 to 0.9 of curl's speed here); with them, three times curl's.
    benchsupport::printRatio("file_downloader_vs_per_read_appends",
                             t["BM_PerReadAppends/iterations:6/real_time"] / t["BM_FileDownloader/iterations:6/real_time"],
                             ">=", 2.0);
    benchsupport::printRatio("file_downloader_vs_curl", curl / t["BM_FileDownloader/iterations:6/real_time"], ">=",
                             1.5);
    std::printf("peak RSS of a download process: 256 MB file %.1f MB, 1 GB file %.1f MB\n",
                static_cast<double>(rssSmall) / kMiB, static_cast<double>(rssLarge) / kMiB);
    if (rssSmall <= 0 || rssLarge <= 0) {
        std::printf("peak RSS measurement failed\n");
        return 1;
    }
    benchsupport::printRatio("file_downloader_rss_1gb_vs_256mb", static_cast<double>(rssLarge) / rssSmall, "<=", 1.10);
    return 0;
}
