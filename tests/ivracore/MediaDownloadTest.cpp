// Media download runs against a loopback server serving real bytes: the
// download host request, the download list and its status rules, the
// transfer through the temporary file, progress, the end of a run, failures,
// cancellation, and names that must not leave the item's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CatalogueFixture.h"
#include "support/BusyTimeout.h"
#include "support/FileSizeLimit.h"
#include "ivracore/classes/IvraManager.h"
#include "platform/Files.h"
#include "support/FileSizeLimit.h"

namespace {

using catalogue_testing::EventRecorder;
using ivracore::IvraEvent;
using ivracore::IvraManager;
using ivracore::IvraModel;
using nlohmann::json;
using testing_support::Reply;
namespace fs = platform::files;

// A run first posts here; the mc_host of the reply is the base on which the addresses of the media
// files are built.
constexpr const char* kHostPath = "/zindra/zindra_api_v2/get_zindra_content_download_host";

// A content item whose media are the given files (item type -> server file
// name); every other media item has no file. Every stamp is 7.
json itemWith(int id, const std::map<std::string, std::string>& files) {
    json o = json::object();
    // Starts with null in each column the model knows, so the object is complete and the lines
    // below set just what the tests depend on.
    for (const auto& column : IvraModel::columnNames()) o[column] = nullptr;
    o["mc_id"] = id;
    o["mc_title"] = "Item";
    o["mc_modified"] = 1;
    for (const auto& m : ivracore::ivraMediaItems()) {
        auto it = files.find(m.item_type);
        // A media item without a file carries the text "null", not a JSON null, and the download
        // list must treat that text as no file. The stamp 7 set below is what later shows up as
        // "?7" in the requests.
        o[m.filename_column] = it == files.end() ? json("null") : json(it->second);
        o[m.modified_column] = 7;
        o[m.redownload_column] = 0;
    }
    return o;
}

// A repeatable pattern that differs by seed. 31 and 251 share no factor, so it repeats after 251
// bytes, which does not divide the power-of-two chunk sizes: a lost, doubled or swapped chunk
// changes the content. For i = 9 the offset is 279 % 251 = 28.
std::string bytes(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31 % 251);
    return s;
}

// Drives one IvraManager against the loopback server and the loop of the base fixture. A test
// serves files, stores the item, then calls download(), which returns when an outcome arrives;
// after that it compares the requests, the files on disk, the table and the recorded events.
class MediaDownload : public catalogue_testing::CatalogueFixture {
protected:
    void SetUp() override {
        CatalogueFixture::SetUp();
        manager = std::make_unique<IvraManager>();
        // The media host is the same loopback server under /media, where serve() puts its files. A
        // test that needs another answer calls hostReplies() again or replaces the route.
        hostReplies(json{{"code", 200}, {"mc_host", server.baseUrl() + "media"}}.dump());
    }
    void TearDown() override {
        // The recorder was built on *manager, so it goes first, and both go before the base
        // fixture is torn down.
        recorder.reset();
        manager.reset();
        CatalogueFixture::TearDown();
    }

    void hostReplies(const std::string& body, int status = 200) { server.reply("POST", kHostPath, Reply::json(body, status)); }
    // Serves bytes under the media host for item id.
    void serve(int id, const std::string& name, const std::string& body) {
        server.serveBytes("/media/" + std::to_string(id) + "/" + name, body);
    }
    // Stores the item and gives its record as the table holds it.
    IvraModel store(const json& object, int status = 0) {
        // saveContent takes its list as the whole catalogue, so the stored item is the only row
        // afterwards and the UPDATE below needs no WHERE. The status is set by SQL after the save,
        // so the record read back last already carries it.
        manager->saveContent(json::array({object}));
        execSql("UPDATE sr_zindra_contents SET mc_status = " + std::to_string(status));
        return manager->getIvraById(object["mc_id"].get<int>());
    }
    // local is the name on disk, which is the server's name cut at its first dot: "ivra.v2.srt" is
    // looked up as "ivra".
    fs::Path file(int id, const std::string& local) { return config().CONTENT_DIR / std::to_string(id) / local; }
    void putFile(int id, const std::string& local, const std::string& body = "old") {
        // The item's folder may not exist before the first download, and a local name may itself
        // contain a folder.
        fs::createDirectories(file(id, local).parent_path());
        fs::writeFile(file(id, local), body);
    }
    // Runs a download until its outcome and returns the outcome's type.
    std::string download(const IvraModel& record) {
        // A new recorder for each run, so the counts and the first outcome below cannot come from
        // an earlier run of the same test.
        recorder = std::make_unique<EventRecorder<IvraEvent>>(
            *manager, std::vector<std::string>{IvraEvent::PROGRESS, IvraEvent::DOWNLOAD_SUCCESSFUL,
                                               IvraEvent::DOWNLOAD_UNSUCCESS, IvraEvent::GET_DOWNLOAD_HOST_FAIL});
        // Times are taken from the loop's clock, which lets the tests compare the announcement
        // delay exactly.
        startedAt = loop.now();
        manager->downloadContent(record);
        auto ended = [&] {
            return recorder->count(IvraEvent::DOWNLOAD_SUCCESSFUL) + recorder->count(IvraEvent::DOWNLOAD_UNSUCCESS) +
                       recorder->count(IvraEvent::GET_DOWNLOAD_HOST_FAIL) > 0;
        };
        EXPECT_TRUE(loop.runUntil(ended));
        endedAt = loop.now();
        // The first event that is not PROGRESS is the outcome. "none" is reached only when no
        // outcome came, which the expectation above has already reported.
        for (auto& e : recorder->events)
            if (e.type != IvraEvent::PROGRESS) return e.type;
        return "none";
    }
    // Paths and queries of the media requests, in order.
    std::vector<std::string> fetched() {
        std::vector<std::string> out;
        // "/media/" is seven characters long, so path "/media/25/thumb.png" with query "7" becomes
        // "25/thumb.png?7". The request for the host is left out because its path does not start
        // that way.
        for (const auto& r : server.requests())
            if (r.path.rfind("/media/", 0) == 0) out.push_back(r.path.substr(7) + "?" + r.query);
        return out;
    }
    // Reads the flags from the table, not from the record given to the run, and so shows which
    // flags a finished file has cleared.
    std::set<std::string> flagged(int id) {
        std::set<std::string> out;
        const IvraModel m = manager->getIvraById(id);
        for (const auto& item : ivracore::ivraMediaItems())
            if (m.*item.redownload) out.insert(item.item_type);
        return out;
    }

