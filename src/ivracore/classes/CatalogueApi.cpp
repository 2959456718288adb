#include "ivracore/classes/CatalogueApi.h"

#include <utility>

#include "common/ValueConvert.h"
#include "platform/RunLoop.h"

namespace ivracore {

CatalogueApi::CatalogueApi(std::string baseUrl, std::string appId, std::string appSecret)
    : baseUrl_(std::move(baseUrl)), appId_(std::move(appId)), appSecret_(std::move(appSecret)) {}

CatalogueApi::~CatalogueApi() { cancelAll(); }

void CatalogueApi::setCredentials(std::string appId, std::string appSecret) {
    appId_ = std::move(appId);
    appSecret_ = std::move(appSecret);
}

platform::FormFields CatalogueApi::formFor(const platform::FormFields& fields) const {
    platform::FormFields form;
    form.reserve(fields.size() + 2);
    form.emplace_back("app_id", appId_);
    form.emplace_back("app_secret", appSecret_);
    form.insert(form.end(), fields.begin(), fields.end());
    return form;
}

ApiReply CatalogueApi::judge(const std::string& text) {
    ApiReply reply;
    reply.raw = text;
    reply.body = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (reply.body.is_discarded() || !reply.body.is_object()) {
        reply.body = nullptr;
        reply.kind = ApiReply::Kind::Failure;
        return reply;
    }
    auto it = reply.body.find("code");
    if (it == reply.body.end()) reply.kind = ApiReply::Kind::Failure;
    else if (common::convert::codeIs(*it, 200)) reply.kind = ApiReply::Kind::Success;
    else if (common::convert::codeIs(*it, 204)) reply.kind = ApiReply::Kind::NoData;
    else reply.kind = ApiReply::Kind::Failure;
    return reply;
}

CatalogueApi::RequestId CatalogueApi::start(const std::string& path, const platform::FormFields& fields,
                                            std::function<void(const platform::HttpResponse&)> complete,
                                            std::function<void(const platform::HttpFault&)> fault,
                                            int64_t maxReplyBytes) {
    RequestId id = nextId_++;
    platform::HttpRequest req;
    req.method = platform::HttpRequest::Method::Post;
    req.url = baseUrl_ + path;
    req.form = formFor(fields);
    req.maxReplyBytes = maxReplyBytes;
    platform::HttpCallbacks cb;
    // The handle lives in inFlight_; each outcome first takes it out, so a
    // callback that destroys this object (or starts new requests) is safe.
    cb.onComplete = [this, id, complete = std::move(complete)](const platform::HttpResponse& r) {
        auto keep = std::move(complete);
        finish(id);
        keep(r);
    };
    cb.onFault = [this, id, fault = std::move(fault)](const platform::HttpFault& f) {
        auto keep = std::move(fault);
        finish(id);
        keep(f);
    };
    auto handle = platform::RunLoop::current().http().send(std::move(req), std::move(cb));
    inFlight_.emplace(id, std::move(handle));
    return id;
}

void CatalogueApi::finish(RequestId id) {
    // The client allows a handle to be dropped from inside its own callbacks.
    inFlight_.erase(id);
}

CatalogueApi::RequestId CatalogueApi::post(const std::string& path, const platform::FormFields& fields,
                                           std::function<void(const ApiReply&)> done, int64_t maxReplyBytes) {
    auto shared = std::make_shared<std::function<void(const ApiReply&)>>(std::move(done));
    return start(
        path, fields, [shared](const platform::HttpResponse& r) { (*shared)(judge(r.body)); },
        [shared](const platform::HttpFault& fault) {
            ApiReply reply;
            reply.kind = ApiReply::Kind::TransportError;
            reply.httpStatus = fault.status;
            reply.cause = fault.cause;
            reply.raw = fault.body;
            (*shared)(reply);
        },
        maxReplyBytes);
}

CatalogueApi::RequestId CatalogueApi::postForFile(const std::string& path, const platform::FormFields& fields,
                                                  std::function<void(const std::string&)> onFile,
                                                  std::function<void(const platform::HttpFault&)> onFailed) {
    auto failed = std::make_shared<std::function<void(const platform::HttpFault&)>>(std::move(onFailed));
    return start(
        path, fields,
        [onFile = std::move(onFile), failed](const platform::HttpResponse& r) {
            // Only a successful reply carries the file; the page of a redirect
            // (which is not followed) is no file, like a transport error.
            if (r.status >= 200 && r.status < 300) onFile(r.body);
            else if (*failed) (*failed)(platform::HttpFault{r.status, std::string(), platform::TransportCause::None});
        },
        [failed](const platform::HttpFault& fault) {
            if (*failed) (*failed)(fault);
        },
        platform::RunLoop::current().http().maxPictureBytes());
}

void CatalogueApi::cancel(RequestId id) { inFlight_.erase(id); }

void CatalogueApi::cancelAll() { inFlight_.clear(); }

}  // namespace ivracore
