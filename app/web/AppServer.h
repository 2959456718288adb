// The local web server of the learner app (`ivra app`): the page, its API,
// one Server-Sent Events stream, and media by id, on 127.0.0.1 only.
//
// Threads. The server answers connections on threads of its own; those
// threads never touch the managers or the learner layer. Each API request
// is posted to the event thread (platform::RunLoop::post), where its handler
// runs; the handler answers through its Respond function, at once or when
// the operation it started ends, and the connection thread then writes the
// reply. A handler that throws answers 500 with the exception's text; a
// Respond that is dropped without being called answers 500 ("the operation
// ended without an outcome"), so every request ends in exactly one reply.
// While the server stops, waiting requests are answered 503.
//
// Security, after the local web tools that do it well (a notebook server's
// token and Host check, a file synchroniser's CSRF header):
// - a random token per start, handed to the browser in the URL fragment
//   (never sent over the network by the browser, never logged) and valid
//   for the server's whole run: each exchange (POST /api/session {"token":
//   ...}) opens a session of its own (the 64 latest are kept) and gives a
//   cookie that is HttpOnly and SameSite=Strict, named after the port
//   (cookies do not tell ports apart), kept by the browser for 30 days
//   (the session ends with the server all the same), and a CSRF value that
//   the page keeps in memory (GET /api/session gives it again to a page
//   that has the cookie);
// - every /api/ request needs the cookie (403 without it), and every request
//   that changes state (POST, PUT, PATCH, DELETE) also the header
//   X-Ivra-Csrf with the session's CSRF value (403 without it);
// - the Host header must be this server's own "127.0.0.1:PORT" (403
//   otherwise, against DNS rebinding), an Origin header when present must be
//   this server's origin, and a request a browser marks as cross-site or
//   same-site (another port of 127.0.0.1) is refused;
// - no CORS: no Access-Control header is ever sent and OPTIONS is refused;
// - every reply carries Content-Security-Policy "default-src 'self'" (with
//   frame-ancestors, base-uri and form-action closed as well), nosniff,
//   no referrer and no framing.
// The page's own files (modules, styles, stickers, the translated texts)
// are served without the cookie (they hold no secret), so a page without a
// session can still say so in the UI language; every /api/ route (the
// learner's data and files) needs it. Nothing the page can ask for carries
// a token, a key or the app secret.
//
// Files: a file route's handler (on the event thread) names the file to
// serve for an id (the learner layer finds it; the server never builds a
// path from the request) or gives bytes; the connection thread streams it
// with Range support (206 with Content-Range, 416 for a range past the end).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "EventStream.h"

namespace platform {
class RunLoop;
}

namespace ivraweb {

struct ApiRequest {
    std::string method;
    std::string path;
    // The groups of the route's pattern, in order.
    std::vector<std::string> params;
    std::multimap<std::string, std::string> query;
    // The JSON body (null when the request had none or it was not JSON).
    nlohmann::json body;
    // The body's bytes when it is not JSON (an audio recording).
    std::string rawBody;
    std::string contentType;

    // The query value of key, or fallback.
    std::string queryValue(const std::string& key, const std::string& fallback = {}) const;
};

struct ApiReply {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();

    static ApiReply ok(nlohmann::json body = nlohmann::json::object());
    // {"error": message} merged with extra's members.
    static ApiReply error(int status, const std::string& message, nlohmann::json extra = nlohmann::json::object());
};

// Called exactly once with the reply; may be kept and called later (on the
// event thread) when the operation ends.
using Respond = std::function<void(ApiReply)>;
using ApiHandler = std::function<void(const ApiRequest&, Respond)>;

struct FileReply {
    // 200: serve `file` (or `bytes` when file is empty); otherwise an error
    // reply with `error` as its message.
    int status = 200;
    std::filesystem::path file;
    std::string bytes;
    std::string contentType;
    std::string error;
    // Let the browser keep it (pictures of fixed content, stickers).
    bool cacheable = false;
    // No contentType: tell a picture's type by the file's first bytes
    // (PNG, JPEG, GIF, WebP), else application/octet-stream.
    bool sniff = false;
};
using FileRespond = std::function<void(FileReply)>;
using FileHandler = std::function<void(const ApiRequest&, FileRespond)>;

class AppServer {
public:
    static constexpr const char* CSRF_HEADER = "X-Ivra-Csrf";
    static constexpr const char* HOST = "127.0.0.1";

    struct Options {
        int port = 0;           // 0: a free port
        std::string token;      // empty: a random one
        int threads = 24;       // connection threads
    };

    // REQUIRES: loop outlives the server and runs on another thread than the
    // server's while the server serves.
    AppServer(platform::RunLoop& loop, Options options);
    ~AppServer();
    AppServer(const AppServer&) = delete;
    AppServer& operator=(const AppServer&) = delete;

    // Routes, added before start(). pattern: a regular expression over the
    // path, such as "/api/courses/(\\d+)".
    void get(const std::string& pattern, ApiHandler handler);
    void post(const std::string& pattern, ApiHandler handler);
    void del(const std::string& pattern, ApiHandler handler);
    void file(const std::string& pattern, FileHandler handler);

    // Binds 127.0.0.1 and the port and starts serving on the server's own
    // threads. On failure returns false and says why in *why.
    bool start(std::string* why);
    // Stops serving: ends the event stream, answers waiting requests 503 and
    // waits for the connection threads. Any thread; more than once is fine.
    void stop();

    int port() const;
    // "http://127.0.0.1:PORT"
    std::string origin() const;

    // Answers one request given as the bytes of an HTTP/1.1 message, as a
    // connection of the server would (the same parsing, checks and routes),
    // and gives the bytes of the reply; no socket is opened (the fuzz
    // target's way in). The first call adds the routes that start() adds
    // and closes the event stream (so /api/events answers 503 at once).
    // REQUIRES: start() is not called; options.port is given (the Host
    // header the checks expect); the loop runs on another thread.
    std::string answerInProcess(const std::string& request);
    // What the learner opens: origin + "/#token=" + token.
    std::string openAddress() const;

    EventStream& events();

private:
    // The page's files and the fallback routes (after the API's own).
    void addPageRoutes();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ivraweb
