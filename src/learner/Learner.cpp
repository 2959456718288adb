/*
 * Sets up the process-wide facilities for one learner and decides when each operation may run. An
 * operation enters a lane's queue through enqueue; schedule starts the head of a lane when nothing
 * in the other lane holds it up, and the release given to its task frees the lane and calls
 * schedule again. Operations that write pass through lockDataFolder first, which polls the
 * folder's lock on the loop's timer instead of blocking. startCore opens the store once and turns
 * a refusal into a Failure with a cause. The state has no mutex, because the event thread alone
 * uses it.
 */
#include "learner/Learner.h"

#include <algorithm>
#include <system_error>

#include "classes/CoreModelLocator.h"
#include "classes/connectors/ConnecterUser.h"
#include "classes/events/TokenExpiredEvent.h"
#include "platform/Log.h"
#include "ivracore/classes/BuildKey.h"
#include "ivracore/classes/InitializeManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/LanguageManager.h"
#include "common/ValueConvert.h"
#include "learner/StoreFaults.h"
#include "platform/Files.h"

namespace learner {

namespace fs = std::filesystem;

namespace {

// The pause between two attempts at the folder's lock: a lock wait of 2 s makes about 40 attempts.
constexpr int64_t kRetryMs = 50;
// "Until free" still ends: a program that keeps the folder for this long
// has stopped working on it.
constexpr int64_t kUntilFreeMs = int64_t(400) * 24 * 3600 * 1000;

}  // namespace

// Works on the dynamic type, so a caller may catch std::exception by reference and still get back
// the kind and cause that a Failure carried. An exception of another type keeps its text only,
// without a cause.
Error failureOf(const std::exception& e) {
    if (auto* f = dynamic_cast<const Failure*>(&e)) return f->error;
    if (auto* d = dynamic_cast<const platform::DatabaseError*>(&e))
        return Error(ErrorKind::Store, Learner::tr("Cannot open the database."), databaseCause(*d));
    return Error(ErrorKind::Failed, e.what());
}

Learner::Learner(Settings settings, platform::RunLoop& loop) : settings_(std::move(settings)), loop_(loop) {
    auto log = std::make_unique<RequestLog>(platform::makeHttpClient(loop_));
    // Taken before ownership moves to the loop two lines down. The pointer is good only as long as
    // the loop keeps this client.
    requests_ = log.get();
    loop_.setHttpClient(std::move(log));
    ivracore::LanguageManager::instance().setLang(settings_.lang);
    // The core gets the data folder in two halves: its parent here, its last name in startCore.
    // For /home/a/ivra these are /home/a and ivra.
    platform::files::setDocumentsDirectory(settings_.data_dir.parent_path());
    platform::files::setStorageDirectory(settings_.storage_root);
    requests_->setStallTimeoutMs(settings_.stall_seconds * 1000);
    // Widened before the multiplication: above 2147483 seconds the product no longer fits a 32-bit
    // int.
    platform::Database::setBusyTimeoutMs(int64_t(settings_.lock_wait_seconds) * 1000);
    // The callback captures this, so the id is kept for the destructor to remove it.
    expiredId_ = corelib::CoreModelLocator::instance().on<corelib::TokenExpiredEvent>(
        corelib::TokenExpiredEvent::TOKEN_EXPIRED, [this](const corelib::TokenExpiredEvent& e) {
            notify({{"type", "signed_out"}, {"reason", e.errorMessage}});
        });
}

// Without the removal, a session that expires later would call into a destroyed Learner.
Learner::~Learner() { corelib::CoreModelLocator::instance().removeEventListener(expiredId_); }

// Ids count up from 1 and are not reused, so an old id cannot remove a newer listener.
int Learner::listen(NoticeListener listener) {
    listeners_.emplace_back(nextListener_, std::move(listener));
    return nextListener_++;
}

// An id that is not registered removes nothing.
void Learner::unlisten(int id) {
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void Learner::notify(const nlohmann::json& notice) {
    // The round runs over the copy: a listener removed during it is still called this time, and
    // one added during it first hears the next notice.
    const auto listeners = listeners_;  // a listener may unlisten
    for (const auto& [id, fn] : listeners) {
        // The try stands inside the loop so that one failing listener does not keep the notice
        // from those after it.
        try {
            fn(notice);
        } catch (const std::exception& e) {
            platform::log(std::string("[Learner] a notice listener failed: ") + e.what());
        }
    }
}

fs::path Learner::appDatabase() const { return settings_.data_dir / (std::string(DB_NAME) + ".db"); }

std::string Learner::tr(const std::string& english) { return ivracore::LanguageManager::instance().translate(english); }

// Compares the number of the last no-space failure with the mark. With a mark of 4, a failure
// numbered 5 belongs to the operation, while number 4 happened before it began and gives none.
std::optional<Error> Learner::noRoomSince(uint64_t mark, const Error* failed) {
    const auto refused = platform::files::lastNoSpaceFailure();
    if (!refused || refused->number <= mark) return std::nullopt;
    Cause cause{CauseKind::StoreFull, "no space left on device"};
    if (!refused->path.empty()) cause.text += ": " + refused->path.string();
    cause.text += " (" + refused->code.message() + ")";
    return Error(ErrorKind::Store, failed ? failed->message : tr("Not everything could be stored."), std::move(cause));
}

Result<Empty> Learner::setLanguage(const std::string& lang) {
    // Checked before anything changes, so a refused code leaves both the settings and the language
    // manager as they were.
    if (lang != "en" && lang != "th") return Error(ErrorKind::BadInput, "lang: expected en or th, got \"" + lang + "\"");
    settings_.lang = lang;
    ivracore::LanguageManager::instance().setLang(lang);
    return Empty{};
}

// --- the lanes of asynchronous operations ---

namespace {

// Whether two operations change an item in common.
bool overlap(const Learner::Terms& a, const Learner::Terms& b) {
    // An operation on every item still conflicts only with one that names items. An update of
    // everything can therefore run beside an operation whose item list is empty. Otherwise one
    // shared id is enough: {3, 5} and {5, 9} overlap through 5.
    if (a.everyItem) return b.everyItem || !b.items.empty();
    if (b.everyItem) return !a.items.empty();
    for (int item : a.items)
        if (std::find(b.items.begin(), b.items.end(), item) != b.items.end()) return true;
    return false;
}

}  // namespace

void Learner::enqueue(const Terms& terms, const ProgressFn& progress, Task task) {
    // On an idle lane the task may start inside this call, before enqueue returns.
    laneOf(terms.lane).queue.push_back({terms, progress, std::move(task)});
    schedule();
}

// Runs after each enqueue and each release. It looks at the head of each queue only, so an
// operation behind a held-up head waits as well, and a lane keeps its order.
void Learner::schedule() {
    // The main lane first: a whole-catalogue operation that waited for a
    // download starts before the next download can.
    if (!main_.running && !main_.queue.empty()) {
        const Queued& head = main_.queue.front();
        const bool heldUp =
            download_.running && (head.terms.lane == Lane::Whole || overlap(head.terms, download_.terms));
        if (!heldUp) start(main_);
        else tellWaiting(main_, "waiting for the download to finish...");
    }
    if (!download_.running && !download_.queue.empty()) {
        const Queued& head = download_.queue.front();
        const bool wholeWaits = !main_.running && !main_.queue.empty() && main_.queue.front().terms.lane == Lane::Whole;
        // A running Whole operation holds up any download, another main operation only a download
        // that shares an item. While item 7 is being deleted, a download of item 7 waits and one
        // of item 8 starts.
        const bool heldUp =
            wholeWaits || (main_.running && (main_.terms.lane == Lane::Whole || overlap(head.terms, main_.terms)));
        if (!heldUp) start(download_);
        else tellWaiting(download_, "waiting for the running operation to finish...");
    }
}

void Learner::tellWaiting(LaneState& lane, const std::string& message) {
    // schedule can find the same head held up many times. The flag keeps this to one message, and
    // start clears it for the next head.
    if (lane.told) return;
    lane.told = true;
    const ProgressFn& progress = lane.queue.front().progress;
    if (!progress) return;
    Progress p;
    p.kind = Progress::Kind::Waiting;
    p.message = message;
    progress(p);
}

// The entry leaves the queue and the lane is marked running before the task is called, because the
// task may lead back into schedule, which must not start a second operation in this lane.
void Learner::start(LaneState& lane) {
    Queued next = std::move(lane.queue.front());
    lane.queue.pop_front();
    lane.running = true;
    lane.told = false;
    lane.terms = next.terms;
    auto released = std::make_shared<bool>(false);
    // Points at main_ or download_, which are members, so the address holds as long as the Learner
    // does.
    LaneState* state = &lane;
    next.task([this, state, released] {
        // A second release would otherwise free the lane while the next operation is running in
        // it.
        if (*released) return;
        *released = true;
        // All the state of the ended operation is cleared before schedule, since schedule may
        // start the next one, which sets its own terms and cancel.
        state->running = false;
        state->terms = Terms{};
        state->cancel = nullptr;  // what was running has ended
        schedule();
    });
}

bool Learner::cancel() {
    // Moved out before the call, so a second cancel finds nothing and returns false, and the
    // function may safely change the lane's state while it runs.
    auto c = std::move(download_.cancel);
    download_.cancel = nullptr;
    if (!c) return false;
    c();
    return true;
}

// --- the data folder's lock ---

void Learner::lockDataFolder(const Terms& terms, const ProgressFn& progress,
                             std::function<void(std::optional<Error>)> then) {
    // Held by an operation of this process: shared by its operations.
    if (lock_.held()) {
        then(std::nullopt);
        return;
    }
    // The folder has to exist before the lock is tried, because the lock's file lies inside it.
    if (terms.createFolder) {
        if (auto e = makeDataFolder()) {
            then(*e);
            return;
        }
    }
    if (!fs::is_directory(settings_.data_dir)) {
        // Nothing to lock: the operation itself says that there is no store.
        then(std::nullopt);
        return;
    }
    // A lock wait that was given wins over UntilFree: with 5 seconds given, the wait is 5000 ms in
    // either mode.
    const int64_t wait = terms.wait == LockWait::UntilFree && !settings_.lockWaitGiven()
                             ? kUntilFreeMs
                             : int64_t(settings_.lock_wait_seconds) * 1000;
    // The deadline is a fixed time on the loop's clock, so retries do not extend it. The callback
    // is shared because each retry's timer function holds a copy.
    tryLock(loop_.now() + wait, false, progress, &laneOf(terms.lane).retry,
            std::make_shared<std::function<void(std::optional<Error>)>>(std::move(then)));
}

void Learner::tryLock(int64_t deadline, bool told, const ProgressFn& progress, platform::RunLoop::Timer* retry,
                      std::shared_ptr<std::function<void(std::optional<Error>)>> then) {
    Result<DataFolderLock::Attempt> attempt = lock_.tryLock(settings_.data_dir);
    // An attempt that fails outright ends the wait at once; only a lock held elsewhere is tried
    // again.
    if (!attempt.ok()) {
        (*then)(attempt.error());
        return;
    }
    if (attempt.value() == DataFolderLock::Attempt::Taken) {
        (*then)(std::nullopt);
        return;
    }
    // Tested after the attempt, so a wait of 0 seconds still tries once.
    if (loop_.now() >= deadline) {
        (*then)(Error(ErrorKind::Busy,
                      "Another ivra command is still using the data folder " + settings_.data_dir.string() +
                          " (waited " + std::to_string(settings_.lock_wait_seconds) +
                          " s); try again when it has finished.",
                      Cause{CauseKind::StoreLocked, "the data folder's lock " + (settings_.data_dir / DataFolderLock::FILE_NAME).string() +
                                                        " is held by another program"}));
        return;
    }
    if (!told && progress) {
        Progress p;
        p.kind = Progress::Kind::Waiting;
        p.message = "another ivra command is using this data folder; waiting...";
        progress(p);
    }
    *retry = loop_.setTimeout(kRetryMs, [this, deadline, progress, retry, then] {
        // Passes told as true, so the waiting message appears only on the first attempt.
        tryLock(deadline, true, progress, retry, then);
    });
}

// --- start-up ---

std::optional<Error> Learner::makeDataFolder() const {
    // Owner-only: an older folder open to others is narrowed.
    try {
        platform::files::ensurePrivateFolder(settings_.data_dir);
    } catch (const fs::filesystem_error& e) {
        // Only a full disk becomes StoreFull; other errors of the file system, such as a denied
        // permission, become StoreReadOnly.
        return Error(ErrorKind::Store,
                     "Cannot create the data folder " + settings_.data_dir.string() + " (" + e.code().message() + ").",
                     Cause{e.code() == std::errc::no_space_on_device ? CauseKind::StoreFull : CauseKind::StoreReadOnly,
                           e.code().message()});
    }
    return std::nullopt;
}

void Learner::requireServer() const { raise(settings_.missingServer()); }

std::string Learner::accountEndpoint(const std::string& path) const {
    raise(settings_.missingAccountServer());
    // Plain joining: the slash between the two must come from the server's address or from the
    // path.
    return settings_.account_server + path;
}

void Learner::startCore(bool create) {
    // started_ is set on the last line only, so a start that failed is tried again by the next
    // operation that needs the core.
    if (started_) return;
    const fs::path db = appDatabase();
    // Read before the core runs, since a set-up with create makes the file and the answer would
    // then be lost.
    storeExisted_ = fs::exists(db);
    if (!storeExisted_ && !create)
        throw Failure(ErrorKind::Store,
                      tr("No local store: run `ivra init` first.") + " (" + settings_.data_dir.string() + ")",
                      Cause{CauseKind::StoreMissing, db.string() + " does not exist"});
    if (create) raise(makeDataFolder());

    // Operations that never talk to the server still construct the core with
    // every argument present; these stand-ins are never sent anywhere.
    const std::string appId = settings_.app_id.empty() ? "offline" : settings_.app_id;
    const std::string secret = settings_.app_secret.empty() ? "offline" : settings_.app_secret;
    const std::string server = settings_.server.empty() ? "http://127.0.0.1:9/" : settings_.server;

    int ready = 0;
    try {
        ivracore::InitializeManager init(ivracore::appDatabaseKey(), settings_.data_dir.filename().string(), DB_NAME,
                                         DB_VERSION, appId, secret, server, settings_.lesson_list);
        // Asked before dbVersionCheck, whose upgrade replaces the stored number.
        storedVersion_ = init.checkDBVersion();
        // ready is examined right after this block, so the result counts only if the callback runs
        // before the call returns. Without a callback it stays 0 and the start fails.
        init.dbVersionCheck([&](int result) { ready = result; });
    } catch (const ivracore::IvraError& e) {
        throw Failure(ErrorKind::Store, std::string("Start-up refused: ") + e.what());
    } catch (const platform::DatabaseError& e) {
        // Has to stand before the std::exception handler, which would also match and lose the
        // database's own cause.
        throw Failure(ErrorKind::Store, tr("Cannot open the database.") + " " + db.string(), databaseCause(e));
    } catch (const std::exception& e) {
        throw Failure(ErrorKind::Store, tr("Cannot open the database.") + " " + e.what(),
                      Cause{CauseKind::Store, e.what()});
    }
    if (ready != 1) {
        // Tell a locked database from a wrong key, a damaged file and a failed upgrade.
        Cause why;
        try {
            platform::Database probe;
            // Read-only, so that looking for the reason does not alter the file. A wrong key or a
            // damaged file shows up as a DatabaseError and is classified below.
            probe.open(db.string(), platform::Database::Mode::ReadOnly, ivracore::appDatabaseKey());
            platform::Statement st(probe);
            st.setText("SELECT dv_version FROM db_version WHERE dv_id = 1");
            st.execute();
            // With DB_VERSION 16: no row means a foreign database, a stored 15 means that the
            // upgrade did not go through, and a stored 16 means that the file is readable now
            // although start-up failed, which points to a lock.
            if (st.rows().empty())
                why = {CauseKind::StoreDamaged, "the database has no version row: it is not a database of this app"};
            else if (common::convert::toInt(st.rows().front()["dv_version"]) != DB_VERSION)
                why = {CauseKind::StoreReadOnly, "the upgrade from version " +
                                                     common::convert::toText(st.rows().front()["dv_version"]) +
                                                     " to version " + std::to_string(DB_VERSION) +
                                                     " failed (is the data folder writable?)"};
            else
                why = {CauseKind::StoreLocked,
                       "the database could not be read at start-up; another program may have been writing it"};
        } catch (const platform::DatabaseError& e) {
            why = databaseCause(e);
        }
        throw Failure(ErrorKind::Store, tr("Cannot open the database.") + " " + db.string(), why);
    }
    started_ = true;
}

int Learner::learnerId() {
    corelib::ConnecterUser users;
    auto user = users.readUser();
    // No user can mean an empty table or a failed read; the connector's last error tells them
    // apart, so a failed read does not fall back to the settings' learner.
    if (!user && !users.lastError().empty()) throw Failure(coreStoreFailureOf(tr("Cannot read the local account data."), users));
    // A stored user with id 0 counts as none: id 42 gives 42, id 0 gives the learner of the
    // settings.
    if (user && user->user_id() > 0) return user->user_id();
    return settings_.user_id;
}

}  // namespace learner