    std::unique_ptr<IvraManager> manager;
    std::unique_ptr<EventRecorder<IvraEvent>> recorder;
    int64_t startedAt = 0, endedAt = 0;
};

TEST_F(MediaDownload, AnItemNeverDownloadedFetchesEveryFileInMediaOrder) {
    // The map is sorted by type name, with lesson_video first, while the expected requests start
    // with the thumbnail. The order therefore has to come from the manager's list of media items.
    const std::map<std::string, std::string> files = {
        {"thumbnail", "thumb.png"},       {"video", "lesson1.mp4"},         {"lesson_video", "extra.mp4"},
        {"subtitle_listen", "listen.srt"}, {"subtitle_ivra", "ivra.v2.srt"}, {"subtitle_experiment", "exp.srt"}};
    std::map<std::string, std::string> bodies;
    char seed = 'a';
    // Each file gets its own seed and length, 1097 bytes for 'a', 1098 for 'b' and so on, so a
    // body stored under the wrong name is noticed. The comma operator raises the seed only after
    // serve() has used it.
    for (const auto& [type, name] : files) serve(25, name, bodies[name] = bytes(1000 + seed, seed)), ++seed;
    IvraModel record = store(itemWith(25, files), 0);
    putFile(25, "lesson1", "a local copy");  // status 0 fetches it anyway

    EXPECT_EQ(download(record), IvraEvent::DOWNLOAD_SUCCESSFUL);
    EXPECT_EQ(fetched(), (std::vector<std::string>{"25/thumb.png?7", "25/lesson1.mp4?7", "25/extra.mp4?7",
                                                   "25/listen.srt?7", "25/ivra.v2.srt?7", "25/exp.srt?7"}));
    // The list stays readable after a successful run. An entry joins the address below the host,
    // stamp included, with the media type; the video is second although its type sorts last by
    // name.
    EXPECT_EQ(manager->downloadList().size(), 6u);
    EXPECT_EQ(manager->downloadList()[1], (IvraManager::DownloadEntry{"25/lesson1.mp4?7", "video"}));
    EXPECT_EQ(server.requestsTo(kHostPath).at(0).field("mc_id"), "25");
    // Stored under the name cut at its first dot.
    EXPECT_EQ(fs::readFile(file(25, "lesson1")), bodies["lesson1.mp4"]);
    EXPECT_EQ(fs::readFile(file(25, "ivra")), bodies["ivra.v2.srt"]);
    EXPECT_EQ(fs::readFile(file(25, "thumb")), bodies["thumb.png"]);
    EXPECT_EQ(manager->getIvraById(25).mc_status, 1);
    // The run counts as over by the time its outcome has been delivered, so a listener's next
    // download is not refused.
    EXPECT_FALSE(manager->isDownloading());
    // Announced 500 ms after the run on the loop's clock.
    EXPECT_EQ(endedAt - startedAt, 500);

    // Progress of each file, as decimal texts, ending at 100 for the last.
    const IvraEvent* last = recorder->last(IvraEvent::PROGRESS);
    ASSERT_NE(last, nullptr);
    // Counters and percentage are texts. The current number counts from 1, so the last of six
    // files reports "6" of "6".
    EXPECT_EQ(last->current_download, "6");
    EXPECT_EQ(last->total_download, "6");
    EXPECT_EQ(last->progress_percentage, "100");
}

