// The learner layer's context: one learner's data folder, servers and
// session, for every operation a front end calls.
//
// A front end (the `ivra` command line, the `ivra app` web server) makes one
// Learner from the resolved Settings and its run loop, and then calls the
// operations of the layer (Start.h, SignIn.h, Browse.h, ...) with it, as
// many as it likes over the life of the process. The Learner
//   - sets the process-wide facilities from the settings once: the UI
//     language, the documents and storage roots, the stall time of the HTTP
//     client, the database's busy timeout (the lock wait);
//   - is the HTTP client of the loop (its RequestLog), so that an operation
//     can tell why a request failed;
//   - starts the application core the way the app does at launch
//     (InitializeManager, dbVersionCheck), once, on the first operation that
//     needs the store;
//   - takes the data folder's lock for the operations that write: the
//     process holds it while any of its operations that write runs (so its
//     own operations never wait for each other's hold, while another program
//     waits until the last of them has ended) and releases it after;
//   - runs the asynchronous operations in two lanes (Lane):
//       downloads (download, update, a test's download) one after another in
//         a lane of their own, since they share the temporary download files
//         and the one media run of the core;
//       every other operation one after another in the main lane, beside a
//         running download: a favourite, a notice fetch, a sign-in check or a
//         practice save does not wait for a long download to end;
//       an operation that changes the whole catalogue (init, sync) alone: it
//         waits for the running download to end, and no download starts
//         while it waits or runs; an operation that changes one item (its
//         deletion) waits while a download of that item runs, and a
//         download of an item waits while it is being deleted.
//     An operation held up by the other lane tells its progress once
//     (Progress::Kind::Waiting, "waiting for the download to finish...").
//     Within a lane, an asynchronous operation started while another runs
//     starts when that one has ended. Each failure's cause is found among
//     the requests of its own lane (RequestLog). Reads are synchronous and
//     never wait.
//
// Asynchronous operations take a Done<T> callback, which is called exactly
// once, posted to the loop, with the Result: on every path, also when the
// core raised an exception on the way (a failure outcome, never silence).
// A front end that blocks (the command line) uses wait().
//
// Thread: the event thread; every member and every operation.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <deque>
#include <vector>
#include <string>

#include "learner/DataFolderLock.h"
#include "learner/Failure.h"
#include "learner/Outcome.h"
#include "learner/Progress.h"
#include "learner/RequestLog.h"
#include "learner/Settings.h"
#include "platform/Files.h"
#include "platform/RunLoop.h"

namespace learner {

template <class T>
using Done = std::function<void(Result<T>)>;

// The one delivery of an operation's result: the first call delivers, any
// later call does nothing. Copies share the delivery.
template <class T>
class Completion {
public:
    explicit Completion(std::function<void(Result<T>)> deliver)
        : state_(std::make_shared<State>(State{std::move(deliver), false})) {}
    void operator()(Result<T> result) const {
        if (state_->delivered) return;
        state_->delivered = true;
        auto deliver = std::move(state_->deliver);
        deliver(std::move(result));
    }
    bool delivered() const { return state_->delivered; }

private:
    struct State {
        std::function<void(Result<T>)> deliver;
        bool delivered;
    };
    std::shared_ptr<State> state_;
};

class Learner {
public:
    // The schema version of this build's application database and its name.
    static constexpr int DB_VERSION = 16;
    static constexpr const char* DB_NAME = "ivra";
    static constexpr const char* SETTINGS_FILE = "global_setting.xml";

    // REQUIRES: loop outlives the Learner. Installs the RequestLog as the
    // loop's HTTP client.
    Learner(Settings settings, platform::RunLoop& loop);
    ~Learner();
    Learner(const Learner&) = delete;
    Learner& operator=(const Learner&) = delete;

    const Settings& settings() const { return settings_; }
    platform::RunLoop& loop() { return loop_; }
    RequestLog& requests() { return *requests_; }
    std::filesystem::path appDatabase() const;

    // The learner-visible text in the UI language.
    static std::string tr(const std::string& english);
    // Switches the UI language of the texts ("en" or "th") for the
    // operations from now on; BadInput for another code.
    Result<Empty> setLanguage(const std::string& lang);
    const std::string& language() const { return settings_.lang; }

    // --- for the operations of the layer ---

