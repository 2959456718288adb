/*
 * Tests RunLoop through its public calls alone: each test builds a loop on its own stack, queues
 * tasks, timers or descriptor watches, drives it with run, runOnce or runUntil, then checks what
 * the callbacks recorded. Most tests use the manual clock, which stays put while tasks are ready
 * or something is busy and otherwise jumps to the next timer, so exact times can be compared
 * without sleeping. Callbacks capture test locals by reference, so those locals have to outlive
 * the callbacks. The few system clock tests check only lower bounds or the fact of waking.
 */
#include "platform/RunLoop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/HttpClient.h"
#include "support/LogCapture.h"

namespace {

using platform::RunLoop;
using Clock = RunLoop::ClockKind;

// A pipe whose ends close with the test.
struct Pipe {
    // EXPECT rather than ASSERT, because a fatal assertion returns from the enclosing function and
    // does not compile in a constructor. After a failed pipe() the test therefore carries on with
    // both ends at -1.
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int readEnd() const { return fds[0]; }
    int writeEnd() const { return fds[1]; }
    // A failed ASSERT here leaves only put(), not the calling test.
    void put(char c = 'x') const { ASSERT_EQ(::write(fds[1], &c, 1), 1); }
    // The read blocks while the pipe is empty, so call this only once a byte is known to be there,
    // as in a callback that was told the end is readable.
    void take() const {
        char c;
        ASSERT_EQ(::read(fds[0], &c, 1), 1);
    }
    int fds[2] = {-1, -1};
};

TEST(RunLoopTasks, RunInPostOrderAndTasksPostedByTasksRunAfterTheQueuedOnes) {
    RunLoop loop(Clock::Manual);
    std::vector<std::string> order;
    loop.post([&] {
        order.push_back("a");
        // By the time "a" runs, "b" and "c" are already queued, so "a2" lands behind them.
        loop.post([&] { order.push_back("a2"); });
    });
    loop.post([&] { order.push_back("b"); });
    loop.post([&] { order.push_back("c"); });
    loop.run();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "a2"}));
}

TEST(RunLoopTasks, AThrowingTaskIsLoggedAndTheLoopGoesOn) {
    testing_support::LogCapture log;
    RunLoop loop(Clock::Manual);
    bool after = false;
    loop.post([] { throw std::runtime_error("broken task"); });
    // An int has no what(), so this covers the path for exceptions not derived from
    // std::exception, while the task above covers the one that logs the message.
    loop.post([] { throw 42; });
    loop.post([&] { after = true; });
    loop.run();
    EXPECT_TRUE(after);
    EXPECT_TRUE(log.contains("broken task"));
    EXPECT_TRUE(log.contains("unknown exception"));
}

TEST(RunLoopTasks, PostFromAnotherThreadWakesAWaitingLoop) {
    RunLoop loop(Clock::System);
    // Keeps the loop waiting for a minute unless the post wakes it.
    RunLoop::Timer far = loop.setTimeout(60000, [] {});
    // Only post() is called on the other thread; stop() sits inside the task and so runs on the
    // loop's own thread.
    std::thread other([&] { loop.post([&] { loop.stop(); }); });
    loop.run();
    other.join();
    // Still pending means run() ended through the posted stop(), not because the minute passed.
    EXPECT_TRUE(far.pending());
}

TEST(RunLoopTasks, StopEndsRunAndTheRestRunsNextTime) {
    RunLoop loop(Clock::Manual);
    std::vector<int> order;
    loop.post([&] {
        order.push_back(1);
        // Called while the second task is already queued: run() returns after this task and keeps
        // the other one.
        loop.stop();
    });
    loop.post([&] { order.push_back(2); });
    loop.run();
    EXPECT_EQ(order, std::vector<int>{1});
    // The earlier stop() must not carry over, or this run would end before the second task.
    loop.run();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(RunLoopTimers, FireInDueOrderWithTiesInSetOrderAtTheirExactTime) {
    RunLoop loop(Clock::Manual);
    struct Fired {
        std::string name;
        int64_t at;
        bool operator==(const Fired&) const = default;
    };
    std::vector<Fired> fired;
    // The handles are kept here because destroying a Timer cancels it; a discarded return value
    // would mean nothing fires.
    std::vector<RunLoop::Timer> timers;
    // The delay of -5 counts as 0, so "e" ties with "d" at time 0 and runs after it because it was
    // set later. "a" and "c" tie at 400 in the same way.
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {400, "a"}, {100, "b"}, {400, "c"}, {0, "d"}, {-5, "e"}, {250, "f"}};
    for (const auto& [ms, name] : cases)
        timers.push_back(loop.setTimeout(ms, [&, name = name] { fired.push_back({name, loop.now()}); }));
    loop.run();
    const std::vector<Fired> expected = {{"d", 0}, {"e", 0}, {"b", 100}, {"f", 250}, {"a", 400}, {"c", 400}};
    // Fatal on purpose: the loop below indexes both vectors by the expected size.
    ASSERT_EQ(fired.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(fired[i].name, expected[i].name) << i;
        EXPECT_EQ(fired[i].at, expected[i].at) << expected[i].name;
    }
    for (const auto& t : timers) EXPECT_FALSE(t.pending());
}

