// The pictures of the first sync: every missing course and lesson picture is
// asked for, a few at a time per host, each arriving or counted as failed
// with its cause, and those that failed are asked for again next time.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CatalogueFixture.h"
#include "ivracore/classes/ManagerSupport.h"
#include "ivracore/classes/ThumbnailFetcher.h"
#include "platform/Files.h"
#include "platform/RunLoop.h"

namespace {

namespace fs = platform::files;
using ivracore::ThumbnailFetcher;
using ivracore::ThumbnailReport;
using testing_support::RecordedRequest;
using testing_support::Reply;

// Seeds courses and lessons that name pictures, answers the two thumbnail endpoints from one
// handler, and runs a ThumbnailFetcher on the loop until it reports. The tests then compare the
// report with the files on disk, which decide what the next fetch asks for.
class ThumbnailFetch : public catalogue_testing::CatalogueFixture {
protected:
    static constexpr int kCourses = 30;  // ids 1..30, lessons 101..130 (one per course)

    void SetUp() override {
        CatalogueFixture::SetUp();
        // Far enough ahead that the courses cannot expire during a run.
        const int64_t future = ivracore::support::unixNow() + 1000000;
        for (int i = 1; i <= kCourses; ++i) {
            execSql("INSERT INTO sr_courses (crs_id, crs_title, crs_modified, crs_expiry, crs_thumbnail) VALUES (" +
                    std::to_string(i) + ", 'c', " + std::to_string(i) + ", " + std::to_string(future) + ", 'c/" +
                    std::to_string(i) + ".png')");
            execSql("INSERT INTO sr_lessons (lss_id, crs_id, lss_title, lss_ordering, lss_thumbnail) VALUES (" +
                    std::to_string(100 + i) + ", " + std::to_string(i) + ", 'l', 1, 'l/" + std::to_string(100 + i) +
                    ".png')");
        }
        // Course 31 has expired, course 32 names no picture: neither is asked for.
        execSql("INSERT INTO sr_courses (crs_id, crs_modified, crs_expiry, crs_thumbnail) VALUES (31, 0, 1000, 'c/31.png')");
        // The address is the four-letter text 'null', not an SQL NULL, and has to count as no
        // picture as well.
        execSql("INSERT INTO sr_courses (crs_id, crs_modified, crs_expiry, crs_thumbnail) VALUES (32, 0, " +
                std::to_string(future) + ", 'null')");
    }

    // Answers every picture with its path as bytes, except those the test
    // breaks; counts how many wait in the server at once.
    void serve(std::function<std::optional<Reply>(const std::string& path)> broken) {
        // The handler holds its own reference to the counters, so it does not depend on the
        // fixture for them.
        auto counts = counts_;
        auto answer = [counts, broken](const RecordedRequest& r, Reply& out) {
            {
                std::lock_guard<std::mutex> lock(counts->mutex);
                // Raising the count and updating the peak happen under one lock, so no overlap is
                // missed. The lock is released before the sleep; held through it, it would force
                // the requests into a queue and the peak would stay at 1.
                counts->peak = std::max(counts->peak, ++counts->now);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));  // long enough to overlap
            const std::string path = r.field("path");
            std::optional<Reply> b = broken(path);
            out = b ? *b : Reply::bytes("picture " + path);
            std::lock_guard<std::mutex> lock(counts->mutex);
            --counts->now;
        };
        server.route("POST", "/course/course_api/download_thumbnail", answer);
        server.route("POST", "/lesson/lesson_api/download_thumbnail", answer);
    }

    // Runs one fetch to its end and checks the rules that hold for any of them: no callback from
    // inside fetchMissing(), and exactly one in total.
    ThumbnailReport fetch(bool withLessons) {
        ThumbnailFetcher fetcher;
        std::optional<ThumbnailReport> report;
        int outcomes = 0;
        fetcher.fetchMissing(withLessons, [&](const ThumbnailReport& r) {
            report = r;
            ++outcomes;
        });
        EXPECT_FALSE(report) << "the outcome comes from the loop";
        EXPECT_TRUE(loop.runUntil([&] { return report.has_value(); }));
        // Runs the loop on after the report so that a second callback would be counted.
        loop.run();
        EXPECT_EQ(outcomes, 1);
        return report.value_or(ThumbnailReport());
    }

    // Pictures are stored under the bare id, without the extension of the address.
    std::filesystem::path course(int id) { return config().COURSE_DIR / std::to_string(id); }
    std::filesystem::path lesson(int id) { return config().LESSON_DIR / std::to_string(id); }

