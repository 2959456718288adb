// The convention of the catalogue web API of the content server, in one place.
//
// Every request is a POST of form fields to the base address followed by the
// endpoint's path, carrying app_id and app_secret before the endpoint's own
// fields. Data replies are read as text and judged by the member "code" of
// the JSON object, compared by value (a number, or a text that reads whole as
// that number: 200, "200", "200.0", " 200" are success; 204 in any such form:
// nothing for this request; anything else, a missing code, or a body that is
// not a JSON object: failure). File replies are raw bytes: an empty reply means there is
// no file, and transport errors of file requests (also a reply outside 2xx,
// such as an unfollowed redirect) are swallowed unless the caller asks to
// hear of them. A file reply is bounded by the HTTP client's picture bound.
//
// The object owns its requests in flight: destroying it (or cancelAll)
// cancels them and no callback follows. Callbacks run on the run loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/HttpClient.h"

namespace ivracore {

struct ApiReply {
    enum class Kind { Success, NoData, Failure, TransportError };
    Kind kind = Kind::Failure;
    // The parsed reply object (null when the body was not JSON or on a transport error).
    nlohmann::json body;
    // HTTP status of a transport error (0 when there was no reply at all).
    long httpStatus = 0;
    // Why the request failed on the network (None for an error status).
    platform::TransportCause cause = platform::TransportCause::None;
    // The raw text of the reply (or the error body of a transport error).
    std::string raw;

    bool ok() const { return kind == Kind::Success; }
};

class CatalogueApi {
public:
    using RequestId = uint64_t;

    CatalogueApi(std::string baseUrl, std::string appId, std::string appSecret);
    ~CatalogueApi();
    CatalogueApi(const CatalogueApi&) = delete;
    CatalogueApi& operator=(const CatalogueApi&) = delete;

    void setCredentials(std::string appId, std::string appSecret);
    const std::string& baseUrl() const { return baseUrl_; }

    // The form fields of a request: app_id, app_secret, then fields.
    platform::FormFields formFor(const platform::FormFields& fields) const;

    // Data request. done receives the judged reply (exactly once, unless
    // cancelled). maxReplyBytes: the reply's bound (0: the HTTP client's).
    RequestId post(const std::string& path, const platform::FormFields& fields,
                   std::function<void(const ApiReply&)> done, int64_t maxReplyBytes = 0);
    // File request. onFile runs for every successful (2xx) reply with its
    // bytes; empty bytes mean that there is no file. Other replies and
    // transport errors go to onFailed when one is given (a reply outside 2xx
    // as a fault with its status and an empty body), and are swallowed
    // otherwise. The reply is bounded by the client's maxPictureBytes().
    RequestId postForFile(const std::string& path, const platform::FormFields& fields,
                          std::function<void(const std::string& bytes)> onFile,
                          std::function<void(const platform::HttpFault& fault)> onFailed = {});

    void cancel(RequestId id);
    void cancelAll();
    bool busy() const { return !inFlight_.empty(); }

    // Judges a reply text by its code.
    static ApiReply judge(const std::string& text);

private:
    RequestId start(const std::string& path, const platform::FormFields& fields,
                     std::function<void(const platform::HttpResponse&)> complete,
                     std::function<void(const platform::HttpFault&)> fault, int64_t maxReplyBytes = 0);
    void finish(RequestId id);

    std::string baseUrl_;
    std::string appId_;
    std::string appSecret_;
    RequestId nextId_ = 1;
    std::map<RequestId, platform::HttpRequestHandle> inFlight_;
};

}  // namespace ivracore
