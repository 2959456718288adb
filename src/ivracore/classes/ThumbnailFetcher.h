// ThumbnailFetcher: fetches the course (and lesson) pictures that the device
// lacks after a synchronisation, as the course list of the app does, and
// tells how that went.
//
// fetchMissing() asks the content server for the picture of every course
// that has not expired and, with lessons, of every lesson of those courses,
// whose crs_thumbnail / lss_thumbnail names one (not empty, not "null") and
// whose file (COURSE_DIR/crs_id, LESSON_DIR/lss_id) is missing, through the
// thumbnail requests of the course and lesson managers. The requests go out
// together; the HTTP client lets a few at a time reach the server. A picture
// that cannot be fetched stays missing, so the next fetch (after the next
// sync) asks for it again; it never fails the sync.
//
// done is called exactly once, from the run loop, after every request has
// ended (also when there was nothing to fetch), with the counts and the cause
// of the last failure. Destroying the fetcher cancels what is in flight and
// nothing is called.
//
// Thread: the event thread, with a current RunLoop.
#pragma once

#include <functional>
#include <string>

#include "ivracore/classes/BaseManager.h"
#include "ivracore/classes/ManagerSupport.h"
#include "platform/Files.h"
#include "platform/RunLoop.h"

namespace ivracore {

struct ThumbnailReport {
    int requested = 0;    // pictures asked for
    int fetched = 0;      // written to the device
    int withoutFile = 0;  // the server has no picture (an empty reply)
    int failed = 0;       // not fetched: a transport fault, a reply outside 2xx or a failed write
    // Why the last picture that failed failed (empty when none did).
    support::PictureFailure lastFailure;
};

class ThumbnailFetcher : public BaseManager {
public:
    ThumbnailFetcher();
    ~ThumbnailFetcher() override;

    // REQUIRES: no fetch of this object is running.
    void fetchMissing(bool withLessons, std::function<void(const ThumbnailReport&)> done);
    bool running() const { return static_cast<bool>(done_); }

private:
    void request(const char* endpoint, const std::filesystem::path& dir, int32_t id, const std::string& path);
    // Puts the pictures written so far in place; those that cannot be count
    // as failed.
    void commit();
    void ended();

    std::filesystem::path COURSE_DIR;
    std::filesystem::path LESSON_DIR;
    ThumbnailReport report_;
    int pending_ = 0;
    std::function<void(const ThumbnailReport&)> done_;
    platform::RunLoop::Timer finish_;
    // The pictures written but not yet in place: committed every
    // kBatchFiles pictures and at the end, so that thousands of pictures
    // cost a few flushes of the disk instead of two each.
    static constexpr size_t kBatchFiles = 256;
    platform::files::AtomicBatch batch_;
    int inBatch_ = 0;  // of report_.fetched
};

}  // namespace ivracore
