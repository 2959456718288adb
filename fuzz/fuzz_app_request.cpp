// Any request to the learner app's local web server (`ivra app`), as the
// bytes of an HTTP/1.1 message: parsed, screened (Host, Origin, fetch site,
// session cookie, CSRF header) and routed exactly as a connection's request
// is (AppServer::answerInProcess), its route running on the event thread
// over the learner layer with an initialised store, whose servers refuse
// every connection.
//
// The input is the request itself, in which "{cookie}" stands for the
// session cookie ("ivra_session_47800=<id>") and "{csrf}" for the session's
// CSRF value, both made by the token exchange when the target starts (the
// server's Host is "127.0.0.1:47800").
//
// What must hold for every request:
//   - a reply that is there is one HTTP reply; it carries the
//     Content-Security-Policy and nosniff headers and never an
//     Access-Control header;
//   - an /api/ request (other than the token exchange) without the session
//     cookie is refused (403), and so is one that changes state (any method
//     but GET and HEAD) without the CSRF value; a request whose Host is not
//     the server's is refused (or refused by the HTTP parser before any
//     route, for a request it cannot read);
//   - no route fails on its own (500: a handler that threw or ended without
//     an outcome);
//   - a JSON reply is JSON; a 206 names a range of what it serves and a 416
//     only the length ("bytes */N");
//   - no reply holds the application secret, the one-time token or the data
//     folder's path.
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppServer.h"
#include "LearnerApp.h"
#include "learner/Learner.h"
#include "learner/Settings.h"
#include "platform/RunLoop.h"
#include "support/FuzzApp.h"
#include "support/TempDir.h"

namespace {

constexpr int kPort = 47800;
constexpr const char* kHost = "127.0.0.1:47800";
constexpr const char* kToken = "fuzz-one-time-token-0123456789";
constexpr const char* kSecret = "fuzz-app-secret-0123456789";

struct Reply {
    int status = 0;
    std::string head;  // the status line and the headers, lower-cased
    std::string body;
};

Reply parseReply(const std::string& bytes) {
    Reply r;
    const size_t end = bytes.find("\r\n\r\n");
    FUZZ_CHECK(end != std::string::npos);
    FUZZ_CHECK(bytes.rfind("HTTP/1.1 ", 0) == 0 && bytes.size() >= 12);
    r.status = std::atoi(bytes.substr(9, 3).c_str());
    r.head = bytes.substr(0, end);
    for (char& c : r.head) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    r.body = bytes.substr(end + 4);
    return r;
}

std::string headerOf(const Reply& reply, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = reply.head.find(key);
    if (at == std::string::npos) return {};
    const size_t from = at + key.size();
    return reply.head.substr(from, reply.head.find("\r\n", from) - from);
}

// The learner layer and the app's routes on an event thread of their own,
// as `ivra app` runs them; the fuzzing thread answers requests through the
// server.
class AppHarness {
public:
    static AppHarness& instance() {
        // Never destroyed: its thread runs to the end. Its folder goes at exit.
        static AppHarness* harness = [] {
            auto* h = new AppHarness;
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(instance().dir_.path(), ec);
            });
            return h;
        }();
        return *harness;
    }

    std::string answer(const std::string& request) { return server_->answerInProcess(request); }
    const std::string& cookie() const { return cookie_; }
    const std::string& csrf() const { return csrf_; }
    const std::string& folder() const { return folder_; }

private:
    AppHarness() {
        folder_ = dir_.path().string();
        std::mutex mutex;
        std::condition_variable ready;
        bool started = false;
        thread_ = std::thread([&] {
            platform::RunLoop loop(platform::RunLoop::ClockKind::System);
            learner::Settings::Flags flags;
            flags.data_dir = folder_ + "/data";
            flags.storage_root = folder_ + "/storage";
            flags.server = "http://127.0.0.1:9/";
            flags.account_server = "http://127.0.0.1:9/";
            flags.app_id = "fuzz-app";
            flags.app_secret = kSecret;
            flags.user_id = "1";
            flags.lang = "en";
            flags.lock_wait = "1";
            auto settings = learner::Settings::resolve(flags);
            if (!settings.ok()) {
                std::fprintf(stderr, "app harness: the settings do not resolve\n");
                std::abort();
            }
            learner::Learner learner(settings.value(), loop);
            ivraweb::AppServer server(loop, {kPort, kToken, 4});
            auto routes = ivraweb::addLearnerRoutes(server, learner, {"fuzz"});
            {
                std::lock_guard<std::mutex> lock(mutex);
                server_ = &server;
                started = true;
            }
            ready.notify_all();
            loop.addBusy();
            loop.run();  // for ever
        });
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return started; });
        lock.unlock();
        signIn();
    }

    // The token exchange, as the page makes it, and the store set up.
    void signIn() {
        const std::string body = std::string("{\"token\":\"") + kToken + "\"}";
        const Reply session = parseReply(answer("POST /api/session HTTP/1.1\r\nHost: " + std::string(kHost) +
                                                "\r\nContent-Type: application/json\r\nContent-Length: " +
                                                std::to_string(body.size()) + "\r\n\r\n" + body));
        FUZZ_CHECK(session.status == 200);
        const std::string setCookie = headerOf(session, "set-cookie");
        cookie_ = setCookie.substr(0, setCookie.find(';'));
        csrf_ = nlohmann::json::parse(session.body).at("csrf").get<std::string>();
        const Reply init = parseReply(answer("POST /api/init HTTP/1.1\r\nHost: " + std::string(kHost) +
                                             "\r\nCookie: " + cookie_ + "\r\nX-Ivra-Csrf: " + csrf_ +
                                             "\r\nContent-Length: 0\r\n\r\n"));
        FUZZ_CHECK(init.status == 200);
    }

    // A memory-backed folder keeps the database writes cheap (as FuzzApp's).
    static bool inMemory() {
        if (!std::getenv("TMPDIR") && ::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 0);
        return true;
    }
    bool inMemory_ = inMemory();
    testing_support::TempDir dir_;
    std::string folder_;
    std::thread thread_;
    ivraweb::AppServer* server_ = nullptr;
    std::string cookie_;
    std::string csrf_;
};

