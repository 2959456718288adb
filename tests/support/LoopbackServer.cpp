/*
 * Runs an httplib server on a free loopback port in a thread of its own, records each request it
 * gets and answers with the replies a test has scripted. A request goes from the httplib handlers
 * to dispatch(), which records it, picks a route with find(), runs that route's handler and passes
 * the resulting Reply to fill(). fill() turns the Reply into an httplib response, with content
 * providers where the body is generated, paced, chunked or cut. mutex_ guards the routes,
 * requests, gates and slow reads shared by the test and the worker threads, and is released before
 * a handler runs. On destruction the stop flag and the gates release blocked replies before the
 * server is stopped and its thread joined.
 */
#include "support/LoopbackServer.h"

#include "ConnectionReset.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>

namespace testing_support {

namespace {

// Folds the ASCII letters alone, whatever the locale, which is enough for header names: 'R' (82)
// becomes 82 - 65 + 97 = 114, 'r'.
bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto la = a[i] >= 'A' && a[i] <= 'Z' ? a[i] - 'A' + 'a' : a[i];
        auto lb = b[i] >= 'A' && b[i] <= 'Z' ? b[i] - 'A' + 'a' : b[i];
        if (la != lb) return false;
    }
    return true;
}

// Returns -1 for anything but a hex digit, which decodeComponent() takes as the sign to leave the
// '%' as it stands.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes one name or value of a form. "a%2Bb+c" gives "a+b c": %2B is 2 * 16 + 11 = 43, '+', and
// the bare '+' is a space. A '%' without two hex digits after it is kept, so "100%" stays as it
// is.
std::string decodeComponent(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            // Passes over the two digits; the loop's own increment passes over the '%'.
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// "bytes=N-" or "bytes=N-M" -> [first, last] within size; false when absent or malformed.
bool parseRange(const std::string& header, int64_t size, int64_t& first, int64_t& last, bool& unsatisfiable) {
    unsatisfiable = false;
    const std::string prefix = "bytes=";
    if (header.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string range = header.substr(prefix.size());
    const size_t dash = range.find('-');
    // A suffix range such as "bytes=-500" and a list of ranges count as absent, so the client gets
    // the whole body with status 200.
    if (dash == std::string::npos || dash == 0 || range.find(',') != std::string::npos) return false;
    try {
        first = std::stoll(range.substr(0, dash));
        // An open end means up to the last byte: "bytes=5-" of 10 bytes gives 5 to 9.
        last = dash + 1 < range.size() ? std::stoll(range.substr(dash + 1)) : size - 1;
    } catch (...) {
        // stoll throws on text that is no number and on one too large for 64 bits; both count as
        // malformed.
        return false;
    }
    // Nothing of the body lies in the range, and true is returned so that fill() answers 416 and
    // not the whole body. An empty body makes each well-formed range end here.
    if (first >= size) {
        unsatisfiable = true;
        return true;
    }
    // An end beyond the body is pulled back: "bytes=5-100" of 10 bytes gives 5 to 9. A reversed
    // range such as "bytes=5-3" then fails the last test and counts as malformed.
    last = std::min(last, size - 1);
    return first <= last;
}

// A generated body: piece repeated from offset on, n bytes.
std::string repeated(const std::string& piece, size_t offset, size_t n) {
    std::string out;
    out.reserve(n);
    // piece must not be empty, or this divides by zero. For "abc", offset 4 and n 5 the copy
    // starts at index 1, takes "bc" and then "abc" from the front: "bcabc".
    size_t at = offset % piece.size();
    while (out.size() < n) {
        const size_t take = std::min(piece.size() - at, n - out.size());
        out.append(piece, at, take);
        at = 0;
    }
    return out;
}

// Sleeps ms, in short steps that end early when the server stops; false then.
bool pause(int64_t ms, const std::atomic<bool>& stopping) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (stopping.load()) return false;
        // Each step is 20 ms at most, so a stop is noticed soon, and the last one is shortened so
        // as not to overrun the end.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(20), until - std::chrono::steady_clock::now()));
    }
    return !stopping.load();
}

