// A download through the learner layer against a loopback content server:
// progress records on the way, one outcome; a cancel while a file is in
// flight ends it once as cancelled; a failure names the file and its cause.
#include <gtest/gtest.h>

#include "LearnerFixture.h"
#include "ivracore/classes/BuildKey.h"
#include "learner/Downloads.h"
#include "learner/Start.h"
#include "platform/Database.h"
#include "support/LoopbackServer.h"

using namespace learner;
using learnertest::LearnerFixture;
using testing_support::LoopbackServer;
using Reply = testing_support::Reply;

namespace {

// Together with the 20-byte subtitle this gives the 200020 bytes that the row's mc_file_size
// states and that the tests expect as fetched.
const std::string kVideo(200000, 'v');

class DownloadOperation : public ::testing::Test {
protected:
    DownloadOperation() {
        f.makeWithContentServer(server);
        // This has to follow makeWithContentServer, which sets up the store the row goes into. The
        // item starts with mc_status 0 and lists two files, a video and a subtitle.
        f.execApp("INSERT INTO sr_zindra_contents (mc_id, mc_title, mc_status, mc_file_size, mc_video_filename, "
                "mc_video_modified, mc_subtitle_listen_filename, mc_subtitle_listen_modified) "
                "VALUES (4, 'Market', 0, 200020, 'market.mp4', 1, 'market_listen.srt', 1)");
        // The video is left out here on purpose: how it is answered (at once, behind a gate, or
        // with a 404) is what tells the tests apart.
        server.serveBytes("/media/4/market_listen.srt", std::string(20, 's'));
    }

    // Here seen may be null, and the records are then dropped. meanwhile runs after download() has
    // returned but before f.wait starts to run the loop for the outcome, so a test that needs the
    // transfer under way has to run the loop itself inside it.
    Result<DownloadReport> download(std::vector<Progress>* seen, const std::function<void()>& meanwhile = {}) {
        return f.wait<DownloadReport>([&](Done<DownloadReport> done) {
            learner::download(f.get(), {4}, [seen](const Progress& p) { if (seen) seen->push_back(p); }, done);
            if (meanwhile) meanwhile();
        });
    }

    // Declared before f, so it is built first and destroyed last: the Learner in f is given its
    // address.
    LoopbackServer server;
    LearnerFixture f;
};

TEST_F(DownloadOperation, ReportsTheItemItsFilesAndOneOutcome) {
    server.serveBytes("/media/4/market.mp4", kVideo);
    std::vector<Progress> seen;
    auto r = download(&seen);
    ASSERT_TRUE(r.ok()) << r.error().message << " / " << r.error().cause.text;
    ASSERT_EQ(r->downloads.size(), 1u);
    const ItemDownload& d = r->downloads[0];
    EXPECT_EQ(d.status, "downloaded");
    EXPECT_EQ(d.files_listed, 2u);
    EXPECT_EQ(d.bytes_fetched, 200020);
    EXPECT_EQ(d.mc_status, 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().kind, Progress::Kind::Item);
    EXPECT_EQ(seen.front().name, "Market");
    EXPECT_EQ(seen.front().bytes, 200020);
    int arrived = 0;
    // Other kinds of record are mixed in, so the arrivals are counted: one for the video and one
    // for the subtitle.
    for (const auto& p : seen) arrived += p.kind == Progress::Kind::Arrived ? 1 : 0;
    EXPECT_EQ(arrived, 2);
    EXPECT_DOUBLE_EQ(seen.back().overall, 1.0);
    EXPECT_EQ(toJson(r)["downloads"][0]["files"][0]["file"], "market.mp4");

    // The item now shows its files with their sizes on the device.
    auto detail = content(f.get(), 4);
    ASSERT_TRUE(detail.ok());
    ASSERT_EQ(detail->files.size(), 2u);
    EXPECT_EQ(detail->files[0].file, "market.mp4");
    EXPECT_TRUE(detail->files[0].present);
    EXPECT_EQ(detail->files[0].bytes, 200000);
    EXPECT_EQ(detail->files[1].bytes, 20);
}

TEST_F(DownloadOperation, ACancelWhileAFileIsInFlightEndsItOnceAsCancelled) {
    // The gate holds the reply back until open(), which keeps the transfer in flight for as long
    // as the test needs.
    auto gate = server.replyAfterGate("GET", "/media/4/market.mp4", Reply::bytes(kVideo));
    auto r = download(nullptr, [&] {
        // Once the video's request waits at the server, the learner cancels.
        f.loop.runUntil([&] { return gate->reached(); }, 10000);
        EXPECT_TRUE(cancelDownload(f.get()));
    });
    // Opened after the outcome is in, so the cancel ended the download without help from the
    // server's reply.
    gate->open();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
    EXPECT_FALSE(cancelDownload(f.get()));  // nothing runs any more
    platform::Database db;
    // Reads the table directly, so the check does not depend on the learner layer's own reads.
    db.open(f.get().appDatabase().string(), platform::Database::Mode::ReadOnly, ivracore::appDatabaseKey());
    platform::Statement st(db);
    st.setText("SELECT mc_status FROM sr_zindra_contents WHERE mc_id = 4");
    st.execute();
    // Still the 0 that the fixture inserted; a finished download would have made it 1.
    EXPECT_EQ(st.rows().front()["mc_status"].integer(), 0);
}

TEST_F(DownloadOperation, AFailureNamesTheFileAndWhy) {
    server.reply("GET", "/media/4/market.mp4", Reply::text("gone", 404));
    auto r = download(nullptr);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::Failed);
    EXPECT_EQ(r.error().message, "Download failed. Market: The transfer was cut short. market.mp4");
    EXPECT_EQ(r.error().cause.kind, CauseKind::HttpStatus);
    // rfind with position 0 can match at the start only, so this is a test for the prefix.
    EXPECT_EQ(r.error().cause.text.rfind("HTTP 404", 0), 0u) << r.error().cause.text;
    // A failed download still carries its report, which is why r-> may be used beside r.error().
    ASSERT_TRUE(r.hasValue());
    EXPECT_EQ(r->downloads.at(0).failed_file, "market.mp4");
}

TEST_F(DownloadOperation, AnUnknownItemStopsBeforeAnythingIsSent) {
    // Item 4 exists and 99 does not. One unknown id refuses the whole request, so item 4 is not
    // fetched either.
    auto r = f.wait<DownloadReport>([&](Done<DownloadReport> done) { learner::download(f.get(), {4, 99}, {}, done); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(r.error().message, "Content not found. (99)");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
