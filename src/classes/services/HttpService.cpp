/*
 * Posts one form at a time and turns the client's callbacks into notifications on the channel. The
 * handle in request_ stands for the request in flight: send() replaces it, and each final callback
 * takes it out before any listener runs.
 */
#include "classes/services/HttpService.h"

#include <algorithm>
#include <memory>

#include "platform/RunLoop.h"

namespace corelib {

namespace {

// Header names are compared without regard to case, so "authorization" replaces "Authorization"
// instead of adding a second header. Names of different length never match, and the casts keep
// std::tolower defined for negative char values.
bool sameName(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

void HttpService::setHeader(const std::string& name, std::string value) {
    for (auto& [n, v] : headers_) {
        if (sameName(n, name)) {
            v = std::move(value);
            return;
        }
    }
    headers_.emplace_back(name, std::move(value));
}

void HttpService::removeHeader(const std::string& name) {
    std::erase_if(headers_, [&](const auto& h) { return sameName(h.first, name); });
}

std::string HttpService::header(const std::string& name) const {
    for (const auto& [n, v] : headers_)
        if (sameName(n, name)) return v;
    return {};
}

void HttpService::send(platform::FormFields form) {
    request_.reset();
    platform::HttpRequest req;
    req.method = platform::HttpRequest::Method::Post;
    req.url = url;
    req.form = std::move(form);
    req.headers = headers_;  // the client sends the form as application/x-www-form-urlencoded

    // A handler may destroy this channel (or send again) while it runs:
    // nothing here touches the channel after dispatching.
    platform::HttpCallbacks cb;
    cb.onInvoke = [this] { dispatchEvent(HttpServiceEvent()); };
    cb.onComplete = [this](const platform::HttpResponse& r) {
        // Moving the handle into a local leaves request_ empty before the dispatch, so busy() is
        // already false for the listeners. A listener may call send() and store a new handle,
        // which this callback then leaves alone.
        platform::HttpRequestHandle done = std::move(request_);
        dispatchEvent(HttpServiceResultEvent(r.status, r.body));
    };
    cb.onFault = [this](long status, const std::string& body) {
        platform::HttpRequestHandle done = std::move(request_);
        dispatchEvent(HttpServiceFaultEvent(status, body));
    };
    request_ = platform::RunLoop::current().http().send(std::move(req), std::move(cb));
}

void HttpService::detach(const std::string& type, const std::string& name) {
    auto it = ids_.find({type, name});
    if (it == ids_.end()) return;
    removeEventListener(it->second);
    ids_.erase(it);
}

bool HttpService::attached(const std::string& type, const std::string& name) const {
    return ids_.count({type, name}) != 0;
}

}  // namespace corelib
