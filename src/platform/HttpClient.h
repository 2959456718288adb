// HTTP client of the run loop.
//
// send() returns at once; outcomes arrive later on the loop's thread through
// the callbacks of the request: onInvoke when the request has gone out, then
// onResponse once the status and headers of the reply are in, then any number
// of onData/onProgress calls (at most one of each per received chunk), then
// exactly one of onComplete or onFault. Every callback is optional; an
// exception thrown by one is logged and swallowed.
//
// A reply status of 400 or more is a fault that carries the error body
// (cause TransportCause::None); a transport failure (refused connection,
// reset, time-out, a body cut short, a reply past its bounds) is a fault with
// status 0, a typed cause (filled from curl's own code where it tells one),
// and a body that describes the failure. That body begins with the cause's
// fixed text, then ": " and the detail (curl's own text, which may change
// with curl's version):
//   "connection refused: "  ConnectionRefused: nobody listens at the address and port
//   "unknown host: "        UnknownHost: the host name does not resolve
//   "connection failed: "   ConnectionFailed: any other failure to connect (unreachable network, ...)
//   "timed out: "           TimedOut: the connect limit or the request's timeoutMs ran out
//   "connection lost: "     ConnectionLost: reset, closed early, a body cut short, nothing sent back
//   "TLS failure: "         Tls: handshake or certificate check failed
//   "bad address: "         BadAddress: a malformed URL or a scheme other than http and https
//   "bad reply: "           BadReply: what came back is not an HTTP reply (or an undecodable one)
//   "reply too large: "     ReplyTooLarge: past the reply's size bound, or a header line
//                           longer than curl takes (see setMaxReplyBytes)
//   "too slow: "            TooSlow: the low-speed rule (see setLowSpeedLimit)
//   "transport error: "     Other: anything else
// and the stall rule's fault (Stalled) is the whole body "timed out after N s
// without data" (see setStallTimeoutMs). Callers that tell causes apart read
// HttpFault::cause, never the wording. Dropping (destroying) the handle
// cancels the transfer and no callback follows, also when it is dropped from
// inside one of its callbacks.
//
// At most maxConnectionsPerHost() transfers to one host (scheme, host and
// port) are in flight at a time; further ones wait in the order they were
// sent and go out (onInvoke) as earlier ones end. A waiting transfer can be
// cancelled like any other and has no stall clock running.
//
// Only http and https URLs are fetched; redirects are not followed. TLS
// certificates are always verified.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

using FormFields = std::vector<std::pair<std::string, std::string>>;
using Headers = std::vector<std::pair<std::string, std::string>>;

// A GET carries its form fields in the query of the URL. Headers are sent as
// given; an "Accept-Encoding" header asks for a compressed reply that the
// client decodes (otherwise none is requested).
struct HttpRequest {
    enum class Method { Get, Post };
    Method method = Method::Post;
    std::string url;
    // POST body, url-encoded as application/x-www-form-urlencoded in this order.
    FormFields form;
    Headers headers;
    // >= 0: ask for the bytes from this offset on ("Range: bytes=N-"). The
    // server may answer 206 with the rest or 200 with the whole body; both
    // are successes, told apart by the status.
    int64_t rangeStart = -1;
    // Limit for the whole transfer; 0: no limit. Connecting is always bounded
    // (15 seconds).
    int64_t timeoutMs = 0;
    // Size bound of the reply body. 0: a reply read into memory is bounded by
    // the client's maxReplyBytes(), a streamed one (onData) only by the length
    // the server announced. > 0: this bound for either (pictures ask for
    // maxPictureBytes(), the catalogue for maxCatalogueBytes()). An error body (status >= 400) is read into memory
    // and bounded likewise. A reply past its bound, or announcing a length
    // past it, fails as ReplyTooLarge.
    int64_t maxReplyBytes = 0;
    // A streamed reply (status below 400) that announces no length fails
    // before its first body byte (BadReply, "bad reply: the server announced
    // no length"): for files whose end only the length tells, so that an
    // endless reply never fills the disk.
    bool requireLength = false;
};

struct HttpResponse {
    long status = 0;
    Headers headers;  // names in lower case
    std::string body;  // empty when the body was streamed through onData
};

