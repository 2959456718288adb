// Notification source: listeners subscribe per event type text.
//
// An event record is a struct derived from Event with its payload fields.
// dispatchEvent() calls the listeners of the event's type synchronously, in
// the order they subscribed. During a dispatch a listener may add or remove
// listeners (itself included): a removed listener that has not been called yet
// is not called; a listener added during a dispatch is called from the next
// dispatch on. If the source is destroyed during a dispatch nobody else is
// called. Listeners never see exceptions of other listeners: an exception
// thrown by a listener is logged and swallowed so that it cannot escape into
// the run loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct Event {
    explicit Event(std::string t = {}) : type(std::move(t)) {}
    virtual ~Event() = default;
    std::string type;
};

class EventDispatcher {
public:
    using ListenerId = std::uint64_t;
    using Listener = std::function<void(const Event&)>;

    EventDispatcher();
    virtual ~EventDispatcher();
    EventDispatcher(const EventDispatcher&) = delete;
    EventDispatcher& operator=(const EventDispatcher&) = delete;

    ListenerId addEventListener(const std::string& type, Listener listener);

    // Typed subscription: the handler receives the record as E. Events of the
    // type whose record is not an E are not passed to it.
    template <class E>
    ListenerId on(const std::string& type, std::function<void(const E&)> handler) {
        return addEventListener(type, [h = std::move(handler)](const Event& e) {
            if (auto* typed = dynamic_cast<const E*>(&e)) h(*typed);
        });
    }

    void removeEventListener(ListenerId id);
    void removeAllEventListeners();
    bool hasEventListener(const std::string& type) const;

    void dispatchEvent(const Event& event);

private:
    struct Entry {
        ListenerId id;
        std::string type;
        Listener fn;
        bool removed = false;
    };
    std::vector<std::shared_ptr<Entry>> entries_;
    ListenerId nextId_ = 1;
    std::shared_ptr<bool> alive_;
};

}  // namespace platform
