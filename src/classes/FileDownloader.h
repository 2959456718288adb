// FileDownloader: fetches one file, or a list of files one after another,
// from web addresses into local files, resuming a target that is partly there.
//
// Every chunk is appended to the target as it arrives (open, append, close),
// so memory holds one chunk at most. A target that exists is resumed: the
// request asks for "Range: bytes=N-" where N is its length (bytes=0- for a
// new file). Only a 206 reply for exactly that range is appended to the
// target; a whole-body 2xx reply starts the target afresh; any other status
// (an error, a redirect) is an I/O error and nothing of its body reaches the
// target.
//
// Notifications, in the order they occur for a run (all on the loop's thread,
// never from inside download() or multipleDownload()):
//
//   OPEN              "open"              a transfer's request went out
//   DATA_WRITTEN      "dataWritten"       after every append to the target
//   PROGRESS          "progress"          ProgressEvent after each appended
//                                         chunk: bytes of this transfer so far
//                                         and announced in total (-1: unknown)
//   COMPLETE          "complete"          the last item of the run has been fetched
//   DownloadComplete                      FileDownloaderEvent, right after
//                                         "complete", naming the last item
//   IO_ERROR          "ioError"           IOErrorEvent: the run failed
//
// A run ends in exactly one of "complete" (followed by "DownloadComplete")
// and "ioError", unless stop() ends it first (then nothing follows). After an
// I/O error the partial target stays on disk (a later download of it resumes)
// and the items that had not started stay queued: a later multipleDownload()
// replaces them, a later download() that completes goes on with them.
//
// Thread: the event thread; the run loop of that thread carries the
// transfers. One run at a time: starting a run while one is active abandons
// the active transfer without a notification. A listener may call stop(),
// start a new run or destroy the downloader from inside a notification.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "classes/events/FileDownloaderEvent.h"
#include "classes/models/DownloadItem.h"
#include "platform/EventDispatcher.h"
#include "platform/Files.h"
#include "platform/HttpClient.h"
#include "platform/RunLoop.h"

namespace corelib {

class FileDownloader : public platform::EventDispatcher {
public:
    static constexpr const char* OPEN = "open";
    static constexpr const char* DATA_WRITTEN = "dataWritten";
    static constexpr const char* PROGRESS = "progress";
    static constexpr const char* COMPLETE = "complete";
    static constexpr const char* IO_ERROR = "ioError";

    struct ProgressEvent : platform::Event {
        ProgressEvent(int64_t loaded, int64_t total) : Event(PROGRESS), bytesLoaded(loaded), bytesTotal(total) {}
        int64_t bytesLoaded;
        int64_t bytesTotal;
    };

    struct IOErrorEvent : platform::Event {
        IOErrorEvent(long status, std::string text) : Event(IO_ERROR), status(status), text(std::move(text)) {}
        // The HTTP status of a refused reply; 0 for a transport failure or
        // a target that could not be written.
        long status;
        std::string text;
    };

    FileDownloader();
    // Abandons a transfer in flight without a notification.
    ~FileDownloader() override;

    // Starts a run of one transfer (the queue is left as it is).
    void download(std::string fromUrl, platform::files::Path toFile);
    // Replaces the queue with items and starts the first. An empty list is a
    // run with nothing to fetch: "complete" and "DownloadComplete" (with an
    // empty address and file) follow on the loop.
    void multipleDownload(std::vector<DownloadItem> items);
    // Ends the run: what has arrived is in the target, the transfer is
    // closed, and no notification follows. The items that had not started
    // stay queued. Nothing happens when no run is active.
    void stop();

    // A size bound for every transfer started after the call (bytes of one
    // reply; 0, the default: the length the server announces is the only
    // bound). A reply past it ends the run with an I/O error ("reply too
    // large: ..."). Pictures set the HTTP client's picture bound.
    void setMaxBytes(int64_t bytes) { maxBytes_ = bytes; }

    // The items that have not started, first to start at the front.
    const std::deque<DownloadItem>& queue() const { return queue_; }
    bool isDownloading() const { return static_cast<bool>(stream_); }

private:
    // How the reply of the current transfer reaches the target.
    enum class Reply { Pending, Append, Refused };

    void start(std::string fromUrl, platform::files::Path toFile);
    void onResponse(const platform::HttpResponse& head);
    void onData(std::string_view chunk);
    void onComplete(const platform::HttpResponse& response);
    // Appends bytes to the target and announces it; false when the run ended
    // (a write failure) or the downloader went away meanwhile.
    bool append(std::string_view bytes);
    // Ends the run with an I/O error.
    void fail(long status, std::string text);
    // Sends a notification of the current transfer; false when, meanwhile, a
    // listener destroyed the downloader, stopped it or started another run.
    bool announce(const platform::Event& event);
    // Sends the two notifications of a finished run.
    void announceCompletion(const std::string& url, const platform::files::Path& file);

    std::deque<DownloadItem> queue_;
    std::string url_;
    platform::files::Path file_;
    int64_t offset_ = 0;
    int64_t maxBytes_ = 0;
    Reply reply_ = Reply::Pending;
    std::string refusal_;
    long refusedStatus_ = 0;
    uint64_t transfer_ = 0;  // number of the current transfer
    platform::HttpRequestHandle stream_;
    platform::RunLoop::Timer emptyRun_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace corelib
