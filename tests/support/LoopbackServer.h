// A scripted HTTP server on 127.0.0.1 for the tests of one module.
//
// It listens on a free port from construction to destruction and answers
// from routes the test sets up: a method ("GET", "POST", ... or "*" for any)
// with an exact path or a path prefix, mapped to a handler that sees the
// recorded request and fills a Reply. Every request is recorded (method,
// path, query, headers, the url-encoded form fields in the order and with the
// duplicates they were sent, body) and can be read at any time.
//
//   testing_support::LoopbackServer server;           // declare before the loop
//   platform::RunLoop loop(platform::RunLoop::ClockKind::Manual);
//   server.reply("POST", "/api/course", Reply::json(R"({"code":200})"));
//   server.serveBytes("/media/7", bytes);              // Content-Length, Range
//   server.route("POST", "/login", [](const RecordedRequest& r, Reply& out) {
//       out = Reply::json(r.field("user") == "ann" ? R"({"code":200})" : R"({"code":401})");
//   });
//   auto gate = server.replyAfterGate("POST", "/slow", Reply::text("late"));
//   loop.runUntil([&] { return gate->reached(); });   // the request is in flight
//   gate->open();
//   ... send to server.url("api/course"), loop.runUntil(...) ...
//   EXPECT_EQ(server.lastRequest().field("app_id"), "42");
//
// Threads: handlers run on the server's own threads, concurrently with the
// test; a handler should only use its request, its reply and what it captured
// by value (or a Gate). Everything else here may be called from any thread.
//
// Unmatched requests get 404 with the text "no route for METHOD PATH". When
// several routes match, an exact path wins over a prefix, a longer prefix
// over a shorter one, and a later route over an earlier one of the same key.
//
// Slow and silent peers: Reply::pausingAfter holds a body in the middle,
// Reply::drippingEvery paces its pieces, readingSlowly paces how the body of a
// request is read, and a route that waits at a gate answers nothing at all.
//
// Connections are kept alive for at most a second after a reply. Declare the
// server before the RunLoop whose client talks to it, so that the loop (and
// with it the client's open connections) goes first; otherwise the server's
// destructor waits for those idle connections to time out.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/HttpClient.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}

namespace testing_support {

using platform::FormFields;
using platform::Headers;

// One request as the server received it.
struct RecordedRequest {
    std::string method;  // "GET", "POST", ...
    std::string path;  // decoded, without the query
    std::string query;  // raw text after '?', empty when none
    Headers headers;  // as received
    FormFields form;  // decoded fields of an application/x-www-form-urlencoded body, in order
    FormFields queryFields;  // decoded fields of the query, in order
    std::string body;  // raw body

    // First value of a header (name compared without case); empty when absent.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    // First value of a form field; empty when absent.
    std::string field(std::string_view name) const;
    bool hasField(std::string_view name) const;
    // Names of the form fields in the order sent.
    std::vector<std::string> fieldNames() const;
};

class Gate;

// What a route answers. The body is sent with a Content-Length unless
// withoutLength() asks for chunked transfer encoding.
struct Reply {
    int status = 200;
    Headers headers;
    std::string body;
    std::string contentType = "text/plain; charset=utf-8";
    bool chunked = false;
    bool honourRange = false;
    int64_t closeAfter = -1;
    bool resetAtCut = false;
    size_t chunkSize = 16 * 1024;
    int64_t pauseAfter = -1;
    std::shared_ptr<Gate> pauseGate;
    int64_t dripMs = 0;
    // A generated body (see repeating): the piece, and the length (-1: endless).
    std::string repeatPiece;
    int64_t repeatBytes = 0;

    static Reply text(std::string body, int status = 200);
    static Reply json(std::string body, int status = 200);
    static Reply bytes(std::string body, int status = 200);
    // A body of piece repeated over and over, made as it is sent (never held
    // whole): bytes long with a Content-Length, or endless (bytes < 0, sent
    // chunked) until the client goes away or the server is destroyed. A
    // hostile server's endless or oversized reply; inChunksOf, drippingEvery
    // and withoutLength apply.
    static Reply repeating(std::string piece, int64_t bytes, int status = 200);