TEST_F(MediaDownload, ADownloadedItemFetchesOnlyFlaggedOrMissingFiles) {
    // Status 1 and status 2 choose files by the same rule, and both end at 1 after a successful
    // run.
    for (int status : {1, 2}) {
        SCOPED_TRACE(status);
        server.clearRequests();
        const std::map<std::string, std::string> files = {
            {"thumbnail", "t.png"}, {"video", "v.mp4"}, {"subtitle_lesson", "l.srt"}, {"subtitle_reading", "r.srt"}};
        for (const auto& [type, name] : files) serve(3, name, "new " + name);
        json object = itemWith(3, files);
        object["mc_video_redownload"] = 1;
        // Removes the row left by the first pass, so that the item is stored anew under the second
        // status.
        execSql("DELETE FROM sr_zindra_contents");
        IvraModel record = store(object, status);
        // The run takes its flags from this record. The video flag is set here, while the reading
        // flag is set only in the table below, after the record was read.
        record.mc_video_redownload = true;
        execSql("UPDATE sr_zindra_contents SET mc_video_redownload = 1, mc_subtitle_reading_redownload = 1");
        putFile(3, "t");
        putFile(3, "v");
        putFile(3, "r");  // flagged only in the table: the record decides
        // In the second pass this file exists from the first one and has to be missing again.
        fs::remove(file(3, "l"));

        EXPECT_EQ(download(record), IvraEvent::DOWNLOAD_SUCCESSFUL);
        // The video is fetched because it is flagged and the lesson subtitle because it is
        // missing; the thumbnail is present and not flagged.
        EXPECT_EQ(fetched(), (std::vector<std::string>{"3/v.mp4?7", "3/l.srt?7"}));
        EXPECT_EQ(fs::readFile(file(3, "t")), "old");
        EXPECT_EQ(fs::readFile(file(3, "v")), "new v.mp4");
        // A finished file clears its own flag in the table. The reading subtitle was not fetched,
        // so its flag has to survive the run.
        EXPECT_EQ(flagged(3), std::set<std::string>{"subtitle_reading"});
        EXPECT_EQ(manager->getIvraById(3).mc_status, 1);
    }
}

TEST_F(MediaDownload, NamesWithoutADotOrSharingALocalName) {
    // No dot: the file keeps "?" and the stamp in its name, so the existence
    // check never finds it and it is fetched on every run.
    serve(4, "plain", "plain bytes");
    // Two names that agree up to their first dot share one local file; the
    // later in download order wins.
    serve(4, "shared.srt", "lesson script");
    serve(4, "shared.v2.srt", "listen script");
    const std::map<std::string, std::string> files = {
        {"video", "plain"}, {"subtitle_lesson", "shared.srt"}, {"subtitle_listen", "shared.v2.srt"}};
    // With status 1 the list depends on what is on disk. Nothing is there yet, so all three files
    // are fetched.
    IvraModel record = store(itemWith(4, files), 1);
    EXPECT_EQ(download(record), IvraEvent::DOWNLOAD_SUCCESSFUL);
    EXPECT_EQ(fs::readFile(file(4, "plain?7")), "plain bytes");
    EXPECT_FALSE(fs::exists(file(4, "plain")));
    EXPECT_EQ(fs::readFile(file(4, "shared")), "listen script");

    server.clearRequests();
    EXPECT_EQ(download(manager->getIvraById(4)), IvraEvent::DOWNLOAD_SUCCESSFUL);
    // The single local file "shared" satisfies the existence check for both subtitles, which
    // leaves only the name without a dot to fetch.
    EXPECT_EQ(fetched(), std::vector<std::string>{"4/plain?7"});
}

TEST_F(MediaDownload, AnItemWithoutFilesSucceedsWithAnEmptyList) {
    IvraModel record = store(itemWith(5, {}), 0);
    EXPECT_FALSE(manager->checkContentDirExist(5));
    EXPECT_EQ(download(record), IvraEvent::DOWNLOAD_SUCCESSFUL);
    EXPECT_TRUE(fetched().empty());
    // The folder is created even when there is nothing to fetch, and the outcome still waits its
    // 500 ms, but no progress is reported because there is no file to count.
    EXPECT_TRUE(manager->checkContentDirExist(5));
    EXPECT_EQ(manager->getIvraById(5).mc_status, 1);
    EXPECT_EQ(endedAt - startedAt, 500);
    EXPECT_EQ(recorder->count(IvraEvent::PROGRESS), 0u);
}

TEST_F(MediaDownload, LargeFilesStreamThroughTheTemporaryFile) {
    const std::string big = bytes(12 * 1024 * 1024 + 17, 'x');
    server.reply("GET", "/media/6/movie.mp4", Reply::bytes(big).inChunksOf(64 * 1024));
    IvraModel record = store(itemWith(6, {{"video", "movie.mp4"}}), 0);
    // While the file arrives, the bytes not yet in the temporary file stay
    // below the write threshold (plus one received piece and the percent's
    // rounding): the file is never held in memory whole.
    const auto temporary = config().DATA_DIR / "temporary_file";
    const int64_t size = static_cast<int64_t>(big.size());
    int64_t mostWaiting = 0;
    manager->on<IvraEvent>(IvraEvent::PROGRESS, [&](const IvraEvent& e) {
        // The percentage is rounded down, so one percent more is an upper bound for the bytes
        // received. At "50" that is 51 * 12582929 / 100 = 6417293 bytes; what the temporary file
        // does not hold yet is still in memory.
        const int64_t receivedAtMost = (std::stoll(e.progress_percentage) + 1) * size / 100;
        mostWaiting = std::max(mostWaiting, receivedAtMost - fs::fileSize(temporary));
    });
    EXPECT_EQ(download(record), IvraEvent::DOWNLOAD_SUCCESSFUL);
    EXPECT_LT(mostWaiting, IvraManager::WRITE_THRESHOLD + 512 * 1024 + size / 100);
    // Without this the limit above would also hold if the listener had never run.
    EXPECT_GT(mostWaiting, 0);
    EXPECT_EQ(fs::fileSize(file(6, "movie")), static_cast<int64_t>(big.size()));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both twelve-megabyte strings on a
    // mismatch.
    EXPECT_TRUE(fs::readFile(file(6, "movie")) == big);
    EXPECT_FALSE(fs::exists(config().DATA_DIR / "temporary_file"));  // moved into place
    // Starts at -1 so that a first report of 0 passes. Equal values may follow each other, but
    // progress never goes back.
    int previous = -1;
    for (const auto& e : recorder->events) {
        if (e.type != IvraEvent::PROGRESS) continue;
        const int p = std::stoi(e.progress_percentage);
        EXPECT_GE(p, previous);
        previous = p;
        EXPECT_EQ(e.current_download, "1");
        EXPECT_EQ(e.total_download, "1");
    }
    EXPECT_EQ(previous, 100);
}

