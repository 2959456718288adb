// Operations in lanes: a download runs beside the other operations of the
// process, which share the data folder's lock with it while another program
// still waits for it; init and sync run alone; two operations that change
// one item never run at once; each failure's cause is found among the
// requests of its own operation.
#include <gtest/gtest.h>

#include "LearnerFixture.h"
#include "ivracore/classes/BuildKey.h"
#include "learner/Downloads.h"
#include "learner/Notices.h"
#include "learner/Results.h"
#include "learner/Start.h"
#include "platform/Database.h"
#include "support/LoopbackServer.h"

using namespace learner;
using learnertest::LearnerFixture;
using testing_support::LoopbackServer;
using Reply = testing_support::Reply;
using Lane = Learner::Lane;

namespace {

// Operations that each take their time on the loop's clock and write down
// when they start, wait and end.
struct Timeline {
    // The fixture must have made its Learner already, since get() dereferences it.
    explicit Timeline(LearnerFixture& fixture) : f(fixture), l(fixture.get()) {}

    // Hands the operation to the Learner and returns; its events appear as the loop runs. ms is
    // how long it occupies its lane once it has started.
    void op(const std::string& name, Learner::Terms terms, int64_t ms) {
        ++started;
        l.run<Empty>(
            terms, [this, name](const Progress& p) { note(name + " waits: " + p.message); },
            [this, name, ms](Completion<Empty> finish) {
                note(name + " started");
                // The completion is called from the timer and not from the body, so the operation
                // counts as running for the full ms.
                l.loop().setTimeoutDetached(ms, [this, name, finish] {
                    // Written before finish, so that the end stands in the list ahead of whatever
                    // the end allows to start.
                    note(name + " ended");
                    finish(Empty{});
                });
            },
            [this](Result<Empty> r) { ended += r.ok() ? 1 : 100; });
    }
    // Times count from this Timeline's own beginning, so a second one on the same loop starts at
    // @0 again.
    void note(const std::string& what) { events.push_back(what + " @" + std::to_string(f.loop.now() - t0)); }
    void runAll() {
        // A failed operation adds 100 to ended, so the two counts do not match and the check below
        // fails after the time limit.
        f.loop.runUntil([&] { return ended == started; }, 10000);
        f.loop.runUntil([] { return false; }, 50);
        EXPECT_EQ(ended, started);
    }