// Decides how the body goes out: generated, paced, chunked, cut short or in one piece. The content
// providers run after this function has returned, when reply is gone, so they hold copies or
// shared pointers and never a reference to req or reply.
void fill(const httplib::Request& req, const Reply& reply, httplib::Response& res,
          const std::shared_ptr<std::atomic<bool>>& stopping) {
    res.status = reply.status;
    // httplib's headers are a multimap, so a name given twice is sent twice.
    for (const auto& [name, value] : reply.headers) res.headers.emplace(name, value);
    if (!reply.repeatPiece.empty()) {
        // Generated as it goes out.
        const std::string piece = reply.repeatPiece;
        const int64_t total = reply.repeatBytes;
        const size_t chunk = std::max<size_t>(reply.chunkSize, 1);
        const int64_t dripMs = reply.dripMs;
        // offset is the number of body bytes already sent, which is all the state the provider
        // needs. Returning false makes httplib give up the connection.
        auto write = [piece, total, chunk, dripMs, stopping](size_t offset, httplib::DataSink& sink) {
            if (stopping->load()) return false;
            size_t n = chunk;
            // A negative total means a body without end, which runs until the client leaves or the
            // server stops.
            if (total >= 0) {
                if (static_cast<int64_t>(offset) >= total) {
                    sink.done();
                    return true;
                }
                // The last piece carries just the rest: 10 bytes in chunks of 4 go out as 4, 4 and
                // 2.
                n = std::min(n, static_cast<size_t>(total - static_cast<int64_t>(offset)));
            }
            if (dripMs > 0 && !pause(dripMs, *stopping)) return false;
            const std::string bytes = repeated(piece, offset, n);
            return sink.write(bytes.data(), bytes.size());
        };
        // An endless body has no length to announce, so it is chunked whether asked for or not.
        if (total < 0 || reply.chunked) {
            res.set_chunked_content_provider(reply.contentType, write);
        } else {
            res.set_content_provider(static_cast<size_t>(total), reply.contentType,
                                     [write](size_t offset, size_t, httplib::DataSink& sink) { return write(offset, sink); });
        }
        return;
    }
    // httplib copies the provider closures; the shared pointer lets the copies use one body and
    // keeps it alive until the last has gone.
    auto body = std::make_shared<std::string>(reply.body);
    // Only a 200 reply is narrowed; a scripted error is sent whole even when the client asks for a
    // range. Generated bodies have returned above and ignore Range.
    if (reply.honourRange && reply.status == 200 && req.has_header("Range")) {
        int64_t first = 0, last = 0;
        bool unsatisfiable = false;
        const auto size = static_cast<int64_t>(body->size());
        if (parseRange(req.get_header_value("Range"), size, first, last, unsatisfiable)) {
            if (unsatisfiable) {
                // Returns before the cut and the pacing are set up, so a 416 goes out at once and
                // without a body.
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                return;
            }
            res.status = 206;
            res.set_header("Content-Range",
                           "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
            *body = body->substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
        }
    }
    // Taken after the range has been applied, so closeAfter counts from the first byte sent: with
    // closeAfter 3, a request for "bytes=5-" gets bytes 5 to 7.
    const size_t limit =
        reply.closeAfter >= 0 ? std::min(body->size(), static_cast<size_t>(reply.closeAfter)) : body->size();
    const bool cut = reply.closeAfter >= 0;
    // At least one byte per piece, or a chunk size of 0 would never move the offset on.
    const size_t piece = std::max<size_t>(reply.chunkSize, 1);
    // Where the body is cut: the connection is dropped, or reset when asked.
    auto drop = [reset = reply.resetAtCut, localPort = req.local_port, remoteAddr = req.remote_addr,
                 remotePort = req.remote_port] {
        // false is returned with or without the reset: it makes httplib close the connection
        // although the body is unfinished, which the client sees as a broken transfer.
        if (reset) ivraserver::resetConnection(localPort, remoteAddr, remotePort);
        return false;
    };
    if (reply.pauseGate || reply.dripMs > 0) {
        // Paced: piece by piece, holding at the pause point once.
        auto gate = reply.pauseGate;
        // A negative pauseAfter becomes 0, which holds the reply before the first byte of the
        // body.
        const auto pauseAt = static_cast<size_t>(std::max<int64_t>(reply.pauseAfter, 0));
        const int64_t dripMs = reply.dripMs;
        auto write = [body, limit, cut, piece, gate, pauseAt, dripMs, drop, stopping](size_t offset,
                                                                                     httplib::DataSink& sink) {
            // Each call from the pause point on comes by here, but a gate once open stays open, so
            // only the first can block.
            if (gate && offset >= pauseAt) gate->wait();
            if (offset >= limit) {
                if (cut) return drop();
                sink.done();
                return true;
            }
            // The wait comes before each piece, the first included.
            if (dripMs > 0 && !pause(dripMs, *stopping)) return false;
            size_t n = std::min(piece, limit - offset);
            // Ends a piece exactly at the pause point, so that all bytes before it are out when
            // the gate holds: pausing after 10 with pieces of 4 sends 4, 4 and 2, then waits.
            if (gate && offset < pauseAt) n = std::min(n, pauseAt - offset);
            return sink.write(body->data() + offset, n);
        };
        if (reply.chunked) {
            res.set_chunked_content_provider(reply.contentType, write);
        } else {
            // Announces the whole size even when the body will be cut; that is how the client can
            // tell that bytes are missing.
            res.set_content_provider(body->size(), reply.contentType,
                                     [write, size = body->size()](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset >= size) return false;
                                         return write(offset, sink);
                                     });
        }
    } else if (reply.chunked) {
        res.set_chunked_content_provider(reply.contentType, [body, limit, cut, piece, drop](size_t offset,
                                                                                           httplib::DataSink& sink) {
            // done() sends the closing chunk of a complete body. A cut body goes without it, the
            // only sign of a break when no length was announced.
            if (offset >= limit) {
                if (cut) return drop();
                sink.done();
                return true;
            }
            const size_t n = std::min(piece, limit - offset);
            return sink.write(body->data() + offset, n);
        });
    } else if (cut) {
        // The length announced is that of the whole body, while no more than limit bytes are sent
        // before the connection drops.
        res.set_content_provider(body->size(), reply.contentType,
                                 [body, limit, piece, drop](size_t offset, size_t length, httplib::DataSink& sink) {
                                     if (offset >= limit) return drop();
                                     const size_t n = std::min({piece, length, limit - offset});
                                     return sink.write(body->data() + offset, n);
                                 });
    } else {
        res.set_content(*body, reply.contentType);
    }
}

}  // namespace

