// HttpClient over libcurl's multi interface, served by the RunLoop.
//
// curl tells us which sockets to watch (CURLMOPT_SOCKETFUNCTION) and when to
// call it back (CURLMOPT_TIMERFUNCTION); the loop reports readiness and the
// time-outs, and we answer with curl_multi_socket_action. curl's rules: a
// curl_multi_* function is never called from inside one of curl's callbacks
// (the write and header callbacks run user code, so a handle dropped there
// only marks its transfer, makes the write callback refuse further bytes and
// leaves the removal to a posted task), the timer is deleted on -1, and
// CURL_POLL_INOUT watches both directions.
//
// Body bytes reach onData straight from curl's buffer: no copy, no post.
//
// Bounds: a body read into memory (and an error body) stops at its bound; a
// reply that announces a longer body fails before its first body byte, one
// that grows past the bound fails as its bytes arrive (the write callback
// refuses them, and the fault names the bound instead of curl's write error).
// A streamed body is bounded by the length the server announced, and by the
// request's own bound when it sets one.
//
// Hosts: each host (scheme, host, port) has a number of slots; a transfer
// enters curl only with a slot of its host, and waits in its host's queue
// otherwise. A slot freed by a transfer that ended goes to the next waiting
// one from a posted task (never from inside curl or a callback).
//
// Stall rule: every byte that moves (a header line or body bytes received,
// request bytes handed to the socket) stamps its transfer with the steady
// clock; one I/O timer of the core (a source of its own beside curl's timer)
// fires at the earliest moment a transfer can have gone quiet for its stall
// time and fails those that have. The stall is measured in real time, like
// curl's own timers, also under the manual clock: a stall is a property of a
// real peer on a real socket, and the manual clock stands still while a
// transfer is in flight (that is what keeps the tests exact), so a stall
// measured on it would never end; tests set a stall time of a few hundred
// milliseconds instead, and a stalled transfer costs them just that. The
// low-speed rule rides on the same check: from the reply's first line on,
// every window of the stall time must move its share of bytes.
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/HttpClient.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

namespace platform {

namespace {

constexpr long kConnectTimeoutMs = 15000;
constexpr long kBufferSize = 256 * 1024;

// ASCII only: header names are ASCII, and the locale must not matter.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::string encodeForm(const FormFields& form) {
    std::string out;
    for (const auto& [name, value] : form) {
        if (!out.empty()) out += '&';
        out += urlEncode(name);
        out += '=';
        out += urlEncode(value);
    }
    return out;
}

// "scheme://host:port" of a URL, lower case, the port filled in; "" when the
// URL does not parse (curl fails such a transfer by itself).
std::string hostOf(const std::string& url) {
    CURLU* u = curl_url();
    if (!u) return {};
    std::string key;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
            key = lower(scheme) + "://" + lower(host) + ":" + port;
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return key;
}

int64_t steadyNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// "60", "0.2", "1.25": the stall time in seconds without trailing zeros.
std::string secondsText(int64_t ms) {
    std::string text = std::to_string(ms / 1000);
    if (int64_t frac = ms % 1000) {
        std::string digits = std::to_string(1000 + frac).substr(1);
        while (digits.back() == '0') digits.pop_back();
        text += '.' + digits;
    }
    return text;
}

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

class CurlCore;

struct Transfer {
    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
    }

    CurlCore* core = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    HttpCallbacks callbacks;
    std::string url;
    std::string host;  // "scheme://host:port" of the URL, "" when it names none
    std::string postBody;
    HttpResponse response;
    char errorText[CURL_ERROR_SIZE] = {};

    bool inMulti = false;
    bool holdsSlot = false;  // counted among its host's transfers in flight
    bool cancelled = false;
    bool finished = false;
    bool inCallback = false;
    bool headDone = false;  // status and headers of the final reply are known
    bool streaming = false;  // body goes to onData
    bool decoded = false;  // a content encoding was asked for: the body may outgrow the announced length
    bool requireLength = false;
    int64_t received = 0;
    int64_t total = -1;

    // Size bounds of the body, 0: none. streamBound for a body handed to
    // onData, memoryBound for one read into memory (an error body included).
    int64_t streamBound = 0;
    int64_t memoryBound = 0;
    // The fault that ends the transfer in place of curl's code, when our own
    // callback refused the reply (past its bound).
    std::optional<HttpFault> refused;