    struct Counts {
        std::mutex mutex;
        int now = 0;
        int peak = 0;
    };
    std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

TEST_F(ThumbnailFetch, EveryMissingPictureArrivesAFewAtATimeAndFailuresAreCountedWithTheirCause) {
    fs::createDirectories(course(1).parent_path());
    fs::writeFile(course(1), "kept");  // present: not asked for
    // Three ways of not getting a picture: an empty body, an error status, and a connection closed
    // after 100 of 5000 bytes. Only the last two count as failed.
    serve([](const std::string& path) -> std::optional<Reply> {
        if (path == "c/3.png") return Reply::bytes("");  // the server has none
        if (path == "c/7.png") return Reply::text("broken", 500);
        if (path == "l/112.png") return Reply::bytes(std::string(5000, 'p')).closingAfter(100);
        return std::nullopt;
    });
    const ThumbnailReport first = fetch(true);
    // Thirty courses and thirty lessons make 60, less the picture already present: 59 requested.
    // Of these 56 arrive, one has no file and two fail, which adds up to 59 again.
    EXPECT_EQ(first.requested, 2 * kCourses - 1);
    EXPECT_EQ(first.fetched, 2 * kCourses - 4);
    EXPECT_EQ(first.withoutFile, 1);
    EXPECT_EQ(first.failed, 2);
    EXPECT_FALSE(first.lastFailure.cause.empty());
    // One request per picture: a failed one is not repeated within the same fetch.
    EXPECT_EQ(server.requestCount(), static_cast<size_t>(2 * kCourses - 1));
    EXPECT_LE(counts_->peak, 6) << "the client's default per host";
    EXPECT_EQ(fs::readFile(course(1)), "kept");
    EXPECT_EQ(fs::readFile(course(2)), "picture c/2.png");
    EXPECT_EQ(fs::readFile(lesson(130)), "picture l/130.png");
    // Nothing is left on disk for the three that did not arrive, which is what makes the next
    // fetch ask for them. Courses 31 and 32 were not asked for at all.
    for (auto missing : {course(3), course(7), lesson(112), course(31), course(32)}) EXPECT_FALSE(fs::exists(missing));

    // The next fetch asks only for what is still missing.
    server.clearRequests();
    serve([](const std::string&) { return std::nullopt; });
    const ThumbnailReport second = fetch(true);
    // Courses 3 and 7 and lesson 112. The picture the server had no file for is asked for again
    // along with the failed ones.
    EXPECT_EQ(second.requested, 3);
    EXPECT_EQ(second.fetched, 3);
    EXPECT_EQ(second.failed, 0);
    EXPECT_TRUE(second.lastFailure.cause.empty());
    EXPECT_EQ(fs::readFile(lesson(112)), "picture l/112.png");
}

TEST_F(ThumbnailFetch, ACauseTellsWhyAPictureFailed) {
    struct Case {
        std::string name;
        Reply reply;
        std::string cause;  // what the cause begins with
        platform::TransportCause kind;
    };
    // An error status is a complete reply, so its transport cause stays None; the other two are
    // failures of the transfer itself.
    const std::vector<Case> cases = {
        {"error status", Reply::text("no", 404), "HTTP 404", platform::TransportCause::None},
        {"cut short", Reply::bytes(std::string(5000, 'p')).closingAfter(10), "connection lost: ",
         platform::TransportCause::ConnectionLost},
        {"larger than a picture", Reply::repeating("p", -1), "reply too large: ", platform::TransportCause::ReplyTooLarge},
    };
    // Lowers the limit to 65536 bytes so that the oversized reply is cut off early.
    loop.http().setMaxPictureBytes(64 * 1024);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRoutes();
        server.reply("POST", "/course/course_api/download_thumbnail", c.reply);
        server.reply("POST", "/lesson/lesson_api/download_thumbnail", c.reply);
        // Courses only. No picture gets stored in any of the cases, so each one starts again with
        // 30 missing.
        const ThumbnailReport r = fetch(false);
        EXPECT_EQ(r.requested, kCourses);
        EXPECT_EQ(r.failed, kCourses);
        // rfind with position 0 tests whether the cause begins with the expected text; the details
        // after it may vary.
        EXPECT_EQ(r.lastFailure.cause.rfind(c.cause, 0), 0u) << r.lastFailure.cause;
        EXPECT_EQ(r.lastFailure.kind, c.kind);
        EXPECT_FALSE(fs::exists(course(1)));
    }
}

TEST_F(ThumbnailFetch, NothingToFetchStillEndsOnceAndDestroyingTheFetcherCallsNobody) {
    // A blank address takes the courses out of the fetch and leaves the 30 lessons.
    execSql("UPDATE sr_courses SET crs_thumbnail = ''");
    const ThumbnailReport none = fetch(true);
    EXPECT_EQ(none.requested, kCourses);  // the lessons still name pictures
    auto gate = server.replyAfterGate("POST", "/lesson/lesson_api/download_thumbnail", Reply::bytes("late"));
    // Removes whatever the lessons already have, so that there is something to ask for.
    for (int i = 1; i <= kCourses; ++i) fs::remove(lesson(100 + i));
    int calls = 0;
    {
        // The fetcher dies at the end of this block while the server still holds a request. The
        // reply is let go only afterwards and must not reach the callback.
        ThumbnailFetcher fetcher;
        fetcher.fetchMissing(true, [&](const ThumbnailReport&) { ++calls; });
        ASSERT_TRUE(loop.runUntil([&] { return gate->reached(); }));
    }
    gate->open();
    loop.run();
    EXPECT_EQ(calls, 0);
    // NULL counts as no picture just as the blank text does, so now nothing is left to ask for.
    // The report must still come, once and from the loop, as fetch() checks.
    execSql("UPDATE sr_lessons SET lss_thumbnail = NULL");
    const ThumbnailReport empty = fetch(true);
    EXPECT_EQ(empty.requested, 0);
    EXPECT_EQ(empty.fetched + empty.failed + empty.withoutFile, 0);
}

}  // namespace