// --- RecordedRequest ---

std::string RecordedRequest::header(std::string_view name) const {
    // The first header of that name wins. A missing header and an empty one both give "", so use
    // hasHeader() to tell them apart.
    for (const auto& [n, v] : headers)
        if (equalsNoCase(n, name)) return v;
    return {};
}

bool RecordedRequest::hasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return equalsNoCase(h.first, name); });
}

// Unlike header names, field names must match in case; of repeated fields the first counts.
std::string RecordedRequest::field(std::string_view name) const {
    for (const auto& [n, v] : form)
        if (n == name) return v;
    return {};
}

bool RecordedRequest::hasField(std::string_view name) const {
    return std::any_of(form.begin(), form.end(), [&](const auto& f) { return f.first == name; });
}

// Names come in the order sent and with repeats, so a test can check both.
std::vector<std::string> RecordedRequest::fieldNames() const {
    std::vector<std::string> names;
    for (const auto& f : form) names.push_back(f.first);
    return names;
}

// --- Reply ---

Reply Reply::text(std::string body, int status) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

Reply Reply::json(std::string body, int status) {
    Reply r = text(std::move(body), status);
    r.contentType = "application/json";
    return r;
}

Reply Reply::bytes(std::string body, int status) {
    Reply r = text(std::move(body), status);
    r.contentType = "application/octet-stream";
    return r;
}