// A disk that fills up while the temporary file grows: the run fails with
// the system's reason for the file (the limit gives "File too large", a full
// disk "No space left on device"), the temporary file is removed, and the
// file already in place stays. The next run, with room again, completes.
TEST_F(MediaDownload, ATemporaryFileThatCannotBeWrittenNamesWhyAndIsRemoved) {
    const std::string big = bytes(6 * 1024 * 1024, 'f');
    server.reply("GET", "/media/26/movie.mp4", Reply::bytes(big).inChunksOf(64 * 1024));
    IvraModel record = store(itemWith(26, {{"video", "movie.mp4"}}), 0);
    putFile(26, "movie", "the old movie");
    {
        // The limit of 1 MiB is reached partway through the 6 MiB body. It holds for this block
        // only, so the second download below has room again.
        testing_support::FileSizeLimit limit(1024 * 1024);
        EXPECT_EQ(download(record), IvraEvent::DOWNLOAD_UNSUCCESS);
    }
    ASSERT_TRUE(manager->localFailure().has_value());
    EXPECT_EQ(manager->localFailure()->code, std::errc::file_too_large);
    EXPECT_EQ(manager->localFailure()->text,
              "cannot write the temporary file " + (config().DATA_DIR / "temporary_file").string() + ": File too large");
    EXPECT_FALSE(fs::exists(config().DATA_DIR / "temporary_file"));
    // The body goes to the temporary file and is moved over the destination only when complete, so
    // a failure while writing cannot damage the old file.
    EXPECT_EQ(fs::readFile(file(26, "movie")), "the old movie");
    EXPECT_EQ(manager->getIvraById(26).mc_status, 0);

    EXPECT_EQ(download(record), IvraEvent::DOWNLOAD_SUCCESSFUL);
    // A new run clears the failure kept from the one before, so localFailure() speaks of the
    // latest run.
    EXPECT_FALSE(manager->localFailure().has_value());
    EXPECT_TRUE(fs::readFile(file(26, "movie")) == big);
}

TEST_F(MediaDownload, ATransferThatNeverAnnouncesItsSizeFails) {
    serve(7, "a.png", "thumb");
    // Without an announced length there is no total to compare with, so the manager can neither
    // compute a percentage nor tell a complete file from a cut one. The progress of this file
    // stays at "0" and the run fails.
    server.reply("GET", "/media/7/b.mp4", Reply::bytes(bytes(300000, 'b')).withoutLength());
    serve(7, "c.srt", "script");
    IvraModel record = store(itemWith(7, {{"thumbnail", "a.png"}, {"video", "b.mp4"}, {"subtitle_lesson", "c.srt"}}), 2);
    execSql("UPDATE sr_zindra_contents SET mc_thumbnail_redownload = 1, mc_video_redownload = 1");
    // Flagged in both places: the record decides what is fetched, and the table shows which flag
    // was cleared.
    record.mc_thumbnail_redownload = record.mc_video_redownload = true;
    putFile(7, "b", "previous video");

    EXPECT_EQ(download(record), IvraEvent::DOWNLOAD_UNSUCCESS);
    // The subtitle is missing on disk and thus on the list, but the run stops at the first file
    // that fails.
    EXPECT_EQ(fetched(), (std::vector<std::string>{"7/a.png?7", "7/b.mp4?7"}));
    for (const auto& e : recorder->events)
        if (e.type == IvraEvent::PROGRESS && e.current_download == "2") {
            EXPECT_EQ(e.progress_percentage, "0");
        }
    EXPECT_EQ(fs::readFile(file(7, "a")), "thumb");           // completed earlier, flag cleared
    EXPECT_EQ(fs::readFile(file(7, "b")), "previous video");  // destination untouched
    EXPECT_EQ(flagged(7), std::set<std::string>{"video"});
    // A failed run leaves the status as it was, here 2, so the next run again looks at flags and
    // missing files.
    EXPECT_EQ(manager->getIvraById(7).mc_status, 2);
    EXPECT_FALSE(manager->isDownloading());

    // A later run of the same record fetches what is flagged or missing.
    server.reply("GET", "/media/7/b.mp4", Reply::bytes("video"));
    server.clearRequests();
    EXPECT_EQ(download(manager->getIvraById(7)), IvraEvent::DOWNLOAD_SUCCESSFUL);
    // The thumbnail is not fetched again: its flag was cleared and its file is there. The video is
    // still flagged and the subtitle still missing.
    EXPECT_EQ(fetched(), (std::vector<std::string>{"7/b.mp4?7", "7/c.srt?7"}));
}

