// RunLoop on Linux: a task queue, an ordered timer table and poll(2) over the
// watched descriptors, woken from other threads through an eventfd.
//
// One round of the loop runs the tasks queued when the round began, then the
// timers due when the round began, then the due I/O time-outs, and finally
// polls the descriptors: without waiting when anything ran, else until the
// next deadline. The poll list is kept as watches change (an entry per
// descriptor, the wake descriptor first), never rebuilt per round. Under the manual clock the wait is replaced by a jump of the
// clock to the next timer whenever no I/O source is busy.
#include "platform/RunLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <unordered_map>
#include <string>
#include <vector>

#include "platform/HttpClient.h"
#include "platform/Log.h"

namespace platform {

namespace {

// Drives a thread's work from four tables: posted tasks, timers, descriptor watches and I/O
// time-outs. Only the task queue is shared with other threads and locked; the rest belongs to the
// loop's thread. run and runUntil repeat Impl::round until a stop, a limit or nothingLeft ends
// them, and waitFor derives the length of each poll from the tables. Callbacks may change the
// tables while a round is working through them, so entries are moved out or looked up again before
// each call.
thread_local std::vector<RunLoop*> tlsLoops;

constexpr int64_t kPredicateRecheckMs = 10;

int64_t steadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t systemMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Runs f, logging and swallowing whatever it throws.
template <class F>
void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        log(std::string("RunLoop: ") + what + " failed: " + e.what());
    } catch (...) {
        log(std::string("RunLoop: ") + what + " failed with an unknown exception");
    }
}

}  // namespace

// Shared by the Timer handle and the loop's table, so either may go first. The destructor of the
// loop clears owner, which keeps a later cancel away from the dead table. due and seq repeat the
// table key, so cancel can erase the entry directly.
struct RunLoop::Timer::State {
    RunLoop::Impl* owner = nullptr;
    int64_t due = 0;
    uint64_t seq = 0;
    Task task;
    bool pending = false;
};

struct RunLoop::Impl {
    using Key = std::pair<int64_t, uint64_t>;  // due time, order of setting

    struct Watch {
        int events;
        std::function<void(int, int)> callback;
    };

    struct IoTimeout {
        int64_t deadline;  // steady clock
        Task task;
    };

