#include "classes/FileDownloader.h"

#include <charconv>
#include <exception>

#include "platform/Log.h"

namespace corelib {

namespace fs = platform::files;

namespace {

// The first byte position of a Content-Range value ("bytes 1000-4999/5000"),
// or -1 when it names none.
int64_t rangeStartOf(const platform::HttpResponse& head) {
    for (const auto& [name, value] : head.headers) {
        if (name != "content-range") continue;
        const std::string_view unit = "bytes ";
        if (value.compare(0, unit.size(), unit) != 0) return -1;
        int64_t first = -1;
        const char* begin = value.data() + unit.size();
        const char* end = value.data() + value.size();
        const auto [next, ec] = std::from_chars(begin, end, first);
        if (ec != std::errc() || next == end || *next != '-') return -1;
        return first;
    }
    return -1;
}

std::string statusText(long status) { return "HTTP status " + std::to_string(status); }

}  // namespace

FileDownloader::FileDownloader() = default;

FileDownloader::~FileDownloader() = default;

void FileDownloader::download(std::string fromUrl, fs::Path toFile) {
    emptyRun_.cancel();
    start(std::move(fromUrl), std::move(toFile));
}

void FileDownloader::multipleDownload(std::vector<DownloadItem> items) {
    emptyRun_.cancel();
    queue_.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    if (queue_.empty()) {
        ++transfer_;
        stream_.reset();
        emptyRun_ = platform::RunLoop::current().setTimeout(0, [this] { announceCompletion({}, {}); });
        return;
    }
    DownloadItem first = std::move(queue_.front());
    queue_.pop_front();
    start(std::move(first.fromUrl), std::move(first.toFile));
}

void FileDownloader::stop() {
    emptyRun_.cancel();
    if (!stream_) return;
    // Taken out first, so that a stop() from a listener below finds nothing.
    platform::HttpRequestHandle stream = std::move(stream_);
    ++transfer_;
    if (reply_ == Reply::Append) {
        reply_ = Reply::Pending;
        try {
            fs::appendFile(file_, {});
            dispatchEvent(platform::Event(DATA_WRITTEN));
        } catch (const std::exception& e) {
            platform::log(std::string("[FileDownloader] cannot write the target file: ") + e.what());
        }
    }
}

void FileDownloader::start(std::string fromUrl, fs::Path toFile) {
    ++transfer_;
    url_ = std::move(fromUrl);
    file_ = std::move(toFile);
    reply_ = Reply::Pending;
    offset_ = std::max<int64_t>(fs::fileSize(file_), 0);

    platform::HttpRequest request;
    request.method = platform::HttpRequest::Method::Get;
    request.url = url_;
    request.rangeStart = offset_;  // "Range: bytes=<offset>-"
    request.maxReplyBytes = maxBytes_;
    platform::HttpCallbacks callbacks;
    callbacks.onInvoke = [this] { announce(platform::Event(OPEN)); };
    callbacks.onResponse = [this](const platform::HttpResponse& head) { onResponse(head); };
    callbacks.onData = [this](std::string_view chunk) { onData(chunk); };
    callbacks.onProgress = [this](int64_t received, int64_t total) {
        if (reply_ == Reply::Append) announce(ProgressEvent(received, total));
    };
    callbacks.onComplete = [this](const platform::HttpResponse& response) { onComplete(response); };
    callbacks.onFault = [this](long status, const std::string& body) {
        fail(status, status == 0 ? body : statusText(status));
    };
    // Replacing the handle drops an earlier transfer without its callbacks.
    stream_ = platform::RunLoop::current().http().send(std::move(request), std::move(callbacks));
}

void FileDownloader::onResponse(const platform::HttpResponse& head) {
    const long status = head.status;
    if (status == 206) {
        // Appended only when it is the rest of the file from its end.
        if (rangeStartOf(head) != offset_) {
            fail(status, "the reply holds another range than bytes=" + std::to_string(offset_) + "-");
            return;
        }
    } else if (status >= 200 && status < 300) {
        // The whole file: a partial target starts afresh.
        if (offset_ > 0) {
            try {
                fs::writeFile(file_, {});
            } catch (const std::exception& e) {
                fail(0, std::string("cannot write the target file: ") + e.what());
                return;
            }
            offset_ = 0;
        }
    } else {
        // Error statuses and redirects: their bodies are not the file.
        fail(status, statusText(status));
        return;
    }
    try {
        const fs::Path folder = file_.parent_path();
        if (!folder.empty() && !fs::isDirectory(folder)) fs::createDirectories(folder);
    } catch (const std::exception& e) {
        fail(0, std::string("cannot create the folder of the target file: ") + e.what());
        return;
    }
    reply_ = Reply::Append;
}

void FileDownloader::onData(std::string_view chunk) {
    if (reply_ == Reply::Append) append(chunk);
}

void FileDownloader::onComplete(const platform::HttpResponse&) {
    if (reply_ != Reply::Append) {
        fail(0, "the reply ended before its status was known");
        return;
    }
    // Nothing is held back by the stream; the empty append creates the
    // target of an empty file.
    if (!append({})) return;
    if (!queue_.empty()) {
        DownloadItem next = std::move(queue_.front());
        queue_.pop_front();
        start(std::move(next.fromUrl), std::move(next.toFile));
        return;
    }
    ++transfer_;
    stream_.reset();
    announceCompletion(url_, file_);
}

bool FileDownloader::append(std::string_view bytes) {
    try {
        fs::appendFile(file_, bytes);
    } catch (const std::exception& e) {
        fail(0, std::string("cannot write the target file: ") + e.what());
        return false;
    }
    return announce(platform::Event(DATA_WRITTEN));
}

void FileDownloader::fail(long status, std::string text) {
    ++transfer_;
    stream_.reset();
    reply_ = Reply::Pending;
    platform::log("[FileDownloader] download failed: " + text);
    dispatchEvent(IOErrorEvent(status, std::move(text)));
}

bool FileDownloader::announce(const platform::Event& event) {
    const std::weak_ptr<bool> alive = alive_;
    const uint64_t transfer = transfer_;
    dispatchEvent(event);
    return !alive.expired() && transfer_ == transfer;
}

void FileDownloader::announceCompletion(const std::string& url, const fs::Path& file) {
    // Copies: a listener of "complete" may start another run.
    FileDownloaderEvent done(FileDownloaderEvent::DOWNLOAD_COMPLETE, url, file);
    const std::weak_ptr<bool> alive = alive_;
    dispatchEvent(platform::Event(COMPLETE));
    if (!alive.expired()) dispatchEvent(done);
}

}  // namespace corelib
