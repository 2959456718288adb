// HTTP client of the run loop.
//
// send() returns at once; outcomes arrive later on the loop's thread through
// the callbacks of the request: onInvoke when the request has gone out, then
// onResponse once the status and headers of the reply are in, then any number
// of onData/onProgress calls (at most one of each per received chunk), then
// exactly one of onComplete or onFault. Every callback is optional; an
// exception thrown by one is logged and swallowed.
//
// A reply status of 400 or more is a fault that carries the error body; a
// transport failure (refused connection, reset, time-out, a body cut short)
// is a fault with status 0 whose body describes the failure. That body begins
// with a fixed cause, then ": " and curl's own text (which may change with
// curl's version), so that a caller can tell the causes apart by the prefix:
//   "connection refused: "  nobody listens at the address and port
//   "unknown host: "        the host name does not resolve
//   "connection failed: "   any other failure to connect (unreachable network, ...)
//   "timed out: "           the connect limit or the request's timeoutMs ran out
//   "connection lost: "     reset, closed early, a body cut short, nothing sent back
//   "TLS failure: "         handshake or certificate check failed
//   "bad address: "         a malformed URL or a scheme other than http and https
//   "transport error: "     anything else
// and the stall rule's fault is the whole body "timed out after N s without
// data" (see setStallTimeoutMs). Dropping
// (destroying) the handle cancels the transfer and no callback follows, also
// when it is dropped from inside one of its callbacks.
//
// Only http and https URLs are fetched; redirects are not followed. TLS
// certificates are always verified.
#pragma once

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
};

struct HttpResponse {
    long status = 0;
    Headers headers;  // names in lower case
    std::string body;  // empty when the body was streamed through onData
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
    std::function<void(const HttpResponse&)> onComplete;
    std::function<void(long status, const std::string& body)> onFault;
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

    // Stall rule: a transfer that moves no byte for this long, waiting for
    // the reply's headers or in the middle of its body, fails as a transport
    // fault (status 0, body "timed out after N s without data", N in seconds
    // as "60" or "0.2") through onFault, once. A slow transfer that keeps
    // moving never fails for being slow; request bytes still being sent count
    // as moving. Measured in real time on the steady clock, also under the
    // manual clock (which stands still while a transfer is in flight): tests
    // set a small stall time. Applies to requests sent after the call.
    // Default 60 s; 0 or less turns it off. HttpRequest::timeoutMs, a limit
    // on the whole transfer, applies besides it.
    void setStallTimeoutMs(int64_t ms) { stallTimeoutMs_ = ms; }
    int64_t stallTimeoutMs() const { return stallTimeoutMs_; }

protected:
    int64_t stallTimeoutMs_ = 60000;
};

// Percent-encodes text for a form field or a URL path segment (RFC 3986
// unreserved characters stay, everything else becomes %XX).
std::string urlEncode(std::string_view text);

// The client implementation of this build, serving its transfers from loop.
// REQUIRES: loop outlives the client. Destroying the client cancels its
// transfers without callbacks.
std::unique_ptr<HttpClient> makeHttpClient(class RunLoop& loop);

}  // namespace platform