    explicit Impl(ClockKind k) : kind(k), systemBase(systemMs()), steadyBase(steadyMs()) {
        wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd < 0) log(std::string("RunLoop: eventfd failed: ") + std::strerror(errno));
        pollFds.push_back(pollfd{wakeFd, POLLIN, 0});  // a negative descriptor is ignored by poll
        pollWatches.push_back(nullptr);
    }
    ~Impl() {
        if (wakeFd >= 0) ::close(wakeFd);
    }

    // The system clock is read once and then advanced by steady time: with systemBase 1000000 and
    // steadyBase 500, a steady reading of 750 gives 1000250.
    int64_t now() const {
        return kind == ClockKind::Manual ? manualNow : systemBase + (steadyMs() - steadyBase);
    }

    bool hasTasks() {
        std::lock_guard<std::mutex> lock(mutex);
        return !tasks.empty();
    }

    // Watches and I/O time-outs are left out on purpose: alone they do not keep run going.
    bool nothingLeft() { return timers.empty() && busy == 0 && !hasTasks(); }

    void post(Task task) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            tasks.push_back(std::move(task));
        }
        wake();
    }

    // Interrupts a waiting poll (any thread).
    void wake() {
        // The flag saves a system call while the loop is not waiting. It is read after the task is
        // queued or the stop is set, which pairs with the order in pollIo.
        if (sleeping.load() && wakeFd >= 0) {
            uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
        }
    }

    bool popTask(Task& out) {
        std::lock_guard<std::mutex> lock(mutex);
        if (tasks.empty()) return false;
        out = std::move(tasks.front());
        tasks.pop_front();
        return true;
    }

    std::shared_ptr<Timer::State> addTimer(int64_t ms, Task task) {
        auto state = std::make_shared<Timer::State>();
        if (destroying) return state;  // inert: never scheduled
        state->owner = this;
        state->due = now() + std::max<int64_t>(ms, 0);
        state->seq = nextSeq++;
        state->task = std::move(task);
        state->pending = true;
        // The map sorts by due time, then by seq, so of two timers due at 400 with seq 7 and 8,
        // number 7 runs first.
        timers.emplace(Key{state->due, state->seq}, state);
        return state;
    }

    // The tasks queued when the round began, in order.
    bool runTasks() {
        // The count is fixed up front so that tasks posting further tasks cannot starve timers and
        // I/O. With three queued and the first posting one more, three run now and the fourth in
        // the next round.
        size_t count;
        {
            std::lock_guard<std::mutex> lock(mutex);
            count = tasks.size();
        }
        bool ran = false;
        Task task;
        while (count-- > 0 && !stopRequested.load() && popTask(task)) {
            ran = true;
            guarded("task", [&] { task(); });
            // Frees the captures here, outside the lock. Otherwise popTask would destroy them
            // under the mutex, and a destructor that posts would lock it a second time.
            task = nullptr;
        }
        return ran;
    }

    // The timers due when the round began, in due order (ties in set order).
    bool runTimers() {
        const int64_t t = now();
        // A timer set by a callback gets a seq at or above this limit and waits for the next
        // round, even with a delay of 0. It is due at t or later, so it sorts behind the older due
        // timers and the break below skips none of them.
        const uint64_t seqLimit = nextSeq;
        bool ran = false;
        while (!timers.empty() && !stopRequested.load()) {
            auto it = timers.begin();
            if (it->first.first > t || it->first.second >= seqLimit) break;
            std::shared_ptr<Timer::State> state = std::move(it->second);
            timers.erase(it);
            // The entry is already out of the table and no longer pending, so the callback may
            // cancel or reassign its own handle without harm.
            state->pending = false;
            Task task = std::move(state->task);
            state->task = nullptr;
            ran = true;
            guarded("timer", [&] { task(); });
        }
        return ran;
    }

    bool runIoTimeouts() {
        if (ioTimeouts.empty()) return false;
        const int64_t t = steadyMs();
        // The sources are collected first because a task may add or erase time-outs, which would
        // upset a walk over the map.
        std::vector<const void*> due;
        for (auto& [source, timeout] : ioTimeouts)
            if (timeout.deadline <= t) due.push_back(source);
        bool ran = false;
        for (const void* source : due) {
            auto it = ioTimeouts.find(source);
            if (it == ioTimeouts.end() || it->second.deadline > t) continue;  // replaced meanwhile
            Task task = std::move(it->second.task);
            ioTimeouts.erase(it);
            ran = true;
            guarded("I/O time-out", [&] { task(); });
            // Time-outs not yet reached stay in the table for a later round.
            if (stopRequested.load()) break;
        }
        return ran;
    }

    // How long the poll may wait: -1 without limit, 0 not at all. Under the
    // manual clock with nothing busy this is where the clock jumps.
    int64_t waitFor(int64_t maxWaitMs) {
        if (hasTasks()) return 0;
        int64_t wait = -1;
        // Keeps the smallest bound, with -1 standing for none so far and past deadlines counting
        // as 0. A timer in 250 ms, a time-out in 40 and a limit of 10 give 10.
        auto bound = [&wait](int64_t v) {
            v = std::max<int64_t>(v, 0);
            wait = wait < 0 ? v : std::min(wait, v);
        };
        if (!timers.empty()) {
            if (kind == ClockKind::Manual) {
                if (busy == 0) {
                    // From 100 with the next timer due at 500 the clock becomes 500, and runTimers
                    // fires that timer in the next round. The max keeps the clock from going back
                    // when the timer is already overdue.
                    manualNow = std::max(manualNow, timers.begin()->first.first);
                    return 0;
                }
            } else {
                bound(timers.begin()->first.first - now());
            }
        }
        // Without this return, watches alone would give an unlimited wait, and run would not get
        // back to nothingLeft to end.
        if (busy == 0 && timers.empty()) return 0;  // nothing to wait for
        const int64_t t = steadyMs();
        for (auto& [source, timeout] : ioTimeouts) bound(timeout.deadline - t);
        if (maxWaitMs >= 0) bound(maxWaitMs);
        return wait;
    }

    // The watch of fd, or null.
    std::shared_ptr<Watch> watchOf(int fd) const {
        auto it = pollIndex.find(fd);
        return it == pollIndex.end() ? nullptr : pollWatches[it->second];
    }

    void setWatch(int fd, std::shared_ptr<Watch> watch) {
        short ev = 0;
        if (watch->events & IoRead) ev |= POLLIN;
        if (watch->events & IoWrite) ev |= POLLOUT;
        auto [it, added] = pollIndex.emplace(fd, pollFds.size());
        if (added) {
            pollFds.push_back(pollfd{fd, ev, 0});
            pollWatches.push_back(std::move(watch));
        } else {
            pollFds[it->second].events = ev;
            pollWatches[it->second] = std::move(watch);
        }
    }

    // The last entry takes the place of the removed one.
    void removeWatch(int fd) {
        auto it = pollIndex.find(fd);
        if (it == pollIndex.end()) return;
        const size_t at = it->second;
        pollIndex.erase(it);
        const size_t last = pollFds.size() - 1;
        if (at != last) {
            pollFds[at] = pollFds[last];
            pollWatches[at] = std::move(pollWatches[last]);
            pollIndex[pollFds[at].fd] = at;
        }
        pollFds.pop_back();
        pollWatches.pop_back();
    }

    void pollIo(int64_t waitMs) {
        int timeout = waitMs < 0 ? -1 : static_cast<int>(std::min<int64_t>(waitMs, INT_MAX));
        if (timeout != 0) {
            sleeping.store(true);
            // A post or stop that raced with the decision to wait.
            if (hasTasks() || stopRequested.load()) timeout = 0;
        }
        int n = ::poll(pollFds.data(), pollFds.size(), timeout);
        sleeping.store(false);
        if (n < 0) {
            if (errno != EINTR) log(std::string("RunLoop: poll failed: ") + std::strerror(errno));
            return;
        }
        if (n == 0) return;
        if (pollFds[0].revents) {
            uint64_t value;
            while (::read(wakeFd, &value, sizeof value) > 0) {
            }
        }
        // The ready ones first: a callback may change the list.
        struct Ready {
            int fd;
            short revents;
            std::shared_ptr<Watch> watch;
        };
        std::vector<Ready> ready;
        ready.reserve(static_cast<size_t>(n));
        for (size_t i = 1; i < pollFds.size() && ready.size() < static_cast<size_t>(n); ++i)
            if (pollFds[i].revents) ready.push_back(Ready{pollFds[i].fd, pollFds[i].revents, pollWatches[i]});
        for (auto& r : ready) {
            if (stopRequested.load()) break;
            if (watchOf(r.fd) != r.watch) continue;  // changed by an earlier callback
            const short rev = r.revents;
            if (rev & POLLNVAL) {
                log("RunLoop: dropped the watch of closed descriptor " + std::to_string(r.fd));
                removeWatch(r.fd);
                continue;
            }
            const bool failed = rev & (POLLERR | POLLHUP);
            int readyEvents = 0;
            if ((rev & POLLIN) || (failed && (r.watch->events & IoRead))) readyEvents |= IoRead;
            if ((rev & POLLOUT) || (failed && (r.watch->events & IoWrite))) readyEvents |= IoWrite;
            if (!readyEvents) continue;
            guarded("I/O callback", [&] { r.watch->callback(r.fd, readyEvents); });
        }
    }

    void round(bool mayWait, int64_t maxWaitMs) {
        bool worked = runTasks();
        if (stopRequested.load()) return;
        // The call stands left of the || so that it runs even when tasks have already run.
        worked = runTimers() || worked;
        if (stopRequested.load()) return;
        worked = runIoTimeouts() || worked;
        if (stopRequested.load()) return;
        pollIo(mayWait && !worked ? waitFor(maxWaitMs) : 0);
    }

    const ClockKind kind;
    // Moved only by the jump in waitFor.
    int64_t manualNow = 0;
    const int64_t systemBase;
    const int64_t steadyBase;

    // Guards tasks and nothing else; it is not held while a task runs.
    std::mutex mutex;
    std::deque<Task> tasks;
    int wakeFd = -1;
    std::atomic<bool> sleeping{false};
    std::atomic<bool> stopRequested{false};

    std::map<Key, std::shared_ptr<Timer::State>> timers;
    uint64_t nextSeq = 1;

    // The poll list: pollFds[0] is the wake descriptor; pollWatches[i] is the
    // watch of pollFds[i] (none for 0); pollIndex finds a descriptor's entry.
    std::vector<pollfd> pollFds;
    std::vector<std::shared_ptr<Watch>> pollWatches;
    std::unordered_map<int, size_t> pollIndex;
    std::map<const void*, IoTimeout> ioTimeouts;
    int busy = 0;

    std::unique_ptr<HttpClient> http;
    // Set by the destructor of the loop, so that tasks being dropped cannot register new timers,
    // watches or time-outs. Posting still works then, which is why the destructor makes several
    // passes.
    bool destroying = false;
};

