// HttpService: the request channel of a web service of the core library.
//
// One POST of url-encoded form fields at a time to url, with the headers of
// the channel, the reply read as text. Outcomes are notifications on the
// channel, dispatched on the run loop:
//   "invoke"  HttpServiceEvent        the request has gone out
//   "result"  HttpServiceResultEvent  a reply with a status below 400
//   "fault"   HttpServiceFaultEvent   a reply with a status of 400 or more
//                                     (with its body), or no reply at all
//                                     (status 0)
// Every request ends in exactly one "result" or "fault", unless it is
// cancelled (cancel(), a new send(), or the channel destroyed).
//
// Handlers are attached under a name (attach): attaching a name again
// replaces that handler, so a service that attaches its handlers on every
// call never holds two copies, and a handler detaches itself by its name.
//
// Thread: the event thread, with a current RunLoop.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "platform/EventDispatcher.h"
#include "platform/HttpClient.h"

namespace corelib {

struct HttpServiceEvent : platform::Event {
    static constexpr const char* INVOKE = "invoke";
    HttpServiceEvent() : Event(INVOKE) {}
};

struct HttpServiceResultEvent : platform::Event {
    static constexpr const char* RESULT = "result";
    HttpServiceResultEvent(long status, std::string body) : Event(RESULT), status(status), body(std::move(body)) {}
    long status = 0;
    std::string body;
};

struct HttpServiceFaultEvent : platform::Event {
    static constexpr const char* FAULT = "fault";
    HttpServiceFaultEvent(long status, std::string body) : Event(FAULT), status(status), body(std::move(body)) {}
    // 0 when no reply arrived; body then describes the transport failure.
    long status = 0;
    std::string body;
};

class HttpService : public platform::EventDispatcher {
public:
    HttpService() = default;
    ~HttpService() override = default;

    std::string url;

    // Sets (or replaces) a header of every later request.
    void setHeader(const std::string& name, std::string value);
    void removeHeader(const std::string& name);
    // The value of a header, empty when unset.
    std::string header(const std::string& name) const;
    const platform::Headers& headers() const { return headers_; }

    // Sends the form to url. A request still in flight is cancelled first.
    void send(platform::FormFields form);
    void cancel() { request_.reset(); }
    bool busy() const { return static_cast<bool>(request_); }

    // Attaches handler to type under name, replacing an earlier handler of
    // that name and type. E is the record the handler receives.
    template <class E, class F>
    void attach(const std::string& type, const std::string& name, F&& handler) {
        detach(type, name);
        ids_[{type, name}] = on<E>(type, std::function<void(const E&)>(std::forward<F>(handler)));
    }
    void detach(const std::string& type, const std::string& name);
    bool attached(const std::string& type, const std::string& name) const;

private:
    platform::Headers headers_;
    platform::HttpRequestHandle request_;
    std::map<std::pair<std::string, std::string>, ListenerId> ids_;
};

}  // namespace corelib