// A negative count of bytes makes the body endless. An empty piece is replaced by "x", because
// fill() takes an empty repeatPiece for an ordinary body and repeated() would divide by its size.
Reply Reply::repeating(std::string piece, int64_t bytes, int status) {
    Reply r = text({}, status);
    r.contentType = "application/octet-stream";
    r.repeatPiece = piece.empty() ? std::string("x") : std::move(piece);
    r.repeatBytes = bytes;
    return r;
}

// Adds to the headers set before and replaces none. Like the setters below it returns the reply
// itself, so that calls can be chained.
Reply& Reply::header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

Reply& Reply::withoutLength() {
    chunked = true;
    return *this;
}

Reply& Reply::honouringRange() {
    honourRange = true;
    return *this;
}

// 0 drops the connection before the first byte of the body; a negative n means no cut.
Reply& Reply::closingAfter(int64_t n) {
    closeAfter = n;
    return *this;
}

// Cuts at the same place as closingAfter(), but the connection is reset there and not merely
// closed.
Reply& Reply::resettingAfter(int64_t n) {
    closeAfter = n;
    resetAtCut = true;
    return *this;
}

Reply& Reply::inChunksOf(size_t n) {
    chunkSize = n;
    return *this;
}

// A gate obtained from LoopbackServer::gate() is opened by the server's destructor. One made
// elsewhere must be opened by the test, or the destructor waits for the blocked reply without end.
Reply& Reply::pausingAfter(int64_t n, std::shared_ptr<Gate> gate) {
    pauseAfter = n;
    pauseGate = std::move(gate);
    return *this;
}

Reply& Reply::drippingEvery(int64_t ms) {
    dripMs = ms;
    return *this;
}

// --- Gate ---

void Gate::open() {
    {
        // The flag changes under the mutex, so a waiter that has just found it false cannot miss
        // the notification below.
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
    }
    cv_.notify_all();
}

bool Gate::isOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

void Gate::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Set before blocking and never taken back, so reached() also says true when the gate was open
    // already. Nobody is notified of it; a test has to poll.
    reached_ = true;
    cv_.wait(lock, [this] { return open_; });
}

bool Gate::reached() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reached_;
}

// --- LoopbackServer ---

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
    auto dispatchBody = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, req.body, res); };
    // POST bodies are read here, so that readingSlowly can pace them.
    auto dispatchReading = [this](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
        // The setting is copied while the lock is held, so that reading and sleeping go on without
        // it and do not hold up other requests.
        SlowRead slow{req.path, 0, 0};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Goes through the whole list, so the last setting for a path wins.
            for (const auto& s : slowReads_)
                if (s.path == req.path) slow = s;
        }
        std::string body;
        reader([&](const char* data, size_t length) {
            // Sleeps before keeping a block for as long as fewer than slow.bytes are in. With 100
            // bytes and blocks of 40 the first three are slowed (0, 40 and 80 kept so far) and the
            // rest run freely.
            if (slow.ms > 0 && body.size() < slow.bytes) std::this_thread::sleep_for(std::chrono::milliseconds(slow.ms));
            body.append(data, length);
            return true;
        });
        dispatch(req, std::move(body), res);
    };
    const std::string any = ".*";
    server_->Get(any, dispatchBody);
    server_->Post(any, dispatchBody);
    // httplib keeps handlers that take a ContentReader in a list of their own and asks them first,
    // which is how POST bodies come to dispatchReading.
    server_->Post(any, dispatchReading);
    server_->Put(any, dispatchBody);
    server_->Patch(any, dispatchBody);
    server_->Delete(any, dispatchBody);
    server_->Options(any, dispatchBody);
    // An idle connection is given up after a second, so that one a client leaves open does not
    // hold up the stop for long.
    server_->set_keep_alive_timeout(1);
    server_->set_tcp_nodelay(true);

    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("LoopbackServer: cannot bind to 127.0.0.1");
    baseUrl_ = "http://127.0.0.1:" + std::to_string(port_) + "/";
    // Bound and listening already: connections made before the loop runs wait
    // in the backlog. httplib's stop() does nothing until the loop runs, so
    // wait for it here; the destructor may come at once.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    thread_ = std::thread([this, ended] {
        // Blocks until the server is stopped. If it fails instead, ended lets the constructor's
        // waiting loop finish.
        server_->listen_after_bind();
        ended->store(true);
    });
    while (!server_->is_running() && !ended->load()) std::this_thread::yield();
    if (!server_->is_running()) {
        // The destructor does not run for an object whose constructor throws, and destroying a
        // thread not yet joined would terminate the process.
        thread_.join();
        throw std::runtime_error("LoopbackServer: the server did not start");
    }
}

