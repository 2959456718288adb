// The single event thread of the application core.
//
// A RunLoop runs posted tasks and one-shot timers in order on the thread that
// calls run(). It owns a clock: the system clock in programs, or a manual clock
// in tests. The manual clock never waits: when no task is ready and no I/O is
// in flight, it jumps straight to the due time of the next timer, so a 400 ms
// delay costs no real time and is still observed exactly by now().
//
// I/O sources (the HTTP client) watch file descriptors through watchFd() and
// mark themselves busy while transfers are active; while anything is busy the
// loop polls its descriptors in real time before it lets the manual clock move.
//
// Exceptions thrown by tasks, timers and I/O callbacks are caught, written to
// the diagnostic log and swallowed: nothing escapes into the loop.
//
// Thread: every member must be called on the loop's own thread, except that
// post() and stop() may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

class HttpClient;

class RunLoop {
public:
    using Task = std::function<void()>;

    enum class ClockKind { System, Manual };

    // Cancels its timer when destroyed or when cancel() is called. A
    // default-constructed Timer holds nothing. Movable, not copyable.
    class Timer {
    public:
        Timer() = default;
        Timer(Timer&&) noexcept;
        Timer& operator=(Timer&&) noexcept;
        Timer(const Timer&) = delete;
        Timer& operator=(const Timer&) = delete;
        ~Timer();
        void cancel();
        // True while the timer is scheduled and has neither fired nor been cancelled.
        bool pending() const;

    private:
        friend class RunLoop;
        struct State;
        explicit Timer(std::shared_ptr<State> s) : state_(std::move(s)) {}
        std::shared_ptr<State> state_;
    };

    // Descriptor readiness, as a bit set.
    enum IoEvents : int { IoRead = 1, IoWrite = 2 };

    explicit RunLoop(ClockKind clock = ClockKind::System);
    // Destroys the HTTP client first (its transfers are cancelled without
    // callbacks), then drops the tasks and timers that have not run; Timer
    // handles that outlive the loop hold nothing.
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The loop of the calling thread: the most recently constructed loop that
    // still exists on it. REQUIRES: one exists.
    static RunLoop& current();
    static bool hasCurrent();

    ClockKind clockKind() const;
    // Milliseconds on the loop's clock. Manual clock: starts at 0 and moves
    // only when the loop jumps to its next timer. System clock: milliseconds
    // since 1970-01-01 UTC as read at construction, advanced by the steady
    // clock (so it never goes backwards).
    int64_t now() const;

    void post(Task task);
    // Runs task once after ms milliseconds of the loop's clock (ms < 0 counts as 0).
    // Timers due at the same instant run in the order they were set.
    [[nodiscard]] Timer setTimeout(int64_t ms, Task task);
    // Like setTimeout, but the loop forgets the handle: the task runs unless
    // the loop is destroyed first.
    void setTimeoutDetached(int64_t ms, Task task);

    // Runs until stop() is called or nothing is left to do (no task, no timer,
    // no busy I/O source). A stop() made while no run is active ends the next
    // run at once; each run consumes the stop that ended it.
    void run();
    // Runs until predicate() is true, stop() is called, nothing is left to do,
    // or realLimitMs of real time have passed. Returns predicate(). The
    // predicate is checked before every round and, while the loop waits, at
    // least every 10 ms of real time (so it may watch another thread).
    bool runUntil(const std::function<bool()>& predicate, int64_t realLimitMs = 30000);
    // Runs what is ready now (tasks, due timers, ready I/O) without waiting.
    void runOnce();
    void stop();

    // I/O sources. The callback receives the ready events (IoRead/IoWrite).
    // watchFd replaces an earlier watch of the same descriptor; events 0 removes it.
    void watchFd(int fd, int events, std::function<void(int fd, int ready)> callback);
    void unwatchFd(int fd);
    // A real-time timer for I/O sources (curl's own timeouts): always measured
    // on the steady clock, also under the manual clock. Each source (any
    // address that identifies it) has one such timer; a new call replaces the
    // earlier one of the same source, ms < 0 cancels it. It does not keep the
    // loop alive by itself: only busy sources, tasks and timers do.
    void setIoTimeout(int64_t ms, Task task, const void* source = nullptr);
    // Number of busy I/O sources; while above zero the manual clock does not jump.
    void addBusy();
    void releaseBusy();

    // The HTTP client of this loop, created on first use with makeHttpClient.
    HttpClient& http();
    // Replaces the HTTP client (tests may install a fake).
    void setHttpClient(std::unique_ptr<HttpClient> client);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