// Why a request failed. None: the server answered with an error status (400
// or more); every other value is a transport fault (status 0).
enum class TransportCause {
    None,
    ConnectionRefused,
    UnknownHost,
    ConnectionFailed,
    TimedOut,
    Stalled,
    TooSlow,
    ConnectionLost,
    Tls,
    BadAddress,
    BadReply,
    ReplyTooLarge,
    Other,
};

// A cause in short, for logs and machine-readable output: "connection
// refused", "unknown host", "connection failed", "timed out", "stalled", "too
// slow", "connection lost", "TLS failure", "bad address", "bad reply", "reply too large",
// "transport error", and "HTTP status" for None.
const char* causeName(TransportCause cause);
// The fixed beginning of the body of a transport fault of that cause
// ("connection refused: ", ...; "timed out after " for Stalled, "" for None),
// for implementations that build such bodies.
const char* faultPrefix(TransportCause cause);

// One failed request.
struct HttpFault {
    long status = 0;  // HTTP status, or 0 for a transport fault
    std::string body;  // the error body, or the description of a transport fault
    TransportCause cause = TransportCause::None;
    bool isTransport() const { return status == 0; }
};

// The fault callback of a request. It takes either form of handler: one of
// the whole HttpFault (with its typed cause), or one of (status, body). It is
// called with a HttpFault; a call with (status, body), as test doubles make,
// stands for a fault whose cause is None for a status, and for status 0 the
// cause whose fixed text the body begins with (Other when none).
class FaultCallback {
public:
    FaultCallback() = default;
    FaultCallback(std::nullptr_t) {}
    template <class F>
        requires std::invocable<F&, const HttpFault&>
    FaultCallback(F f) : fn_(std::move(f)) {}
    template <class F>
        requires(!std::invocable<F&, const HttpFault&> && std::invocable<F&, long, const std::string&>)
    FaultCallback(F f) {
        if constexpr (requires { static_cast<bool>(f); })
            if (!static_cast<bool>(f)) return;
        fn_ = [g = std::move(f)](const HttpFault& fault) mutable { g(fault.status, fault.body); };
    }

    void operator()(const HttpFault& fault) const { fn_(fault); }
    void operator()(long status, const std::string& body) const;
    explicit operator bool() const noexcept { return static_cast<bool>(fn_); }

private:
    std::function<void(const HttpFault&)> fn_;
};

struct HttpCallbacks {
    // Once, when the request has been handed to the network (before any other
    // callback of the request, also before a fault).
    std::function<void()> onInvoke;
    // received: body bytes so far in this transfer; total: announced length of
    // this transfer's body, or -1 when the server announces none. Only called
    // for replies with a status below 400, whether or not onData is set.
    std::function<void(int64_t received, int64_t total)> onProgress;
    // When set, body bytes are handed over as they arrive and not buffered.
    // Only called for replies with a status below 400.
    std::function<void(std::string_view chunk)> onData;
    // The response is the callback's own: it may take the body (move it out).
    std::function<void(HttpResponse&)> onComplete;
    FaultCallback onFault;
    // The status and headers of the reply (body empty), before its first body
    // byte: lets a streaming reader see whether a Range was honoured (206) or
    // the whole body follows (200). Not called when no reply arrived.
    std::function<void(const HttpResponse& head)> onResponse;
};

