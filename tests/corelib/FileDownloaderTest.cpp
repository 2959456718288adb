// The file downloader against a loopback server serving real bytes: range
// requests and resumption, the order of the notifications, runs of several
// items, I/O errors part-way, stop, and the replies that must never reach a
// target (error statuses, a whole file after a partial one, a wrong range).
#include "classes/FileDownloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/RunLoop.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"

namespace {

using corelib::DownloadItem;
using corelib::FileDownloader;
using corelib::FileDownloaderEvent;
using testing_support::Reply;
namespace fs = platform::files;

// The step i * 31 % 251 is taken before the seed is added, so the pattern repeats only every 251
// bytes. Data written at a wrong offset therefore differs unless the shift is a multiple of 251:
// 1000 leaves 247 and 16 KiB leaves 69. The values run over the whole byte range, zero bytes
// included, so text handling would spoil them too.
std::string bytes(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31 % 251);
    return s;
}

// One notification as a listener saw it.
struct Note {
    std::string type;
    int64_t loaded = 0, total = 0;  // progress
    long status = 0;  // ioError
    std::string text;  // ioError
    std::string url;  // DownloadComplete
    fs::Path file;  // DownloadComplete
    // Stays -1 in notes where no size was taken.
    int64_t targetSize = -1;  // dataWritten: the size of the current target then
};

// Records every notification of a downloader, in order.
class Recorder {
public:
    Recorder(FileDownloader& d, const fs::Path* currentTarget) : d_(d) {
        for (const char* type : {"open", "dataWritten", "progress", "complete", "DownloadComplete", "ioError"}) {
            d.addEventListener(type, [this, currentTarget](const platform::Event& e) {
                Note n;
                n.type = e.type;
                if (auto* p = dynamic_cast<const FileDownloader::ProgressEvent*>(&e)) {
                    n.loaded = p->bytesLoaded;
                    n.total = p->bytesTotal;
                } else if (auto* io = dynamic_cast<const FileDownloader::IOErrorEvent*>(&e)) {
                    n.status = io->status;
                    n.text = io->text;
                } else if (auto* done = dynamic_cast<const FileDownloaderEvent*>(&e)) {
                    n.url = done->url;
                    n.file = done->file;
                } else if (e.type == "dataWritten" && currentTarget) {
                    n.targetSize = fs::fileSize(*currentTarget);
                }
                notes.push_back(n);
            });
        }
    }
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& n : notes) out.push_back(n.type);
        return out;
    }
    size_t count(const std::string& type) const {
        size_t k = 0;
        for (const auto& n : notes) k += n.type == type;
        return k;
    }
    const Note* last(const std::string& type) const {
        for (auto it = notes.rbegin(); it != notes.rend(); ++it)
            if (it->type == type) return &*it;
        return nullptr;
    }
    size_t outcomes() const { return count("complete") + count("ioError"); }

    std::vector<Note> notes;

private:
    FileDownloader& d_;
};

class FileDownload : public testing::Test {
protected:
    testing_support::LoopbackServer server;  // before the loop: the loop's connections go first
    testing_support::TempDir dir;
    // The clock is manual, so time in the loop does not pass by itself and a slow machine does not
    // change what a test sees.
    platform::RunLoop loop{platform::RunLoop::ClockKind::Manual};
    std::unique_ptr<FileDownloader> downloader = std::make_unique<FileDownloader>();
    fs::Path watched;  // the target whose size each "dataWritten" records
    // Members are built in the order of their declaration, so this one has to come after the
    // downloader and the watched path it refers to.
    Recorder rec{*downloader, &watched};