TEST(RunLoopTimers, TimersSetInsideTimersCountFromTheirOwnTime) {
    RunLoop loop(Clock::Manual);
    std::vector<int64_t> at;
    // Declared outside the outer callback, since a handle local to it would cancel the inner timer
    // as soon as the callback returned.
    RunLoop::Timer inner;
    RunLoop::Timer outer = loop.setTimeout(400, [&] {
        at.push_back(loop.now());
        // Set at 400, so due at 500. The detached timer below is set later but is due at 400 + 0,
        // which puts it first: 400, 400, 500.
        inner = loop.setTimeout(100, [&] { at.push_back(loop.now()); });
        loop.setTimeoutDetached(0, [&] { at.push_back(loop.now()); });
    });
    loop.run();
    EXPECT_EQ(at, (std::vector<int64_t>{400, 400, 500}));
    EXPECT_EQ(loop.now(), 500);
}

TEST(RunLoopTimers, TheManualClockWaitsForReadyTasksBeforeItJumps) {
    RunLoop loop(Clock::Manual);
    std::vector<int64_t> at;
    loop.setTimeoutDetached(400, [&] { at.push_back(loop.now()); });
    // A chain of tasks: every one of them runs at 0, before the jump.
    std::function<void(int)> chain = [&](int left) {
        at.push_back(loop.now());
        // Captures left by value because the call that owns it has returned when the task runs;
        // chain itself lives until the test ends. Starting from 2, the calls see 2, 1 and 0,
        // giving three entries at time 0.
        if (left > 0) loop.post([&chain, left] { chain(left - 1); });
    };
    loop.post([&] { chain(2); });
    loop.run();
    EXPECT_EQ(at, (std::vector<int64_t>{0, 0, 0, 400}));
}

TEST(RunLoopTimers, ACancelledOrDestroyedTimerNeverRuns) {
    RunLoop loop(Clock::Manual);
    std::vector<std::string> fired;
    RunLoop::Timer cancelled = loop.setTimeout(100, [&] { fired.push_back("cancelled"); });
    EXPECT_TRUE(cancelled.pending());
    cancelled.cancel();
    EXPECT_FALSE(cancelled.pending());
    { RunLoop::Timer destroyed = loop.setTimeout(100, [&] { fired.push_back("destroyed"); }); }
    RunLoop::Timer replaced = loop.setTimeout(100, [&] { fired.push_back("replaced"); });
    // Assigning over a live handle cancels the timer it held, so the callback due at 100 is lost
    // and only the one at 200 runs.
    replaced = loop.setTimeout(200, [&] { fired.push_back("replacement"); });
    RunLoop::Timer moved = loop.setTimeout(300, [&] { fired.push_back("moved"); });
    // The move hands the timer over without cancelling it; it now lives as long as target does.
    RunLoop::Timer target(std::move(moved));
    // Cancelled by a timer due at the same instant that runs first.
    RunLoop::Timer second;
    // Set before second, so it wins the tie at 400. The handle second is declared empty beforehand
    // so that this callback can refer to it.
    RunLoop::Timer first = loop.setTimeout(400, [&] { second.cancel(); });
    second = loop.setTimeout(400, [&] { fired.push_back("second"); });
    loop.run();
    EXPECT_EQ(fired, (std::vector<std::string>{"replacement", "moved"}));
    // The clock still reaches 400, because first ran there even though it recorded nothing.
    EXPECT_EQ(loop.now(), 400);
}