    // Stall rule (stallMs <= 0: off). lastActivity is on the steady clock.
    int64_t stallMs = 0;
    int64_t lastActivity = 0;
    // lastActivity when the transfer was last found quiet for its stall
    // time; -1: not found quiet. It fails when found so twice in a row.
    int64_t quietSince = -1;
    curl_off_t seenDown = 0;
    curl_off_t seenUp = 0;
    void touch() { lastActivity = steadyNowMs(); }

    // Low-speed rule (slowBytes <= 0: off): bytes moved both ways, and the
    // current window (from the reply's first line on; start -1 before it).
    int64_t slowBytes = 0;
    int64_t moved = 0;
    int64_t windowStart = -1;
    int64_t windowBase = 0;  // moved when the window began
    // windowStart when the window was last found short; -1: not found so.
    int64_t shortSince = -1;
    // The reply's first line is in: the first window begins.
    void replyBegins() {
        if (slowBytes <= 0 || windowStart >= 0) return;
        windowStart = steadyNowMs();
        windowBase = moved;
    }
};

// What the client's settings give a transfer.
struct TransferSettings {
    int64_t stallMs = 0;
    int64_t lowSpeedLimit = 0;
    int64_t maxReplyBytes = 0;
    int maxPerHost = 1;
};

// The state behind one client. Shared, so that a client destroyed from
// inside curl's own call stack can leave the cleanup to a posted task.
class CurlCore : public std::enable_shared_from_this<CurlCore> {
public:
    explicit CurlCore(RunLoop& loop) : loop_(loop) {
        globalInit();
        multi_ = curl_multi_init();
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlCore::onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlCore::onTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }

    ~CurlCore() { cleanup(); }

    HttpRequestHandle send(HttpRequest request, HttpCallbacks callbacks, const TransferSettings& settings);

    // The client is gone: nothing more is delivered.
    void close() {
        if (closed_) return;
        closed_ = true;
        for (auto& [ptr, t] : transfers_) t->cancelled = true;
        if (depth_ == 0) {
            cleanup();
        } else {
            // Inside curl: the last reference goes with a task.
            loop_.post([self = shared_from_this()] { self->cleanup(); });
        }
    }

    void cancel(const std::shared_ptr<Transfer>& t);

private:
    // Marks a transfer as running user code, so that a cancel from there
    // does not destroy the function that is running.
    struct CallbackScope {
        explicit CallbackScope(Transfer& t) : t_(t) { t_.inCallback = true; }
        ~CallbackScope() { t_.inCallback = false; }
        Transfer& t_;
    };

    template <class F, class... Args>
    static void call(Transfer& t, const char* name, F& fn, Args&&... args) {
        if (!fn || t.cancelled) return;
        CallbackScope scope(t);
        try {
            fn(std::forward<Args>(args)...);
        } catch (const std::exception& e) {
            log(std::string("HttpClient: ") + name + " of " + logged(t.url) + " failed: " + e.what());
        } catch (...) {
            log(std::string("HttpClient: ") + name + " of " + logged(t.url) + " failed with an unknown exception");
        }
    }

    // A URL as it may be logged: without its query, which can carry fields.
    static std::string logged(const std::string& url) { return url.substr(0, url.find('?')); }

    // Gives the transfer a slot of its host and hands it to curl, or queues it.
    void start(const std::shared_ptr<Transfer>& t);
    // Hands a transfer that holds a slot to curl (onInvoke follows).
    void enter(const std::shared_ptr<Transfer>& t);
    // Frees the transfer's slot and lets a waiting transfer of its host go.
    void releaseSlot(Transfer& t);
    void schedulePump(const std::string& host);
    void pump(const std::string& host);
    void finalize(const std::shared_ptr<Transfer>& t);
    void scheduleReap();
    void reap();
    void socketAction(curl_socket_t fd, int flags);
    void checkDone();
    void deliver(const std::shared_ptr<Transfer>& t, CURLcode result);
    void updateBusy();
    void cleanup();
    void armStallCheck(int64_t deadline);
    void checkStalls();
    // The status-0 fault of a failed curl transfer.
    static HttpFault transportFault(const Transfer& t, CURLcode result);