    // Runs until the run has an outcome, then until nothing is left to do, so
    // that a notification sent after the outcome would be seen.
    void runToOutcome() {
        ASSERT_TRUE(loop.runUntil([&] { return rec.outcomes() > 0; }));
        loop.run();
    }
    void expectCompletedOnce(const std::string& url, const fs::Path& file) {
        EXPECT_EQ(rec.count("complete"), 1u);
        EXPECT_EQ(rec.count("ioError"), 0u) << (rec.last("ioError") ? rec.last("ioError")->text : "");
        ASSERT_EQ(rec.count("DownloadComplete"), 1u);
        const Note* done = rec.last("DownloadComplete");
        EXPECT_EQ(done->url, url);
        EXPECT_EQ(done->file, file);
        // "complete", then "DownloadComplete", and nothing after them.
        const auto types = rec.types();
        ASSERT_GE(types.size(), 2u);
        EXPECT_EQ(types[types.size() - 2], "complete");
        EXPECT_EQ(types.back(), "DownloadComplete");
    }
    void expectFailedOnce(long status) {
        EXPECT_EQ(rec.count("ioError"), 1u);
        EXPECT_EQ(rec.count("complete"), 0u);
        EXPECT_EQ(rec.count("DownloadComplete"), 0u);
        ASSERT_NE(rec.last("ioError"), nullptr);
        EXPECT_EQ(rec.last("ioError")->status, status);
        EXPECT_FALSE(rec.last("ioError")->text.empty());
        EXPECT_EQ(rec.types().back(), "ioError");
        EXPECT_FALSE(downloader->isDownloading());
    }
    std::string read(const fs::Path& p) { return fs::readFile(p).value_or("<absent>"); }
};

// The bytes go to the target in blocks of at least 1 MiB (1,048,576 bytes),
// each appended whole; the last block when the reply ends.
TEST_F(FileDownload, ANewTargetAsksFromByteZeroAndGrowsBlockByBlock) {
    const std::string a = bytes(3 * 1024 * 1024 + 512 * 1024, 'a');
    server.serveBytes("/files/a", a);
    watched = dir / "a.bin";
    downloader->download(server.url("files/a"), watched);
    EXPECT_TRUE(rec.notes.empty()) << "nothing is announced from inside download()";
    runToOutcome();

    EXPECT_EQ(server.lastRequest().method, "GET");
    EXPECT_EQ(server.lastRequest().header("Range"), "bytes=0-");
    EXPECT_EQ(read(watched), a);
    expectCompletedOnce(server.url("files/a"), watched);

    // open; then per block the append and its progress; complete;
    // DownloadComplete.
    const auto& notes = rec.notes;
    ASSERT_GE(notes.size(), 5u);
    EXPECT_EQ(notes.front().type, "open");
    EXPECT_EQ(rec.count("open"), 1u);
    std::vector<int64_t> sizes;  // of the target after each append
    int64_t loaded = 0;
    for (size_t i = 1; i + 2 < notes.size(); ++i) {
        if (notes[i].type == "progress") {
            ASSERT_EQ(notes[i - 1].type, "dataWritten") << "at " << i;
            EXPECT_GT(notes[i].loaded, loaded);
            loaded = notes[i].loaded;
            EXPECT_EQ(notes[i].total, static_cast<int64_t>(a.size()));
            // The file on disk holds what has been received, no more.
            EXPECT_EQ(notes[i - 1].targetSize, loaded);
        } else {
            ASSERT_EQ(notes[i].type, "dataWritten") << "at " << i;
            sizes.push_back(notes[i].targetSize);
        }
    }
    EXPECT_EQ(loaded, static_cast<int64_t>(a.size()));
    // Three whole blocks and the rest: never an append per network read.
    ASSERT_GE(sizes.size(), 2u);
    ASSERT_LE(sizes.size(), 4u);
    for (size_t k = 0; k + 1 < sizes.size(); ++k)
        EXPECT_GE(sizes[k] - (k ? sizes[k - 1] : 0), 1048576) << "append " << k;
    EXPECT_EQ(sizes.back(), static_cast<int64_t>(a.size()));
}

TEST_F(FileDownload, APartialTargetIsResumedFromItsEnd) {
    const std::string a = bytes(300 * 1024, 'r');
    server.serveBytes("/files/a", a);
    const fs::Path target = dir / "a.bin";
    fs::writeFile(target, a.substr(0, 1000));
    downloader->download(server.url("files/a"), target);
    runToOutcome();

    EXPECT_EQ(server.lastRequest().header("Range"), "bytes=1000-");
    EXPECT_EQ(read(target), a);
    expectCompletedOnce(server.url("files/a"), target);
    // The counts are those of the transfer: the rest of the file.
    EXPECT_EQ(rec.last("progress")->loaded, static_cast<int64_t>(a.size() - 1000));
    EXPECT_EQ(rec.last("progress")->total, static_cast<int64_t>(a.size() - 1000));
}

