#include "ivracore/classes/ThumbnailFetcher.h"

#include <utility>

#include "common/ValueConvert.h"
#include "ivracore/classes/CourseManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/LessonManager.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace ivracore {

namespace fs = platform::files;

ThumbnailFetcher::ThumbnailFetcher()
    : COURSE_DIR(IvraCoreConfig::instance().COURSE_DIR), LESSON_DIR(IvraCoreConfig::instance().LESSON_DIR) {
    // As the course and lesson managers do: the folders of their pictures.
    for (const auto& dir : {COURSE_DIR, LESSON_DIR})
        if (!dir.empty() && !fs::isDirectory(dir)) fs::createDirectories(dir);
}

ThumbnailFetcher::~ThumbnailFetcher() = default;

void ThumbnailFetcher::fetchMissing(bool withLessons, std::function<void(const ThumbnailReport&)> done) {
    report_ = ThumbnailReport();
    pending_ = 0;
    const common::QueryParams now = {{"now", support::unixNow()}};
    struct Wanted {
        const char* endpoint;
        std::filesystem::path dir;
        int32_t id;
        std::string path;
    };
    std::vector<Wanted> wanted;
    auto collect = [&](const common::QueryResult& rows, const char* idColumn, const char* pathColumn,
                       const char* endpoint, const std::filesystem::path& dir) {
        if (!rows.ok()) platform::log("[ThumbnailFetcher] cannot list the pictures: " + rows.message);
        if (!rows.hasRows()) return;
        for (const auto& row : *rows.data) {
            const int32_t id = common::convert::toInt(row[idColumn]);
            const std::string path = common::convert::toText(row[pathColumn]);
            if (path.empty() || path == "null" || dir.empty() || fs::exists(dir / std::to_string(id))) continue;
            wanted.push_back({endpoint, dir, id, path});
        }
    };
    // Listing can raise (a database that cannot be opened): before anything
    // is pending.
    collect(query("SELECT crs_id, crs_thumbnail FROM sr_courses WHERE crs_expiry > @now ORDER BY crs_modified DESC",
                  now),
            "crs_id", "crs_thumbnail", CourseManager::THUMBNAIL_PATH, COURSE_DIR);
    if (withLessons)
        collect(query("SELECT l.lss_id, l.lss_thumbnail FROM sr_lessons l JOIN sr_courses c ON c.crs_id = l.crs_id "
                      "WHERE c.crs_expiry > @now ORDER BY c.crs_modified DESC, l.lss_ordering ASC",
                      now),
                "lss_id", "lss_thumbnail", LessonManager::THUMBNAIL_PATH, LESSON_DIR);
    done_ = std::move(done);
    pending_ = static_cast<int>(wanted.size());
    report_.requested = pending_;
    for (const auto& w : wanted) request(w.endpoint, w.dir, w.id, w.path);
    // Nothing asked for: the outcome still comes from the loop, never from
    // inside this call.
    if (pending_ == 0) finish_ = platform::RunLoop::current().setTimeout(0, [this] { ended(); });
}

void ThumbnailFetcher::request(const char* endpoint, const std::filesystem::path& dir, int32_t id,
                               const std::string& path) {
    support::downloadThumbnail(
        api, endpoint, dir, id, path,
        [this](const std::string& name) {
            if (name.empty()) {
                ++report_.withoutFile;
            } else {
                ++report_.fetched;
                ++inBatch_;
            }
            --pending_;
            if (batch_.size() >= kBatchFiles) commit();
            ended();
        },
        [this](const support::PictureFailure& failure) {
            ++report_.failed;
            report_.lastFailure = failure;
            --pending_;
            ended();
        },
        &batch_);
}

void ThumbnailFetcher::commit() {
    try {
        batch_.commit();
    } catch (const std::exception& e) {
        platform::log(std::string("[ThumbnailFetcher] cannot place the pictures: ") + e.what());
        report_.fetched -= inBatch_;
        report_.failed += inBatch_;
        report_.lastFailure = support::PictureFailure{std::string("cannot write the pictures: ") + e.what()};
    }
    inBatch_ = 0;
}

void ThumbnailFetcher::ended() {
    if (pending_ > 0 || !done_) return;
    commit();
    auto done = std::move(done_);
    done_ = nullptr;
    done(report_);
}

}  // namespace ivracore