TEST(RunLoopTimers, ATimerMayDestroyItsOwnHandle) {
    RunLoop loop(Clock::Manual);
    auto timer = std::make_unique<RunLoop::Timer>();
    bool ran = false;
    *timer = loop.setTimeout(10, [&] {
        // Destroys the handle while its callback is running. The next line still reads a capture,
        // so the closure has to stay alive until the call returns.
        timer.reset();
        ran = true;
    });
    loop.run();
    EXPECT_TRUE(ran);
}

TEST(RunLoopTimers, SystemClockTimersFireAndNowReadsTheCalendar) {
    RunLoop loop(Clock::System);
    // now() is in milliseconds since the epoch here; the int64_t factor keeps the product from
    // overflowing a 32-bit int.
    EXPECT_GT(loop.now(), int64_t{1600000000} * 1000);  // after 2020
    const int64_t start = loop.now();
    int64_t firedAt = -1;
    RunLoop::Timer t = loop.setTimeout(5, [&] { firedAt = loop.now(); });
    loop.run();
    // Only a lower bound, as a real timer may fire late by any amount.
    EXPECT_GE(firedAt, start + 5);
}

TEST(RunLoopLifetime, DestroyingTheLoopDropsWhatIsLeftAndHandlesHoldNothing) {
    int dropped = 0;
    // Outlives the loop, to check that a handle left over afterwards reports not pending and can
    // still be cancelled.
    RunLoop::Timer survivor;
    {
        RunLoop loop(Clock::Manual);
        // What a dropped task holds may use the loop while it is destroyed.
        struct Toucher {
            RunLoop* loop = nullptr;
            int* dropped = nullptr;
            RunLoop::Timer timer;
            // Runs from inside the loop's destructor, when the last closure holding the Toucher is
            // dropped. Cancelling, posting and setting a timer must all be tolerated at that
            // point, and the new work is not run.
            ~Toucher() {
                ++*dropped;
                timer.cancel();
                loop->post([] {});
                loop->setTimeoutDetached(1, [] {});
            }
        };
        auto toucher = std::make_shared<Toucher>();
        toucher->loop = &loop;
        toucher->dropped = &dropped;
        toucher->timer = loop.setTimeout(50, [] {});
        loop.post([toucher] { FAIL() << "must not run"; });
        survivor = loop.setTimeout(100, [toucher] { FAIL() << "must not run"; });
        // Leaves the queued task and the survivor timer as the only owners. Both share one
        // Toucher, so dropped ends at 1 although two closures go.
        toucher.reset();
        EXPECT_TRUE(survivor.pending());
    }
    EXPECT_EQ(dropped, 1);
    EXPECT_FALSE(survivor.pending());
    survivor.cancel();
}

TEST(RunLoopLifetime, CurrentIsTheNewestLiveLoopOfTheThread) {
    EXPECT_FALSE(RunLoop::hasCurrent());
    {
        RunLoop outer(Clock::Manual);
        EXPECT_EQ(&RunLoop::current(), &outer);
        auto inner = std::make_unique<RunLoop>(Clock::Manual);
        EXPECT_EQ(&RunLoop::current(), inner.get());
        // Starts as true so that the false checked below must have come from the thread.
        bool otherThreadHasOne = true;
        std::thread([&] { otherThreadHasOne = RunLoop::hasCurrent(); }).join();
        EXPECT_FALSE(otherThreadHasOne);
        inner.reset();
        EXPECT_EQ(&RunLoop::current(), &outer);
    }
    EXPECT_FALSE(RunLoop::hasCurrent());
}

