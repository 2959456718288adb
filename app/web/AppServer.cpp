/*
 * Serves the app's page, its JSON API, files and a stream of events over HTTP on the local
 * machine. The library's connection threads receive requests, and screen() checks them before
 * routing. API and file handlers do not run on those threads: the connection thread posts the
 * handler to the RunLoop, blocks on a Pending, and writes the reply once the handler's respond has
 * filled it. The page trades the token from the printed address for a session cookie and a CSRF
 * value, which later API requests are checked against. Routes must be registered before start() or
 * answerInProcess(), since both add catch-all patterns and the first matching route wins.
 */
#include "AppServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "WebAssets.h"
#include "platform/Crypto.h"
#include "platform/RunLoop.h"

namespace ivraweb {

namespace {

// Milliseconds given to each next() call of an event stream; the idle time of an HTTP connection
// is a separate setting in the constructor.
constexpr int64_t kKeepAliveMs = 10000;
constexpr size_t kMaxBody = 32u * 1024u * 1024u;
// Upper limit of one read in runFile, so a large file is never held whole in memory: 150 KiB go
// out as 64, 64 and 22 KiB.
constexpr size_t kFileChunk = 64u * 1024u;
// Sessions held at once (each exchange of the token opens one; the oldest
// goes first), and how long a browser keeps its cookie: past a restart of
// the browser, while the sessions themselves end with the server.
constexpr size_t kMaxSessions = 64;
// 2,592,000 seconds, sent as the cookie's Max-Age.
constexpr int64_t kCookieSeconds = 30 * 24 * 3600;

// Compares without stopping at the first difference, so the time taken does not tell how much of a
// guess was right. Two empty strings count as different, so a missing header or token never
// matches.
bool sameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    // XOR gives 0 only for equal bytes and OR keeps any difference: "ab" against "ac" leaves 0x62
    // ^ 0x63 = 1.
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string randomHex(size_t bytes) { return platform::crypto::toHex(platform::crypto::randomBytes(bytes)); }

// Decides which requests need the CSRF header in screen(). A handler reached by GET must therefore
// change nothing, as it runs on the cookie alone.
bool changesState(const std::string& method) {
    return method != "GET" && method != "HEAD";
}

// A JSON reply. The request's Range header, if any, is dropped: it is for
// the files served whole, and the library would apply it to any reply (an
// error's JSON answered 416 with a Content-Range that names no range). The
// request is the connection's own object, only handed over as const.
void sendJson(const httplib::Request& req, httplib::Response& res, int status, const nlohmann::json& body) {
    const_cast<httplib::Request&>(req).ranges.clear();
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    // With the replace handler, bytes that are not valid UTF-8 (in a file name or an exception's
    // text, say) become U+FFFD; by default dump() would throw here.
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void refuse(const httplib::Request& req, httplib::Response& res, const std::string& why) {
    sendJson(req, res, 403, {{"error", why}});
}

// The type of a picture by its first bytes; application/octet-stream when
// it is none of those the page shows.
std::string_view pictureTypeOf(std::string_view head) {
    // substr stops at the end of head, so a file shorter than the signature just compares unequal.
    auto starts = [&](std::string_view magic) { return head.substr(0, magic.size()) == magic; };
    if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
    if (starts("\xff\xd8\xff")) return "image/jpeg";
    if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
    // RIFF is a container for several formats: bytes 4 to 7 hold a length and the format's name
    // starts at 8. The size check comes first because substr(8) throws on a head shorter than 8
    // bytes.
    if (starts("RIFF") && head.size() >= 12 && head.substr(8, 4) == "WEBP") return "image/webp";
    return "application/octet-stream";
}

// The value of cookie `name` in a Cookie header ("a=1; b=2").
std::string cookieValue(const std::string& header, const std::string& name) {
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find(';', pos);
        if (end == std::string::npos) end = header.size();
        std::string part = header.substr(pos, end - pos);
        size_t start = part.find_first_not_of(' ');
        if (start != std::string::npos) {
            part = part.substr(start);
            // The character after the name must be "=", or a longer name would match: looking for
            // ivra_session_80 must not find ivra_session_8080=x. The size test keeps that index
            // inside part.
            if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 && part[name.size()] == '=')
                return part.substr(name.size() + 1);
        }
        // Steps over the ";". After the last cookie this is one past the header's length, which
        // ends the loop.
        pos = end + 1;
    }
    // A missing cookie and one with an empty value look the same to the caller; sessionOf takes
    // both as no session.
    return {};
}

// One request's reply, filled on the event thread and read by the
// connection thread that waits for it.
struct Pending {
    // Guards done, reply and file. Once done is true the two replies no longer change, so the
    // waiting thread may read them without the lock.
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    ApiReply reply;
    FileReply file;