TEST_F(FileDownload, ARunOfThreeFetchesThemInOrderAndCompletesOnceForTheLast) {
    const std::string a = bytes(100 * 1024, 'a'), b = bytes(5, 'b'), c = bytes(200 * 1024, 'c');
    server.serveBytes("/files/a", a);
    server.serveBytes("/files/b", b);
    server.serveBytes("/files/c", c);
    downloader->multipleDownload({DownloadItem(server.url("files/a"), dir / "a"),
                                  DownloadItem(server.url("files/b"), dir / "b"),
                                  DownloadItem(server.url("files/c"), dir / "c")});
    EXPECT_EQ(downloader->queue().size(), 2u) << "the first item has started";
    runToOutcome();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/files/a");
    EXPECT_EQ(requests[1].path, "/files/b");
    EXPECT_EQ(requests[2].path, "/files/c");
    EXPECT_EQ(read(dir / "a"), a);
    EXPECT_EQ(read(dir / "b"), b);
    EXPECT_EQ(read(dir / "c"), c);
    expectCompletedOnce(server.url("files/c"), dir / "c");
    EXPECT_TRUE(downloader->queue().empty());

    // Each transfer: its own "open", then at least one append.
    EXPECT_EQ(rec.count("open"), 3u);
    size_t writes = 0;
    for (const auto& n : rec.notes) {
        if (n.type == "open") {
            if (&n != &rec.notes.front()) {
                EXPECT_GE(writes, 1u);
            }
            writes = 0;
        }
        writes += n.type == "dataWritten";
    }
    EXPECT_GE(writes, 1u);
}

TEST_F(FileDownload, AnIOErrorOnTheSecondItemStopsTheRunAndALaterDownloadResumesIt) {
    const std::string a = bytes(50 * 1024, 'a'), b = bytes(400 * 1024, 'b'), c = bytes(60 * 1024, 'c');
    server.serveBytes("/files/a", a);
    // The connection closes after 100 KiB of the 400 KiB, so the transfer breaks although the
    // status line was fine; hence the expected status 0.
    server.reply("GET", "/files/b", Reply::bytes(b).honouringRange().closingAfter(100 * 1024));
    server.serveBytes("/files/c", c);
    downloader->multipleDownload({DownloadItem(server.url("files/a"), dir / "a"),
                                  DownloadItem(server.url("files/b"), dir / "b"),
                                  DownloadItem(server.url("files/c"), dir / "c")});
    runToOutcome();

    expectFailedOnce(0);
    EXPECT_EQ(read(dir / "a"), a);
    const std::string partial = read(dir / "b");
    EXPECT_GT(partial.size(), 0u);
    // How much reached the disk before the break is not fixed, so the test asks only for a
    // non-empty, incomplete and correct prefix.
    EXPECT_LT(partial.size(), b.size());
    EXPECT_EQ(partial, b.substr(0, partial.size()));
    EXPECT_FALSE(fs::exists(dir / "c"));
    EXPECT_TRUE(server.requestsTo("/files/c").empty());
    // The failed item is not put back. Only the one not yet started remains, so a caller who wants
    // the second file must ask for it again.
    ASSERT_EQ(downloader->queue().size(), 1u);
    EXPECT_EQ(downloader->queue().front().fromUrl, server.url("files/c"));

    // The server mends; the partial file is resumed, and the run goes on with
    // the item still queued.
    server.serveBytes("/files/b", b);
    rec.notes.clear();
    // download() fetches its own item first and then carries on with the queue left by the failed
    // run, so "complete" comes for the third file.
    downloader->download(server.url("files/b"), dir / "b");
    runToOutcome();
    // The path has two requests by now, the broken one and the resumed one; back() picks the
    // second.
    EXPECT_EQ(server.requestsTo("/files/b").back().header("Range"), "bytes=" + std::to_string(partial.size()) + "-");
    EXPECT_EQ(read(dir / "b"), b);
    EXPECT_EQ(read(dir / "c"), c);
    expectCompletedOnce(server.url("files/c"), dir / "c");
}

