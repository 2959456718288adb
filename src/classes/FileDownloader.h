// FileDownloader: fetches one file, or a list of files one after another,
// from web addresses into local files, resuming a target that is partly there.
//
// The bytes that arrive are gathered into blocks of at least 1 MiB
// (BLOCK_BYTES), and each block is appended to the target when it is full
// (open, append, close), so memory holds one block and one network read at
// most and the target only ever holds a whole prefix of the file. The last
// block of a transfer is appended when the reply ends, and what is gathered
// when the run stops or fails is appended then: a later download resumes
// from there.
//
// A target that exists is resumed: the request asks for "Range: bytes=N-"
// where N is its length (bytes=0- for a new file). The validator of the reply
// that started the target (its strong ETag, else its Last-Modified) is kept
// beside it in validatorFile(target) while the target is partial, and a
// resume sends it as "If-Range", so a server whose file changed answers with
// the whole new file. Replies:
//   206 for exactly that range   appended; when it ends before the total its
//                                Content-Range announced, the rest is asked
//                                for by another request; complete means the
//                                target holds that total
//   a whole-body 2xx reply       the target starts afresh (the file changed,
//                                or the server ignores ranges)
//   416 with "bytes */T"         T = 0 from byte 0: the file is empty, and the
//                                target is an empty, complete file; T equal to
//                                the target's length: the target is already
//                                whole; T below it: the target is stale and is
//                                fetched afresh from byte 0 (once)
//   anything else (an error, a redirect, another range, a 206 without range)
//                                an I/O error; nothing of its body reaches the
//                                target
//
// Notifications, in the order they occur for a run (all on the loop's thread,
// never from inside download() or multipleDownload()):
//
//   OPEN              "open"              a transfer's request went out
//   DATA_WRITTEN      "dataWritten"       after every append to the target
//   PROGRESS          "progress"          ProgressEvent after each appended
//                                         block: bytes of this request so far
//                                         and announced in total (-1: unknown)
//   COMPLETE          "complete"          the last item of the run has been fetched
//   DownloadComplete                      FileDownloaderEvent, right after
//                                         "complete", naming the last item
//   IO_ERROR          "ioError"           IOErrorEvent: the run failed
//
// A run ends in exactly one of "complete" (followed by "DownloadComplete")
// and "ioError", unless stop() ends it first (then nothing follows). After an
// I/O error the partial target (with its validator file) stays on disk (a
// later download of it resumes) and the items that had not started stay
// queued: a later multipleDownload() replaces them, a later download() that
// completes goes on with them. A completed target has no validator file.
//
// Thread: the event thread; the run loop of that thread carries the
// transfers. One run at a time: starting a run while one is active abandons
// the active transfer without a notification. A listener may call stop(),
// start a new run or destroy the downloader from inside a notification.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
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

    // Bytes gathered before they are appended to the target.
    static constexpr size_t BLOCK_BYTES = 1024 * 1024;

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
    // Abandons a transfer in flight without a notification; what it had
    // gathered is appended to the target first.
    ~FileDownloader() override;

    // Starts a run of one transfer (the queue is left as it is).
    void download(std::string fromUrl, platform::files::Path toFile);
    // Replaces the queue with items and starts the first. An empty list is a
    // run with nothing to fetch: "complete" and "DownloadComplete" (with an
    // empty address and file) follow on the loop.
    void multipleDownload(std::vector<DownloadItem> items);
    // Ends the run: what has arrived is in the target, the transfer is
    // closed, and no notification follows but the data-written one of that
    // last append. The items that had not started stay queued. Nothing
    // happens when no run is active.
    void stop();

    // A size bound for every transfer started after the call (bytes of one
    // reply; 0, the default: the length the server announces is the only
    // bound). A reply past it ends the run with an I/O error ("reply too
    // large: ..."). Pictures set the HTTP client's picture bound.
    void setMaxBytes(int64_t bytes) { maxBytes_ = bytes; }

    // The items that have not started, first to start at the front.
    const std::deque<DownloadItem>& queue() const { return queue_; }
    bool isDownloading() const { return static_cast<bool>(stream_); }

    // The file beside a partial target that holds the validator of its
    // reply: target + ".validator".
    static platform::files::Path validatorFile(const platform::files::Path& target);
    // Removes a partial target and its validator file (what a caller that
    // gives a download up does).
    static void discard(const platform::files::Path& target);

private:
    // How the reply of the current request reaches the target.
    enum class Reply { Pending, Append, Unsatisfiable };

    void start(std::string fromUrl, platform::files::Path toFile);
    // Sends the request for the target from its current end.
    void request();
    void onResponse(const platform::HttpResponse& head);
    void onData(std::string_view chunk);
    void onComplete();
    void onFault(const platform::HttpFault& fault);
    // What a 416 reply means for the target (see the table above).
    void onUnsatisfiable();
    // Creates the folder of the target when missing; false (and the run
    // failed) when it cannot be made.
    bool makeFolder();
    // The target is stale: empties it and asks again from byte 0.
    void startAfresh();
    // The current item is complete: the next one starts, or the run ends.
    void finishItem();
    // Writes a new target's validator file when one is due, then appends the
    // gathered bytes. Throws what the file system throws.
    void writeBlock();
    // Appends the gathered bytes to the target (also when there are none,
    // which creates the target) and announces it; false when the run ended
    // (a write failure) or the downloader went away meanwhile.
    bool flush();
    // Appends what is gathered without announcing it (a run that ends).
    void flushQuietly();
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
    int64_t offset_ = 0;          // the target's length when the request went out
    int64_t maxBytes_ = 0;
    std::string validatorSent_;   // the If-Range of the request ("" when none)
    // The validator file a reply that starts the target calls for ("": none),
    // written before the first block.
    std::optional<std::string> newValidator_;
    int64_t unsatisfiedTotal_ = -1;  // the total of a 416 reply (-1: none given)
    bool restarted_ = false;      // the item was started afresh once already
    Reply reply_ = Reply::Pending;
    int64_t fileTotal_ = -1;      // the whole file's length, when a reply announced it
    int64_t received_ = 0;        // body bytes of the current request
    int64_t announced_ = -1;      // announced length of the current request's body
    std::string block_;           // received, not yet appended
    uint64_t transfer_ = 0;  // number of the current transfer
    platform::HttpRequestHandle stream_;
    platform::RunLoop::Timer emptyRun_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace corelib