    // The first outcome wins and later ones are dropped, so a reply cannot change while the
    // connection thread is sending it.
    void fill(ApiReply r) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (done) return;
            reply = std::move(r);
            done = true;
        }
        // Notified after the lock is released, so the woken thread does not at once block on it
        // again.
        cv.notify_all();
    }
    void fillFile(FileReply f) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (done) return;
            file = std::move(f);
            done = true;
        }
        cv.notify_all();
    }
};

// Shared by the copies of one Respond: answers 500 when the last copy goes
// without having been called.
struct Once {
    std::shared_ptr<Pending> pending;
    // Must be set for file routes: runFile reads only Pending::file, so an outcome stored in reply
    // would never reach the browser.
    bool isFile = false;
    // Atomic because a handler may keep its respond and call copies of it from different threads.
    std::atomic<bool> called{false};
    // Without this a handler that forgets to respond would leave its connection thread waiting
    // until the server stops.
    ~Once() {
        if (called.load()) return;
        const std::string why = "the operation ended without an outcome";
        if (isFile) {
            FileReply f;
            f.status = 500;
            f.error = why;
            pending->fillFile(std::move(f));
        } else {
            pending->fill(ApiReply::error(500, why));
        }
    }
};

// The server with the request processing of one connection at hand, so that
// a request can be answered from bytes in memory (answerInProcess).
class InProcessServer : public httplib::Server {
public:
    using httplib::Server::process_request;
};

// A connection's stream over bytes in memory: it reads the request and
// collects the reply.
class MemoryStream : public httplib::Stream {
public:
    // Keeps a reference, not a copy: the request's string must outlive the stream.
    explicit MemoryStream(const std::string& in) : in_(in) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    // Returns 0 once the request is used up, which the library takes as the end of the input.
    ssize_t read(char* ptr, size_t size) override {
        const size_t n = std::min(size, in_.size() - at_);
        std::copy_n(in_.data() + at_, n, ptr);
        at_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        out_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    socket_t socket() const override { return INVALID_SOCKET; }
    // Moves the collected reply out, so it is good for one call, after the request has been
    // processed.
    std::string take() { return std::move(out_); }

private:
    const std::string& in_;
    size_t at_ = 0;
    std::string out_;
};

}  // namespace

std::string ApiRequest::queryValue(const std::string& key, const std::string& fallback) const {
    auto it = query.find(key);
    return it == query.end() ? fallback : it->second;
}

ApiReply ApiReply::ok(nlohmann::json body) {
    ApiReply r;
    r.body = std::move(body);
    return r;
}

// Extra fields stand beside the message: {"field": "x"} becomes {"field": "x", "error": message}.
// An "error" already in extra is overwritten, and an extra that is no object is discarded.
ApiReply ApiReply::error(int status, const std::string& message, nlohmann::json extra) {
    ApiReply r;
    r.status = status;
    r.body = extra.is_object() ? std::move(extra) : nlohmann::json::object();
    r.body["error"] = message;
    return r;
}