TEST_F(FileDownload, AServerIgnoringTheRangeStartsThePartialTargetAfresh) {
    const std::string a = bytes(120 * 1024, 'w');
    // 200 with the whole file, whatever the Range says.
    server.reply("GET", "/files/a", Reply::bytes(a));
    // One partial is a true prefix, the other 5000 bytes that are not from the file. A 200 carries
    // the whole file, so appending it to the first would give 123880 bytes instead of 122880, and
    // in the second case the wrong bytes would stay in front.
    for (const std::string& partial : {a.substr(0, 1000), std::string(5000, 'x')}) {
        const fs::Path target = dir / "a.bin";
        fs::writeFile(target, partial);
        rec.notes.clear();
        downloader->download(server.url("files/a"), target);
        runToOutcome();
        EXPECT_EQ(server.lastRequest().header("Range"), "bytes=" + std::to_string(partial.size()) + "-");
        EXPECT_EQ(read(target), a);
        expectCompletedOnce(server.url("files/a"), target);
    }
}

TEST_F(FileDownload, AnEmptyFileGivesAnEmptyTarget) {
    server.reply("GET", "/files/empty", Reply::bytes(""));
    downloader->download(server.url("files/empty"), dir / "empty");
    runToOutcome();
    expectCompletedOnce(server.url("files/empty"), dir / "empty");
    EXPECT_TRUE(fs::exists(dir / "empty"));
    EXPECT_EQ(fs::fileSize(dir / "empty"), 0);
    EXPECT_GE(rec.count("dataWritten"), 1u);
}

// Replies that are not the file: the target is never written.
struct RefusedCase {
    const char* name;
    Reply reply;
    // The HTTP status that the I/O error must carry.
    long status;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

// Adding WithParamInterface to the existing fixture gives the parameterised tests the same server,
// loop and recorder as the plain ones.
class RefusedReply : public FileDownload, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedReply, IsAnIOErrorAndLeavesTheTargetAsItWas) {
    const RefusedCase& c = GetParam();
    server.reply("GET", "/files/a", c.reply);
    for (bool partial : {false, true}) {
        SCOPED_TRACE(partial ? "partial target" : "no target");
        const fs::Path target = dir / (partial ? "partial" : "new");
        if (partial) fs::writeFile(target, std::string(1000, 'p'));
        rec.notes.clear();
        downloader->download(server.url("files/a"), target);
        runToOutcome();
        expectFailedOnce(c.status);
        EXPECT_EQ(rec.count("dataWritten"), 0u);
        EXPECT_EQ(rec.count("progress"), 0u);
        if (partial) {
            EXPECT_EQ(read(target), std::string(1000, 'p'));
        } else {
            EXPECT_FALSE(fs::exists(target));
        }
    }
}

const RefusedCase kRefusedCases[] = {
    {"NotFound", Reply::text("<html>no such file</html>", 404), 404},
    {"ServerError", Reply::text("<html>broken</html>", 500), 500},
    {"RangeNotSatisfiableForALongerFile", Reply::text("", 416).header("Content-Range", "bytes */5000"), 416},
    {"RangeNotSatisfiableWithoutTotal", Reply::text("", 416), 416},
    {"Redirect", Reply::text("moved", 301).header("Location", "/elsewhere"), 301},
    {"AnotherRange", Reply::bytes(std::string(4000, 'z'), 206).header("Content-Range", "bytes 500-4499/5000"), 206},
    {"PartialWithoutRange", Reply::bytes(std::string(4000, 'z'), 206), 206},
};

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores and wants each to be unique.
INSTANTIATE_TEST_SUITE_P(FileDownload, RefusedReply, testing::ValuesIn(kRefusedCases),
                         [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

// A file served the way HTTP servers serve one: "Range: bytes=N-" gets 206
// with "Content-Range: bytes N-LAST/TOTAL" (at most piece bytes when piece is
// set: a server that answers a range in parts), a start at or past the end
// (any start, for an empty file) gets 416 with "bytes */TOTAL", and an
// "If-Range" that is not the file's current ETag or Last-Modified gets the
// whole file with 200. The file can be replaced while the test runs.
class HttpFile {
public:
    struct Version {
        std::string bytes;
        std::string etag;          // "" when the server sends none
        std::string lastModified;  // "" when the server sends none
    };
    HttpFile(testing_support::LoopbackServer& server, const std::string& path) : state_(std::make_shared<State>()) {
        server.route("GET", path, [state = state_](const testing_support::RecordedRequest& r, Reply& out) {
            std::lock_guard<std::mutex> lock(state->mutex);
            const Version& v = state->version;
            const int64_t size = static_cast<int64_t>(v.bytes.size());
            auto withValidators = [&](Reply reply) {
                if (!v.etag.empty()) reply.header("ETag", v.etag);
                if (!v.lastModified.empty()) reply.header("Last-Modified", v.lastModified);
                if (state->cutAfter >= 0) reply.closingAfter(std::exchange(state->cutAfter, -1));
                return reply;
            };
            const std::string range = r.header("Range");
            const std::string ifRange = r.header("If-Range");
            const bool current = ifRange.empty() || ifRange == v.etag || ifRange == v.lastModified;
            if (range.rfind("bytes=", 0) != 0 || !current) {
                out = withValidators(Reply::bytes(v.bytes));
                return;
            }
            const int64_t first = std::stoll(range.substr(6));
            if (first >= size) {
                out = Reply::text("", 416).header("Content-Range", "bytes */" + std::to_string(size));
                return;
            }
            int64_t last = size - 1;
            const int64_t piece = state->firstPiece > 0 ? std::exchange(state->firstPiece, 0) : state->piece;
            if (piece > 0) last = std::min(last, first + piece - 1);
            out = withValidators(Reply::bytes(v.bytes.substr(first, last - first + 1), 206)
                                     .header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                                  std::to_string(last) + "/" + std::to_string(size)));
        });
    }
    void serve(Version v) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->version = std::move(v);
    }
    // Each range is answered with at most n bytes, the next one with at most first.
    void inPiecesOf(int64_t n, int64_t first = 0) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->piece = n;
        state_->firstPiece = first;
    }
    // The next reply breaks off after n body bytes.
    void cutNextAfter(int64_t n) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->cutAfter = n;
    }

