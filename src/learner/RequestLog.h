// The learner layer's record of the web requests of its operations, to tell
// the learner why a request failed.
//
// RequestLog is the HTTP client of the Learner's run loop: it hands every
// request to the real client and notes, per request, the method, the URL,
// how it ended (completed or faulted), the status, the bytes received and
// the announced size, and for data replies the members "code" and "message"
// of a JSON reply. The managers report only that something failed; the
// commands ask the trace for the cause: the HTTP status with the server's
// message, the reply code with its message, or the transport fault in short
// ("connection refused", "host not found", "timed out after N s without
// data"). Form fields (and so the application secret) are never recorded,
// and of a successful reply only those two members are kept.
//
// Lanes: operations that run at the same time (a download beside the other
// operations, Learner.h) each look only at their own requests. Every request
// is noted with the lane that was current when it was sent; the callbacks of
// a request run with its lane current, so the requests its callbacks send
// are of the same lane; a Mark holds the lane it was taken in, and every
// question asked since a mark looks only at the requests of that lane. The
// lane is 0 unless a LaneScope (the Learner, for the code of an operation)
// says otherwise.
//
// Thread: the event thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "learner/Outcome.h"
#include "platform/HttpClient.h"

namespace learner {

class RequestLog : public platform::HttpClient {
public:
    struct Exchange {
        enum class State { Pending, Completed, Faulted };
        platform::HttpRequest::Method method = platform::HttpRequest::Method::Post;
        std::string url;
        State state = State::Pending;
        long status = 0;           // HTTP status; 0 for a transport fault
        platform::TransportCause cause = platform::TransportCause::None;  // of a fault
        std::string faultBody;     // the body of a fault (at most a few KB)
        int64_t received = 0;      // body bytes received
        int64_t announced = -1;    // the announced body length, -1 when none
        bool json = false;         // a completed reply that is a JSON object
        std::string code;          // its member "code" as text ("" when absent)
        std::string message;       // its member "message" ("" when absent)

        bool streamed = false;     // the body went to the caller's onData (a file transfer)
        int lane = 0;              // the lane it was sent in

        // True when the request failed: a fault, a reply outside 2xx, or a
        // completed data reply that is not JSON or whose code is not 200 or 204.
        bool failed() const;
        // True for a completed 2xx reply without a byte of body that was not
        // streamed into a file: for a data request the server said nothing
        // (for a file endpoint it means "no file", so it is no failure).
        bool emptyReply() const;
    };

    explicit RequestLog(std::unique_ptr<platform::HttpClient> inner);

    [[nodiscard]] platform::HttpRequestHandle send(platform::HttpRequest request,
                                                   platform::HttpCallbacks callbacks) override;

    // The lane of the requests sent now, and the scope that sets it.
    int lane() const { return lane_; }
    class LaneScope {
    public:
        LaneScope(RequestLog& log, int lane) : log_(log), saved_(log.lane_) { log_.lane_ = lane; }
        ~LaneScope() { log_.lane_ = saved_; }
        LaneScope(const LaneScope&) = delete;
        LaneScope& operator=(const LaneScope&) = delete;

    private:
        RequestLog& log_;
        int saved_;
    };

    // Where one operation's requests begin: the requests sent after it in
    // the lane it was taken in.
    struct Mark {
        size_t index = 0;
        int lane = 0;
    };
    Mark mark() const { return {exchanges_.size(), lane_}; }
    // The requests of the mark's lane sent since it, in the order they were sent.
    std::vector<const Exchange*> since(Mark mark) const;
    // Of those, the GET transfers (media and asset files).
    std::vector<const Exchange*> transfersSince(Mark mark) const;

    // Why the last failed request sent since mark failed, in short; else
    // the last empty reply since mark ("the server's reply is empty"); none
    // when neither.
    std::optional<Cause> causeSince(Mark mark) const;
    // The cause of one failed exchange ("HTTP 404: No content item 9.",
    // "code 400: duration must be ...", "connection refused", ...).
    static Cause causeOf(const Exchange& exchange);
    // A transport fault in short, by its typed cause: "connection refused
    // (host port N)", "host not found", "timed out after N s without data",
    // "reply too large (...)", ...
    static Cause transportCause(const Exchange& exchange);

    // True when every request sent since mark has ended.
    bool settledSince(Mark mark) const;
    // Calls then (posted to the loop, in the mark's lane) once every request
    // sent since mark has ended, also the ones their callbacks send; at once
    // (posted) when none is under way. For requests whose failure calls
    // nobody back (the pictures of the catalogue).
    void whenSettled(Mark mark, std::function<void()> then);

private:
    void ended();

    std::unique_ptr<platform::HttpClient> inner_;
    std::vector<std::shared_ptr<Exchange>> exchanges_;
    std::vector<std::pair<Mark, std::function<void()>>> waiters_;
    int lane_ = 0;
};

}  // namespace learner