// Used by several threads at once. The port, token and cookie name are set before the listening
// thread starts and only read afterwards, so they need no lock; the sessions change while serving
// and have their own mutex.
struct AppServer::Impl {
    platform::RunLoop& loop;
    Options options;
    InProcessServer server;
    bool routesDone = false;  // the page and fallback routes are in
    std::thread thread;
    EventStream events;
    std::atomic<bool> stopping{false};
    // True from a successful start() until the first stop(), so a second stop() does not join
    // again.
    std::atomic<bool> started{false};
    int port = 0;
    std::string token;
    // Carries the port, because browsers share cookies between all ports of a host: two servers
    // running side by side would otherwise overwrite each other's session.
    std::string cookieName;

    std::mutex sessionMutex;
    // Session id and CSRF value, oldest first; at most kMaxSessions.
    std::deque<std::pair<std::string, std::string>> sessions;

    Impl(platform::RunLoop& l, Options o) : loop(l), options(std::move(o)) {
        token = options.token.empty() ? randomHex(24) : options.token;
    }

    // Right only once port is set, by start() or answerInProcess(); screen() compares the Origin
    // header with this text.
    std::string originText() const { return "http://" + std::string(HOST) + ":" + std::to_string(port); }
    std::string hostText() const { return std::string(HOST) + ":" + std::to_string(port); }

    // The CSRF value of the request's session; none without a valid cookie.
    std::optional<std::string> sessionOf(const httplib::Request& req) {
        const std::string id = cookieValue(req.get_header_value("Cookie"), cookieName);
        if (id.empty()) return std::nullopt;
        std::lock_guard<std::mutex> lock(sessionMutex);
        std::optional<std::string> found;
        for (const auto& [sid, csrf] : sessions)
            if (sameSecret(sid, id)) found = csrf;
        // A copy, so it stays valid when another thread's token exchange drops the session after
        // the lock is released.
        return found;
    }

