/*
 * Checks how a dispatcher calls its listeners, above all when the set of listeners changes in the
 * middle of a dispatch. Most tests subscribe small recording functions, dispatch an event and
 * compare the names collected with the expected order. Subscribing returns an id, and removal goes
 * by that id. A removal takes effect at once, even for a listener still waiting for its turn,
 * while an addition counts only from the next dispatch. The remaining tests cover a dispatcher
 * destroyed by its own listener, listeners that throw, and dispatches inside dispatches.
 */
#include "platform/EventDispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/LogCapture.h"

namespace {

using platform::Event;
using platform::EventDispatcher;

struct ProgressEvent : Event {
    ProgressEvent(int64_t r, int64_t t) : Event("PROGRESS"), received(r), total(t) {}
    int64_t received;
    int64_t total;
};

// Listeners named "a", "b", "c", ... that record their calls.
struct Recorder {
    EventDispatcher& source;
    std::vector<std::string> calls;
    std::map<std::string, EventDispatcher::ListenerId> ids;

    EventDispatcher::ListenerId add(const std::string& name, const std::string& type = "change",
                                    std::function<void()> then = nullptr) {
        // The listener holds a pointer to this recorder, which must therefore stay in place for as
        // long as the source dispatches. The name is recorded before the extra action runs, so a
        // listener that removes itself still shows up for that call.
        ids[name] = source.addEventListener(type, [this, name, then](const Event&) {
            calls.push_back(name);
            if (then) then();
        });
        return ids[name];
    }
};

TEST(EventDispatch, CallsTheListenersOfTheTypeInSubscriptionOrder) {
    EventDispatcher source;
    Recorder r{source, {}, {}};
    r.add("a");
    // Subscribed between "a" and "b" but to another type, so it must not appear in the result.
    r.add("other", "progress");
    r.add("b");
    r.add("c");
    EXPECT_TRUE(source.hasEventListener("change"));
    EXPECT_FALSE(source.hasEventListener("fault"));
    source.dispatchEvent(Event("change"));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"a", "b", "c"}));
    r.calls.clear();
    source.dispatchEvent(Event("fault"));
    EXPECT_TRUE(r.calls.empty());
}

TEST(EventDispatch, TypedListenersGetTheirRecordAndSkipOtherRecords) {
    EventDispatcher source;
    std::vector<int64_t> seen;
    // Packs both fields into one number, so 3 received of 7 shows up as 3007. The plain record
    // below is not a ProgressEvent, so the listener is passed over and only one number is seen.
    source.on<ProgressEvent>("PROGRESS", [&](const ProgressEvent& e) { seen.push_back(e.received * 1000 + e.total); });
    source.dispatchEvent(ProgressEvent(3, 7));
    source.dispatchEvent(Event("PROGRESS"));  // a plain record of the same type
    EXPECT_EQ(seen, std::vector<int64_t>{3007});
}

