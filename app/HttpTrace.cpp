#include "HttpTrace.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include <nlohmann/json.hpp>

namespace ivracli {

namespace {

// Replies larger than this are never parsed for their code: a failure reply
// is small, and the catalogue reply may be megabytes.
constexpr size_t kParseLimit = 256 * 1024;
constexpr size_t kFaultBodyLimit = 4096;

std::string lower(std::string s) {
    // The unsigned char parameter matters: tolower() is undefined for most negative values, which
    // UTF-8 bytes would be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Folds each run of line breaks, tabs and spaces into one space and trims both ends, so "a\r\n b"
// becomes "a b". The limit counts bytes, without the dots added after a cut.
std::string oneLine(const std::string& text, size_t limit = 160) {
    std::string out;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    if (out.size() > limit) out = out.substr(0, limit) + "...";
    return out;
}

// The code member as text: 200 and "200" alike.
std::string codeText(const nlohmann::json& code) {
    if (code.is_string()) return code.get<std::string>();
    if (code.is_number_integer()) return std::to_string(code.get<int64_t>());
    if (code.is_number()) {
        double d = code.get<double>();
        // A whole number such as 200.0 becomes "200" and so passes the comparison in failed();
        // 200.5 falls through to dump().
        if (d == static_cast<double>(static_cast<int64_t>(d))) return std::to_string(static_cast<int64_t>(d));
    }
    return code.is_null() ? std::string() : code.dump();
}

// Names are compared exactly and send() asks in lower case, so the keys must be lower case to be
// found.
std::string headerValue(const platform::Headers& headers, const std::string& name) {
    for (const auto& [k, v] : headers)
        if (k == name) return v;
    return {};
}

// The "message" of a JSON error body, or the body's first text.
std::string faultMessage(const std::string& body) {
    // With exceptions turned off, invalid JSON gives a discarded value, which is no object, so the
    // raw text is used instead.
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_object() && j.contains("message") && j["message"].is_string()) return oneLine(j["message"].get<std::string>());
    if (j.is_object()) return {};
    return oneLine(body);
}

}  // namespace

bool HttpTrace::Exchange::failed() const {
    if (state == State::Faulted) return true;
    if (state != State::Completed) return false;
    if (status < 200 || status >= 300) return true;  // a redirect, which is not followed
    // json stays false for streamed, empty or over-long replies, which are therefore judged by
    // status alone.
    if (!json) return false;
    const std::string c = code;
    return c != "200" && c != "204";
}

bool HttpTrace::Exchange::emptyReply() const {
    return state == State::Completed && status >= 200 && status < 300 && !streamed && received == 0;
}

HttpTrace::HttpTrace(std::unique_ptr<platform::HttpClient> inner) : inner_(std::move(inner)) {
    copySettingsFrom(*inner_);
}

platform::HttpRequestHandle HttpTrace::send(platform::HttpRequest request, platform::HttpCallbacks callbacks) {
    auto ex = std::make_shared<Exchange>();
    ex->method = request.method;
    ex->url = request.url;
    exchanges_.push_back(ex);

    const bool streamed = static_cast<bool>(callbacks.onData);
    ex->streamed = streamed;
    platform::HttpCallbacks mine;
    mine.onInvoke = std::move(callbacks.onInvoke);
    mine.onData = std::move(callbacks.onData);
    mine.onResponse = std::move(callbacks.onResponse);
    mine.onProgress = [ex, next = std::move(callbacks.onProgress)](int64_t received, int64_t total) {
        ex->received = received;
        if (total >= 0) ex->announced = total;
        if (next) next(received, total);
    };
    mine.onComplete = [ex, streamed, next = std::move(callbacks.onComplete)](const platform::HttpResponse& r) {
        ex->state = Exchange::State::Completed;
        ex->status = r.status;
        if (!streamed) ex->received = static_cast<int64_t>(r.body.size());
        if (ex->announced < 0) {
            const std::string length = headerValue(r.headers, "content-length");
            if (!length.empty() && std::all_of(length.begin(), length.end(), ::isdigit)) ex->announced = std::stoll(length);
        }
        if (!streamed && !r.body.empty() && r.body.size() <= kParseLimit) {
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
            if (first != std::string::npos && r.body[first] != '{') {
                ex->json = true;
                ex->code = "";
                ex->message = "the reply is not a JSON object: " + oneLine(r.body.substr(first, 60), 60);
            }
        }
        if (next) next(r);
    };
    mine.onFault = [ex, next = std::move(callbacks.onFault)](const platform::HttpFault& fault) {
        ex->state = Exchange::State::Faulted;
        ex->status = fault.status;
        ex->cause = fault.cause;
        ex->faultBody = fault.body.substr(0, kFaultBodyLimit);
        if (next) next(fault);
    };
    copySettingsTo(*inner_);
    return inner_->send(std::move(request), std::move(mine));
}

// The pointers belong to the trace; they stay valid while later requests are added, since the
// vector holds shared pointers and not the records themselves.
std::vector<const HttpTrace::Exchange*> HttpTrace::transfersSince(size_t mark) const {
    std::vector<const Exchange*> out;
    for (size_t i = mark; i < exchanges_.size(); ++i)
        if (exchanges_[i]->method == platform::HttpRequest::Method::Get) out.push_back(exchanges_[i].get());
    return out;
}

std::optional<std::string> HttpTrace::causeSince(size_t mark) const {
    // Two passes, so that an older failure outranks a newer empty reply. The index runs one ahead
    // because an unsigned counter could not drop below a mark of 0 to end the loop.
    for (size_t i = exchanges_.size(); i > mark; --i)
        if (exchanges_[i - 1]->failed()) return causeOf(*exchanges_[i - 1]);
    for (size_t i = exchanges_.size(); i > mark; --i)
        if (exchanges_[i - 1]->emptyReply()) return causeOf(*exchanges_[i - 1]);
    return std::nullopt;
}

// Meant for an exchange whose failed() or emptyReply() is true; a good reply would come out as
// "code 200".
std::string HttpTrace::causeOf(const Exchange& e) {
    if (e.state == Exchange::State::Faulted) {
        if (e.status == 0) return transportCause(e.faultBody);
        const std::string message = faultMessage(e.faultBody);
        return "HTTP " + std::to_string(e.status) + (message.empty() ? "" : ": " + message);
    }
    if (e.status < 200 || e.status >= 300) return "HTTP " + std::to_string(e.status);
    if (e.emptyReply()) return "the server's reply is empty (HTTP " + std::to_string(e.status) + ")";
    if (e.code.empty()) return e.message.empty() ? "the reply has no code" : e.message;
    return "code " + e.code + (e.message.empty() ? "" : ": " + e.message);
}

// The first matching test wins, so the order matters: a text with both "refused" and "couldn't
// connect" is reported as refused. Matching uses the lower-case copy, while the unrecognised rest
// is returned in its own case.
std::string HttpTrace::transportCause(const std::string& body) {
    const std::string text = oneLine(body, 300);
    const std::string l = lower(text);
    auto startsWith = [&](const char* prefix) { return l.rfind(prefix, 0) == 0; };
    // The stall rule's own text, whole: "timed out after 60 s without data".
    static const std::regex stall("timed out after [0-9.]+ s without data");
    std::smatch m;
    // Has to come before the general "timed out" test, which would lose the number of seconds.
    if (std::regex_search(l, m, stall)) return m.str(0);
    // The HTTP client begins every transport fault with a fixed cause.
    if (startsWith("connection refused") || l.find("refused") != std::string::npos) {
        // curl names the address: "Failed to connect to 127.0.0.1 port 8080 after 0 ms: ..."
        static const std::regex where("connect to ([^ ]+ port [0-9]+)");
        if (std::regex_search(l, m, where)) return "connection refused (" + m.str(1) + ")";
        return "connection refused";
    }
    if (startsWith("unknown host") || l.find("resolve") != std::string::npos ||
        l.find("host not found") != std::string::npos || l.find("name or service not known") != std::string::npos)
        return "host not found";
    if (startsWith("connection failed") || l.find("couldn't connect") != std::string::npos ||
        l.find("could not connect") != std::string::npos)
        return "connection failed (" + text.substr(text.find(':') == std::string::npos ? 0 : text.find(':') + 2) + ")";
    if (startsWith("connection lost")) return "connection lost (the server closed or reset the connection)";
    if (startsWith("tls failure")) return "TLS failure (" + text.substr(13) + ")";
    if (l.find("timed out") != std::string::npos) {
        static const std::regex ms("after ([0-9]+) milliseconds");
        // Rounds to the nearest second: 2700 milliseconds give (2700 + 500) / 1000 = 3 s.
        if (std::regex_search(l, m, ms))
            return "timed out after " + std::to_string((std::stoll(m.str(1)) + 500) / 1000) + " s";
        return "timed out";
    }
    return text.empty() ? "no reply" : text;
}

}  // namespace ivracli