    Reply& header(std::string name, std::string value);
    // Chunked transfer encoding: no Content-Length is announced.
    Reply& withoutLength();
    // A 200 reply answers "Range: bytes=N-" (or "bytes=N-M") with 206, a
    // Content-Range and those bytes; a start beyond the end gets 416.
    Reply& honouringRange();
    // Sends only the first n body bytes (after any Range slicing), then drops
    // the connection: the client sees a body cut short.
    Reply& closingAfter(int64_t n);
    // Like closingAfter, but the connection is reset (TCP RST) after the
    // first n body bytes instead of closed: resettingAfter(0) is a reset right
    // after the headers.
    Reply& resettingAfter(int64_t n);
    // Size of the pieces in which a chunked, cut-short, paused or dripped body
    // is written.
    Reply& inChunksOf(size_t n);
    // Sends the first n body bytes (after the headers), then holds the rest
    // until gate opens: a server that stops in the middle of a body.
    Reply& pausingAfter(int64_t n, std::shared_ptr<Gate> gate);
    // Waits ms of real time on the server's thread before each piece of the
    // body: a slow server whose reply keeps moving (or, in pieces of one
    // byte, a drip).
    Reply& drippingEvery(int64_t ms);
};

using Handler = std::function<void(const RecordedRequest& request, Reply& reply)>;

// A barrier a handler can wait at until the test opens it (or the server is
// destroyed). Made by LoopbackServer::gate().
class Gate {
public:
    void open();
    bool isOpen() const;
    // Blocks the calling server thread until the gate is open.
    void wait();
    // True once a handler has waited at this gate (it may already have passed).
    bool reached() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
    bool reached_ = false;
};

class LoopbackServer {
public:
    LoopbackServer();
    // Opens every gate, stops listening and joins the server threads.
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:PORT/"
    const std::string& baseUrl() const { return baseUrl_; }
    // baseUrl() followed by path (a leading '/' of path is dropped).
    std::string url(std::string_view path) const;

    // Routes; method is "GET", "POST", ... or "*" for any method.
    void route(std::string method, std::string path, Handler handler);
    void routePrefix(std::string method, std::string prefix, Handler handler);
    // The same reply to every matching request.
    void reply(std::string method, std::string path, Reply reply);
    // Like reply(), but every answer waits at the returned gate until the test
    // opens it: a request held in flight.
    std::shared_ptr<Gate> replyAfterGate(std::string method, std::string path, Reply reply);
    // bytes at path for any method, with a Content-Length and honouring Range.
    void serveBytes(std::string path, std::string bytes);
    // The first slowBytes of the body of every POST request to path are read
    // piece by piece (as the socket delivers them, at most a few KB), waiting
    // ms of real time before each piece; the rest is read at full speed: a
    // slow server that keeps an upload moving.
    void readingSlowly(std::string path, int64_t ms, size_t slowBytes);
    // Removes every route.
    void clearRoutes();

    // A new gate, opened at the latest when the server is destroyed.
    std::shared_ptr<Gate> gate();

    // The record of requests, in the order they arrived.
    std::vector<RecordedRequest> requests() const;
    size_t requestCount() const;
    // REQUIRES: at least one request arrived.
    RecordedRequest lastRequest() const;
    std::vector<RecordedRequest> requestsTo(std::string_view path) const;
    void clearRequests();

    // A loopback port on which nobody listens: connecting to it is refused.
    // The port stays bound (by a socket that never listens, held until the
    // process ends), so no other program or test can take it meanwhile. The
    // same port for every call of one process.
    static int unusedPort();

    // Parses application/x-www-form-urlencoded text ('+' is a space, %XX a
    // byte), keeping order and duplicates.
    static FormFields parseForm(std::string_view text);

private:
    struct Route {
        std::string method;
        std::string path;
        bool prefix;
        Handler handler;
    };

    // The handler for a request, or an empty one.
    Handler find(const std::string& method, const std::string& path) const;
    // Records the request with its body, runs its route and fills res.
    void dispatch(const httplib::Request& req, std::string body, httplib::Response& res);
    void addRoute(Route route);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    std::string baseUrl_;

    mutable std::mutex mutex_;
    std::vector<Route> routes_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::shared_ptr<Gate>> gates_;
    struct SlowRead {
        std::string path;
        int64_t ms;
        size_t bytes;
    };
    std::vector<SlowRead> slowReads_;
    // Set by the destructor: endless and dripped bodies stop.
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace testing_support