// --- Timer ---

RunLoop::Timer::Timer(Timer&& o) noexcept : state_(std::move(o.state_)) {}

RunLoop::Timer& RunLoop::Timer::operator=(Timer&& o) noexcept {
    if (this != &o) {
        // The timer held so far is cancelled before the new one is taken; the self-check above
        // keeps a self-move from cancelling it.
        cancel();
        state_ = std::move(o.state_);
    }
    return *this;
}

RunLoop::Timer::~Timer() { cancel(); }

void RunLoop::Timer::cancel() {
    // The handle is emptied first, so if destroying the task leads back to this handle, it finds
    // nothing to cancel.
    std::shared_ptr<State> state = std::move(state_);
    if (!state || !state->pending) return;
    state->pending = false;
    if (state->owner) state->owner->timers.erase(Impl::Key{state->due, state->seq});
    Task dropped = std::move(state->task);  // destroyed after the table is consistent
    state->task = nullptr;
}

bool RunLoop::Timer::pending() const { return state_ && state_->pending; }

// --- RunLoop ---

RunLoop::RunLoop(ClockKind clock) : impl_(std::make_unique<Impl>(clock)) { tlsLoops.push_back(this); }

RunLoop::~RunLoop() {
    impl_->destroying = true;
    impl_->http.reset();
    // Whatever the dropped tasks hold may cancel timers or post while it is
    // destroyed; detach everything first, then let it go.
    for (int pass = 0; pass < 16; ++pass) {
        auto timers = std::move(impl_->timers);
        impl_->timers.clear();
        std::vector<Task> timerTasks;
        for (auto& [key, state] : timers) {
            state->owner = nullptr;
            state->pending = false;
            timerTasks.push_back(std::move(state->task));  // a handle may outlive the loop
            state->task = nullptr;
        }
        std::deque<Task> tasks;
        {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            tasks.swap(impl_->tasks);
        }
        auto ioTimeouts = std::move(impl_->ioTimeouts);
        impl_->ioTimeouts.clear();
        std::vector<std::shared_ptr<Impl::Watch>> watches(impl_->pollWatches.begin() + 1, impl_->pollWatches.end());
        impl_->pollFds.resize(1);
        impl_->pollWatches.resize(1);
        impl_->pollIndex.clear();
        if (timerTasks.empty() && tasks.empty() && ioTimeouts.empty() && watches.empty()) break;
    }
    auto it = std::find(tlsLoops.begin(), tlsLoops.end(), this);
    if (it != tlsLoops.end()) tlsLoops.erase(it);
}