private:
    struct State {
        std::mutex mutex;
        Version version;
        int64_t piece = 0;
        int64_t firstPiece = 0;
        int64_t cutAfter = -1;
    };
    std::shared_ptr<State> state_;
};

class FileDownloadOverHttp : public FileDownload {
protected:
    HttpFile file{server, "/files/f"};
    fs::Path target = dir / "f.bin";
    std::vector<std::string> ranges() const {
        std::vector<std::string> out;
        for (const auto& r : server.requestsTo("/files/f")) out.push_back(r.header("Range"));
        return out;
    }
    void fetch() {
        rec.notes.clear();
        downloader->download(server.url("files/f"), target);
        runToOutcome();
    }
};

// An empty file has no byte to ask for: 416 "bytes */0" to "bytes=0-".
TEST_F(FileDownloadOverHttp, AnEmptyFileIsAnEmptyCompleteTarget) {
    file.serve({"", "\"e0\"", ""});
    target = dir / "new" / "empty.bin";
    fetch();
    expectCompletedOnce(server.url("files/f"), target);
    EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=0-"});
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::fileSize(target), 0);
    EXPECT_GE(rec.count("dataWritten"), 1u);
    EXPECT_FALSE(fs::exists(FileDownloader::validatorFile(target)));
}

// Complete means the target holds the total the server announced: a 206
// that ends before it is followed by a request for the rest.
TEST_F(FileDownloadOverHttp, AShortPartialReplyIsFollowedByARequestForTheRest) {
    const std::string whole = bytes(3000000, 'p');
    file.serve({whole, "\"v1\"", ""});
    file.inPiecesOf(1200000, 10);
    fs::writeFile(target, whole.substr(0, 1000));
    fs::writeFile(FileDownloader::validatorFile(target), "\"v1\"");
    fetch();
    EXPECT_EQ(read(target), whole);
    expectCompletedOnce(server.url("files/f"), target);
    const auto asked = ranges();
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[0], "bytes=1000-");
    EXPECT_EQ(asked[1], "bytes=1010-");
    EXPECT_EQ(asked[2], "bytes=1201010-");
    EXPECT_EQ(asked[3], "bytes=2401010-");
    EXPECT_FALSE(fs::exists(FileDownloader::validatorFile(target)));
}

// A 416 whose total is below the target's length: the file shrank on the
// server, and the target is fetched afresh.
TEST_F(FileDownloadOverHttp, ATargetLongerThanTheFileStartsAfresh) {
    const std::string small = bytes(5000, 's');
    file.serve({small, "", ""});
    fs::writeFile(target, std::string(3000015, 'o'));
    fetch();
    EXPECT_EQ(read(target), small);
    expectCompletedOnce(server.url("files/f"), target);
    EXPECT_EQ(ranges(), (std::vector<std::string>{"bytes=3000015-", "bytes=0-"}));
}