TEST_F(MediaDownload, AnErrorStatusNeverBecomesAMediaFile) {
    // 301 is among them because a redirect also counts as a failure here and its body must not be
    // stored.
    for (int status : {404, 500, 301}) {
        SCOPED_TRACE(status);
        server.clearRequests();
        serve(8, "a.png", "thumb");
        server.reply("GET", "/media/8/b.mp4", Reply::text("<html>error page</html>", status));
        IvraModel record = store(itemWith(8, {{"thumbnail", "a.png"}, {"video", "b.mp4"}, {"subtitle_lesson", "c.srt"}}), 0);
        EXPECT_EQ(download(record), IvraEvent::DOWNLOAD_UNSUCCESS);
        // Two requests, the thumbnail and the failing video; the subtitle after it is not asked
        // for. The thumbnail finished before the failure stays on disk.
        EXPECT_EQ(fetched().size(), 2u);
        EXPECT_TRUE(fs::exists(file(8, "a")));
        EXPECT_FALSE(fs::exists(file(8, "b")));
        EXPECT_EQ(manager->getIvraById(8).mc_status, 0);
    }
}

TEST_F(MediaDownload, TheHostRequestMustSucceed) {
    serve(9, "a.png", "thumb");
    IvraModel record = store(itemWith(9, {{"thumbnail", "a.png"}}), 0);
    struct Case {
        std::string body;
        int status;
    } cases[] = {{R"({"code":500,"mc_host":"x"})", 200}, {R"({"code":"204"})", 200}, {R"({"mc_host":"x"})", 200},
                 {"not json", 200},                   {R"({"code":200})", 503}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body + " " + std::to_string(c.status));
        hostReplies(c.body, c.status);
        EXPECT_EQ(download(record), IvraEvent::GET_DOWNLOAD_HOST_FAIL);
        EXPECT_TRUE(fetched().empty());
        // The item's folder is not created before the host is known, so a failed request leaves
        // nothing on disk.
        EXPECT_FALSE(manager->checkContentDirExist(9));
    }
    // The code may come as text; the host stays set for later runs.
    hostReplies(json{{"code", "200"}, {"mc_host", server.baseUrl() + "media"}}.dump());
    EXPECT_EQ(download(record), IvraEvent::DOWNLOAD_SUCCESSFUL);
    EXPECT_EQ(manager->downloadHost(), server.baseUrl() + "media");
    hostReplies(R"({"code":0})");
    // The host learnt by the earlier run is still set, yet a run does not fall back on it when its
    // own host request fails.
    EXPECT_EQ(download(record), IvraEvent::GET_DOWNLOAD_HOST_FAIL);
    EXPECT_EQ(manager->downloadHost(), server.baseUrl() + "media");
}

TEST_F(MediaDownload, CancelInTheMiddleOfTheSecondFileDeletesTheItem) {
    serve(10, "a.png", "thumb");
    server.reply("GET", "/media/10/b.mp4", Reply::bytes(bytes(8 * 1024 * 1024, 'c')).inChunksOf(16 * 1024));
    serve(10, "c.srt", "script");
    IvraModel record = store(itemWith(10, {{"thumbnail", "a.png"}, {"video", "b.mp4"}, {"subtitle_lesson", "c.srt"}}), 0);
    bool cancelled = false;
    // Cancels from inside a progress event, while the manager is still handling received data.
    // Excluding "0" and "100" places the cancel in the middle of the file, and the flag keeps it
    // to one call.
    manager->on<IvraEvent>(IvraEvent::PROGRESS, [&](const IvraEvent& e) {
        if (!cancelled && e.current_download == "2" && e.progress_percentage != "0" && e.progress_percentage != "100") {
            cancelled = true;
            manager->cancelDownload();
        }
    });
    // Outcomes are collected here rather than through download(), which would wait for an outcome
    // that a cancelled run does not announce.
    std::vector<std::string> outcomes;
    for (const char* t : {IvraEvent::DOWNLOAD_SUCCESSFUL, IvraEvent::DOWNLOAD_UNSUCCESS})
        manager->on<IvraEvent>(t, [&](const IvraEvent& e) { outcomes.push_back(e.type); });
    manager->downloadContent(record);
    ASSERT_TRUE(loop.runUntil([&] { return cancelled; }));
    // Lets the loop finish whatever is still pending, so that a late outcome or a further request
    // would show up below.
    loop.run();  // nothing else follows
    EXPECT_TRUE(outcomes.empty());
    EXPECT_FALSE(manager->isDownloading());
    EXPECT_TRUE(manager->downloadList().empty());
    EXPECT_EQ(fetched(), (std::vector<std::string>{"10/a.png?7", "10/b.mp4?7"}));
    // Cancelling removes the whole folder of the item, including the thumbnail that had already
    // been completed.
    EXPECT_FALSE(manager->checkContentDirExist(10));
    EXPECT_EQ(manager->getIvraById(10).mc_status, 0);
}

TEST_F(MediaDownload, CancelBeforeTheCompletionIsAnnouncedSilencesIt) {
    serve(12, "a.png", "thumb");
    IvraModel record = store(itemWith(12, {{"thumbnail", "a.png"}}), 0);
    std::vector<std::string> outcomes;
    for (const char* t : {IvraEvent::DOWNLOAD_SUCCESSFUL, IvraEvent::DOWNLOAD_UNSUCCESS})
        manager->on<IvraEvent>(t, [&](const IvraEvent& e) { outcomes.push_back(e.type); });
    manager->downloadContent(record);
    // The transfer is done and the item marked; the announcement waits its 500 ms.
    ASSERT_TRUE(loop.runUntil([&] { return manager->getIvraById(12).mc_status == 1; }));
    // The status is already 1 at this point, so the cancel has to undo a finished download: no
    // announcement, status back to 0, folder gone.
    manager->cancelDownload();
    loop.run();
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(manager->getIvraById(12).mc_status, 0);
    EXPECT_FALSE(manager->checkContentDirExist(12));
}

