#include "classes/FileDownloader.h"

#include <charconv>
#include <exception>
#include <optional>

#include "platform/Log.h"

namespace corelib {

namespace fs = platform::files;

namespace {

// A Content-Range value: "bytes FIRST-LAST/TOTAL", "bytes FIRST-LAST/*" or
// "bytes */TOTAL" (first and last -1). total is -1 when it is "*".
struct ContentRange {
    int64_t first = -1;
    int64_t last = -1;
    int64_t total = -1;
};

const std::string* headerOf(const platform::HttpResponse& head, std::string_view name) {
    for (const auto& [n, value] : head.headers)
        if (n == name) return &value;
    return nullptr;
}

std::optional<ContentRange> contentRangeOf(const platform::HttpResponse& head) {
    const std::string* value = headerOf(head, "content-range");
    if (!value) return std::nullopt;
    const std::string_view unit = "bytes ";
    if (value->compare(0, unit.size(), unit) != 0) return std::nullopt;
    const char* p = value->data() + unit.size();
    const char* end = value->data() + value->size();
    auto number = [&](int64_t& out) {
        const auto [next, ec] = std::from_chars(p, end, out);
        if (ec != std::errc() || out < 0) return false;
        p = next;
        return true;
    };
    ContentRange range;
    if (p < end && *p == '*') {
        ++p;
    } else {
        if (!number(range.first) || p == end || *p++ != '-' || !number(range.last) || range.last < range.first)
            return std::nullopt;
    }
    if (p == end || *p++ != '/') return std::nullopt;
    if (p < end && *p == '*' && p + 1 == end) return range.first >= 0 ? std::optional(range) : std::nullopt;
    if (!number(range.total) || p != end) return std::nullopt;
    return range;
}

// A text that may travel in a header as it is.
bool headerSafe(std::string_view value) {
    if (value.empty()) return false;
    for (unsigned char c : value)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// The validator of a reply for If-Range: its ETag when that is a strong one,
// else its Last-Modified; "" when it has neither.
std::string validatorOf(const platform::HttpResponse& head) {
    if (const std::string* etag = headerOf(head, "etag"); etag && headerSafe(*etag) && etag->rfind("W/", 0) != 0)
        return *etag;
    if (const std::string* date = headerOf(head, "last-modified"); date && headerSafe(*date)) return *date;
    return {};
}

std::string statusText(long status) { return "HTTP status " + std::to_string(status); }

}  // namespace

FileDownloader::FileDownloader() = default;

FileDownloader::~FileDownloader() {
    if (stream_ && reply_ == Reply::Append) flushQuietly();
}

fs::Path FileDownloader::validatorFile(const fs::Path& target) {
    fs::Path p = target;
    p += ".validator";
    return p;
}

void FileDownloader::discard(const fs::Path& target) {
    fs::remove(target);
    fs::remove(validatorFile(target));
}

void FileDownloader::download(std::string fromUrl, fs::Path toFile) {
    // A completion still waiting from an empty list would otherwise be announced in the middle of
    // the new run.
    emptyRun_.cancel();
    start(std::move(fromUrl), std::move(toFile));
}

void FileDownloader::multipleDownload(std::vector<DownloadItem> items) {
    emptyRun_.cancel();
    queue_.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    if (queue_.empty()) {
        ++transfer_;
        stream_.reset();
        // The zero timeout defers the events to the loop, so listeners are not called before
        // multipleDownload returns.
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
        flushQuietly();
        dispatchEvent(platform::Event(DATA_WRITTEN));
    }
}

void FileDownloader::start(std::string fromUrl, fs::Path toFile) {
    ++transfer_;
    url_ = std::move(fromUrl);
    file_ = std::move(toFile);
    restarted_ = false;
    request();
}

void FileDownloader::request() {
    reply_ = Reply::Pending;
    received_ = 0;
    announced_ = -1;
    fileTotal_ = -1;
    block_.clear();
    newValidator_.reset();
    offset_ = std::max<int64_t>(fs::fileSize(file_), 0);
    validatorSent_.clear();
    if (offset_ > 0) {
        // Kept when the reply that started the target was fetched.
        if (auto kept = fs::readFile(validatorFile(file_)); kept && headerSafe(*kept)) validatorSent_ = *kept;
    }

    platform::HttpRequest request;
    request.method = platform::HttpRequest::Method::Get;
    request.url = url_;
    request.rangeStart = offset_;  // "Range: bytes=<offset>-"
    if (!validatorSent_.empty()) request.headers.emplace_back("If-Range", validatorSent_);
    request.maxReplyBytes = maxBytes_;
    platform::HttpCallbacks callbacks;
    callbacks.onInvoke = [this] { announce(platform::Event(OPEN)); };
    callbacks.onResponse = [this](const platform::HttpResponse& head) { onResponse(head); };
    callbacks.onData = [this](std::string_view chunk) { onData(chunk); };
    callbacks.onProgress = [this](int64_t, int64_t total) {
        if (reply_ == Reply::Append) announced_ = total;
    };
    callbacks.onComplete = [this](const platform::HttpResponse&) { onComplete(); };
    callbacks.onFault = [this](const platform::HttpFault& fault) { onFault(fault); };
    // Replacing the handle drops an earlier transfer without its callbacks.
    stream_ = platform::RunLoop::current().http().send(std::move(request), std::move(callbacks));
}

void FileDownloader::onResponse(const platform::HttpResponse& head) {
    const long status = head.status;
    if (status == 206) {
        // Appended only when it is the rest of the file from its end.
        const auto range = contentRangeOf(head);
        if (!range || range->first != offset_ || (range->total >= 0 && range->last >= range->total)) {
            fail(status, "the reply holds another range than bytes=" + std::to_string(offset_) + "-");
            return;
        }
        fileTotal_ = range->total;
        if (offset_ == 0) newValidator_ = validatorOf(head);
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
        newValidator_ = validatorOf(head);
    } else if (status == 416) {
        // Told by the fault that follows, whose body is no concern of the target.
        const auto range = contentRangeOf(head);
        unsatisfiedTotal_ = range && range->first < 0 ? range->total : -1;
        reply_ = Reply::Unsatisfiable;
        return;
    } else {
        // Error statuses and redirects: their bodies are not the file.
        fail(status, statusText(status));
        return;
    }
    if (makeFolder()) reply_ = Reply::Append;
}

bool FileDownloader::makeFolder() {
    try {
        const fs::Path folder = file_.parent_path();
        if (!folder.empty() && !fs::isDirectory(folder)) fs::createDirectories(folder);
        return true;
    } catch (const std::exception& e) {
        fail(0, std::string("cannot create the folder of the target file: ") + e.what());
        return false;
    }
}

void FileDownloader::onData(std::string_view chunk) {
    if (reply_ != Reply::Append) return;
    block_.append(chunk);
    received_ += static_cast<int64_t>(chunk.size());
    if (block_.size() >= BLOCK_BYTES) flush();
}

void FileDownloader::onComplete() {
    if (reply_ != Reply::Append) {
        fail(0, "the reply ended before its status was known");
        return;
    }
    // The last block; the append of nothing creates the target of an empty file.
    if (!flush()) return;
    const int64_t held = offset_ + received_;
    if (fileTotal_ >= 0 && held < fileTotal_) {
        // A 206 that ends before the file does: the rest is asked for.
        if (received_ == 0) {
            fail(0, "the reply ended at byte " + std::to_string(held) + " of " + std::to_string(fileTotal_));
            return;
        }
        request();
        return;
    }
    finishItem();
}

void FileDownloader::onFault(const platform::HttpFault& fault) {
    if (reply_ == Reply::Unsatisfiable && fault.status == 416) {
        onUnsatisfiable();
        return;
    }
    // What arrived before a transport failure is the file's: it is kept, so
    // that a later download resumes after it.
    if (reply_ == Reply::Append) flushQuietly();
    fail(fault.status, fault.status == 0 ? fault.body : statusText(fault.status));
}

void FileDownloader::onUnsatisfiable() {
    const int64_t total = unsatisfiedTotal_;
    if (total == 0 && offset_ == 0) {
        // No byte can be asked for of an empty file: it is complete.
        if (!makeFolder()) return;
        reply_ = Reply::Append;
        newValidator_ = std::string();
        if (flush()) finishItem();
        return;
    }
    if (total > 0 && total == offset_) {
        // The target already holds the whole file (a server whose file
        // changed would have answered the If-Range with all of it).
        finishItem();
        return;
    }
    if (total >= 0 && total < offset_ && !restarted_) {
        startAfresh();
        return;
    }
    fail(416, statusText(416) + (total >= 0 ? " (the file has " + std::to_string(total) + " bytes)" : ""));
}

void FileDownloader::startAfresh() {
    restarted_ = true;
    try {
        fs::writeFile(file_, {});
        fs::remove(validatorFile(file_));
    } catch (const std::exception& e) {
        fail(0, std::string("cannot write the target file: ") + e.what());
        return;
    }
    platform::log("[FileDownloader] the target is longer than the file; fetching it afresh");
    request();
}

void FileDownloader::finishItem() {
    // A whole target needs no validator any more.
    try {
        fs::remove(validatorFile(file_));
    } catch (const std::exception& e) {
        platform::log(std::string("[FileDownloader] cannot remove the validator file: ") + e.what());
    }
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

void FileDownloader::writeBlock() {
    if (newValidator_) {
        // Before the first bytes of a new target: a resume of what follows
        // asks with it. A reply without a validator leaves none behind.
        const fs::Path kept = validatorFile(file_);
        if (newValidator_->empty())
            fs::remove(kept);
        else
            fs::writeFile(kept, *newValidator_);
        newValidator_.reset();
    }
    fs::appendFile(file_, block_);
    block_.clear();
}

bool FileDownloader::flush() {
    const bool some = !block_.empty();
    try {
        writeBlock();
    } catch (const std::exception& e) {
        fail(0, std::string("cannot write the target file: ") + e.what());
        return false;
    }
    if (!announce(platform::Event(DATA_WRITTEN))) return false;
    return !some || announce(ProgressEvent(received_, announced_));
}

void FileDownloader::flushQuietly() {
    if (block_.empty()) return;
    try {
        writeBlock();
    } catch (const std::exception& e) {
        platform::log(std::string("[FileDownloader] cannot write the target file: ") + e.what());
        block_.clear();
    }
}

void FileDownloader::fail(long status, std::string text) {
    ++transfer_;
    stream_.reset();
    reply_ = Reply::Pending;
    block_.clear();
    platform::log("[FileDownloader] download failed: " + text);
    dispatchEvent(IOErrorEvent(status, std::move(text)));
}

bool FileDownloader::announce(const platform::Event& event) {
    // Both values are locals because the members may be gone after the dispatch. The expiry test
    // must come first in the result, as it guards the read of transfer_.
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
    // Only the lifetime is checked, not transfer_: the second event still follows when a listener
    // of the first has started another run.
    if (!alive.expired()) dispatchEvent(done);
}

}  // namespace corelib