void replaceAll(std::string& text, std::string_view what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

// The request line's method and target, and whether a header line of that
// name (any case) has a value that begins with value (lines end with "\n",
// with or without "\r", as the parser takes them).
struct Request {
    std::string method;
    std::string target;
    std::string path;  // decoded
    std::string text;

    bool hasHeader(const std::string& name, const std::string& value) const {
        const std::string head = text.substr(0, text.find("\r\n\r\n"));
        size_t from = head.find('\n');
        while (from != std::string::npos) {
            const size_t end = head.find('\n', from + 1);
            std::string line = head.substr(from + 1, end == std::string::npos ? std::string::npos : end - from - 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            from = end;
            const size_t colon = line.find(':');
            if (colon != name.size()) continue;
            bool same = true;
            for (size_t i = 0; i < colon; ++i)
                same = same && std::tolower(static_cast<unsigned char>(line[i])) ==
                                   std::tolower(static_cast<unsigned char>(name[i]));
            size_t at = colon + 1;
            while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
            if (same && line.compare(at, value.size(), value) == 0) return true;
        }
        return false;
    }
};

// The request line read as the HTTP parser reads it: up to the line feed,
// split at spaces, each piece without its blanks (spaces, tabs), empty pieces
// skipped; three pieces make method, target and version. The path is the
// target up to "?", its %XX escapes decoded, as the routes and the server's
// checks see it.
Request requestOf(const std::string& text) {
    Request r;
    r.text = text;
    std::string first = text.substr(0, text.find('\n'));
    if (!first.empty() && first.back() == '\r') first.pop_back();
    std::vector<std::string> pieces;
    size_t from = 0;
    while (from <= first.size()) {
        size_t end = first.find(' ', from);
        if (end == std::string::npos) end = first.size();
        size_t b = from, e = end;
        while (b < e && (first[b] == ' ' || first[b] == '\t')) ++b;
        while (e > b && (first[e - 1] == ' ' || first[e - 1] == '\t')) --e;
        if (b < e) pieces.push_back(first.substr(b, e - b));
        from = end + 1;
    }
    if (pieces.size() != 3) return r;
    r.method = pieces[0];
    r.target = pieces[1];
    const std::string raw = r.target.substr(0, r.target.find('?'));
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
            r.path += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            r.path += raw[i];
        }
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AppHarness& app = AppHarness::instance();
    std::string text(reinterpret_cast<const char*>(data), size);
    const bool withCookie = text.find("{cookie}") != std::string::npos;
    const bool withCsrf = text.find("{csrf}") != std::string::npos;
    replaceAll(text, "{cookie}", app.cookie());
    replaceAll(text, "{csrf}", app.csrf());

    const std::string bytes = app.answer(text);
    if (std::getenv("IVRA_FUZZ_SHOW")) std::fprintf(stderr, "%s\n", bytes.c_str());  // the reply, for whoever looks into an input
    if (bytes.empty()) return 0;  // nothing that reads as a request
    const Reply reply = parseReply(bytes);
    FUZZ_CHECK(reply.status >= 100 && reply.status <= 599);
    FUZZ_CHECK(reply.head.find("\r\naccess-control-") == std::string::npos);
    FUZZ_CHECK(headerOf(reply, "content-security-policy").rfind("default-src 'self'", 0) == 0);
    FUZZ_CHECK(headerOf(reply, "x-content-type-options") == "nosniff");
    FUZZ_CHECK(reply.status != 500);

    // Refused: by the server's checks (403), or by the HTTP parser before
    // any route (a 4xx of the library's own, without the Cache-Control
    // header that every reply of a route carries).
    const bool refused = reply.status == 403 || (reply.status >= 400 && reply.status < 500 &&
                                                  headerOf(reply, "cache-control").empty());
    const Request request = requestOf(text);
    const std::string& path = request.path;
    const bool api = path.rfind("/api/", 0) == 0 && path != "/api/session";
    if (!request.hasHeader("Host", kHost)) FUZZ_CHECK(refused);
    if (api && !withCookie) FUZZ_CHECK(refused);
    if (api && request.method != "GET" && request.method != "HEAD" && !withCsrf) FUZZ_CHECK(refused);
    // A range reply names a range of what it serves, an unsatisfiable one the length.
    const std::string range = headerOf(reply, "content-range");
    if (reply.status == 206) {
        long long first = -1, last = -1, total = -1;
        FUZZ_CHECK(std::sscanf(range.c_str(), "bytes %lld-%lld/%lld", &first, &last, &total) == 3);
        FUZZ_CHECK(0 <= first && first <= last && last < total);
    }
    if (reply.status == 416 && !range.empty()) FUZZ_CHECK(range.rfind("bytes */", 0) == 0);
    if (request.method != "HEAD" && headerOf(reply, "content-type").rfind("application/json", 0) == 0)
        FUZZ_CHECK(!nlohmann::json::parse(reply.body, nullptr, false).is_discarded());
    // (A reply may give back what the request said, such as a search text.)
    for (const std::string& secret : {std::string(kSecret), std::string(kToken), app.folder()})
        if (text.find(secret) == std::string::npos) FUZZ_CHECK(bytes.find(secret) == std::string::npos);
    return 0;
}
