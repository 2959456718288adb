// The one Server-Sent Events stream of the learner app: progress of long
// operations and notifications, fanned out to every open page.
//
// The event thread publishes; each open page has a subscriber, read by the
// web server's connection thread that serves its `GET /api/events`. A
// subscriber keeps at most MAX_QUEUED events (the oldest are dropped and the
// page is told to reload its state with one "resync" event); at most
// MAX_SUBSCRIBERS pages are served at once (a new one closes the oldest), so
// pages that were closed without the connection noticing cannot hold every
// connection thread. close() ends every subscriber and refuses new ones.
//
// Thread: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ivraweb {

class EventStream {
public:
    static constexpr size_t MAX_SUBSCRIBERS = 6;
    static constexpr size_t MAX_QUEUED = 2000;

    class Subscriber;

    EventStream() = default;
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    // Sends one event of type `type` (an SSE event name: letters, digits,
    // '-' and '_') with data as its JSON payload to every subscriber.
    void publish(const std::string& type, const nlohmann::json& data);

    // A new subscriber; none after close().
    std::shared_ptr<Subscriber> subscribe();

    // Ends every subscriber (their next() gives none) and refuses new ones.
    void close();

    size_t subscriberCount() const;

    class Subscriber {
    public:
        // The next frame of the stream in SSE wire form ("id: ..\nevent: ..\ndata: ..\n\n"),
        // or a keep-alive comment (": keep-alive\n\n") when nothing came for
        // waitMs; none when the subscriber was ended.
        std::optional<std::string> next(int64_t waitMs);
        bool ended() const;

    private:
        friend class EventStream;
        mutable std::mutex mutex_;
        std::condition_variable cv_;
        std::deque<std::string> frames_;
        bool ended_ = false;
        bool overflowed_ = false;
        void push(const std::string& frame);
        void end();
    };

private:
    mutable std::mutex mutex_;
    std::list<std::weak_ptr<Subscriber>> subscribers_;
    uint64_t nextId_ = 1;
    bool closed_ = false;
};

}  // namespace ivraweb