TEST_F(MediaDownload, ADatabaseLostDuringTheRunFailsIt) {
    serve(13, "a.png", "thumb");
    IvraModel record = store(itemWith(13, {{"thumbnail", "a.png"}}), 0);
    std::vector<std::string> outcomes;
    for (const char* t : {IvraEvent::DOWNLOAD_SUCCESSFUL, IvraEvent::DOWNLOAD_UNSUCCESS})
        manager->on<IvraEvent>(t, [&](const IvraEvent& e) { outcomes.push_back(e.type); });
    // The database file disappears while the thumbnail arrives. The transfer itself can succeed,
    // but the result can no longer be recorded, and that has to fail the run.
    manager->on<IvraEvent>(IvraEvent::PROGRESS, [&](const IvraEvent&) { fs::remove(config().APP_DB); });
    manager->downloadContent(record);
    loop.run();
    EXPECT_EQ(outcomes, (std::vector<std::string>{IvraEvent::DOWNLOAD_UNSUCCESS}));
    EXPECT_FALSE(manager->isDownloading());
}

// A disk that fills up during a file: the run fails, the files placed before
// stay whole, the cut one is absent, no temporary file holds on to the room,
// the write failure says why, and the next download once there is room again
// completes.
TEST_F(MediaDownload, AFullDiskFailsTheRunAndLeavesNoPartOfAFile) {
    serve(8, "a.png", "thumb");
    serve(8, "b.mp4", std::string(300 * 1024, 'v'));
    IvraModel record = store(itemWith(8, {{"thumbnail", "a.png"}, {"video", "b.mp4"}}), 0);
    // The count may already include failures from earlier tests, so it is compared with its value
    // before the run, not with zero.
    const uint64_t failures = fs::writeFailures();
    {
        // The five bytes of the thumbnail fit under 200 KiB and the 300 KiB video does not, so the
        // failure falls on the second file.
        testing_support::FileSizeLimit limit(200 * 1024);
        EXPECT_EQ(download(record), IvraEvent::DOWNLOAD_UNSUCCESS);
    }
    EXPECT_EQ(fs::readFile(file(8, "a")), "thumb");
    EXPECT_FALSE(fs::exists(file(8, "b")));
    EXPECT_FALSE(fs::exists(config().DATA_DIR / "temporary_file"));
    ASSERT_GT(fs::writeFailures(), failures);
    // The error produced by the size limit has to be classed as lack of space, just like that of a
    // full disk.
    EXPECT_TRUE(fs::isNoSpace(fs::lastWriteFailure()->code));
    EXPECT_EQ(manager->getIvraById(8).mc_status, 0);

    // The status stayed 0, so this run fetches both files again, including the thumbnail that was
    // already in place.
    EXPECT_EQ(download(manager->getIvraById(8)), IvraEvent::DOWNLOAD_SUCCESSFUL);
    EXPECT_EQ(fs::fileSize(file(8, "b")), 300 * 1024);
    EXPECT_EQ(manager->getIvraById(8).mc_status, 1);
}

TEST_F(MediaDownload, AddressesAreEncodedPerPathSegment) {
    serve(11, "my video ไทย.mp4", "video");
    // The "?" belongs to the name and has to be encoded, or it would start the query; the slash
    // stays a separator and leads to a subfolder.
    serve(11, "sub/a?b.srt", "script");
    IvraModel record = store(itemWith(11, {{"video", "my video ไทย.mp4"}, {"subtitle_lesson", "sub/a?b.srt"}}), 0);
    EXPECT_EQ(download(record), IvraEvent::DOWNLOAD_SUCCESSFUL);
    // The server reports decoded paths, so in "11/sub/a?b.srt?7" the first "?" is part of the name
    // and the last one comes before the stamp.
    EXPECT_EQ(fetched(), (std::vector<std::string>{"11/my video ไทย.mp4?7", "11/sub/a?b.srt?7"}));
    EXPECT_EQ(fs::readFile(file(11, "my video ไทย")), "video");
    EXPECT_EQ(fs::readFile(file(11, "sub/a?b")), "script");
}