    // How long a write waits for the data folder's lock.
    enum class LockWait {
        Setting,    // the lock wait of the settings
        UntilFree,  // unless a lock wait was set, as long as the other program keeps it
    };
    // Which operations may run at the same time (see the file comment).
    enum class Lane {
        Main,      // one after another with the other Main and Whole operations, beside a download
        Download,  // one after another with the other downloads, beside Main operations
        Whole,     // in the main lane, alone: no download runs meanwhile
    };
    // The terms an operation runs on: whether it writes (and so takes the
    // lock), how long it waits for it, its lane and the items it changes.
    struct Terms {
        bool writes = false;
        LockWait wait = LockWait::Setting;
        // Write operations create the data folder when it is missing (the
        // sign-in and the push log write only the core database).
        bool createFolder = false;
        Lane lane = Lane::Main;
        // The content items the operation changes (a download's, a
        // deletion's): operations of the two lanes that change one item never
        // run at the same time. everyItem: any item (an update of every item
        // with an update pending).
        std::vector<int> items = {};
        bool everyItem = false;
    };

    // Runs body in turn in its lane (after the operations of the lane
    // started before it), with the data folder's lock held when terms.writes;
    // body delivers the result through the Completion. A Failure or another
    // exception thrown by body is the result. progress gets the Waiting
    // record while the lock is kept by another program, and while the other
    // lane holds the operation up.
    template <class T>
    void run(const Terms& terms, const ProgressFn& progress, std::function<void(Completion<T>)> body, Done<T> done);

    // fn, called later with the request lane of now (the running
    // operation's): for a callback that the core calls from a timer or a
    // task of its own, so that the requests it sends are its operation's.
    template <class F>
    auto bound(F fn) {
        return [log = requests_, lane = requests_->lane(), fn = std::move(fn)](auto&&... args) mutable {
            RequestLog::LaneScope scope(*log, lane);
            return fn(std::forward<decltype(args)>(args)...);
        };
    }
    // Posts task to the loop, to run with the request lane of now.
    void post(std::function<void()> task) { loop_.post(bound(std::move(task))); }

    // Starts the application core for an operation. create: a missing store
    // is set up (init); otherwise a missing store fails with ErrorKind::Store
    // ("run `ivra init` first"). Throws Failure.
    void startCore(bool create = false);
    bool coreStarted() const { return started_; }
    // True when the application database existed before startCore.
    bool storeExisted() const { return storeExisted_; }
    // The version stored before startCore upgraded it (-1: unknown).
    int storedVersion() const { return storedVersion_; }
    // Throws Failure (NotConfigured) unless the content server, the
    // application id and the secret are configured.
    void requireServer() const;
    // The account server's address of an endpoint path; throws Failure
    // (NotConfigured) when the account server is not configured.
    std::string accountEndpoint(const std::string& path) const;

    // The learner whose catalogue, results and statistics the operations
    // use: the signed-in user when there is one with an id, else the
    // learner of the settings (--user, default 1). Throws Failure (Store)
    // when the core database cannot be read.
    int learnerId();

    // The cancel of the running download, set by it while it runs; cancel()
    // calls it, out of turn.
    void setCancel(std::function<void()> cancel) { download_.cancel = std::move(cancel); }
    // True when a download was running and was told to stop.
    bool cancel();

    // A write that the local store refused for want of room since mark (a
    // count of platform::files::writeFailures(), which notes the files' and
    // the database's), as the operation's error: a failure of the local
    // store with the cause "no space left on device: <file> (<error>)",
    // keeping the message of the operation's own failure (else "Not
    // everything could be stored."). None when no such write failed.
    static std::optional<Error> noRoomSince(uint64_t mark, const Error* failed);

    // Notices for a front end that keeps running (the web app's event
    // stream), beside the results of the operations: {"type": "signed_out",
    // "reason": ...} when the session runs out and the learner is signed out
    // by force, whatever operation found it. Listeners are called on the
    // event thread; an exception of one is logged and swallowed.
    using NoticeListener = std::function<void(const nlohmann::json&)>;
    int listen(NoticeListener listener);
    void unlisten(int id);