TEST(EventDispatch, RemovalDuringADispatch) {
    // "b" is the listener that removes, during its own call, the listeners named.
    struct Case {
        const char* what;
        std::vector<std::string> removedByB;
        bool removeAll;
        std::vector<std::string> thisDispatch;
        std::vector<std::string> nextDispatch;
    };
    // A listener removed before its turn is skipped in the running dispatch, so removing "c"
    // leaves "a" and "b". Removing "a" comes too late for this dispatch, since it has already been
    // called, and shows only in the next.
    const std::vector<Case> cases = {
        {"itself", {"b"}, false, {"a", "b", "c"}, {"a", "c"}},
        {"a later one", {"c"}, false, {"a", "b"}, {"a", "b"}},
        {"an earlier one", {"a"}, false, {"a", "b", "c"}, {"b", "c"}},
        {"several", {"a", "b", "c"}, false, {"a", "b"}, {}},
        {"everyone", {}, true, {"a", "b"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EventDispatcher source;
        Recorder r{source, {}, {}};
        bool done = false;
        r.add("a");
        r.add("b", "change", [&] {
            // The exchange returns the old flag and sets it, so only the first call of "b" removes
            // anything. The second dispatch then shows the effect of that one removal.
            if (std::exchange(done, true)) return;
            if (c.removeAll) source.removeAllEventListeners();
            for (const auto& name : c.removedByB) source.removeEventListener(r.ids[name]);
        });
        r.add("c");
        source.dispatchEvent(Event("change"));
        EXPECT_EQ(r.calls, c.thisDispatch);
        r.calls.clear();
        source.dispatchEvent(Event("change"));
        EXPECT_EQ(r.calls, c.nextDispatch);
    }
}

TEST(EventDispatch, AListenerAddedDuringADispatchIsCalledFromTheNextOne) {
    EventDispatcher source;
    Recorder r{source, {}, {}};
    r.add("a", "change", [&] {
        // Without this check each dispatch would subscribe another "late" and the second list
        // would not stay fixed.
        if (!r.ids.count("late")) r.add("late");
    });
    source.dispatchEvent(Event("change"));
    EXPECT_EQ(r.calls, std::vector<std::string>{"a"});
    source.dispatchEvent(Event("change"));
    EXPECT_EQ(r.calls, (std::vector<std::string>{"a", "a", "late"}));
}

TEST(EventDispatch, ASourceDestroyedDuringADispatchCallsNobodyAfter) {
    auto source = std::make_unique<EventDispatcher>();
    std::vector<std::string> calls;
    // The record belongs to the source's owner and dies with it.
    auto owned = std::make_unique<Event>("change");
    // The type is copied into calls before the resets, because both the dispatcher and the event
    // that e refers to are gone after them. From then on dispatchEvent may touch neither, and the
    // second listener must not run.
    source->addEventListener("change", [&](const Event& e) {
        calls.push_back("first " + e.type);
        source.reset();
        owned.reset();
    });
    source->addEventListener("change", [&](const Event&) { calls.push_back("second"); });
    source->dispatchEvent(*owned);
    EXPECT_EQ(calls, std::vector<std::string>{"first change"});
}

TEST(EventDispatch, AThrowingListenerIsLoggedAndTheOthersAreStillCalled) {
    testing_support::LogCapture log;
    EventDispatcher source;
    std::vector<std::string> calls;
    source.addEventListener("fault", [](const Event&) { throw std::runtime_error("listener broke"); });
    source.addEventListener("fault", [&](const Event&) { calls.push_back("second"); });
    // The exception must stop inside the dispatcher, which logs its message along with the event
    // type in quotes and goes on to the next listener.
    EXPECT_NO_THROW(source.dispatchEvent(Event("fault")));
    EXPECT_EQ(calls, std::vector<std::string>{"second"});
    EXPECT_TRUE(log.contains("listener broke"));
    EXPECT_TRUE(log.contains("\"fault\""));
}

TEST(EventDispatch, NestedDispatchesAndIdsStayConsistent) {
    EventDispatcher source;
    std::vector<std::string> calls;
    const auto first = source.addEventListener("outer", [&](const Event&) {
        calls.push_back("outer");
        // The inner dispatch runs to its end before the outer listener returns.
        source.dispatchEvent(Event("inner"));
    });
    const auto second = source.addEventListener("inner", [&](const Event&) { calls.push_back("inner"); });
    EXPECT_NE(first, second);
    source.dispatchEvent(Event("outer"));
    EXPECT_EQ(calls, (std::vector<std::string>{"outer", "inner"}));
    source.removeEventListener(12345);  // unknown: nothing happens
    source.removeEventListener(second);
    // Removing an id twice is harmless and must not take the "outer" listener with it.
    source.removeEventListener(second);
    EXPECT_FALSE(source.hasEventListener("inner"));
    EXPECT_TRUE(source.hasEventListener("outer"));
}

}  // namespace