    // The checks every request passes before its route runs.
    httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res) {
        // The match is exact, port included. A site whose own name was made to resolve to this
        // machine still sends that name as Host and is turned away here.
        if (req.get_header_value("Host") != hostText()) {
            refuse(req, res, "wrong Host header: this server answers only to " + hostText());
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "OPTIONS") {
            refuse(req, res, "cross-origin requests are not served");
            return httplib::Server::HandlerResponse::Handled;
        }
        // A missing Origin passes, since browsers leave it out of ordinary page loads and
        // same-origin GETs.
        if (req.has_header("Origin") && req.get_header_value("Origin") != originText()) {
            refuse(req, res, "requests from another origin are not served");
            return httplib::Server::HandlerResponse::Handled;
        }
        // "same-site" is refused too, because a page on another port of this host counts as the
        // same site. "same-origin", "none" (an address typed in) and a missing header pass.
        const std::string site = req.get_header_value("Sec-Fetch-Site");
        if (site == "cross-site" || site == "same-site") {
            refuse(req, res, "requests from another site are not served");
            return httplib::Server::HandlerResponse::Handled;
        }
        const bool api = req.path.rfind("/api/", 0) == 0;
        // The page's own files need no session: the page has to load before it can exchange the
        // token.
        if (!api) return httplib::Server::HandlerResponse::Unhandled;
        // The exchange is what creates a session, so it cannot require one. A GET of the same path
        // still does.
        if (req.path == "/api/session" && req.method == "POST") return httplib::Server::HandlerResponse::Unhandled;
        auto csrf = sessionOf(req);
        if (!csrf) {
            refuse(req, res, "not signed in to this app: open the address that ivra app printed");
            return httplib::Server::HandlerResponse::Handled;
        }
        // The browser attaches the cookie by itself, so the cookie does not prove that the app's
        // page sent the request; the header has to be set by a script that knows the value.
        if (changesState(req.method) && !sameSecret(req.get_header_value(CSRF_HEADER), *csrf)) {
            refuse(req, res, std::string("missing or wrong ") + CSRF_HEADER + " header");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    }

    void exchangeToken(const httplib::Request& req, httplib::Response& res) {
        // The last argument turns exceptions off: a broken body gives a discarded value, which is
        // no object, so given stays empty and sameSecret refuses it.
        nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
        const std::string given = body.is_object() && body.contains("token") && body["token"].is_string()
                                      ? body["token"].get<std::string>()
                                      : std::string();
        if (!sameSecret(given, token)) {
            refuse(req, res, "wrong token");
            return;
        }
        // Every exchange opens a session of its own: the address works in a
        // second browser, and again after the browser was closed.
        const std::string sid = randomHex(32);
        // A value of its own rather than the session id, because the id is in an HttpOnly cookie
        // that the page's scripts cannot read.
        const std::string csrf = randomHex(32);
        {
            // The 65th session pushes out the oldest, whose browser is then refused on its next
            // API request until it opens the address again.
            std::lock_guard<std::mutex> lock(sessionMutex);
            sessions.emplace_back(sid, csrf);
            while (sessions.size() > kMaxSessions) sessions.pop_front();
        }
        res.set_header("Set-Cookie", cookieName + "=" + sid + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=" +
                                         std::to_string(kCookieSeconds));
        sendJson(req, res, 200, {{"csrf", csrf}});
    }

    ApiRequest toRequest(const httplib::Request& req) {
        ApiRequest r;
        r.method = req.method;
        r.path = req.path;
        // Match 0 is the whole path, so the pattern's groups start at 1: "/api/x/(.*)" on /api/x/7
        // gives params {"7"}.
        for (size_t i = 1; i < req.matches.size(); ++i) r.params.push_back(req.matches[i].str());
        for (const auto& [k, v] : req.params) r.query.emplace(k, v);
        r.contentType = req.get_header_value("Content-Type");
        if (!req.body.empty()) {
            // Tests only the start, so "application/json; charset=utf-8" counts as JSON too. A
            // body that fails to parse is left as a discarded value for runApi to answer.
            if (r.contentType.rfind("application/json", 0) == 0)
                r.body = nlohmann::json::parse(req.body, nullptr, false);
            else
                r.rawBody = req.body;
        }
        return r;
    }

    // Waits for pending to be filled; false when the server stops first.
    bool wait(Pending& pending) {
        std::unique_lock<std::mutex> lock(pending.mutex);
        while (!pending.done) {
            // Checked before each sleep, so a request whose handler never responds does not hold
            // up the end of the server.
            if (stopping.load()) return false;
            // The timeout is needed because stop() sets the flag without notifying this condition
            // variable; a waiting thread sees it within about 100 ms. The loop also covers wakeups
            // without cause.
            pending.cv.wait_for(lock, std::chrono::milliseconds(100));
        }
        return true;
    }

    void runApi(const ApiHandler& handler, const httplib::Request& req, httplib::Response& res) {
        ApiRequest request = toRequest(req);
        // Answered on the connection thread, so a handler never sees a discarded body. An empty
        // body is let through, for requests that need none.
        if (!req.body.empty() && request.contentType.rfind("application/json", 0) == 0 && request.body.is_discarded()) {
            sendJson(req, res, 400, {{"error", "the request's body is not JSON"}});
            return;
        }
        // Shared, as the handler may respond long after this thread has given up with 503 and
        // returned.
        auto pending = std::make_shared<Pending>();
        auto once = std::make_shared<Once>();
        once->pending = pending;
        // The handler may return before it has an outcome and keep respond for later; each copy of
        // respond holds once, and so the Pending, alive.
        loop.post([handler, request = std::move(request), once]() mutable {
            Respond respond = [once](ApiReply reply) {
                // exchange returns the earlier value, so only the first call gets past this line.
                if (once->called.exchange(true)) return;
                once->pending->fill(std::move(reply));
            };
            try {
                handler(request, respond);
            } catch (const std::exception& e) {
                // Does nothing when the handler had already responded before it threw.
                respond(ApiReply::error(500, e.what()));
            } catch (...) {
                respond(ApiReply::error(500, "unknown failure"));
            }
        });
        // Gives up this thread's own share. If it were kept through the wait, Once could not be
        // destroyed and a handler that dropped its respond would never produce the 500.
        once.reset();
        if (!wait(*pending)) {
            sendJson(req, res, 503, {{"error", "ivra app is stopping"}});
            return;
        }
        sendJson(req, res, pending->reply.status, pending->reply.body);
    }

    void runFile(const FileHandler& handler, const httplib::Request& req, httplib::Response& res) {
        ApiRequest request = toRequest(req);
        auto pending = std::make_shared<Pending>();
        auto once = std::make_shared<Once>();
        once->pending = pending;
        once->isFile = true;
        loop.post([handler, request = std::move(request), once]() mutable {
            FileRespond respond = [once](FileReply reply) {
                if (once->called.exchange(true)) return;
                once->pending->fillFile(std::move(reply));
            };
            try {
                handler(request, respond);
            } catch (const std::exception& e) {
                FileReply f;
                f.status = 500;
                f.error = e.what();
                respond(std::move(f));
            }
        });
        once.reset();
        if (!wait(*pending)) {
            sendJson(req, res, 503, {{"error", "ivra app is stopping"}});
            return;
        }
        FileReply f = std::move(pending->file);
        if (f.status != 200) {
            sendJson(req, res, f.status, {{"error", f.error}});
            return;
        }
        // "no-cache" lets the browser keep a copy but makes it ask before using it again; a
        // cacheable file is used for an hour without asking.
        res.set_header("Cache-Control", f.cacheable ? "private, max-age=3600" : "no-cache");
        std::string type = f.contentType.empty() ? std::string(contentTypeOf(f.file.filename().string()))
                                                 : f.contentType;
        // An empty path means the handler gave the content itself in bytes.
        if (f.file.empty()) {
            res.set_content(std::move(f.bytes), type);
            return;
        }
        // Opened before any header is sent, so a missing file can still be answered with 404.
        // Shared because the provider below reads from it after this function has returned.
        auto in = std::make_shared<std::ifstream>(f.file, std::ios::binary);
        std::error_code ec;
        const auto size = std::filesystem::file_size(f.file, ec);
        if (!*in || ec) {
            sendJson(req, res, 404, {{"error", "the file is not there"}});
            return;
        }
        // Twelve bytes are enough for the longest signature, WebP's. The guess replaces the type
        // taken from the file's name, but not one the handler gave.
        if (f.sniff && f.contentType.empty()) {
            char head[12] = {};
            in->read(head, sizeof head);
            type = std::string(pictureTypeOf(std::string_view(head, static_cast<size_t>(in->gcount()))));
        }
        res.set_header("Accept-Ranges", "bytes");
        // Given the size, the library handles Range requests itself and calls the provider with
        // the offset and length still to send.
        res.set_content_provider(static_cast<size_t>(size), type,
                                 [in](size_t offset, size_t length, httplib::DataSink& sink) {
                                     std::string buf(std::min(length, kFileChunk), '\0');
                                     // A read that reached the end of the file, here or in the
                                     // type check above, leaves the stream in a failed state in
                                     // which seekg would do nothing.
                                     in->clear();
                                     in->seekg(static_cast<std::streamoff>(offset));
                                     in->read(buf.data(), static_cast<std::streamsize>(buf.size()));
                                     const auto got = static_cast<size_t>(in->gcount());
                                     if (got == 0) return false;  // the file shrank under us
                                     // May be less than length; the library then calls again with
                                     // the offset moved on by what was sent.
                                     return sink.write(buf.data(), got);
                                 });
    }

    using Register = httplib::Server& (httplib::Server::*)(const std::string&, httplib::Server::Handler);
    // add is the library's member function for one HTTP method, which is all that get, post and
    // del differ in.
    void route(Register add, const std::string& pattern, ApiHandler handler) {
        (server.*add)(pattern, [this, handler](const httplib::Request& req, httplib::Response& res) {
            runApi(handler, req, res);
        });
    }

    void serveEvents(const httplib::Request& req, httplib::Response& res) {
        const_cast<httplib::Request&>(req).ranges.clear();  // a stream has no ranges (see sendJson)
        auto sub = events.subscribe();
        if (!sub) {
            sendJson(req, res, 503, {{"error", "ivra app is stopping"}});
            return;
        }
        res.set_header("Cache-Control", "no-store");
        // Shared, since the provider is stored in a std::function and copies of it must agree on
        // whether the greeting was sent.
        auto first = std::make_shared<bool>(true);
        // Called again and again on the connection thread until the stream ends, so each open
        // event stream occupies one thread of the pool.
        res.set_chunked_content_provider("text/event-stream", [sub, first](size_t, httplib::DataSink& sink) {
            if (*first) {
                *first = false;
                // "retry" tells the browser to wait 2000 ms before it reconnects. The line
                // starting with a colon is a comment that EventSource ignores; sending something
                // at once shows the page that the stream is open.
                static const std::string hello = "retry: 2000\n: connected\n\n";
                return sink.write(hello.data(), hello.size());
            }
            auto frame = sub->next(kKeepAliveMs);
            if (!frame) {
                // Ends the chunked reply properly; returning false instead would count as a failed
                // transfer.
                sink.done();
                return true;
            }
            return sink.write(frame->data(), frame->size());
        });
    }

    void serveAsset(const httplib::Request& req, httplib::Response& res) {
        const WebAsset* asset = findWebAsset(req.path);
        if (!asset) {
            sendJson(req, res, 404, {{"error", "no such page"}});
            return;
        }
        res.set_header("Cache-Control", "no-cache");
        res.set_content(std::string(asset->bytes), std::string(asset->contentType));
    }
};

