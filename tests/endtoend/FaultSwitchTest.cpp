// What the learner sees when the server misbehaves, one test per fault
// switch of ivra-server: a failed sync leaves the old catalogue usable, a
// dropped transfer leaves no partial file, a server that stalls beyond the
// stall time is reported as such.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

#include "EndToEnd.h"
#include "support/TempDir.h"

namespace endtoend {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

constexpr const char* kInitialData = "/zindra/zindra_api_v2/get_zindra_data_without_lesson";

// A learner with the first revision of the catalogue on the device; the
// server then serves the second revision (so a sync that went through would
// remove item 6).
class FaultSwitch : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ivra.run({"init"}).exitCode, 0);
        auto sync = ivra.run({"sync"});
        ASSERT_EQ(sync.exitCode, 0) << sync.err;
        server.admin("admin/revision", {{"revision", "2"}});
    }

    TempDir dir;
    ServerProcess server;
    IvraProgram ivra{dir / "data", server};
};

struct SyncFault {
    const char* name;
    std::map<std::string, std::string> rule;
};

// How a case shows in a failure message.
void PrintTo(const SyncFault& fault, std::ostream* os) { *os << fault.name; }

class FailedSync : public FaultSwitch, public testing::WithParamInterface<SyncFault> {};

TEST_P(FailedSync, LeavesTheOldCatalogueUsable) {
    auto rule = GetParam().rule;
    rule["prefix"] = kInitialData;
    server.admin("admin/fault", rule);

    auto sync = ivra.run({"--json", "sync"});
    EXPECT_EQ(sync.exitCode, 1);
    EXPECT_EQ(sync.json()["status"], "fail");
    EXPECT_NE(sync.err.find("Data update failed, please try again"), std::string::npos) << sync.err;

    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_zindra_contents"), 6);
    auto courses = ivra.run({"--json", "courses", "--search", "food"});
    ASSERT_EQ(courses.exitCode, 0) << courses.err;
    ASSERT_EQ(courses.json()["courses"].size(), 1u);
    EXPECT_EQ(courses.json()["courses"][0]["crs_id"], 3);
    auto contents = ivra.run({"--json", "contents", "--course", "3"});
    EXPECT_EQ(contents.json()["contents"].size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Switches, FailedSync,
                         testing::Values(SyncFault{"HttpStatus", {{"status", "503"}}},
                                         SyncFault{"ReplyCode", {{"code", "500"}}},
                                         SyncFault{"BrokenJson", {{"broken_json", "1"}}}),
                         [](const testing::TestParamInfo<SyncFault>& info) { return info.param.name; });

TEST_F(FaultSwitch, DroppedTransferLeavesNoPartialFile) {
    server.admin("admin/fault", {{"drop_after_bytes", "4096"}, {"prefix", "/1/hello_video.webm"}});
    const fs::path video = ivra.dataDir() / "content/1/hello_video";

    auto download = ivra.run({"--json", "download", "1"});
    EXPECT_EQ(download.exitCode, 1);
    const auto doc = download.json();
    const auto& run = doc["downloads"][0];
    EXPECT_EQ(run["status"], "failed");
    EXPECT_EQ(run["failed_file"], "hello_video.webm");
    EXPECT_FALSE(fs::exists(video));
    EXPECT_TRUE(fs::exists(ivra.dataDir() / "content/1/hello_thumb"));  // fetched before the cut
    EXPECT_EQ(ivra.scalar("SELECT mc_status FROM sr_zindra_contents WHERE mc_id = 1"), 0);

    server.admin("admin/fault/clear");
    auto retry = ivra.run({"--json", "download", "1"});
    ASSERT_EQ(retry.exitCode, 0) << retry.err;
    EXPECT_EQ(fileBytes(video), fileBytes(sampleCatalogue() / "media/1/hello_video.webm"));
}

TEST_F(FaultSwitch, ServerThatStallsBeyondTheStallTimeIsReported) {
    // --timeout is the stall time: no byte for that long fails the request.
    server.admin("admin/fault", {{"delay_ms", "5000"}, {"prefix", "/zindra/zindra_api_v2/get_zindra_content_download_host"}});
    auto download = ivra.run({"--timeout", "1", "download", "1"});
    EXPECT_EQ(download.exitCode, 1);
    EXPECT_NE(download.err.find("The server gave no download host."), std::string::npos) << download.err;
    EXPECT_NE(download.err.find("cause: timed out after 1 s without data"), std::string::npos) << download.err;
    EXPECT_FALSE(fs::exists(ivra.dataDir() / "content/1"));
    EXPECT_EQ(ivra.scalar("SELECT mc_status FROM sr_zindra_contents WHERE mc_id = 1"), 0);
}

}  // namespace
}  // namespace endtoend