TEST(RunLoopLifetime, TheHttpClientIsMadeOnDemandAndDestroyedFirst) {
    struct FakeClient : platform::HttpClient {
        explicit FakeClient(RunLoop& l, std::vector<std::string>& log) : loop(l), events(log) {}
        // This test watches no descriptor, sets no I/O timeout and adds no busy count, so the
        // three calls also check that undoing nothing is harmless during destruction.
        ~FakeClient() override {
            // The loop is still whole while its client goes.
            loop.unwatchFd(0);
            loop.setIoTimeout(-1, nullptr, this);
            loop.releaseBusy();
            events.push_back("client gone");
        }
        platform::HttpRequestHandle send(platform::HttpRequest, platform::HttpCallbacks) override { return {}; }
        RunLoop& loop;
        std::vector<std::string>& events;
    };
    // Declared outside the block because both destructors append to it while the loop is being
    // destroyed.
    std::vector<std::string> events;
    {
        RunLoop loop(Clock::Manual);
        platform::HttpClient& made = loop.http();
        // The second call must return the same client, not make another.
        EXPECT_EQ(&made, &loop.http());
        auto fake = std::make_unique<FakeClient>(loop, events);
        FakeClient* raw = fake.get();
        loop.setHttpClient(std::move(fake));
        EXPECT_EQ(&loop.http(), raw);
        struct Marker {
            std::vector<std::string>* events = nullptr;
            ~Marker() { events->push_back("task dropped"); }
        };
        auto marker = std::make_shared<Marker>();
        marker->events = &events;
        loop.post([marker] {});
        // The posted task is now the sole owner, so "task dropped" marks the moment the loop
        // discards its queue, which has to come after the client is gone.
        marker.reset();
    }
    EXPECT_EQ(events, (std::vector<std::string>{"client gone", "task dropped"}));
}

TEST(RunLoopUntil, StopsAtThePredicateOrWhenNothingIsLeft) {
    RunLoop loop(Clock::Manual);
    int count = 0;
    for (int i = 1; i <= 5; ++i) loop.setTimeoutDetached(i * 100, [&] { ++count; });
    // The predicate holds after the timer at 200, and the clock must stay there instead of moving
    // on to 300.
    EXPECT_TRUE(loop.runUntil([&] { return count == 2; }));
    EXPECT_EQ(loop.now(), 200);
    // The count never reaches 99, so the remaining three timers run and the result is false once
    // nothing is left, with the clock at 500.
    EXPECT_FALSE(loop.runUntil([&] { return count == 99; }));
    EXPECT_EQ(count, 5);
    EXPECT_EQ(loop.now(), 500);
}

TEST(RunLoopUntil, GivesUpAfterItsRealLimitWhileSomethingIsBusy) {
    RunLoop loop(Clock::Manual);
    loop.addBusy();  // an I/O source that never finishes
    bool timerRan = false;
    loop.setTimeoutDetached(10, [&] { timerRan = true; });
    // The limit has to be measured in real time: with the loop busy the manual clock does not move
    // and would never reach it.
    EXPECT_FALSE(loop.runUntil([] { return false; }, 30));
    EXPECT_FALSE(timerRan);  // the clock stood still while busy
    EXPECT_EQ(loop.now(), 0);
    // Without this the run() below would keep waiting on the busy count and the timer at 10 would
    // never come due.
    loop.releaseBusy();
    loop.run();
    EXPECT_TRUE(timerRan);
}

TEST(RunLoopUntil, ThePredicateMayWatchAnotherThread) {
    RunLoop loop(Clock::Manual);
    // Keeps the loop from counting as out of work, which would make runUntil return false before
    // the thread has set the flag.
    loop.addBusy();
    std::atomic<bool> flag{false};
    // Sets the flag without posting anything, so the loop has to look at the predicate again
    // without being woken.
    std::thread other([&] { flag = true; });
    EXPECT_TRUE(loop.runUntil([&] { return flag.load(); }));
    other.join();
    loop.releaseBusy();
}

TEST(RunLoopIo, BusyIoHoldsTheManualClockUntilItIsServed) {
    RunLoop loop(Clock::Manual);
    Pipe pipe;
    std::vector<std::string> events;
    loop.setTimeoutDetached(1000, [&] { events.push_back("timer at " + std::to_string(loop.now())); });
    // Holds the clock at 0 although the timer at 1000 is the only one set; the callback below
    // releases it after recording "read at 0", and then the clock may jump.
    loop.addBusy();
    loop.watchFd(pipe.readEnd(), RunLoop::IoRead, [&](int fd, int ready) {
        EXPECT_EQ(fd, pipe.readEnd());
        EXPECT_EQ(ready, RunLoop::IoRead);
        pipe.take();
        events.push_back("read at " + std::to_string(loop.now()));
        loop.unwatchFd(fd);
        loop.releaseBusy();
    });
    // The byte may arrive before or after the loop starts waiting; the expected events are the
    // same either way.
    std::thread writer([&] { pipe.put(); });
    loop.run();
    writer.join();
    EXPECT_EQ(events, (std::vector<std::string>{"read at 0", "timer at 1000"}));
}