// Prepares the server without opening a port; that is left to start().
AppServer::AppServer(platform::RunLoop& loop, Options options) : impl_(std::make_unique<Impl>(loop, std::move(options))) {
    auto& svr = impl_->server;
    // At least four, because event streams and requests waiting for the event thread each hold a
    // thread.
    const int threads = std::max(4, impl_->options.threads);
    // The library calls this when it begins to listen, and deletes the pool itself.
    svr.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    svr.set_payload_max_length(kMaxBody);
    // Seconds. An idle connection holds a pool thread as well, so it is let go soon.
    svr.set_keep_alive_timeout(3);
    // The library's default adds SO_REUSEPORT, which would let another
    // program bind the same port and take a share of the connections (and
    // the token exchange with them); only a port in TIME_WAIT is taken again.
    svr.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // Sent with the replies of all routes. The policy 'self' also rules out inline scripts and
    // styles, so the page must keep them in files of their own.
    svr.set_default_headers({
        {"Content-Security-Policy",
         "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"Cross-Origin-Resource-Policy", "same-origin"},
    });
    // The handlers keep this plain pointer; they are stored in the server that Impl owns, so it
    // does not outlive its target.
    Impl* impl = impl_.get();
    // Handled ends the request with the reply that screen() wrote; Unhandled goes on to the
    // routes.
    svr.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
        return impl->screen(req, res);
    });
    svr.Post("/api/session", [impl](const httplib::Request& req, httplib::Response& res) {
        impl->exchangeToken(req, res);
    });
    // Gives a reloaded page, which has lost the CSRF value but still has its cookie, that value
    // again without the token.
    svr.Get("/api/session", [impl](const httplib::Request& req, httplib::Response& res) {
        // screen() let it through: the cookie is valid.
        sendJson(req, res, 200, {{"csrf", *impl->sessionOf(req)}});
    });
    svr.Get("/api/events", [impl](const httplib::Request& req, httplib::Response& res) { impl->serveEvents(req, res); });
}