// Owns one transfer; destroying it cancels. Movable, not copyable.
class HttpRequestHandle {
public:
    HttpRequestHandle() = default;
    explicit HttpRequestHandle(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    HttpRequestHandle(HttpRequestHandle&& o) noexcept : cancel_(std::exchange(o.cancel_, nullptr)) {}
    HttpRequestHandle& operator=(HttpRequestHandle&& o) noexcept {
        if (this != &o) {
            reset();
            cancel_ = std::exchange(o.cancel_, nullptr);
        }
        return *this;
    }
    HttpRequestHandle(const HttpRequestHandle&) = delete;
    HttpRequestHandle& operator=(const HttpRequestHandle&) = delete;
    ~HttpRequestHandle() { reset(); }
    void reset() {
        if (auto c = std::exchange(cancel_, nullptr)) c();
    }
    explicit operator bool() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    [[nodiscard]] virtual HttpRequestHandle send(HttpRequest request, HttpCallbacks callbacks) = 0;

    // The settings below apply to requests sent after the call.

    // Stall rule: a transfer that moves no byte for this long, waiting for
    // the reply's headers or in the middle of its body, fails as a transport
    // fault (Stalled, status 0, body "timed out after N s without data", N in
    // seconds as "60" or "0.2") through onFault, once. Request bytes still
    // being sent count as moving. Measured in real time on the steady clock,
    // also under the manual clock (which stands still while a transfer is in
    // flight): tests set a small stall time. Default 60 s; 0 or less turns
    // it off, and the low-speed rule with it. HttpRequest::timeoutMs, a limit
    // on the whole transfer, applies besides it; without one, a transfer
    // that keeps moving at a usable speed never fails for taking long.
    void setStallTimeoutMs(int64_t ms) { stallTimeoutMs_ = ms; }
    int64_t stallTimeoutMs() const { return stallTimeoutMs_; }

    // Low-speed rule (curl's low-speed limit is the model): once the reply
    // has begun (its first header line is in), a transfer that moves fewer
    // than bytesPerSecond x the stall time bytes (at least 1) in a window of
    // the stall time fails as a transport fault (TooSlow, body "too slow:
    // fewer than N bytes in S s"), once: a drip that keeps the stall rule
    // quiet still ends. Request and reply bytes both count; the wait for the
    // reply's first line is the stall rule's alone. Default 256 bytes per
    // second; 0 or less turns it off.
    void setLowSpeedLimit(int64_t bytesPerSecond) { lowSpeedLimit_ = bytesPerSecond; }
    int64_t lowSpeedLimit() const { return lowSpeedLimit_; }

    // Size bound of a reply read into memory (see HttpRequest::maxReplyBytes).
    // Default 64 MiB; 0 or less: unbounded.
    void setMaxReplyBytes(int64_t bytes) { maxReplyBytes_ = bytes; }
    int64_t maxReplyBytes() const { return maxReplyBytes_; }

    // The bound that the requests for the whole catalogue (a synchronisation)
    // put in HttpRequest::maxReplyBytes. Default 256 MiB: the catalogue of
    // 50,000 items with lessons is a reply of 91 MB.
    void setMaxCatalogueBytes(int64_t bytes) { maxCatalogueBytes_ = bytes; }
    int64_t maxCatalogueBytes() const { return maxCatalogueBytes_; }

    // The bound that requests for pictures (thumbnails, splash images, user
    // pictures) put in HttpRequest::maxReplyBytes. Default 16 MiB.
    void setMaxPictureBytes(int64_t bytes) { maxPictureBytes_ = bytes; }
    int64_t maxPictureBytes() const { return maxPictureBytes_; }

    // Transfers in flight at once per host; the rest wait their turn in
    // order. Default 6, as browsers do; values below 1 count as 1.
    void setMaxConnectionsPerHost(int count) { maxConnectionsPerHost_ = count < 1 ? 1 : count; }
    int maxConnectionsPerHost() const { return maxConnectionsPerHost_; }

protected:
    // A decorator (a client that hands its requests to another) passes its
    // settings on with this.
    void copySettingsTo(HttpClient& other) const {
        other.stallTimeoutMs_ = stallTimeoutMs_;
        other.lowSpeedLimit_ = lowSpeedLimit_;
        other.maxReplyBytes_ = maxReplyBytes_;
        other.maxPictureBytes_ = maxPictureBytes_;
        other.maxCatalogueBytes_ = maxCatalogueBytes_;
        other.maxConnectionsPerHost_ = maxConnectionsPerHost_;
    }
    void copySettingsFrom(const HttpClient& other) { other.copySettingsTo(*this); }

    int64_t stallTimeoutMs_ = 60000;
    int64_t lowSpeedLimit_ = 256;
    int64_t maxReplyBytes_ = int64_t{64} * 1024 * 1024;
    int64_t maxCatalogueBytes_ = int64_t{256} * 1024 * 1024;
    int64_t maxPictureBytes_ = int64_t{16} * 1024 * 1024;
    int maxConnectionsPerHost_ = 6;
};

// Percent-encodes text for a form field or a URL path segment (RFC 3986
// unreserved characters stay, everything else becomes %XX).
std::string urlEncode(std::string_view text);

// The client implementation of this build, serving its transfers from loop.
// REQUIRES: loop outlives the client. Destroying the client cancels its
// transfers without callbacks.
std::unique_ptr<HttpClient> makeHttpClient(class RunLoop& loop);

}  // namespace platform