    static int onSocket(CURL* easy, curl_socket_t s, int what, void* userp, void* socketp);
    static int onTimer(CURLM* multi, long timeoutMs, void* userp);
    static size_t onWrite(char* data, size_t size, size_t count, void* userp);
    static size_t onHeader(char* data, size_t size, size_t count, void* userp);
    static int onTransferInfo(void* userp, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                              curl_off_t ulNow);
    static void headComplete(Transfer& t);
    // Refuses the reply (the callbacks then return 0) with a fault of cause.
    static void refuse(Transfer& t, TransportCause cause, std::string detail);

    RunLoop& loop_;
    CURLM* multi_ = nullptr;
    std::map<Transfer*, std::shared_ptr<Transfer>> transfers_;
    std::set<curl_socket_t> sockets_;
    struct Host {
        int inFlight = 0;
        std::deque<std::weak_ptr<Transfer>> waiting;
        bool pumpPosted = false;
    };
    std::map<std::string, Host> hosts_;
    int maxPerHost_ = 1;
    int depth_ = 0;  // > 0 while a curl_multi_* call of ours runs
    bool closed_ = false;
    bool busy_ = false;
    bool reapPosted_ = false;
    int64_t stallCheckAt_ = -1;  // steady-clock deadline of the armed stall check, -1: none
    char stallSource_ = 0;  // its address names the stall timer of this core
};

HttpRequestHandle CurlCore::send(HttpRequest request, HttpCallbacks callbacks, const TransferSettings& settings) {
    auto t = std::make_shared<Transfer>();
    t->core = this;
    t->stallMs = settings.stallMs;
    if (settings.stallMs > 0 && settings.lowSpeedLimit > 0)
        t->slowBytes = std::max<int64_t>(1, settings.lowSpeedLimit * settings.stallMs / 1000);
    t->callbacks = std::move(callbacks);
    t->url = request.url;
    const int64_t clientBound = std::max<int64_t>(settings.maxReplyBytes, 0);
    t->memoryBound = request.maxReplyBytes > 0 ? request.maxReplyBytes : clientBound;
    t->streamBound = std::max<int64_t>(request.maxReplyBytes, 0);
    t->requireLength = request.requireLength;
    maxPerHost_ = std::max(settings.maxPerHost, 1);
    CURL* e = t->easy = curl_easy_init();

    if (request.method == HttpRequest::Method::Get) {
        if (!request.form.empty()) t->url += (t->url.find('?') == std::string::npos ? '?' : '&') + encodeForm(request.form);
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        t->postBody = encodeForm(request.form);
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->postBody.c_str());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->postBody.size()));
    }
    curl_easy_setopt(e, CURLOPT_URL, t->url.c_str());
    t->host = hostOf(t->url);
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    if (request.timeoutMs > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeoutMs));
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferSize);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CurlCore::onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &CurlCore::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    if (t->stallMs > 0) {
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &CurlCore::onTransferInfo);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
    }

    bool expectSet = false;
    for (const auto& [name, value] : request.headers) {
        const std::string key = lower(name);
        if (key == "accept-encoding") {
            // Asked for: curl sends it and decodes the reply.
            curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, value.c_str());
            t->decoded = true;
            continue;
        }
        if (key == "expect") expectSet = true;
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        t->headerList = curl_slist_append(t->headerList, line.c_str());
    }
    // No "Expect: 100-continue" round trip before larger bodies.
    if (!expectSet) t->headerList = curl_slist_append(t->headerList, "Expect:");
    // Our own header: curl's CURLOPT_RANGE turns into Content-Range on a POST.
    if (request.rangeStart >= 0)
        t->headerList =
            curl_slist_append(t->headerList, ("Range: bytes=" + std::to_string(request.rangeStart) + "-").c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);

    transfers_.emplace(t.get(), t);
    updateBusy();
    // The transfer starts from a task, never inside a curl callback.
    std::weak_ptr<Transfer> weak = t;
    std::weak_ptr<CurlCore> core = weak_from_this();
    loop_.post([weak, core] {
        auto c = core.lock();
        auto t = weak.lock();
        if (c && t) c->start(t);
    });
    return HttpRequestHandle([weak] {
        if (auto t = weak.lock()) t->core->cancel(t);
    });
}

void CurlCore::start(const std::shared_ptr<Transfer>& t) {
    if (t->cancelled || closed_ || t->inMulti || t->holdsSlot) return;
    if (!t->host.empty()) {
        Host& host = hosts_[t->host];
        // In order: behind those already waiting, even when a slot is free.
        if (host.inFlight >= maxPerHost_ || !host.waiting.empty()) {
            host.waiting.push_back(t);
            return;
        }
        ++host.inFlight;
        t->holdsSlot = true;
    }
    enter(t);
}