TEST_F(MediaDownload, ANameThatWouldLeaveTheItemFolderFailsTheRun) {
    const auto outside = config().DATA_DIR / "precious";
    fs::writeFile(outside, "keep me");
    struct Case {
        const char* what;
        // A std::string rather than a char pointer, because the NUL case needs its explicit length
        // of 3 to keep the characters after "a".
        std::string name;
    } cases[] = {
        {"parent folder", "../precious"},
        {"climbing path", "x/../../precious"},
        {"absolute", "/tmp/precious.txt"},
        {"backslash", "..\\..\\precious"},
        {"NUL", std::string("a\0b", 3)},
        {"empty component", "a//b.mp4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRequests();
        serve(12, "ok.png", "thumb");
        IvraModel record = store(itemWith(12, {{"thumbnail", "ok.png"}, {"video", c.name}, {"subtitle_lesson", "s.srt"}}), 0);
        // The existence check follows the same rule as the download and answers false for such a
        // name instead of looking outside the folder.
        EXPECT_FALSE(manager->checkFileExist(12, c.name));
        EXPECT_EQ(download(record), IvraEvent::DOWNLOAD_UNSUCCESS);
        EXPECT_EQ(fetched(), std::vector<std::string>{"12/ok.png?7"});  // the refused entry is never requested
        EXPECT_EQ(fs::readFile(outside), "keep me");
        // Whole listings are compared, so a stray file is found wherever it lands. From content/12
        // the name "../precious" points to content/precious, which would show beside "12" in the
        // next listing; a leftover temporary file would show in this one.
        EXPECT_EQ(fs::list(config().DATA_DIR), (std::vector<std::string>{"app.db", "content", "precious", "splashscreen"}));
        EXPECT_EQ(fs::list(config().CONTENT_DIR), std::vector<std::string>{"12"});
        EXPECT_EQ(fs::list(config().CONTENT_DIR / "12"), std::vector<std::string>{"ok"});
    }
}

// Outcomes of a run, in order, from the start of the recorder.
class MediaRun : public MediaDownload {
protected:
    std::vector<std::string> outcomes() const {
        std::vector<std::string> out;
        for (const auto& e : recorder->events)
            if (e.type != IvraEvent::PROGRESS) out.push_back(e.type);
        return out;
    }
    void startRecording() {
        recorder = std::make_unique<EventRecorder<IvraEvent>>(
            *manager, std::vector<std::string>{IvraEvent::PROGRESS, IvraEvent::DOWNLOAD_SUCCESSFUL,
                                               IvraEvent::DOWNLOAD_UNSUCCESS, IvraEvent::GET_DOWNLOAD_HOST_FAIL});
    }
    // A test connection that holds the write lock of the application database.
    std::unique_ptr<platform::Database> writeLock() {
        auto db = openAppDb();
        // BEGIN IMMEDIATE takes SQLite's write lock at once, without a write of its own. It is
        // held until the returned connection is destroyed, so the caller decides how long other
        // writers are shut out.
        db->exec("BEGIN IMMEDIATE");
        return db;
    }
};

// A synchronisation (with its own IvraManager) removes the item while the
// run goes on: nothing of the item is created or moved and the run fails.
TEST_F(MediaRun, AnItemRemovedDuringItsDownloadLeavesNothingBehind) {
    struct Case {
        const char* when;
        bool gateHost;  // else the second file waits
    } cases[] = {{"while the host is asked for", true}, {"while the second file arrives", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        // Drops the gated handlers of the previous pass together with the fixture's host reply,
        // which is why the host route is set up again below.
        server.clearRoutes();
        server.clearRequests();
        auto gate = server.gate();
        const json host = {{"code", 200}, {"mc_host", server.baseUrl() + "media"}};
        // Gate, reply and case are captured by value, so the handler does not depend on the locals
        // of this pass.
        server.route("POST", kHostPath, [gate, host, c](const testing_support::RecordedRequest&, Reply& out) {
            if (c.gateHost) gate->wait();
            out = Reply::json(host.dump());
        });
        serve(20, "a.png", "thumb");
        server.route("GET", "/media/20/b.mp4", [gate, c](const testing_support::RecordedRequest&, Reply& out) {
            if (!c.gateHost) gate->wait();
            out = Reply::bytes(std::string(100000, 'v'));
        });
        IvraModel record = store(itemWith(20, {{"thumbnail", "a.png"}, {"video", "b.mp4"}}), 0);
        startRecording();
        manager->downloadContent(record);
        // Waits until the server holds the chosen request. In the first case nothing has been
        // fetched yet; in the second the thumbnail is already stored in the item's folder.
        ASSERT_TRUE(loop.runUntil([&] { return gate->reached(); }));
        {
            IvraManager sync;  // the synchronisation's own manager
            // An empty catalogue removes the row and the folder of the item while the first
            // manager still works from its own copy of the record.
            sync.saveContent(json::array());
        }
        ASSERT_FALSE(manager->checkContentDirExist(20));
        // Only now does the held reply reach the run, which must notice that its item is gone
        // rather than create the folder again.
        gate->open();
        loop.run();
        EXPECT_EQ(outcomes(), std::vector<std::string>{IvraEvent::DOWNLOAD_UNSUCCESS});
        EXPECT_FALSE(manager->checkContentDirExist(20)) << "no orphan folder";
        EXPECT_FALSE(fs::exists(config().DATA_DIR / "temporary_file"));
        // An id that is not in the table gives a default-constructed record, so this shows that
        // the run did not bring the row back.
        EXPECT_EQ(manager->getIvraById(20), IvraModel());
        EXPECT_FALSE(manager->isRunning());
    }
}

// Every write the run needs must happen, or the run fails: the database
// cannot be opened, or another connection holds the write lock.
TEST_F(MediaRun, AWriteThatDoesNotHappenFailsTheRun) {
    // The locked writes wait 50 ms for the lock, not seconds.
    testing_support::BusyTimeout quick(50);
    struct Case {
        const char* what;
        std::map<std::string, std::string> files;
        bool removeDatabase;  // else lock it
    } cases[] = {
        {"no file, database gone", {}, true},
        {"no file, write-locked", {}, false},
        {"one file, write-locked", {{"thumbnail", "a.png"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRoutes();
        serve(21, "a.png", "thumb");
        // Holding back the host's reply gives the test a fixed moment, after the start and before
        // the writes of the run, at which to take the database away or lock it.
        auto gate = server.replyAfterGate("POST", kHostPath,
                                          Reply::json(json{{"code", 200}, {"mc_host", server.baseUrl() + "media"}}.dump()));
        const auto saved = config().DATA_DIR / "app.saved";
        IvraModel record = store(itemWith(21, c.files), 0);
        startRecording();
        manager->downloadContent(record);
        ASSERT_TRUE(loop.runUntil([&] { return gate->reached(); }));
        std::unique_ptr<platform::Database> lock;
        // Moved aside rather than deleted, so that it can be put back and the status read at the
        // end. The item has to be stored before this point, because the save needs to write too.
        if (c.removeDatabase) fs::moveReplace(config().APP_DB, saved);
        else lock = writeLock();
        gate->open();
        ASSERT_TRUE(loop.runUntil([&] { return !outcomes().empty(); }));
        // Runs on after the first outcome, so that a second one would be caught by the comparison
        // below.
        loop.run();
        EXPECT_EQ(outcomes(), std::vector<std::string>{IvraEvent::DOWNLOAD_UNSUCCESS});
        EXPECT_FALSE(manager->isRunning());
        // Closes the connection and with it the lock before the table is looked at again.
        lock.reset();
        if (c.removeDatabase) fs::moveReplace(saved, config().APP_DB);
        EXPECT_EQ(manager->getIvraById(21).mc_status, 0) << "never reported downloaded";
    }
}

TEST_F(MediaRun, CancellingWhileTheHostIsAskedForWithdrawsTheRequest) {
    serve(22, "a.png", "thumb");
    auto gate = server.replyAfterGate("POST", kHostPath,
                                      Reply::json(json{{"code", 200}, {"mc_host", server.baseUrl() + "media"}}.dump()));
    IvraModel record = store(itemWith(22, {{"thumbnail", "a.png"}}), 0);
    startRecording();
    manager->downloadContent(record);
    ASSERT_TRUE(loop.runUntil([&] { return gate->reached(); }));
    manager->cancelDownload();
    // The cancel comes before the reply, so the reply must find no run to continue. The gate then
    // stays open, and the last download of this test gets its host through the same route.
    gate->open();
    loop.run();
    EXPECT_TRUE(outcomes().empty()) << "nothing is announced after a cancel";
    EXPECT_TRUE(fetched().empty());
    EXPECT_EQ(manager->getIvraById(22).mc_status, 0);
    EXPECT_FALSE(manager->checkContentDirExist(22));
    EXPECT_FALSE(manager->isRunning());
    // The manager takes the next run.
    EXPECT_EQ(download(record), IvraEvent::DOWNLOAD_SUCCESSFUL);
}

TEST_F(MediaRun, ASecondDownloadDuringARunIsRefusedAndTheFirstGoesOn) {
    serve(23, "a.png", "thumb");
    serve(24, "c.png", "other");
    server.reply("GET", "/media/23/b.mp4", Reply::bytes(std::string(200000, 'b')).inChunksOf(4096));
    IvraModel first = store(itemWith(23, {{"thumbnail", "a.png"}, {"video", "b.mp4"}}), 0);
    // Inserted by SQL because store() would save a catalogue holding only item 24 and remove item
    // 23. Status 2 differs from both 0 and 1, so a change made by the refused call would be
    // visible.
    execSql("INSERT INTO sr_zindra_contents (mc_id, mc_title, mc_thumbnail_filename, mc_status) VALUES (24, 'b', 'c.png', 2)");
    IvraModel second = manager->getIvraById(24);
    startRecording();
    std::vector<std::string> refusals;
    manager->on<IvraEvent>(IvraEvent::PROGRESS, [&](const IvraEvent& e) {
        if (refusals.empty() && e.current_download == "2") {
            // Counting the outcomes before and after the call shows that the refusal is announced
            // inside downloadContent, not later from the loop. Once it is recorded, the list is no
            // longer empty and the call is not repeated.
            const size_t before = outcomes().size();
            manager->downloadContent(second);
            const std::vector<std::string> now = outcomes();
            refusals.assign(now.begin() + static_cast<long>(before), now.end());
        }
    });
    manager->downloadContent(first);
    loop.run();
    EXPECT_EQ(refusals, std::vector<std::string>{IvraEvent::DOWNLOAD_UNSUCCESS}) << "refused at once";
    // The refusal uses the same event type as a failed run and comes first; the success after it
    // belongs to the first item.
    EXPECT_EQ(outcomes(), (std::vector<std::string>{IvraEvent::DOWNLOAD_UNSUCCESS, IvraEvent::DOWNLOAD_SUCCESSFUL}));
    EXPECT_EQ(fetched(), (std::vector<std::string>{"23/a.png?7", "23/b.mp4?7"}));
    EXPECT_EQ(manager->getIvraById(23).mc_status, 1);
    EXPECT_EQ(fs::readFile(file(23, "b")), std::string(200000, 'b'));
    EXPECT_EQ(manager->getIvraById(24).mc_status, 2) << "the refused item is untouched";
    EXPECT_FALSE(manager->checkContentDirExist(24));
    // Once the first has ended, the second runs.
    EXPECT_EQ(download(second), IvraEvent::DOWNLOAD_SUCCESSFUL);
    // Status 2 with no local file puts the thumbnail on the list, so the item refused before is
    // now fetched and marked.
    EXPECT_EQ(manager->getIvraById(24).mc_status, 1);
}

}  // namespace