LoopbackServer::~LoopbackServer() {
    // Comes before the gates are opened, so that a reply let go by its gate finds the flag set and
    // does not start on a long drip.
    stopping_->store(true);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Handlers may be blocked on these gates, and the join below waits for them.
        for (auto& g : gates_) g->open();
    }
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(std::string_view path) const {
    // baseUrl_ ends with a slash, so "/a/b" and "a/b" give the same address.
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    return baseUrl_ + std::string(path);
}

void LoopbackServer::addRoute(Route route) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_.push_back(std::move(route));
}

void LoopbackServer::route(std::string method, std::string path, Handler handler) {
    addRoute(Route{std::move(method), std::move(path), false, std::move(handler)});
}

void LoopbackServer::routePrefix(std::string method, std::string prefix, Handler handler) {
    addRoute(Route{std::move(method), std::move(prefix), true, std::move(handler)});
}

// Runs on httplib's worker threads, for several requests at a time, so shared members are touched
// only under mutex_.
void LoopbackServer::dispatch(const httplib::Request& req, std::string body, httplib::Response& res) {
    // Ranges are answered by Reply::honouringRange alone, not by httplib.
    const_cast<httplib::Request&>(req).ranges.clear();

    RecordedRequest rec;
    rec.method = req.method;
    rec.path = req.path;
    const size_t q = req.target.find('?');
    if (q != std::string::npos) rec.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) rec.headers.emplace_back(name, value);
    rec.body = std::move(body);
    // Compares the beginning only, so that a type followed by "; charset=UTF-8" still counts as a
    // form.
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0)
        rec.form = parseForm(rec.body);
    rec.queryFields = parseForm(rec.query);

    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the handler runs: a test sees a request while its reply is still held at
        // a gate, and one that matches no route as well.
        requests_.push_back(rec);
        // find() returns a copy, and the lock ends with this block. A handler may therefore wait
        // on a gate or call the server's own methods without a deadlock, and clearing the routes
        // does not pull it away.
        handler = find(rec.method, rec.path);
    }
    Reply reply;
    if (!handler) {
        reply = Reply::text("no route for " + rec.method + " " + rec.path, 404);
    } else {
        // An exception becomes a 500 with its text, so the test sees the reason in the reply; what
        // the handler had filled in is thrown away.
        try {
            handler(rec, reply);
        } catch (const std::exception& e) {
            reply = Reply::text(std::string("handler failed: ") + e.what(), 500);
        } catch (...) {
            reply = Reply::text("handler failed", 500);
        }
    }
    fill(req, reply, res, stopping_);
}

// Applies to POST bodies alone, as those are what the constructor reads piece by piece.
// clearRoutes() does not undo it.
void LoopbackServer::readingSlowly(std::string path, int64_t ms, size_t slowBytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    slowReads_.push_back(SlowRead{std::move(path), ms, slowBytes});
}

void LoopbackServer::reply(std::string method, std::string path, Reply reply) {
    // The closure keeps the reply and copies it for each request, so the route can answer any
    // number of times.
    route(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&, Reply& out) {
        out = reply;
    });
}