void CurlCore::enter(const std::shared_ptr<Transfer>& t) {
    ++depth_;
    const CURLMcode rc = curl_multi_add_handle(multi_, t->easy);
    --depth_;
    if (rc != CURLM_OK) {
        t->finished = true;
        releaseSlot(*t);
        transfers_.erase(t.get());
        updateBusy();
        call(*t, "onFault", t->callbacks.onFault,
             HttpFault{0, "transport error: " + std::string(curl_multi_strerror(rc)), TransportCause::Other});
        return;
    }
    t->inMulti = true;
    if (t->stallMs > 0) {
        t->touch();
        armStallCheck(t->lastActivity + t->stallMs);
    }
    call(*t, "onInvoke", t->callbacks.onInvoke);
}

void CurlCore::releaseSlot(Transfer& t) {
    if (!t.holdsSlot) return;
    t.holdsSlot = false;
    auto it = hosts_.find(t.host);
    if (it == hosts_.end()) return;
    --it->second.inFlight;
    if (it->second.waiting.empty()) {
        if (it->second.inFlight <= 0 && !it->second.pumpPosted) hosts_.erase(it);
        return;
    }
    schedulePump(t.host);
}

void CurlCore::schedulePump(const std::string& host) {
    Host& h = hosts_[host];
    if (h.pumpPosted || closed_) return;
    h.pumpPosted = true;
    loop_.post([core = weak_from_this(), host] {
        if (auto c = core.lock()) c->pump(host);
    });
}

// Lets waiting transfers of a host go while it has free slots. onInvoke of
// each runs user code that may send, cancel or destroy the client: the host
// is looked up afresh every time.
void CurlCore::pump(const std::string& host) {
    auto self = shared_from_this();
    if (closed_) return;
    if (auto it = hosts_.find(host); it != hosts_.end()) it->second.pumpPosted = false;
    while (!closed_) {
        auto it = hosts_.find(host);
        if (it == hosts_.end()) return;
        Host& h = it->second;
        if (h.waiting.empty()) {
            if (h.inFlight <= 0 && !h.pumpPosted) hosts_.erase(it);
            return;
        }
        if (h.inFlight >= maxPerHost_) return;
        std::shared_ptr<Transfer> t = h.waiting.front().lock();
        h.waiting.pop_front();
        if (!t || t->cancelled || t->finished) continue;
        ++h.inFlight;
        t->holdsSlot = true;
        enter(t);
    }
}

void CurlCore::armStallCheck(int64_t deadline) {
    if (closed_ || (stallCheckAt_ >= 0 && stallCheckAt_ <= deadline)) return;
    stallCheckAt_ = deadline;
    std::weak_ptr<CurlCore> weak = weak_from_this();
    loop_.setIoTimeout(
        std::max<int64_t>(deadline - steadyNowMs(), 0),
        [weak] {
            if (auto c = weak.lock()) c->checkStalls();
        },
        &stallSource_);
}

// Fails every transfer that has been quiet for its stall time, or has moved
// too few bytes in its low-speed window (each found so in two checks with a
// poll of the sockets between them), and arms the check for the next moment
// one of them can.
void CurlCore::checkStalls() {
    stallCheckAt_ = -1;
    if (closed_) return;
    if (depth_ > 0) {
        // Reached from a loop nested inside curl's call stack: curl may not
        // be called from here. Look again shortly.
        armStallCheck(steadyNowMs() + 10);
        return;
    }
    const int64_t now = steadyNowMs();
    std::vector<std::pair<std::shared_ptr<Transfer>, HttpFault>> failed;
    int64_t next = -1;
    auto lookAt = [&next](int64_t at) { next = next < 0 ? at : std::min(next, at); };
    for (auto& [ptr, t] : transfers_) {
        if (!t->inMulti || t->cancelled || t->stallMs <= 0) continue;
        if (t->inCallback) {
            lookAt(now + 10);
            continue;
        }
        // Found wanting once, as far as we know: the loop may have been held
        // up while bytes waited on the socket. Look once more after its next
        // poll.
        const int64_t deadline = t->lastActivity + t->stallMs;
        if (deadline <= now) {
            if (t->quietSince == t->lastActivity) {
                failed.emplace_back(t, HttpFault{0, "timed out after " + secondsText(t->stallMs) + " s without data",
                                                 TransportCause::Stalled});
                continue;
            }
            t->quietSince = t->lastActivity;
            lookAt(now);
        } else {
            lookAt(deadline);
        }
        if (t->slowBytes <= 0 || t->windowStart < 0) continue;
        const int64_t windowEnd = t->windowStart + t->stallMs;
        if (windowEnd > now) {
            lookAt(windowEnd);
        } else if (t->moved - t->windowBase >= t->slowBytes) {
            // A window with its share: the next one begins.
            t->windowStart = now;
            t->windowBase = t->moved;
            t->shortSince = -1;
            lookAt(now + t->stallMs);
        } else if (t->shortSince == t->windowStart) {
            failed.emplace_back(t, HttpFault{0,
                                             "too slow: fewer than " + std::to_string(t->slowBytes) + " bytes in " +
                                                 secondsText(t->stallMs) + " s",
                                             TransportCause::TooSlow});
        } else {
            t->shortSince = t->windowStart;
            lookAt(now);
        }
    }
    if (next >= 0) armStallCheck(next);
    for (auto& [t, fault] : failed) {
        if (closed_) return;
        if (t->cancelled || t->finished) continue;
        finalize(t);  // out of curl: nothing more arrives for it
        call(*t, "onFault", t->callbacks.onFault, fault);
    }
}