    // Blocks on the loop until the operation started by start delivers its
    // result; a loop that has nothing left to do first gives a failure
    // ("The operation ended without an outcome."). For front ends that wait.
    template <class T>
    Result<T> wait(const std::function<void(Done<T>)>& start);

private:
    using Task = std::function<void(std::function<void()> release)>;
    struct Queued {
        Terms terms;
        ProgressFn progress;
        Task task;
    };
    struct LaneState {
        std::deque<Queued> queue;
        bool running = false;
        Terms terms;                        // of the running operation
        bool told = false;                // the first waiting one was told that it waits for the other lane
        platform::RunLoop::Timer retry;   // of the running operation's lock wait
        std::function<void()> cancel;     // of the running operation (downloads)
    };
    // The request lane of a lane's operations (RequestLog).
    static int requestLane(Lane lane) { return lane == Lane::Download ? 1 : 0; }
    LaneState& laneOf(Lane lane) { return lane == Lane::Download ? download_ : main_; }
    // Creates the data folder (owner-only) or narrows an existing one.
    std::optional<Error> makeDataFolder() const;
    void enqueue(const Terms& terms, const ProgressFn& progress, Task task);
    // Starts what may start in each lane now.
    void schedule();
    void start(LaneState& lane);
    // Tells the first waiting operation of the lane, once, that the other lane holds it up.
    void tellWaiting(LaneState& lane, const std::string& message);
    // Takes the lock, retrying on the loop until the deadline; then calls
    // then with the outcome.
    void lockDataFolder(const Terms& terms, const ProgressFn& progress, std::function<void(std::optional<Error>)> then);
    void tryLock(int64_t deadline, bool told, const ProgressFn& progress, platform::RunLoop::Timer* retry,
                 std::shared_ptr<std::function<void(std::optional<Error>)>> then);

    Settings settings_;
    platform::RunLoop& loop_;
    RequestLog* requests_ = nullptr;  // owned by the loop
    DataFolderLock lock_;
    int lockUsers_ = 0;
    LaneState main_;
    LaneState download_;
    std::vector<std::pair<int, NoticeListener>> listeners_;
    int nextListener_ = 1;
    uint64_t expiredId_ = 0;
    void notify(const nlohmann::json& notice);
    bool started_ = false;
    bool storeExisted_ = false;
    int storedVersion_ = -1;
};

// ---- templates ----

template <class T>
void Learner::run(const Terms& terms, const ProgressFn& progress, std::function<void(Completion<T>)> body,
                  Done<T> done) {
    enqueue(terms, progress, [this, terms, progress, body = std::move(body),
                              done = std::move(done)](std::function<void()> release) {
        auto start = [this, terms, body, done, release](std::optional<Error> locked) {
            RequestLog::LaneScope lane(*requests_, requestLane(terms.lane));
            const bool holds = terms.writes && !locked;
            // A full disk is the outcome whatever else the operation made of it.
            const uint64_t writeFailures = platform::files::writeFailures();
            auto finish = [this, holds, done, release, writeFailures](Result<T> result) {
                if (auto full = noRoomSince(writeFailures, result.ok() ? nullptr : &result.error()))
                    result = result.hasValue() ? Result<T>(std::move(*full), std::move(result.value()))
                                               : Result<T>(std::move(*full));
                loop_.post([this, holds, done, release, result = std::move(result)]() mutable {
                    if (holds && --lockUsers_ == 0) lock_.unlock();
                    release();
                    if (done) done(std::move(result));
                });
            };
            Completion<T> completion(finish);
            if (locked) {
                completion(*locked);
                return;
            }
            if (holds) ++lockUsers_;
            try {
                body(completion);
            } catch (const std::exception& e) {
                completion(failureOf(e));
            }
        };
        if (terms.writes)
            lockDataFolder(terms, progress, start);
        else
            start(std::nullopt);
    });
}

template <class T>
Result<T> Learner::wait(const std::function<void(Done<T>)>& start) {
    auto out = std::make_shared<std::optional<Result<T>>>();
    start([out](Result<T> r) { out->emplace(std::move(r)); });
    constexpr int64_t kNoLimitMs = int64_t(400) * 24 * 3600 * 1000;
    loop_.runUntil([out] { return out->has_value(); }, kNoLimitMs);
    if (!out->has_value()) return Error(ErrorKind::Failed, tr("The operation ended without an outcome."));
    return std::move(**out);
}

}  // namespace learner