TEST(RunLoopIo, IoTimeoutsRunInRealTimeUnderTheManualClock) {
    RunLoop loop(Clock::Manual);
    std::vector<std::string> events;
    // Only the addresses matter: each names one I/O timeout, and the values are not read.
    int sourceA = 0, sourceB = 0;
    loop.setTimeoutDetached(500, [&] { events.push_back("timer at " + std::to_string(loop.now())); });
    loop.addBusy();
    loop.setIoTimeout(1, [&] { events.push_back("replaced"); }, &sourceA);
    // Same key as the call above, so it takes the place of that timeout instead of adding a second
    // one.
    loop.setIoTimeout(2, [&] {
        events.push_back("A at " + std::to_string(loop.now()));
        loop.releaseBusy();
    }, &sourceA);
    loop.setIoTimeout(0, [&] { events.push_back("B cancelled"); }, &sourceB);
    // A delay of -1 cancels the timeout under this key, even though it was already due at 0.
    loop.setIoTimeout(-1, nullptr, &sourceB);
    loop.run();
    EXPECT_EQ(events, (std::vector<std::string>{"A at 0", "timer at 500"}));
}

TEST(RunLoopIo, WatchesReportReadinessAndMayBeChangedFromCallbacks) {
    RunLoop loop(Clock::Manual);
    Pipe a, b;
    // Both pipes are filled before the first round, so both read ends can be ready in the same
    // round. The callback served second must still be skipped once its watch is gone.
    a.put();
    b.put();
    int calls = 0;
    int writable = 0;
    // Whichever readable pipe is served first removes the other's watch.
    loop.watchFd(a.readEnd(), RunLoop::IoRead, [&](int, int) {
        ++calls;
        loop.unwatchFd(b.readEnd());
        loop.unwatchFd(a.readEnd());
    });
    loop.watchFd(b.readEnd(), RunLoop::IoRead, [&](int, int) {
        ++calls;
        loop.unwatchFd(a.readEnd());
        loop.unwatchFd(b.readEnd());
    });
    loop.watchFd(a.writeEnd(), RunLoop::IoWrite, [&](int, int ready) {
        writable |= ready;
        loop.watchFd(a.writeEnd(), 0, nullptr);  // events 0 removes
    });
    // More rounds than needed: neither byte is ever taken, so a watch that survived its removal
    // would be called again and raise the count above 1.
    for (int i = 0; i < 3; ++i) loop.runOnce();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(writable, RunLoop::IoWrite);
}

// The poll list is kept as watches change (a removed entry takes the last
// one's place): after removals, replacements and a watch made again, each
// ready descriptor still reaches its own callback, once a round.
TEST(RunLoopIo, EveryDescriptorReachesItsOwnCallbackAsWatchesComeAndGo) {
    RunLoop loop(Clock::Manual);
    constexpr int kPipes = 8;
    // Held by pointer because a copied Pipe would close the same descriptors twice.
    std::vector<std::unique_ptr<Pipe>> pipes;
    std::vector<std::string> calls;
    auto watch = [&](int i, const std::string& name) {
        // Takes i and name by value, as both are gone when the callback runs; each watch thus
        // checks its own descriptor and reports its own label.
        loop.watchFd(pipes[i]->readEnd(), RunLoop::IoRead, [&, i, name](int fd, int) {
            EXPECT_EQ(fd, pipes[i]->readEnd()) << name;
            calls.push_back(name);
        });
    };
    for (int i = 0; i < kPipes; ++i) {
        pipes.push_back(std::make_unique<Pipe>());
        pipes.back()->put();  // readable until the test ends
        watch(i, "pipe " + std::to_string(i));
    }
    loop.unwatchFd(pipes[0]->readEnd());  // the first, the last takes its place
    loop.unwatchFd(pipes[3]->readEnd());  // one in the middle
    watch(7, "pipe 7 again");             // replaced
    loop.unwatchFd(pipes[5]->readEnd());
    // By the swap rule above, pipe 7 went to the place of 0 and pipe 6 to that of 3, which left 5
    // last. Removing it covers an entry with no other to move into its place, and this call
    // appends it again.
    watch(5, "pipe 5 again");             // removed, then watched anew
    loop.runOnce();
    // The order of callbacks within a round is not part of the test. Sorting keeps duplicates, so
    // a descriptor served twice would still fail the comparison.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"pipe 1", "pipe 2", "pipe 4", "pipe 5 again", "pipe 6",
                                               "pipe 7 again"}));
}

}  // namespace
