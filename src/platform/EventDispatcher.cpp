// EventDispatcher: a dispatch works on a snapshot of the listeners of the
// event's type, so listeners may be added or removed while it runs; an entry
// removed meanwhile is marked and skipped, and the shared `alive_` flag tells
// the dispatch that its source has been destroyed.
#include "platform/EventDispatcher.h"

#include <algorithm>
#include <exception>

#include "platform/Log.h"

namespace platform {

EventDispatcher::EventDispatcher() : alive_(std::make_shared<bool>(true)) {}

EventDispatcher::~EventDispatcher() {
    *alive_ = false;
    for (auto& entry : entries_) entry->removed = true;
}

EventDispatcher::ListenerId EventDispatcher::addEventListener(const std::string& type, Listener listener) {
    const ListenerId id = nextId_++;
    if (listener) entries_.push_back(std::make_shared<Entry>(Entry{id, type, std::move(listener), false}));
    return id;
}

void EventDispatcher::removeEventListener(ListenerId id) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [id](const auto& e) { return e->id == id; });
    if (it == entries_.end()) return;
    std::shared_ptr<Entry> entry = std::move(*it);
    entries_.erase(it);
    entry->removed = true;
}

void EventDispatcher::removeAllEventListeners() {
    std::vector<std::shared_ptr<Entry>> entries;
    entries.swap(entries_);
    for (auto& entry : entries) entry->removed = true;
}

bool EventDispatcher::hasEventListener(const std::string& type) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e->type == type; });
}

void EventDispatcher::dispatchEvent(const Event& event) {
    std::vector<std::shared_ptr<Entry>> listeners;
    for (const auto& entry : entries_)
        if (entry->type == event.type) listeners.push_back(entry);
    if (listeners.empty()) return;
    const std::shared_ptr<bool> alive = alive_;
    // The event record may belong to the source: once the source is gone it
    // is not touched again.
    auto failed = [&](const std::string& why) {
        log("EventDispatcher: a listener of \"" + (*alive ? event.type : std::string("?")) + "\" failed" + why);
    };
    for (const auto& entry : listeners) {
        if (!*alive) return;
        if (entry->removed) continue;
        try {
            entry->fn(event);
        } catch (const std::exception& e) {
            failed(std::string(": ") + e.what());
        } catch (...) {
            failed(" with an unknown exception");
        }
    }
}

}  // namespace platform