RunLoop& RunLoop::current() {
    if (tlsLoops.empty()) {
        std::fputs("RunLoop::current(): no run loop exists on this thread\n", stderr);
        std::abort();
    }
    return *tlsLoops.back();
}

bool RunLoop::hasCurrent() { return !tlsLoops.empty(); }

RunLoop::ClockKind RunLoop::clockKind() const { return impl_->kind; }

int64_t RunLoop::now() const { return impl_->now(); }

void RunLoop::post(Task task) {
    if (task) impl_->post(std::move(task));
}

RunLoop::Timer RunLoop::setTimeout(int64_t ms, Task task) {
    if (!task) return Timer();
    return Timer(impl_->addTimer(ms, std::move(task)));
}

void RunLoop::setTimeoutDetached(int64_t ms, Task task) {
    // The returned state is dropped, so the table alone keeps the timer and no handle can cancel
    // it.
    if (task) impl_->addTimer(ms, std::move(task));
}

void RunLoop::run() {
    // The exchange reads and clears the flag in one step, so a stop ends one run and does not
    // linger for the next.
    while (!impl_->stopRequested.exchange(false)) {
        if (impl_->nothingLeft()) return;
        impl_->round(true, -1);
    }
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, int64_t realLimitMs) {
    // A limit of 0 or less runs no round: the predicate is checked, the time is found used up, and
    // the predicate is checked once more. The limit is tested between rounds, so a long task can
    // overrun it.
    const int64_t deadline = steadyMs() + std::max<int64_t>(realLimitMs, 0);
    while (true) {
        if (predicate()) return true;
        if (impl_->stopRequested.exchange(false) || impl_->nothingLeft()) break;
        const int64_t remaining = deadline - steadyMs();
        if (remaining <= 0) break;
        // The predicate may watch another thread (a test server): look again
        // at least every few milliseconds of real waiting.
        impl_->round(true, std::min<int64_t>(remaining, kPredicateRecheckMs));
    }
    return predicate();
}