// The listening thread uses Impl and must be joined before Impl goes; destroying a std::thread
// that is still joinable ends the program.
AppServer::~AppServer() { stop(); }

void AppServer::get(const std::string& pattern, ApiHandler handler) { impl_->route(&httplib::Server::Get, pattern, handler); }
void AppServer::post(const std::string& pattern, ApiHandler handler) { impl_->route(&httplib::Server::Post, pattern, handler); }
void AppServer::del(const std::string& pattern, ApiHandler handler) { impl_->route(&httplib::Server::Delete, pattern, handler); }

// The handler runs on the event thread, while the file is read on the connection thread. screen()
// asks for a session only under /api/, so a route for the learner's own files belongs there.
void AppServer::file(const std::string& pattern, FileHandler handler) {
    Impl* impl = impl_.get();
    impl_->server.Get(pattern, [impl, handler](const httplib::Request& req, httplib::Response& res) {
        impl->runFile(handler, req, res);
    });
}

void AppServer::addPageRoutes() {
    Impl* impl = impl_.get();
    // start() and answerInProcess() both come through here, and the routes must go in once.
    if (impl->routesDone) return;
    impl->routesDone = true;
    // The page's files, and 404 for any other path (the API's own routes
    // were added before).
    impl->server.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) {
        if (req.path.rfind("/api/", 0) == 0) {
            sendJson(req, res, 404, {{"error", "no such API route"}});
            return;
        }
        impl->serveAsset(req, res);
    });
    auto notFound = [](const httplib::Request& req, httplib::Response& res) {
        sendJson(req, res, 404, {{"error", "no such API route"}});
    };
    impl->server.Post(".*", notFound);
    impl->server.Delete(".*", notFound);
    impl->server.Put(".*", notFound);
    impl->server.Patch(".*", notFound);
}