std::shared_ptr<Gate> LoopbackServer::replyAfterGate(std::string method, std::string path, Reply reply) {
    auto g = gate();
    route(std::move(method), std::move(path), [g, reply = std::move(reply)](const RecordedRequest&, Reply& out) {
        // Blocks before any part of the reply is out, headers included, whereas pausingAfter()
        // holds within the body. Once the gate is open, later requests pass straight through.
        g->wait();
        out = reply;
    });
    return g;
}

void LoopbackServer::serveBytes(std::string path, std::string bytes) {
    // "*" matches whatever the method is, so HEAD and GET are served by the one route.
    reply("*", std::move(path), Reply::bytes(std::move(bytes)).honouringRange());
}

void LoopbackServer::clearRoutes() {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_.clear();
}

// The caller must hold mutex_, as best points into routes_.
Handler LoopbackServer::find(const std::string& method, const std::string& path) const {
    const Route* best = nullptr;
    for (const auto& r : routes_) {
        if (r.method != "*" && r.method != method) continue;
        // For the path "/m/2/x" the prefix "/m/2/" beats "/m/", whichever was added first. Two
        // routes with the same path and kind go to the later one, so a test can replace a reply by
        // adding the route again.
        if (r.prefix ? path.rfind(r.path, 0) != 0 : path != r.path) continue;
        // Exact beats prefix, longer prefix beats shorter, later beats earlier.
        if (!best || (!r.prefix && best->prefix) ||
            (r.prefix == best->prefix && (!r.prefix || r.path.size() >= best->path.size())))
            best = &r;
    }
    // An empty Handler tells dispatch() to answer 404.
    return best ? best->handler : Handler();
}

std::shared_ptr<Gate> LoopbackServer::gate() {
    auto g = std::make_shared<Gate>();
    std::lock_guard<std::mutex> lock(mutex_);
    // The server keeps a share of each gate so that its destructor can open those still closed.
    gates_.push_back(g);
    return g;
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, which stays as it is while further requests arrive.
    return requests_;
}

size_t LoopbackServer::requestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

RecordedRequest LoopbackServer::lastRequest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // back() on an empty vector is undefined; throwing gives the test a clear failure instead.
    if (requests_.empty()) throw std::logic_error("LoopbackServer: no request arrived");
    return requests_.back();
}

std::vector<RecordedRequest> LoopbackServer::requestsTo(std::string_view path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The recorded path has no query, so a request for "/a?x=1" is found under "/a".
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_)
        if (r.path == path) out.push_back(r);
    return out;
}

void LoopbackServer::clearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

int LoopbackServer::unusedPort() {
    // Bound once and never listened on: a connection attempt gets a reset
    // (refused), and nobody else can bind the port while the socket is held.
    static const int port = [] {
        // The socket is opened once per process and each call returns the same port. Close-on-exec
        // keeps child processes from inheriting it.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) throw std::runtime_error("LoopbackServer: socket failed");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free one; getsockname() below then tells which it was.
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(fd);
            throw std::runtime_error("LoopbackServer: bind failed");
        }
        return static_cast<int>(ntohs(addr.sin_port));  // fd stays open until the process ends
    }();
    return port;
}

// Keeps the order and the repeats of the fields. "a=1&&b&c=x%3Dy" gives a = "1", b = "" and c =
// "x=y": the empty pair is skipped, and a name without '=' gets an empty value.
FormFields LoopbackServer::parseForm(std::string_view text) {
    FormFields fields;
    while (!text.empty()) {
        const size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty()) continue;
        // Splits at the first '=' only, so "k=a=b" has the value "a=b". Decoding comes after the
        // splitting, or an escaped '&' or '=' would be taken for a separator.
        const size_t eq = pair.find('=');
        if (eq == std::string_view::npos)
            fields.emplace_back(decodeComponent(pair), std::string());
        else
            fields.emplace_back(decodeComponent(pair.substr(0, eq)), decodeComponent(pair.substr(eq + 1)));
    }
    return fields;
}

}  // namespace testing_support