// A target that already holds the whole file is complete as it is.
TEST_F(FileDownloadOverHttp, ATargetThatHoldsTheWholeFileIsComplete) {
    const std::string whole = bytes(5000, 'w');
    file.serve({whole, "\"v1\"", ""});
    fs::writeFile(target, whole);
    fetch();
    EXPECT_EQ(read(target), whole);
    expectCompletedOnce(server.url("files/f"), target);
    EXPECT_EQ(ranges(), std::vector<std::string>{"bytes=5000-"});
}

// The validator of the reply that started the target (its ETag, else its
// Last-Modified) stays beside the partial target, and the resume sends it as
// If-Range: a file that changed meanwhile comes whole and the target starts
// afresh; one that did not is resumed.
TEST_F(FileDownloadOverHttp, AResumeAsksWithTheFirstRepliesValidator) {
    struct Case {
        const char* name;
        HttpFile::Version first, second;
        const char* ifRange;
    };
    const std::string v1 = bytes(2500000, '1'), v2 = bytes(2600000, '2');
    const Case cases[] = {
        {"ETag, changed", {v1, "\"a1\"", "Mon, 01 Jan 2024 10:00:00 GMT"},
         {v2, "\"a2\"", "Tue, 02 Jan 2024 10:00:00 GMT"}, "\"a1\""},
        {"ETag, the same", {v1, "\"a1\"", ""}, {v1, "\"a1\"", ""}, "\"a1\""},
        {"Last-Modified, changed", {v1, "", "Mon, 01 Jan 2024 10:00:00 GMT"},
         {v2, "", "Tue, 02 Jan 2024 10:00:00 GMT"}, "Mon, 01 Jan 2024 10:00:00 GMT"},
        {"a weak ETag does not serve, Last-Modified does", {v1, "W/\"a1\"", "Mon, 01 Jan 2024 10:00:00 GMT"},
         {v1, "W/\"a1\"", "Mon, 01 Jan 2024 10:00:00 GMT"}, "Mon, 01 Jan 2024 10:00:00 GMT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FileDownloader::discard(target);
        server.clearRequests();
        file.serve(c.first);
        file.cutNextAfter(1500000);
        fetch();
        expectFailedOnce(0);
        const std::string partial = read(target);
        ASSERT_EQ(partial, c.first.bytes.substr(0, 1500000)) << "what arrived before the break is kept whole";
        EXPECT_EQ(read(FileDownloader::validatorFile(target)), c.ifRange);

        file.serve(c.second);
        fetch();
        expectCompletedOnce(server.url("files/f"), target);
        EXPECT_EQ(read(target), c.second.bytes);
        const auto requests = server.requestsTo("/files/f");
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].header("Range"), "bytes=1500000-");
        EXPECT_EQ(requests[1].header("If-Range"), c.ifRange);
        EXPECT_FALSE(fs::exists(FileDownloader::validatorFile(target)));
    }
}

TEST_F(FileDownload, ARefusedConnectionIsAnIOError) {
    const std::string url = "http://127.0.0.1:" + std::to_string(testing_support::LoopbackServer::unusedPort()) + "/a";
    downloader->download(url, dir / "a");
    runToOutcome();
    expectFailedOnce(0);
    // A connection that never opened must not leave an empty target behind, which a later look at
    // the folder could take for a file.
    EXPECT_FALSE(fs::exists(dir / "a"));
}

TEST_F(FileDownload, MissingFoldersOfTheTargetAreMadeAndAnUnwritableTargetIsAnIOError) {
    const std::string a = bytes(1000, 'f');
    server.serveBytes("/files/a", a);
    downloader->download(server.url("files/a"), dir / "avatars" / "12" / "a.jpg");
    runToOutcome();
    expectCompletedOnce(server.url("files/a"), dir / "avatars" / "12" / "a.jpg");
    EXPECT_EQ(read(dir / "avatars" / "12" / "a.jpg"), a);

    // A folder of the target is a file.
    fs::writeFile(dir / "blocked", "x");
    rec.notes.clear();
    // The server would deliver this file without trouble; the failure is a local one, so the
    // status is 0.
    downloader->download(server.url("files/a"), dir / "blocked" / "a.jpg");
    runToOutcome();
    expectFailedOnce(0);
    // The target itself is a folder.
    fs::createDirectories(dir / "folder");
    rec.notes.clear();
    downloader->download(server.url("files/a"), dir / "folder");
    runToOutcome();
    expectFailedOnce(0);
    EXPECT_TRUE(fs::isDirectory(dir / "folder"));
}

