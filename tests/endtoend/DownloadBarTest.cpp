// The overall bar of a download is weighed by bytes: once the video of an
// item is in, the bar shows most of the item, not two files out of seven.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "EndToEnd.h"

namespace endtoend {
namespace {

namespace fs = std::filesystem;

using DownloadBar = SyncedLearner;

TEST_F(DownloadBar, OverallProgressCountsBytes) {
    // Item 1: a thumbnail, the video, a lesson video and four scripts.
    const fs::path media = sampleCatalogue() / "media";
    const auto thumb = fs::file_size(media / "1/hello_thumb.png");
    const auto video = fs::file_size(media / "1/hello_video.webm");
    uintmax_t total = thumb + video + fs::file_size(media / "1/hello_teacher.webm");
    for (const char* s : {"hello_lesson.srt", "hello_listen.srt", "hello_semantics.srt", "hello_pronunciation.srt"})
        total += fs::file_size(media / "1" / s);

    auto r = ivra.run({"download", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Not on a terminal, a line per file that arrived, ending with the overall share.
    std::map<std::string, int> overall;
    static const std::regex line(R"(✓ \d+/7\s+\S+\s+(\S+)\s.*overall \[[#.]+\] (\d+)%)");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it)
        overall[(*it)[1]] = std::stoi((*it)[2]);
    ASSERT_EQ(overall.size(), 7u) << r.out;
    EXPECT_EQ(overall["hello_thumb.png"], static_cast<int>(thumb * 100 / total)) << r.out;
    EXPECT_EQ(overall["hello_video.webm"], static_cast<int>((thumb + video) * 100 / total)) << r.out;
    EXPECT_EQ(overall["hello_pronunciation.srt"], 100) << r.out;
}

}  // namespace
}  // namespace endtoend
