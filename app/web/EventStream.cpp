/*
 * Turns each published event into one text frame and copies it into the queue of every live
 * subscriber, where a reader blocked in next() picks it up. The stream holds only weak pointers,
 * so a reader unsubscribes by dropping its shared_ptr. The stream and each subscriber have their
 * own mutex, and the stream's is released before a subscriber's is taken, so a slow queue does not
 * hold up the stream.
 */
#include "EventStream.h"

#include <chrono>
#include <vector>

namespace ivraweb {

namespace {

// Invalid UTF-8 in data is replaced, where dump() would otherwise throw.
std::string frame(uint64_t id, const std::string& type, const nlohmann::json& data) {
    // dump() never writes a raw line break (they are escaped inside
    // strings), so the payload is one "data:" line.
    return "id: " + std::to_string(id) + "\nevent: " + type + "\ndata: " +
           data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
}

}  // namespace

void EventStream::publish(const std::string& type, const nlohmann::json& data) {
    std::vector<std::shared_ptr<Subscriber>> targets;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        // An id is used up even when nobody is subscribed.
        text = frame(nextId_++, type, data);
        for (auto it = subscribers_.begin(); it != subscribers_.end();) {
            if (auto s = it->lock()) {
                targets.push_back(std::move(s));
                ++it;
            } else {
                it = subscribers_.erase(it);
            }
        }
    }
    for (auto& s : targets) s->push(text);
}

std::shared_ptr<EventStream::Subscriber> EventStream::subscribe() {
    std::shared_ptr<Subscriber> oldest;
    auto sub = std::make_shared<Subscriber>();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return nullptr;
        // Expired entries go first, so that only live pages count towards the limit: with 6 live,
        // a seventh removes the front one, the oldest.
        for (auto it = subscribers_.begin(); it != subscribers_.end();)
            it = it->expired() ? subscribers_.erase(it) : std::next(it);
        if (subscribers_.size() >= MAX_SUBSCRIBERS) {
            oldest = subscribers_.front().lock();
            subscribers_.pop_front();
        }
        subscribers_.push_back(sub);
    }
    if (oldest) oldest->end();
    return sub;
}

void EventStream::close() {
    std::list<std::weak_ptr<Subscriber>> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the same lock as the swap, so no subscriber can slip in between and miss its
        // end().
        closed_ = true;
        all.swap(subscribers_);
    }
    for (auto& w : all)
        if (auto s = w.lock()) s->end();
}

size_t EventStream::subscriberCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& w : subscribers_) n += w.expired() ? 0 : 1;
    return n;
}

void EventStream::Subscriber::push(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_) return;
        // The frame that finds 2000 waiting is dropped along with them; later frames queue up
        // again behind the resync.
        if (frames_.size() >= MAX_QUEUED) {
            // The page fell behind: it reloads its state instead.
            frames_.clear();
            overflowed_ = true;
        } else {
            frames_.push_back(text);
        }
    }
    cv_.notify_one();
}

void EventStream::Subscriber::end() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    cv_.notify_all();
}

bool EventStream::Subscriber::ended() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

std::optional<std::string> EventStream::Subscriber::next(int64_t waitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(waitMs),
                 [this] { return ended_ || overflowed_ || !frames_.empty(); });
    // Ending wins over frames still queued, which are never delivered.
    if (ended_) return std::nullopt;
    if (overflowed_) {
        overflowed_ = false;
        return std::string("event: resync\ndata: {}\n\n");
    }
    // Reached with an empty queue only when the wait timed out.
    if (frames_.empty()) return std::string(": keep-alive\n\n");
    std::string f = std::move(frames_.front());
    frames_.pop_front();
    return f;
}

}  // namespace ivraweb