// A pending stop is not consumed here: the round returns early and the flag stays for the next
// run.
void RunLoop::runOnce() { impl_->round(false, 0); }

void RunLoop::stop() {
    // Set before the wake; the other way round the loop could wake, see no stop and wait again.
    impl_->stopRequested.store(true);
    impl_->wake();
}

void RunLoop::watchFd(int fd, int events, std::function<void(int fd, int ready)> callback) {
    if (events == 0 || !callback) {
        unwatchFd(fd);
        return;
    }
    if (impl_->destroying) return;
    // A new watch object each time: a ready report of the poll that is being
    // handed out belongs to the watch it was polled for.
    impl_->setWatch(fd, std::make_shared<Impl::Watch>(Impl::Watch{events, std::move(callback)}));
}

void RunLoop::unwatchFd(int fd) { impl_->removeWatch(fd); }

void RunLoop::setIoTimeout(int64_t ms, Task task, const void* source) {
    if (ms < 0 || !task || impl_->destroying) {
        impl_->ioTimeouts.erase(source);
        return;
    }
    impl_->ioTimeouts[source] = Impl::IoTimeout{steadyMs() + ms, std::move(task)};
}

void RunLoop::addBusy() { ++impl_->busy; }

void RunLoop::releaseBusy() {
    // A surplus release stays at 0. A negative count would keep nothingLeft false, and run would
    // not end by itself.
    if (impl_->busy > 0) --impl_->busy;
}

HttpClient& RunLoop::http() {
    if (!impl_->http) impl_->http = makeHttpClient(*this);
    return *impl_->http;
}

void RunLoop::setHttpClient(std::unique_ptr<HttpClient> client) {
    // The old client is destroyed on return, after the new one is in place. Passing null makes the
    // next http() call create a default client.
    std::unique_ptr<HttpClient> old = std::move(impl_->http);
    impl_->http = std::move(client);
}

}  // namespace platform