    LearnerFixture& f;
    Learner& l;
    // Relies on f being declared above it, as members are initialised in the order of their
    // declaration.
    int64_t t0 = f.loop.now();
    int started = 0;
    int ended = 0;
    std::vector<std::string> events;
};

// items are the ids the operation changes; everyItem stands for an operation that may change
// whichever item there is, without a list.
Learner::Terms in(Lane lane, std::vector<int> items = {}, bool everyItem = false) {
    Learner::Terms s;
    s.lane = lane;
    s.items = std::move(items);
    s.everyItem = everyItem;
    return s;
}

TEST(OperationLanes, ADownloadRunsBesideTheOtherOperationsAndASyncWaitsForIt) {
    LearnerFixture f;
    f.make();
    Timeline t(f);
    t.op("download 1", in(Lane::Download, {4}), 300);
    t.op("favourite", in(Lane::Main), 100);
    // An operation in the Whole lane needs both other lanes empty. The favourite ends at 100, but
    // download 1 runs on to 300, so sync runs from 300 to 350.
    t.op("sync", in(Lane::Whole), 50);
    // Its own lane is free at 300, yet sync was asked for first, so it lets sync pass. It starts
    // at 350 together with the notices and ends at 400, since they do not share an item.
    t.op("download 2", in(Lane::Download, {5}), 50);
    t.op("notices", in(Lane::Main), 10);
    t.runAll();
    EXPECT_EQ(t.events, (std::vector<std::string>{
                            "download 1 started @0",
                            "favourite started @0",
                            "favourite ended @100",
                            "sync waits: waiting for the download to finish... @100",
                            "download 1 ended @300",
                            "sync started @300",
                            "download 2 waits: waiting for the running operation to finish... @300",
                            "sync ended @350",
                            "notices started @350",
                            "download 2 started @350",
                            "notices ended @360",
                            "download 2 ended @400",
                        }));
}

TEST(OperationLanes, OperationsThatChangeOneItemNeverRunAtOnce) {
    LearnerFixture f;
    f.make();
    Timeline t(f);
    t.op("download 4", in(Lane::Download, {4}), 200);
    // Another item in another lane, so it runs beside download 4 from the start.
    t.op("delete 5", in(Lane::Main, {5}), 10);
    // The main lane is free from 10 on, but item 4 is still being downloaded, so this waits until
    // 200.
    t.op("delete 4", in(Lane::Main, {4}), 10);
    // Waits for its own lane until 200 and then runs beside delete 4, because the items differ.
    t.op("download 5", in(Lane::Download, {5}), 10);
    // Touches every item, so it collides with whatever deletion runs. Both delete 4 and download 5
    // have to end at 210 before it can start.
    t.op("update all", in(Lane::Download, {}, true), 10);
    t.runAll();
    EXPECT_EQ(t.events, (std::vector<std::string>{
                            "download 4 started @0",
                            "delete 5 started @0",
                            "delete 5 ended @10",
                            "delete 4 waits: waiting for the download to finish... @10",
                            "download 4 ended @200",
                            "delete 4 started @200",
                            "download 5 started @200",
                            "delete 4 ended @210",
                            "download 5 ended @210",
                            "update all started @210",
                            "update all ended @220",
                        }));

    // A deletion that runs holds up a download of its item, and an update of every item.
    Timeline u(f);
    // The same rule the other way round: here the main lane holds the item, and the download waits
    // although its own lane is empty.
    u.op("delete 4", in(Lane::Main, {4}), 100);
    u.op("download 4", in(Lane::Download, {4}), 10);
    u.runAll();
    EXPECT_EQ(u.events, (std::vector<std::string>{
                            "delete 4 started @0",
                            "download 4 waits: waiting for the running operation to finish... @0",
                            "delete 4 ended @100",
                            "download 4 started @100",
                            "download 4 ended @110",
                        }));
}

// A download of items 4 and 6 against a loopback content server, beside the
// operations of the main lane.
class LanesOverHttp : public ::testing::Test {
protected:
    LanesOverHttp() {
        f.makeWithContentServer(server);
        f.execApp("INSERT INTO sr_zindra_contents (mc_id, mc_title, mc_status, mc_file_size, mc_video_filename, "
                "mc_video_modified) VALUES (4, 'Market', 0, 1000, 'market.mp4', 1), "
                "(6, 'Taxi', 0, 2000, 'taxi.mp4', 1)");
        // Item 4 can be fetched at once; how the file of item 6 is answered is left to the tests.
        server.serveBytes("/media/4/market.mp4", std::string(1000, 'm'));
    }
    LoopbackServer server;
    LearnerFixture f;
};

TEST_F(LanesOverHttp, OperationsBesideADownloadShareTheLockWhileAnotherProgramWaits) {
    auto video = server.replyAfterGate("GET", "/media/6/taxi.mp4", Reply::bytes(std::string(2000, 't')));
    std::optional<Result<DownloadReport>> downloaded;
    // Started without f.wait, which would not return before the outcome, while this test has to
    // act during the transfer.
    download(f.get(), {6}, {}, [&](Result<DownloadReport> r) { downloaded.emplace(std::move(r)); });
    ASSERT_TRUE(f.loop.runUntil([&] { return video->reached(); }, 10000));

    DataFolderLock other;
    // A lock object of its own stands for another program; it finds the folder held because of the
    // running download.
    EXPECT_EQ(other.tryLock(f.settings.data_dir).value(), DataFolderLock::Attempt::HeldElsewhere);
    std::vector<Progress> seen;
    // Runs the loop to the end of the marking while the video's reply is still held at the gate.
    auto marked = f.wait<NoticesMarked>([&](Done<NoticesMarked> done) {
        markNoticesRead(f.get(), [&](const Progress& p) { seen.push_back(p); }, done);
    });
    ASSERT_TRUE(marked.ok()) << marked.error().message;
    // gtest evaluates the streamed text only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(seen.empty()) << seen.front().message;  // it never waited
    EXPECT_FALSE(downloaded.has_value());
    // The download still holds the data folder.
    EXPECT_EQ(other.tryLock(f.settings.data_dir).value(), DataFolderLock::Attempt::HeldElsewhere);

    video->open();
    ASSERT_TRUE(f.loop.runUntil([&] { return downloaded.has_value(); }, 10000));
    ASSERT_TRUE(downloaded->ok()) << downloaded->error().message;
    // Gives the loop time to finish what follows the outcome before the lock is tried.
    f.loop.runUntil([] { return false; }, 50);
    EXPECT_EQ(other.tryLock(f.settings.data_dir).value(), DataFolderLock::Attempt::Taken);
}

TEST_F(LanesOverHttp, EachFailureKeepsTheCauseOfItsOwnRequests) {
    server.reply("GET", "/media/6/taxi.mp4", Reply::text("no such file", 404));
    // An operation of the main lane that looks at its requests 2 s after it
    // began, while the download's second item (after the first one's
    // announcement, from a timer of the core) fails.
    std::optional<std::optional<Cause>> watched;
    f.get().run<Empty>({}, {}, [&](Completion<Empty> finish) {
        // Taken at the operation's start, so that causeSince has a point from which to look for
        // this operation's requests.
        const RequestLog::Mark mark = f.get().requests().mark();
        // mark and finish are captured by copy, as the body has returned long before the timer
        // fires.
        f.loop.setTimeoutDetached(2000, [&, mark, finish] {
            watched.emplace(f.get().requests().causeSince(mark));
            finish(Empty{});
        });
    }, {});
    // Item 4 arrives and item 6 gets the 404, so the outcome is a failure whose report still lists
    // item 4 as downloaded.
    auto both = f.wait<DownloadReport>([&](Done<DownloadReport> done) { download(f.get(), {4, 6}, {}, done); });
    ASSERT_FALSE(both.ok());
    EXPECT_EQ(both.error().message, "Download failed. Taxi: The transfer was cut short. taxi.mp4");
    EXPECT_EQ(both.error().cause.text, "HTTP 404: no such file");
    EXPECT_EQ(both.value().downloads.at(0).status, "downloaded");
    f.loop.runUntil([&] { return watched.has_value(); }, 10000);
    // The outer optional says that the look took place. The inner one must be empty: the 404
    // belongs to the download, and this operation sent no request.
    ASSERT_TRUE(watched.has_value());
    EXPECT_FALSE(watched->has_value()) << (*watched)->text;

    // Statistics asked for first, answered last; the download's failure comes in between.
    auto stats = server.replyAfterGate("POST", "/zindra/zindra_api/get_result_statistics", Reply::text("busy", 500));
    std::optional<Result<StatsReport>> statistics;
    // Written with its namespace because the local variable of the same name hides the function.
    learner::statistics(f.get(), {}, {}, [&](Result<StatsReport> r) { statistics.emplace(std::move(r)); });
    ASSERT_TRUE(f.loop.runUntil([&] { return stats->reached(); }, 10000));
    // Fails with its 404 while the statistics request is still held at the server, so the two
    // operations' requests overlap in time.
    auto again = f.wait<DownloadReport>([&](Done<DownloadReport> done) { download(f.get(), {6}, {}, done); });
    EXPECT_EQ(again.error().cause.text, "HTTP 404: no such file");
    stats->open();
    ASSERT_TRUE(f.loop.runUntil([&] { return statistics.has_value(); }, 10000));
    ASSERT_FALSE(statistics->ok());
    // The 404 is the older failure in the log, yet the statistics must report the 500 that
    // answered their own request.
    EXPECT_EQ(statistics->error().cause.text, "HTTP 500: busy");
}

TEST_F(LanesOverHttp, ACancelStopsTheDownloadOnly) {
    auto video = server.replyAfterGate("GET", "/media/6/taxi.mp4", Reply::bytes(std::string(2000, 't')));
    // With no download running there is nothing to cancel, and the call says so by returning
    // false.
    EXPECT_FALSE(cancelDownload(f.get()));
    std::optional<Result<DownloadReport>> downloaded;
    download(f.get(), {6}, {}, [&](Result<DownloadReport> r) { downloaded.emplace(std::move(r)); });
    ASSERT_TRUE(f.loop.runUntil([&] { return video->reached(); }, 10000));
    std::optional<Result<NoticesMarked>> marked;
    // Asked for before the cancel, so that there is an operation of the other lane which the
    // cancel could wrongly stop.
    markNoticesRead(f.get(), {}, [&](Result<NoticesMarked> r) { marked.emplace(std::move(r)); });
    EXPECT_TRUE(cancelDownload(f.get()));
    // Opened before the loop runs again, so the file's reply may still come in; the outcome has to
    // be Cancelled all the same.
    video->open();
    f.loop.runUntil([&] { return downloaded && marked; }, 10000);
    ASSERT_TRUE(downloaded.has_value());
    EXPECT_EQ(downloaded->error().kind, ErrorKind::Cancelled);
    ASSERT_TRUE(marked.has_value());
    EXPECT_TRUE(marked->ok());
}

}  // namespace