// Sends one raw HTTP request through the same checks and routes without a socket. An API route
// waits for the event thread, so this must be called from a different thread, with the loop
// running.
std::string AppServer::answerInProcess(const std::string& request) {
    Impl* impl = impl_.get();
    if (!impl->routesDone) {
        addPageRoutes();
        // Nothing is bound, but the request's Host header and cookie name must still carry this
        // port, even when it is 0.
        impl->port = impl->options.port;
        impl->cookieName = "ivra_session_" + std::to_string(impl->port);
        // Closed so that a request for /api/events does not keep this call waiting on a stream.
        impl->events.close();
    }
    MemoryStream stream(request);
    bool closed = false;
    // true asks for the connection to be closed after this request, as the memory stream holds no
    // second one.
    impl->server.process_request(stream, true, closed, nullptr);
    return stream.take();
}

bool AppServer::start(std::string* why) {
    Impl* impl = impl_.get();
    addPageRoutes();
    int port = impl->options.port;
    // Port 0 lets the system choose a free port, and the number it chose is used from here on.
    // Binding happens on the caller's thread so that a failure can be returned.
    if (port == 0) {
        port = impl->server.bind_to_any_port(HOST);
        if (port <= 0) {
            if (why) *why = "cannot listen on 127.0.0.1";
            return false;
        }
    } else if (!impl->server.bind_to_port(HOST, port)) {
        if (why) *why = "cannot listen on 127.0.0.1:" + std::to_string(port) + " (is the port in use?)";
        return false;
    }
    // Set before the thread starts, since screen() reads both from the first request on.
    impl->port = port;
    impl->cookieName = "ivra_session_" + std::to_string(port);
    impl->started = true;
    // listen_after_bind() blocks until stop() ends it, hence a thread of its own.
    impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
    return true;
}

void AppServer::stop() {
    if (!impl_) return;
    // Comes first, so that requests waiting for a handler give up with 503. It is never reset, so
    // a stopped server is not meant to be started again.
    impl_->stopping = true;
    // Ends the open event streams; their threads would otherwise stay busy and hold up the join
    // below.
    impl_->events.close();
    if (impl_->started.exchange(false)) {
        impl_->server.stop();
        if (impl_->thread.joinable()) impl_->thread.join();
    }
}

int AppServer::port() const { return impl_->port; }
std::string AppServer::origin() const { return impl_->originText(); }
// The token follows "#" because browsers do not send that part of an address to a server; the
// page's script reads it and posts it to /api/session.
std::string AppServer::openAddress() const { return impl_->originText() + "/#token=" + impl_->token; }
EventStream& AppServer::events() { return impl_->events; }

}  // namespace ivraweb