TEST_F(FileDownload, StopKeepsWhatArrivedAndTheItemsNotStarted) {
    const std::string a = bytes(4 * 1024 * 1024, 's'), b = bytes(1000, 't');
    server.reply("GET", "/files/a", Reply::bytes(a).honouringRange().withoutLength().inChunksOf(16 * 1024));
    server.serveBytes("/files/b", b);
    bool stopped = false;
    downloader->addEventListener("progress", [&](const platform::Event&) {
        if (!stopped) {
            stopped = true;
            downloader->stop();
        }
    });
    downloader->multipleDownload(
        {DownloadItem(server.url("files/a"), dir / "a"), DownloadItem(server.url("files/b"), dir / "b")});
    ASSERT_TRUE(loop.runUntil([&] { return stopped; }));
    loop.run();

    EXPECT_EQ(rec.outcomes(), 0u) << "a stopped run announces no outcome";
    EXPECT_FALSE(downloader->isDownloading());
    EXPECT_EQ(rec.types().back(), "dataWritten");
    const std::string partial = read(dir / "a");
    EXPECT_GT(partial.size(), 0u);
    EXPECT_LT(partial.size(), a.size());
    EXPECT_EQ(partial, a.substr(0, partial.size()));
    ASSERT_EQ(downloader->queue().size(), 1u);
    EXPECT_EQ(downloader->queue().front().toFile, dir / "b");

    // A stop with no run is nothing; a later download resumes and goes on.
    const size_t seen = rec.notes.size();
    downloader->stop();
    loop.run();
    EXPECT_EQ(rec.notes.size(), seen);
    downloader->download(server.url("files/a"), dir / "a");
    runToOutcome();
    EXPECT_EQ(server.requestsTo("/files/a").back().header("Range"), "bytes=" + std::to_string(partial.size()) + "-");
    EXPECT_EQ(read(dir / "a"), a);
    EXPECT_EQ(read(dir / "b"), b);
    expectCompletedOnce(server.url("files/b"), dir / "b");
}

TEST_F(FileDownload, AListenerMayDestroyTheDownloaderMidTransfer) {
    server.serveBytes("/files/a", bytes(2 * 1024 * 1024, 'd'));
    bool destroyed = false;
    downloader->addEventListener("dataWritten", [&](const platform::Event&) {
        destroyed = true;
        downloader.reset();
    });
    downloader->download(server.url("files/a"), dir / "a");
    ASSERT_TRUE(loop.runUntil([&] { return destroyed; }));
    loop.run();
    EXPECT_EQ(rec.outcomes(), 0u);
}

TEST_F(FileDownload, AnEmptyListIsARunWithNothingToFetch) {
    downloader->multipleDownload({});
    // Even with nothing to fetch, the end is announced from the loop and not from inside the call,
    // so a caller may attach listeners afterwards.
    EXPECT_TRUE(rec.notes.empty());
    runToOutcome();
    expectCompletedOnce("", fs::Path());
    // Just "complete" and "DownloadComplete", with an empty address and path: no transfer was
    // started, so there is no "open".
    EXPECT_EQ(rec.notes.size(), 2u);
    EXPECT_TRUE(server.requests().empty());
}

TEST(FileDownloaderEventText, IsTheRecordThenTheSourceAndTheTargetAddress) {
    FileDownloaderEvent e("DownloadComplete", "http://host:8090/dastro/a b.jpg",
                          "/data/my pictures/a.jpg");
    EXPECT_EQ(e.toString(),
              "[FileDownloaderEvent type=\"DownloadComplete\" bubbles=true cancelable=false]: "
              "http://host:8090/dastro/a b.jpg -> file:///data/my%20pictures/a.jpg");
    EXPECT_TRUE(FileDownloaderEvent::bubbles);
    EXPECT_FALSE(FileDownloaderEvent::cancelable);
}

}  // namespace
