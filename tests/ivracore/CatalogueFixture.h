// The fixture of the catalogue manager suites: a started application core
// whose content server is a LoopbackServer, and a recorder of notifications.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Database.h"
#include "platform/EventDispatcher.h"
#include "platform/HttpClient.h"
#include "support/AppDatabaseFixture.h"
#include "support/LoopbackServer.h"

namespace catalogue_testing {

class CatalogueFixture : public testing_support::AppDatabaseFixture {
protected:
    std::string baseUrl() override { return server.baseUrl(); }
    testing_support::LoopbackServer server;
};

// Copies of every notification of the given types, in dispatch order.
template <class E>
class EventRecorder {
public:
    EventRecorder(platform::EventDispatcher& source, const std::vector<std::string>& types) : source_(source) {
        for (const auto& t : types) ids_.push_back(source.on<E>(t, [this](const E& e) { events.push_back(e); }));
    }
    // REQUIRES: the source still exists.
    ~EventRecorder() {
        for (auto id : ids_) source_.removeEventListener(id);
    }
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.type);
        return out;
    }
    size_t count(const std::string& type) const {
        size_t n = 0;
        for (const auto& e : events) n += e.type == type;
        return n;
    }
    const E* last(const std::string& type) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->type == type) return &*it;
        return nullptr;
    }
    std::vector<E> events;

private:
    platform::EventDispatcher& source_;
    std::vector<platform::EventDispatcher::ListenerId> ids_;
};

}  // namespace catalogue_testing