void CurlCore::cancel(const std::shared_ptr<Transfer>& t) {
    if (t->finished || t->cancelled) return;
    t->cancelled = true;
    if (depth_ == 0 && !t->inCallback)
        finalize(t);
    else
        scheduleReap();
}

// Takes a transfer out of curl and forgets it. REQUIRES: not inside curl.
void CurlCore::finalize(const std::shared_ptr<Transfer>& t) {
    if (t->inMulti) {
        ++depth_;
        curl_multi_remove_handle(multi_, t->easy);
        --depth_;
        t->inMulti = false;
    }
    releaseSlot(*t);
    t->finished = true;
    transfers_.erase(t.get());
    updateBusy();
}

void CurlCore::scheduleReap() {
    if (reapPosted_) return;
    reapPosted_ = true;
    loop_.post([core = weak_from_this()] {
        if (auto c = core.lock()) c->reap();
    });
}

void CurlCore::reap() {
    reapPosted_ = false;
    if (closed_) return;
    std::vector<std::shared_ptr<Transfer>> dropped;
    for (auto& [ptr, t] : transfers_)
        if (t->cancelled) dropped.push_back(t);
    for (auto& t : dropped) {
        if (t->inCallback)
            scheduleReap();  // still running its own callback (a nested loop); later
        else
            finalize(t);
    }
}

void CurlCore::socketAction(curl_socket_t fd, int flags) {
    auto self = shared_from_this();
    if (closed_) return;
    int running = 0;
    ++depth_;
    curl_multi_socket_action(multi_, fd, flags, &running);
    --depth_;
    checkDone();
}

void CurlCore::checkDone() {
    std::vector<std::pair<std::shared_ptr<Transfer>, CURLcode>> done;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        char* priv = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
        auto it = transfers_.find(reinterpret_cast<Transfer*>(priv));
        if (it != transfers_.end()) done.emplace_back(it->second, msg->data.result);
    }
    for (auto& [t, result] : done) {
        ++depth_;
        curl_multi_remove_handle(multi_, t->easy);
        --depth_;
        t->inMulti = false;
        releaseSlot(*t);
        transfers_.erase(t.get());
    }
    if (!done.empty()) updateBusy();
    for (auto& [t, result] : done) {
        if (closed_) return;
        deliver(t, result);
    }
}

void CurlCore::deliver(const std::shared_ptr<Transfer>& t, CURLcode result) {
    if (t->cancelled) return;
    t->finished = true;
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->response.status = status;
    HttpCallbacks& cb = t->callbacks;
    if (t->refused) {
        t->response.body = std::string();  // what was read of it goes at once
        call(*t, "onFault", cb.onFault, *t->refused);
    } else if (result != CURLE_OK) {
        call(*t, "onFault", cb.onFault, transportFault(*t, result));
    } else if (status >= 400) {
        call(*t, "onFault", cb.onFault, HttpFault{status, t->response.body, TransportCause::None});
    } else {
        if (!t->headDone) headComplete(*t);  // a reply without a body
        if (t->cancelled) return;
        if (t->refused)
            call(*t, "onFault", cb.onFault, *t->refused);
        else
            call(*t, "onComplete", cb.onComplete, t->response);
    }
}

