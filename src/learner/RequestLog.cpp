/*
 * Passes each request on to another HTTP client, notes how it went, and turns those notes into a
 * short cause when an operation failed. send lists a record and wraps the caller's callbacks; the
 * wrappers fill the record in before they call on, so a caller's callback can already ask
 * causeSince about its own request. An operation takes a mark before it sends and asks with that
 * mark later. Records are appended and never removed, which keeps the index in a mark and the
 * pointers handed out valid.
 */
#include "learner/RequestLog.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "platform/RunLoop.h"

namespace learner {

namespace {

// Replies larger than this are never parsed for their code: a failure reply
// is small, and the catalogue reply may be megabytes.
constexpr size_t kParseLimit = 256 * 1024;
// A fault's body is cut to this many bytes before it is kept, as the records stay for the life of
// the log.
constexpr size_t kFaultBodyLimit = 4096;

std::string lower(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string oneLine(const std::string& text, size_t limit = 160) {
    std::string out;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        // Skips leading blanks and squeezes runs of them, so "a\r\n\tb" becomes "a b".
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    // The dots come on top of the limit: with the default of 160 the result has at most 163 bytes.
    if (out.size() > limit) out = out.substr(0, limit) + "...";
    return out;
}

// The code member as text: 200 and "200" alike.
std::string codeText(const nlohmann::json& code) {
    if (code.is_string()) return code.get<std::string>();
    if (code.is_number_integer()) return std::to_string(code.get<int64_t>());
    if (code.is_number()) {
        double d = code.get<double>();
        // A whole double such as 200.0 becomes "200", so failed accepts it like the integer; 200.5
        // goes on to dump.
        if (d == static_cast<double>(static_cast<int64_t>(d))) return std::to_string(static_cast<int64_t>(d));
    }
    return code.is_null() ? std::string() : code.dump();
}

std::string headerValue(const platform::Headers& headers, const std::string& name) {
    // The comparison is exact, so the name must be given in the case the headers are stored in.
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return {};
}

// The "message" of a JSON error body, or the body's first text.
std::string faultMessage(const std::string& body) {
    // With exceptions off, a body that is not JSON gives a discarded value, which is no object,
    // and so reaches the plain text return at the end.
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_object() && j.contains("message") && j["message"].is_string()) return oneLine(j["message"].get<std::string>());
    // An object without a usable message gives nothing, so raw JSON does not end up in the text
    // for the learner.
    if (j.is_object()) return {};
    return oneLine(body);
}

}  // namespace

bool RequestLog::Exchange::failed() const {
    if (state == State::Faulted) return true;
    // A pending request has not failed; settledSince is the question that tells it from a good
    // one.
    if (state != State::Completed) return false;
    if (status < 200 || status >= 300) return true;  // a redirect, which is not followed
    // json is set when a reply is to be judged by its code. Without it the HTTP status alone
    // decides, as for a streamed file.
    if (!json) return false;
    const std::string c = code;
    // An empty code fails here too: send leaves it empty when the member is absent or the body is
    // not a JSON object.
    return c != "200" && c != "204";
}

bool RequestLog::Exchange::emptyReply() const {
    return state == State::Completed && status >= 200 && status < 300 && !streamed && received == 0;
}

RequestLog::RequestLog(std::unique_ptr<platform::HttpClient> inner) : inner_(std::move(inner)) {
    // The settings are taken over once here, and send copies them back before each request, so a
    // change made on this object in between reaches the inner client.
    copySettingsFrom(*inner_);
}

platform::HttpRequestHandle RequestLog::send(platform::HttpRequest request, platform::HttpCallbacks callbacks) {
    auto ex = std::make_shared<Exchange>();
    ex->method = request.method;
    ex->url = request.url;
    ex->lane = lane_;
    // Listed before the inner client sees the request, so settledSince counts it as pending even
    // if a callback runs while send is still under way.
    exchanges_.push_back(ex);

    // Must be read before the callbacks are moved from further down.
    const bool streamed = static_cast<bool>(callbacks.onData);
    ex->streamed = streamed;
    // Each callback runs in the request's lane.
    auto inLane = [this, lane = ex->lane](auto fn) {
        // The lane is captured when the request is sent, not when the callback runs, because
        // another operation may have changed lane_ by then.
        return [this, lane, fn = std::move(fn)](auto&&... args) {
            LaneScope scope(*this, lane);
            fn(std::forward<decltype(args)>(args)...);
        };
    };
    platform::HttpCallbacks mine;
    // These three are set only if the caller set them, so the inner client still sees which are
    // absent; onData in particular decides whether the body is streamed. The remaining three are
    // always set, because the log needs them itself.
    if (callbacks.onInvoke) mine.onInvoke = inLane(std::move(callbacks.onInvoke));
    if (callbacks.onData) mine.onData = inLane(std::move(callbacks.onData));
    if (callbacks.onResponse) mine.onResponse = inLane(std::move(callbacks.onResponse));
    mine.onProgress = inLane([ex, next = std::move(callbacks.onProgress)](int64_t received, int64_t total) {
        ex->received = received;
        // A negative total means the size is unknown and must not overwrite one already noted.
        if (total >= 0) ex->announced = total;
        if (next) next(received, total);
    });
    mine.onComplete = inLane([this, ex, streamed, next = std::move(callbacks.onComplete)](platform::HttpResponse& r) {
        ex->state = Exchange::State::Completed;
        ex->status = r.status;
        // A streamed body went to onData and is not in the response, so there the count from
        // onProgress stands.
        if (!streamed) ex->received = static_cast<int64_t>(r.body.size());
        // The header is a fallback for when onProgress gave no size. The digit test keeps blanks,
        // signs and words away from std::stoll.
        if (ex->announced < 0) {
            const std::string length = headerValue(r.headers, "content-length");
            if (!length.empty() && std::all_of(length.begin(), length.end(), ::isdigit)) ex->announced = std::stoll(length);
        }
        if (!streamed && !r.body.empty() && r.body.size() <= kParseLimit) {
            // Needed only when the body is no JSON object. The prefix tests below accept
            // "text/html; charset=utf-8" as well, while a body of another type, such as a picture,
            // is left to its HTTP status.
            const std::string type = lower(headerValue(r.headers, "content-type"));
            nlohmann::json j = nlohmann::json::parse(r.body, nullptr, false);
            if (j.is_object()) {
                ex->json = true;
                ex->code = j.contains("code") ? codeText(j["code"]) : "";
                if (j.contains("message") && j["message"].is_string()) ex->message = oneLine(j["message"].get<std::string>());
            } else if (type.rfind("application/json", 0) == 0 || type.rfind("text/html", 0) == 0) {
                // Meant as a data reply, but not JSON.
                ex->json = true;
                ex->code = "";
                ex->message = "the reply is not JSON: " + oneLine(r.body, 60);
            }
        } else if (!streamed && r.body.size() > kParseLimit) {
            // Too long to parse here, but a data reply is one JSON object.
            const size_t first = r.body.find_first_not_of(" \t\r\n");
            // Looking at the first character that is not blank avoids parsing megabytes. A long
            // reply that does begin with '{' leaves json false and is judged by its HTTP status.
            if (first != std::string::npos && r.body[first] != '{') {
                ex->json = true;
                ex->code = "";
                ex->message = "the reply is not a JSON object: " + oneLine(r.body.substr(first, 60), 60);
            }
        }
        // The caller comes after the notes are taken, because it gets the response by non-const
        // reference and may move the body away. ended comes last, so requests sent by the callback
        // are already listed when the waiters are checked.
        if (next) next(r);
        ended();
    });
    mine.onFault = inLane([this, ex, next = std::move(callbacks.onFault)](const platform::HttpFault& fault) {
        ex->state = Exchange::State::Faulted;
        // A status other than 0 means the server answered with an error; causeOf relies on this to
        // tell an HTTP failure from a transport fault.
        ex->status = fault.status;
        ex->cause = fault.cause;
        ex->faultBody = fault.body.substr(0, kFaultBodyLimit);
        if (next) next(fault);
        ended();
    });
    copySettingsTo(*inner_);
    return inner_->send(std::move(request), std::move(mine));
}

std::vector<const RequestLog::Exchange*> RequestLog::since(Mark mark) const {
    std::vector<const Exchange*> out;
    // A mark holds the number of records at its time, which is the index of the next one: a mark
    // taken after three requests starts at index 3.
    for (size_t i = mark.index; i < exchanges_.size(); ++i)
        if (exchanges_[i]->lane == mark.lane) out.push_back(exchanges_[i].get());
    return out;
}

std::vector<const RequestLog::Exchange*> RequestLog::transfersSince(Mark mark) const {
    std::vector<const Exchange*> out;
    for (const Exchange* e : since(mark))
        if (e->method == platform::HttpRequest::Method::Get) out.push_back(e);
    return out;
}

std::optional<Cause> RequestLog::causeSince(Mark mark) const {
    const std::vector<const Exchange*> mine = since(mark);
    // Searches from the newest back. Any failure since the mark wins over a later empty reply,
    // since an empty reply can be a proper answer from a file endpoint.
    for (auto e = mine.rbegin(); e != mine.rend(); ++e)
        if ((*e)->failed()) return causeOf(**e);
    for (auto e = mine.rbegin(); e != mine.rend(); ++e)
        if ((*e)->emptyReply()) return causeOf(**e);
    return std::nullopt;
}

// Expects an exchange for which failed or emptyReply holds; a good reply would come out as "code
// 200".
Cause RequestLog::causeOf(const Exchange& e) {
    if (e.state == Exchange::State::Faulted) {
        if (e.status == 0) return transportCause(e);
        const std::string message = faultMessage(e.faultBody);
        return {CauseKind::HttpStatus, "HTTP " + std::to_string(e.status) + (message.empty() ? "" : ": " + message)};
    }
    if (e.status < 200 || e.status >= 300) return {CauseKind::HttpStatus, "HTTP " + std::to_string(e.status)};
    if (e.emptyReply()) return {CauseKind::BadReply, "the server's reply is empty (HTTP " + std::to_string(e.status) + ")"};
    if (e.code.empty()) return {CauseKind::BadReply, e.message.empty() ? "the reply has no code" : e.message};
    return {CauseKind::ReplyCode, "code " + e.code + (e.message.empty() ? "" : ": " + e.message)};
}

bool RequestLog::settledSince(Mark mark) const {
    for (const Exchange* e : since(mark))
        if (e->state == Exchange::State::Pending) return false;
    return true;
}

void RequestLog::whenSettled(Mark mark, std::function<void()> then) {
    // Goes through ended even if nothing is pending, so then is posted in either case and never
    // runs inside this call.
    waiters_.emplace_back(mark, std::move(then));
    ended();
}

void RequestLog::ended() {
    // The index stays put after an erase, because the next waiter has moved into that place. The
    // callbacks are posted rather than called, so none of them can add a waiter while the loop
    // walks the list.
    for (size_t i = 0; i < waiters_.size();) {
        if (!settledSince(waiters_[i].first)) {
            ++i;
            continue;
        }
        const int lane = waiters_[i].first.lane;
        auto then = std::move(waiters_[i].second);
        waiters_.erase(waiters_.begin() + static_cast<std::ptrdiff_t>(i));
        platform::RunLoop::current().post([this, lane, then = std::move(then)] {
            LaneScope scope(*this, lane);
            then();
        });
    }
}

namespace {

// "127.0.0.1 port 8080" of "http://127.0.0.1:8080/path" (the default port of the scheme when none).
std::string hostAndPort(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    const size_t start = scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    std::string authority = url.substr(start, end - start);
    // Cuts off user information before the last '@', so it does not show in the message.
    if (const size_t at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    std::string host = authority, port = url.compare(0, 5, "https") == 0 ? "443" : "80";
    const size_t colon = authority.rfind(':');
    // A ']' after the last colon means the colon is part of an IPv6 address: "[::1]" keeps the
    // default port, while "[::1]:8080" is split before 8080.
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    return host + " port " + port;
}

// The detail after the fixed beginning of a fault's body ("connection lost: <detail>").
std::string detailOf(const std::string& body, platform::TransportCause cause) {
    const std::string prefix = platform::faultPrefix(cause);
    const std::string text = oneLine(body, 300);
    // The fixed beginning comes off because transportCause puts its own wording in front of the
    // detail.
    if (!prefix.empty() && text.rfind(prefix, 0) == 0) return text.substr(prefix.size());
    return text;
}

}  // namespace

Cause RequestLog::transportCause(const Exchange& e) {
    using T = platform::TransportCause;
    const std::string detail = detailOf(e.faultBody, e.cause);
    switch (e.cause) {
    case T::ConnectionRefused: {
        const std::string where = hostAndPort(e.url);
        return {CauseKind::ConnectionRefused, "connection refused" + (where.empty() ? "" : " (" + where + ")")};
    }
    case T::UnknownHost: return {CauseKind::UnknownHost, "host not found"};
    case T::ConnectionFailed: return {CauseKind::ConnectionFailed, "connection failed (" + detail + ")"};
    case T::Stalled: return {CauseKind::Stall, oneLine(e.faultBody, 300)};
    case T::TimedOut: return {CauseKind::TimedOut, "timed out (" + detail + ")"};
    case T::TooSlow: return {CauseKind::Stall, "too slow (" + detail + ")"};
    case T::ConnectionLost: return {CauseKind::ConnectionLost, "connection lost (the server closed or reset the connection)"};
    case T::Tls: return {CauseKind::Tls, "TLS failure (" + detail + ")"};
    case T::BadAddress: return {CauseKind::BadAddress, "bad address (" + detail + ")"};
    case T::BadReply: return {CauseKind::BadReply, "bad reply (" + detail + ")"};
    case T::ReplyTooLarge: return {CauseKind::BadReply, "reply too large (" + detail + ")"};
    // Listed by name instead of under a default label, so a compiler can point out a new cause;
    // both fall through to the general text below.
    case T::None:
    case T::Other: break;
    }
    const std::string text = oneLine(e.faultBody, 300);
    return {CauseKind::Transport, text.empty() ? "no reply" : text};
}

}  // namespace learner