HttpFault CurlCore::transportFault(const Transfer& t, CURLcode result) {
    const std::string text = t.errorText[0] ? std::string(t.errorText) : std::string(curl_easy_strerror(result));
    long osError = 0;
    curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &osError);
    TransportCause cause = TransportCause::Other;
    std::string detail = text;
    switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            cause = TransportCause::UnknownHost;
            break;
        case CURLE_COULDNT_CONNECT:
            cause = osError == ECONNREFUSED ? TransportCause::ConnectionRefused : TransportCause::ConnectionFailed;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            cause = TransportCause::TimedOut;
            break;
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
            cause = TransportCause::ConnectionLost;
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
        case CURLE_USE_SSL_FAILED:
            cause = TransportCause::Tls;
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            cause = TransportCause::BadAddress;
            break;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            cause = TransportCause::BadReply;
            break;
        case CURLE_FILESIZE_EXCEEDED:
            cause = TransportCause::ReplyTooLarge;
            break;
        case CURLE_OUT_OF_MEMORY:
            // curl refuses a header line longer than it takes with this code
            // (and a text that says nothing of it): the only allocation that
            // a peer can make grow while the head is read.
            if (!t.headDone) {
                cause = TransportCause::ReplyTooLarge;
                detail = "a header line of the reply is longer than " + std::to_string(CURL_MAX_HTTP_HEADER / 1024) +
                         " KB";
            }
            break;
        default:
            break;
    }
    return HttpFault{0, std::string(faultPrefix(cause)) + detail, cause};
}

void CurlCore::updateBusy() {
    const bool busy = !transfers_.empty() && !closed_;
    if (busy == busy_) return;
    busy_ = busy;
    if (busy)
        loop_.addBusy();
    else
        loop_.releaseBusy();
}

void CurlCore::cleanup() {
    if (!multi_) return;
    closed_ = true;
    ++depth_;
    for (auto& [ptr, t] : transfers_) {
        t->cancelled = true;
        if (t->inMulti) curl_multi_remove_handle(multi_, t->easy);
        t->inMulti = false;
    }
    --depth_;
    transfers_.clear();
    hosts_.clear();
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
    for (curl_socket_t s : sockets_) loop_.unwatchFd(s);
    sockets_.clear();
    loop_.setIoTimeout(-1, nullptr, this);
    loop_.setIoTimeout(-1, nullptr, &stallSource_);
    stallCheckAt_ = -1;
    if (busy_) {
        busy_ = false;
        loop_.releaseBusy();
    }
}

int CurlCore::onSocket(CURL*, curl_socket_t s, int what, void* userp, void*) {
    auto* core = static_cast<CurlCore*>(userp);
    if (what == CURL_POLL_REMOVE) {
        core->loop_.unwatchFd(s);
        core->sockets_.erase(s);
        return 0;
    }
    int events = 0;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) events |= RunLoop::IoRead;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) events |= RunLoop::IoWrite;
    core->sockets_.insert(s);
    core->loop_.watchFd(s, events, [core](int fd, int ready) {
        int flags = 0;
        if (ready & RunLoop::IoRead) flags |= CURL_CSELECT_IN;
        if (ready & RunLoop::IoWrite) flags |= CURL_CSELECT_OUT;
        core->socketAction(fd, flags);
    });
    return 0;
}

int CurlCore::onTimer(CURLM*, long timeoutMs, void* userp) {
    auto* core = static_cast<CurlCore*>(userp);
    if (timeoutMs < 0) {
        core->loop_.setIoTimeout(-1, nullptr, core);
    } else {
        core->loop_.setIoTimeout(timeoutMs, [core] { core->socketAction(CURL_SOCKET_TIMEOUT, 0); }, core);
    }
    return 0;
}

void CurlCore::headComplete(Transfer& t) {
    t.headDone = true;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.response.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK) length = -1;
    t.total = length;
    t.streaming = t.callbacks.onData && t.response.status < 400;
    const int64_t bound = t.streaming ? t.streamBound : t.memoryBound;
    if (bound > 0 && t.total > bound) {
        refuse(t, TransportCause::ReplyTooLarge,
               "the server announced " + std::to_string(t.total) + " bytes, more than the bound of " +
                   std::to_string(bound) + " bytes");
        return;
    }
    if (t.streaming && t.requireLength && t.total < 0 && !t.decoded) {
        refuse(t, TransportCause::BadReply, "the server announced no length");
        return;
    }
    // Read into memory in one piece when the length is known and bounded.
    if (!t.streaming && bound > 0 && t.total > 0) t.response.body.reserve(static_cast<size_t>(t.total));
    call(t, "onResponse", t.callbacks.onResponse, static_cast<const HttpResponse&>(t.response));
}

void CurlCore::refuse(Transfer& t, TransportCause cause, std::string detail) {
    t.refused = HttpFault{0, faultPrefix(cause) + detail, cause};
    t.response.body = std::string();
}

size_t CurlCore::onHeader(char* data, size_t size, size_t count, void* userp) {
    auto& t = *static_cast<Transfer*>(userp);
    const size_t len = size * count;
    if (t.cancelled || t.core->closed_ || t.refused) return 0;
    if (t.headDone) return len;  // trailers
    if (t.stallMs > 0) t.touch();
    t.replyBegins();
    t.moved += static_cast<int64_t>(len);
    std::string_view line(data, len);
    if (line.substr(0, 5) == "HTTP/") {
        t.response.headers.clear();  // a new reply (after 1xx)
        return len;
    }
    if (trim(line).empty()) {
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) headComplete(t);
        return t.cancelled || t.refused ? 0 : len;
    }
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos)
        t.response.headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    return len;
}

size_t CurlCore::onWrite(char* data, size_t size, size_t count, void* userp) {
    auto& t = *static_cast<Transfer*>(userp);
    const size_t len = size * count;
    if (t.cancelled || t.core->closed_ || t.refused) return 0;  // aborts the transfer
    if (t.stallMs > 0) t.touch();
    if (!t.headDone) {
        headComplete(t);
        if (t.cancelled || t.refused) return 0;
    }
    t.moved += static_cast<int64_t>(len);
    const auto after = t.received + static_cast<int64_t>(len);
    if (!t.streaming) {
        const auto held = static_cast<int64_t>(t.response.body.size() + len);
        if (t.memoryBound > 0 && held > t.memoryBound) {
            refuse(t, TransportCause::ReplyTooLarge,
                   "more than the bound of " + std::to_string(t.memoryBound) + " bytes");
            return 0;
        }
        t.response.body.append(data, len);
        if (t.response.status >= 400) return len;
    } else {
        if (t.streamBound > 0 && after > t.streamBound) {
            refuse(t, TransportCause::ReplyTooLarge,
                   "more than the bound of " + std::to_string(t.streamBound) + " bytes");
            return 0;
        }
        if (!t.decoded && t.total >= 0 && after > t.total) {
            refuse(t, TransportCause::ReplyTooLarge,
                   "more than the " + std::to_string(t.total) + " bytes the server announced");
            return 0;
        }
        call(t, "onData", t.callbacks.onData, std::string_view(data, len));
        if (t.cancelled) return 0;
    }
    t.received = after;
    call(t, "onProgress", t.callbacks.onProgress, t.received, t.total);
    return t.cancelled ? 0 : len;
}

// Progress of the bytes on the wire, both ways: any change is activity (an
// upload that is still sending moves, also while nothing comes back).
int CurlCore::onTransferInfo(void* userp, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t ulNow) {
    auto& t = *static_cast<Transfer*>(userp);
    if (dlNow != t.seenDown || ulNow != t.seenUp) {
        if (ulNow > t.seenUp) t.moved += static_cast<int64_t>(ulNow - t.seenUp);  // reply bytes: onHeader, onWrite
        t.seenDown = dlNow;
        t.seenUp = ulNow;
        t.touch();
    }
    return 0;
}

class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(RunLoop& loop) : core_(std::make_shared<CurlCore>(loop)) {}
    ~CurlHttpClient() override { core_->close(); }

    HttpRequestHandle send(HttpRequest request, HttpCallbacks callbacks) override {
        return core_->send(std::move(request), std::move(callbacks),
                           TransferSettings{stallTimeoutMs_, lowSpeedLimit_, maxReplyBytes_, maxConnectionsPerHost_});
    }

private:
    std::shared_ptr<CurlCore> core_;
};

}  // namespace

std::unique_ptr<HttpClient> makeHttpClient(RunLoop& loop) { return std::make_unique<CurlHttpClient>(loop); }

}  // namespace platform
