/*
 * Runs the operations that bring server data onto the device: the catalogue sync, a favourite
 * change, the quiz sync and the splash record with its pictures. Each is handed to Learner::run,
 * starts the core, requires a server and reports once through its completion, with a report or an
 * error. The core's managers work by events, so shared pointers captured in callbacks keep an
 * operation alive between steps. Causes of failure come mostly from the request log: a mark is
 * taken before sending and the exchanges since that mark are read afterwards. Favourite changes
 * the server was not told of stay in PendingFavorites, which favorite() fills and sync() resends.
 */
#include "learner/Catalogue.h"

#include <filesystem>
#include <memory>

#include "common/ValueConvert.h"
#include "ivracore/classes/CatalogueApi.h"
#include "ivracore/classes/CourseManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/IvraManager.h"
#include "ivracore/classes/LessonManager.h"
#include "ivracore/classes/QuizManager.h"
#include "ivracore/classes/SplashManager.h"
#include "ivracore/classes/ThumbnailFetcher.h"
#include "ivracore/classes/UpdateManager.h"
#include "learner/Browse.h"
#include "learner/PendingFavorites.h"
#include "learner/Start.h"
#include "learner/StoreFaults.h"
#include "platform/Files.h"

namespace learner {

namespace fs = std::filesystem;
using ivracore::UpdateEvent;

namespace {

Progress note(const std::string& message) {
    Progress p;
    p.kind = Progress::Kind::Note;
    p.message = message;
    return p;
}

// Tells the server about a favourite change; then(told, cause). The
// favourite request has no reply handling of its own: its record in the
// request log tells how it ended.
void tellServer(Learner& learner, std::shared_ptr<ivracore::CourseManager> courses, const PendingFavorites::Change& change,
                std::function<void(bool, std::string)> then) {
    // The mark must be taken before the request goes out, since the outcome is looked up among the
    // exchanges logged after it.
    const RequestLog::Mark mark = learner.requests().mark();
    if (change.crs_favorite == 1)
        courses->insertFavoriteCourseToDBServer(change.crs_id, change.user_id, "insert");
    else
        courses->deleteFavoriteCourseFromDBServer(change.crs_id, change.user_id, "delete");
    // The lambda holds courses so that the manager outlives this call and is still there until the
    // request has settled.
    learner.requests().whenSettled(mark, [&learner, mark, courses, then] {
        const std::vector<const RequestLog::Exchange*> sent = learner.requests().since(mark);
        // Without this check front() would be called on an empty vector when no exchange was
        // logged.
        if (sent.empty()) return then(false, "the request was not sent");
        const RequestLog::Exchange& e = *sent.front();
        // All three conditions are needed: a completed exchange whose JSON carries the code "200",
        // compared as text. A completed JSON reply with code "500" therefore counts as not told,
        // and the cause is then taken from the log or is the fixed text below.
        if (e.state == RequestLog::Exchange::State::Completed && e.json && e.code == "200") return then(true, "");
        then(false, e.failed() || e.emptyReply() ? RequestLog::causeOf(e).text
                                                 : "the server's reply is not a JSON answer with code 200");
    });
}

// The pending changes of a sync, sent one after another; then() at the end.
struct Resend : std::enable_shared_from_this<Resend> {
    Learner& learner;
    PendingFavorites pending;
    // The list as it stood when the sync began; next is the index of the change to send, and sent
    // gathers one entry for each change tried.
    std::vector<PendingFavorites::Change> waiting;
    size_t next = 0;
    std::vector<FavoriteSent> sent;
    ProgressFn progress;
    std::function<void(std::vector<FavoriteSent>)> then;
    std::shared_ptr<ivracore::CourseManager> courses = std::make_shared<ivracore::CourseManager>();

    Resend(Learner& l, PendingFavorites p, std::vector<PendingFavorites::Change> w, ProgressFn pr,
           std::function<void(std::vector<FavoriteSent>)> t)
        : learner(l), pending(std::move(p)), waiting(std::move(w)), progress(std::move(pr)), then(std::move(t)) {}

    // Sends one change and calls itself again from the reply, so at most one request of this list
    // is under way. With two changes, next goes 0, 1, 2 and the third call hands over the results.
    // An empty list calls then at once, before step() returns.
    void step() {
        if (next == waiting.size()) return then(std::move(sent));
        // next moves on before the reply is known, so a change that fails is tried once in this
        // sync and does not hold up those behind it.
        const auto change = waiting[next++];
        auto self = shared_from_this();
        tellServer(learner, courses, change, [self, change](bool told, std::string cause) {
            try {
                if (told) self->pending.clear(change.user_id, change.crs_id);
            } catch (const Failure&) {
                told = false;  // it stays in the file and is sent again next time
            }
            self->sent.push_back({change.crs_id, change.crs_favorite, told, cause});
            if (self->progress)
                self->progress(note(Learner::tr(told ? "Favourite change sent to the server."
                                                     : "Favourite change still not sent to the server.") +
                                    " " + Learner::tr("Course") + " " + std::to_string(change.crs_id) +
                                    (told ? "" : "  (" + cause + ")")));
            self->step();
        });
    }
};

// After the course stage: the marks the server has not been told about stay
// as the learner set them; changes of courses that left the catalogue go.
void keepPendingMarks(const PendingFavorites& pending, int user_id) {
    const auto waiting = pending.of(user_id);
    if (waiting.empty()) return;
    ivracore::CourseManager courses;
    for (const auto& change : waiting) {
        if (!courses.getLocalCourseByIdWithopenDBConnection(change.crs_id).hasRows()) {
            pending.clear(change.user_id, change.crs_id);
            continue;
        }
        if (!courses.replaceFavoriteCourse(change.crs_id, change.crs_favorite).ok())
            throw Failure(ErrorKind::Store, Learner::tr("The favourite mark was not stored."),
                          writeFault().value_or(Cause{CauseKind::Store, "the course table could not be written"}));
    }
}

// The cause of a picture that failed: a transport fault by its kind, else the text.
Cause pictureCause(const ivracore::support::PictureFailure& f) {
    // With no transport kind the text is all there is. Otherwise a faulted exchange is built only
    // to reuse RequestLog::transportCause, so that pictures and ordinary requests word the same
    // fault alike.
    if (f.kind == platform::TransportCause::None) return {CauseKind::Other, f.cause};
    RequestLog::Exchange e;
    e.state = RequestLog::Exchange::State::Faulted;
    e.cause = f.kind;
    e.faultBody = f.cause;
    return RequestLog::transportCause(e);
}

// Fetches the thumbnails of the courses (and lessons) the device lacks, as
// the course list of the app does; then(the report).
void fetchThumbnails(Learner& learner, std::function<void(ivracore::ThumbnailReport)> then) {
    auto fetcher = std::make_shared<ivracore::ThumbnailFetcher>();
    fetcher->fetchMissing(learner.settings().lesson_list, [&learner, fetcher, then](const ivracore::ThumbnailReport& r) {
        // The fetcher is dropped after its own callback has returned.
        learner.loop().post([fetcher, then, r] { then(r); });
    });
}

// One sync from start to finish. Control goes start(), the resend of favourites, run(), ended(),
// the thumbnails, listPending() and finish(); an exception or an early end goes straight to
// finish(). The object is owned only by the callbacks that are still due, so a step that waits
// must capture shared_from_this().
struct SyncRun : std::enable_shared_from_this<SyncRun> {
    Learner& learner;
    SyncOptions options;
    ProgressFn progress;
    Completion<SyncReport> done;
    // Filled as the steps go and handed over on failure too, so a caller sees how far the sync
    // got.
    SyncReport report;
    PendingFavorites pending;
    std::unique_ptr<ivracore::UpdateManager> manager;
    RequestLog::Mark mark;
    std::string phase;

    SyncRun(Learner& l, SyncOptions o, ProgressFn p, Completion<SyncReport> d)
        : learner(l), options(o), progress(std::move(p)), done(std::move(d)), pending(l.settings().data_dir) {}

    // Runs a step and turns an exception into the failed result, together with the report so far.
    // Steps that resume from a callback have no caller to catch for them, so each of them goes
    // through here. A step must not throw once it has called finish(), or done would be called a
    // second time.
    template <class F>
    void guarded(F&& f) {
        try {
            f();
        } catch (const std::exception& e) {
            finish(Result<SyncReport>(failureOf(e), report));
        }
    }

    void finish(Result<SyncReport> r) {
        done(std::move(r));
        // The run owns the manager, and the manager's end listeners hold the run, so neither would
        // be freed without this reset. It is posted so that the manager is not destroyed while one
        // of its own calls may still be on the stack. When start() failed before run(), the
        // pointer is null and the reset does nothing.
        learner.loop().post([self = shared_from_this()] { self->manager.reset(); });
    }

    // The owner check comes before the first request, so a refused sync has sent no favourite and
    // changed no catalogue.
    void start() {
        learner.startCore();
        learner.requireServer();
        report.user_id = learner.learnerId();
        // A data folder holds one learner's catalogue: a sync as another
        // learner would replace it and delete the downloads it lacks.
        std::optional<int> owner = catalogueLearner(learner);
        // No learner is recorded for this catalogue. If courses are stored all the same, the
        // folder's folder_user_id is taken as the owner; with an empty course table the owner
        // stays unknown and the check below lets the sync through.
        if (!owner) {
            ivracore::CourseManager courses;
            if (auto rows = courses.getCourse(); rows && !rows->empty()) owner = learner.settings().folder_user_id;
        }
        // For example, a folder owned by learner 7 refuses a sync as learner 9 unless
        // replaceLearner is set, while a sync as learner 7 passes.
        if (owner && *owner != report.user_id && !options.replaceLearner)
            throw Failure(ErrorKind::BadInput,
                          "This data folder holds the catalogue of learner " + std::to_string(*owner) +
                              "; a sync as learner " + std::to_string(report.user_id) +
                              " would replace it and delete the downloads learner " + std::to_string(*owner) +
                              " has that learner " + std::to_string(report.user_id) +
                              " lacks. Use a data folder of its own for learner " + std::to_string(report.user_id) +
                              " (--data-dir), or replace the catalogue (`ivra sync --replace-learner`).");
        auto waiting = pending.of(report.user_id);
        if (!waiting.empty() && progress) progress(note(Learner::tr("Favourite changes waiting for the server")));
        auto self = shared_from_this();
        auto resend = std::make_shared<Resend>(learner, pending, waiting, progress, [self](std::vector<FavoriteSent> s) {
            // This may run from a network reply, long after the guarded call around start() has
            // returned, so it needs a guard of its own.
            self->guarded([&] {
                self->report.favorites_sent = std::move(s);
                self->run();
            });
        });
        resend->step();
    }

    // Sends the current phase and counters to the caller. name is the item's text for a content
    // step and empty for the others; without a progress function nothing is built.
    void phaseProgress(Progress::Kind kind, const std::string& name) {
        if (!progress) return;
        Progress p;
        p.kind = kind;
        p.phase = phase;
        p.done = report.updated;
        p.total = report.total;
        p.name = name;
        progress(p);
    }

    // Every listener must be in place before startUpdate(), as the update reports its progress and
    // its end only through them.
    void run() {
        manager = std::make_unique<ivracore::UpdateManager>(report.user_id, options.keep);
        auto self = shared_from_this();
        // The progress listeners use a plain pointer because the manager that holds them belongs
        // to this run and goes no later than it does. Only the end listeners need to hold the run
        // itself.
        SyncRun* me = this;
        manager->on<UpdateEvent>(UpdateEvent::PROGRESS_MESSAGE, [me](const UpdateEvent& e) {
            me->phase = e.message;
            me->report.phases.push_back(e.message);
            // A phase message can come before the first PROGRESS event has set the total. The
            // count is taken over only once there is a total, so done is not shown against a total
            // of 0.
            if (me->report.total > 0) me->report.updated = e.total_number_data_updated;
            me->phaseProgress(Progress::Kind::Phase, {});
        });
        manager->on<UpdateEvent>(UpdateEvent::PROGRESS, [me](const UpdateEvent& e) {
            me->report.total = e.total_number_data_for_update;
            me->report.updated = e.total_number_data_updated;
            me->phaseProgress(Progress::Kind::Step, {});
        });
        // The content stage reports each item it stores.
        manager->ivraManager().on<ivracore::IvraEvent>(ivracore::IvraEvent::PROGRESS, [me](const ivracore::IvraEvent& e) {
            if (!e.message.empty()) me->phaseProgress(Progress::Kind::Step, e.message);
        });
        manager->on<UpdateEvent>(UpdateEvent::SHOW_DELETED_SCREEN, [me](const UpdateEvent& e) {
            for (const auto& r : e.arr_deleted_content)
                me->report.deleted.emplace_back(static_cast<int>(columnInt(r, "mc_id")), columnText(r, "mc_title"));
        });
        for (const char* type : {UpdateEvent::UPDATE_SUCCESS, UpdateEvent::UPDATE_FAIL, UpdateEvent::NO_COURSE}) {
            manager->on<UpdateEvent>(type, [self](const UpdateEvent& e) {
                // The end is handled from the loop, after the manager has finished dispatching its
                // event. The type and message are captured on their own because the event is only
                // a reference and may be gone by then.
                self->learner.loop().post([self, type = e.type, message = e.message] {
                    self->guarded([&] { self->ended(type, message); });
                });
            });
        }
        // Taken after the favourites were resent, so a failed favourite request is not given as
        // the cause of a failed update.
        mark = learner.requests().mark();
        manager->startUpdate();
    }

    // Three ways on: a failure finishes with an error, NO_COURSE records the learner and finishes
    // well, and success goes on to the favourite marks, the thumbnails and the pending updates.
    void ended(const std::string& type, const std::string& message) {
        report.message = message;
        report.status = type == UpdateEvent::UPDATE_SUCCESS ? "success" : type == UpdateEvent::NO_COURSE ? "no_course"
                                                                                                          : "fail";
        if (type == UpdateEvent::UPDATE_FAIL) {
            const std::optional<Cause> transport = learner.requests().causeSince(mark);
            // A transport cause wins over a store fault, and with neither the cause stays empty.
            // So a lost connection gives ErrorKind::Failed even if the store cannot be written
            // either; ErrorKind::Store needs a store cause and no transport cause.
            Cause cause = transport.value_or(writeFault().value_or(Cause{}));
            // Nothing went wrong on the way, and the store cannot be written:
            // the store's failure (a read-only or full data folder).
            const ErrorKind kind = !transport && isStoreCause(cause.kind) ? ErrorKind::Store : ErrorKind::Failed;
            return finish(Result<SyncReport>(
                Error(kind,
                      Learner::tr(message) + " (" + Learner::tr("The catalogue on this device stays usable.") + ")",
                      cause),
                report));
        }
        // Reached for success and NO_COURSE but not after a failure, so a failed sync leaves the
        // recorded owner as it was. The next sync's owner check in start() relies on this record.
        recordCatalogueLearner(learner, report.user_id);
        if (type != UpdateEvent::UPDATE_SUCCESS) return finish(report);
        keepPendingMarks(pending, report.user_id);
        auto self = shared_from_this();
        fetchThumbnails(learner, [self](ivracore::ThumbnailReport pictures) {
            self->guarded([&] {
                self->report.thumbnails_fetched = pictures.fetched;
                // Pictures that did not arrive are asked for again by the next sync.
                self->report.thumbnails_failed = pictures.failed;
                // Missing pictures do not make the sync fail: they are counted, the last failure
                // gives the cause, and the run still finishes with a plain report.
                if (pictures.failed > 0) self->report.thumbnails_cause = pictureCause(pictures.lastFailure);
                self->listPending();
                self->finish(self->report);
            });
        });
    }

    // Downloaded items whose files changed on the server wait for an update.
    void listPending() {
        ivracore::IvraManager contents;
        // A failed read is thrown, so the caller does not take it for an empty list; a good result
        // without data simply lists nothing.
        common::QueryResult r = contents.queryIvraByStatus(2);
        if (!r.ok()) throw Failure(ErrorKind::Store, Learner::tr("Cannot read the database."), queryCause(r));
        if (!r.data) return;
        for (const auto& row : *r.data) {
            ivracore::IvraModel m(row);
            UpdatePending p{m.mc_id, m.mc_title, {}};
            // Each media item names two members of the model, its redownload flag and its file
            // name, so one loop covers every kind of file. A file is listed when its flag is set
            // and it has a file name. An item with no such file is still reported, with an empty
            // changed_files.
            for (const auto& item : ivracore::ivraMediaItems())
                if (m.*(item.redownload) && ivracore::IvraModel::hasFile(m.*(item.filename)))
                    p.changed_files.push_back(m.*(item.filename));
            report.update_pending.push_back(std::move(p));
        }
    }
};

}  // namespace

nlohmann::json toJson(const SyncReport& r) {
    // The status is set only in ended(), so a run stopped earlier, for instance by the owner
    // check, gives an empty object.
    if (r.status.empty()) return nlohmann::json::object();
    nlohmann::json removed = nlohmann::json::array();
    for (const auto& [id, title] : r.deleted) removed.push_back({{"mc_id", id}, {"mc_title", title}});
    nlohmann::json doc = {{"status", r.status},
                          {"message", r.message},
                          {"phases", r.phases},
                          {"total_number_data_for_update", r.total},
                          {"total_number_data_updated", r.updated},
                          {"deleted_content", removed},
                          {"user_id", r.user_id}};
    if (!r.favorites_sent.empty()) {
        nlohmann::json sent = nlohmann::json::array();
        for (const auto& f : r.favorites_sent) {
            nlohmann::json item = {{"crs_id", f.crs_id}, {"crs_favorite", f.crs_favorite}, {"server_told", f.server_told}};
            if (!f.server_told) item["cause"] = f.cause;
            sent.push_back(item);
        }
        doc["favorites_sent"] = sent;
    }
    // A failed update never reaches the thumbnails or the pending list, so those fields are left
    // out rather than shown as zeros. With "no_course" they appear with the values the report
    // started with.
    if (r.status != "fail") {
        doc["thumbnails_fetched"] = r.thumbnails_fetched;
        doc["thumbnails_failed"] = r.thumbnails_failed;
        if (r.thumbnails_failed > 0) doc["thumbnails_cause"] = r.thumbnails_cause.text;
        nlohmann::json pending = nlohmann::json::array();
        for (const auto& p : r.update_pending)
            pending.push_back({{"mc_id", p.mc_id}, {"mc_title", p.mc_title}, {"changed_files", p.changed_files}});
        doc["update_pending"] = pending;
    }
    return doc;
}

void sync(Learner& learner, const SyncOptions& options, const ProgressFn& progress, Done<SyncReport> done) {
    learner.run<SyncReport>({true, Learner::LockWait::Setting, false, Learner::Lane::Whole}, progress, [&learner, options, progress](Completion<SyncReport> finish) {
        // This local pointer goes when the lambda returns; from then on the callbacks set up by
        // start() keep the run alive. options and progress are captured by value because the work
        // goes on after sync() has returned.
        auto run = std::make_shared<SyncRun>(learner, options, progress, finish);
        run->guarded([&] { run->start(); });
    }, std::move(done));
}

// --- favourite ---

nlohmann::json toJson(const FavoriteReport& r) {
    // crs_id is filled in only once the course was found, so 0 means the operation stopped before
    // that and there is nothing to show.
    if (r.crs_id == 0) return nlohmann::json::object();
    return {{"crs_id", r.crs_id}, {"crs_title", r.crs_title}, {"crs_favorite", r.crs_favorite},
            {"server_told", r.server_told}};
}

// Checks the course, stores the mark, reads it back and only then tells the server. If the server
// is not told, the mark stays, the change is queued for the next sync, and the result is an error
// that still carries the report.
void favorite(Learner& learner, int crs_id, bool remove, const ProgressFn& progress, Done<FavoriteReport> done) {
    learner.run<FavoriteReport>({true}, progress, [&learner, crs_id, remove](Completion<FavoriteReport> finish) {
        learner.startCore();
        learner.requireServer();
        const int user_id = learner.learnerId();
        auto manager = std::make_shared<ivracore::CourseManager>();
        common::QueryResult found = manager->getLocalCourseByIdWithopenDBConnection(crs_id);
        if (!found.ok())
            return finish(Error(ErrorKind::Store,
                                Learner::tr("Cannot read the database.") + " (" + Learner::tr("courses") + ")",
                                queryCause(found)));
        if (!found.hasRows())
            return finish(Error(ErrorKind::NotFound, Learner::tr("Course not found.") + " (" + std::to_string(crs_id) + ")"));
        FavoriteReport report;
        report.crs_id = crs_id;
        report.crs_title = columnText(found.data->front(), "crs_title");
        const int wanted = remove ? 0 : 1;

        // On the device first; a mark that was not stored is not sent.
        common::QueryResult stored = manager->replaceFavoriteCourse(crs_id, wanted);
        // The write's own result is not enough: the mark is read back and must match. With remove
        // set, wanted is 0 and the value read must be false. The report carries the value read,
        // not the value asked for.
        const bool now = manager->getfavoriteValueByCourseID(crs_id);
        report.crs_favorite = now ? 1 : 0;
        if (!stored.ok() || now != (wanted == 1))
            return finish({Error(ErrorKind::Store, report.crs_title + ": " + Learner::tr("The favourite mark was not stored."),
                                 writeFault().value_or(Cause{CauseKind::Store, stored.ok() ? "the mark read back differs"
                                                                                           : stored.message})),
                           report});

        const PendingFavorites::Change change{user_id, crs_id, wanted};
        PendingFavorites pending(learner.settings().data_dir);
        tellServer(learner, manager, change, [finish, report, change, pending](bool told, std::string cause) mutable {
            try {
                // Success must also clear the queue: a mark queued earlier for this course would
                // otherwise be sent again by the next sync and undo this newer change. A failure
                // puts the change in the queue for that sync.
                if (told)
                    pending.clear(change.user_id, change.crs_id);
                else
                    pending.put(change);
            } catch (const std::exception& e) {
                return finish({failureOf(e), report});
            }
            report.server_told = told;
            if (told) return finish(report);
            const std::string state = Learner::tr(report.crs_favorite ? "marked as a favourite." : "no longer a favourite.");
            finish({Error(ErrorKind::Failed,
                          report.crs_title + ": " + state + " " +
                              Learner::tr("The server was not told; the mark stays on this device and is sent again "
                                          "with the next sync."),
                          Cause{CauseKind::Other, cause}),
                    report});
        });
    }, std::move(done));
}

// --- quizzes ---

nlohmann::json toJson(const QuizSyncReport& r) { return {{"synced", r.synced}}; }

// Success and failure arrive as two event types handled by one listener body. The listeners hold
// the manager, which keeps it alive until the quiz sync has ended.
void syncQuizzes(Learner& learner, const ProgressFn& progress, Done<QuizSyncReport> done) {
    learner.run<QuizSyncReport>({true}, progress, [&learner](Completion<QuizSyncReport> finish) {
        learner.startCore();
        learner.requireServer();
        auto manager = std::make_shared<ivracore::QuizManager>();
        const RequestLog::Mark mark = learner.requests().mark();
        for (const char* type : {ivracore::QuizEvent::SYNC_SUCCESSFUL, ivracore::QuizEvent::SYNC_UNSUCCESS})
            manager->on<ivracore::QuizEvent>(type, [&learner, manager, mark, finish](const ivracore::QuizEvent& e) {
                const bool ok = e.type == ivracore::QuizEvent::SYNC_SUCCESSFUL;
                // Posted because removing the listeners destroys the very function that is running
                // here. ok is worked out beforehand, as the event itself must not be used later.
                learner.loop().post([&learner, manager, mark, finish, ok] {
                    manager->removeAllEventListeners();  // they hold the manager
                    if (ok) return finish(QuizSyncReport{true});
                    Cause cause = learner.requests().causeSince(mark).value_or(writeFault().value_or(Cause{}));
                    finish(Error(ErrorKind::Failed, Learner::tr("Quiz Sync Fail."), cause));
                });
            });
        manager->syncQuiz();
    }, std::move(done));
}

// --- splash ---

nlohmann::json toJson(const SplashReport& r) {
    auto picture = [](const SplashPicture& p) {
        return nlohmann::json{{"file", p.file}, {"exists", p.exists}, {"bytes", p.bytes}};
    };
    // data stays null until the server's record has arrived, so an operation that failed earlier
    // gives an empty object.
    if (r.data.is_null()) return nlohmann::json::object();
    return {{"data", r.data}, {"background", picture(r.background)}, {"icon", picture(r.icon)}};
}

// Posts to the catalogue's own address and uses only the "application" record of the reply; the
// rest is not stored. The pictures that record names are then fetched by the SplashManager.
void splash(Learner& learner, const ProgressFn& progress, Done<SplashReport> done) {
    learner.run<SplashReport>({true}, progress, [&learner](Completion<SplashReport> finish) {
        learner.startCore();
        learner.requireServer();
        const Settings& s = learner.settings();
        auto api = std::make_shared<ivracore::CatalogueApi>(s.server, s.app_id, s.app_secret);
        const RequestLog::Mark mark = learner.requests().mark();
        api->post(s.lesson_list ? ivracore::UpdateManager::LESSON_DATA_PATH : ivracore::UpdateManager::DATA_PATH,
                  {{"user_id", std::to_string(learner.learnerId())}},
                  [&learner, api, mark, finish](const ivracore::ApiReply& reply) {
                      learner.loop().post([api] {});  // the api is dropped after its own callback
                      if (!reply.ok() || !reply.body.contains("application")) {
                          // An HTTP status shows that the server did answer, even where the reply
                          // counts as a transport error. Only a transport error with status 0 is
                          // worded as "Cannot reach the server."
                          const bool answered =
                              reply.kind != ivracore::ApiReply::Kind::TransportError || reply.httpStatus != 0;
                          Cause cause = learner.requests().causeSince(mark).value_or(
                              reply.ok() ? Cause{CauseKind::BadReply, "the reply has no splash record (application)"}
                                         : Cause{});
                          return finish(Error(ErrorKind::Failed,
                                              Learner::tr(answered ? "The server refused the request."
                                                                   : "Cannot reach the server.") +
                                                  " (splash data)",
                                              cause));
                      }
                      const nlohmann::json data = reply.body["application"];
                      auto manager = std::make_shared<ivracore::SplashManager>(1);
                      // A second mark, so that the check below sees the picture requests and not
                      // the catalogue request before them.
                      const RequestLog::Mark pictures = learner.requests().mark();
                      manager->updateSplashData(data);
                      // The manager is captured because its requests are still under way when this
                      // callback returns, and its file paths are needed once they have settled.
                      learner.requests().whenSettled(pictures, [&learner, manager, data, pictures, finish] {
                          auto picture = [](const fs::path& file, bool exists) {
                              return SplashPicture{file.string(), exists, platform::files::fileSize(file)};
                          };
                          SplashReport r{data, picture(manager->backgroundFile(), manager->checkExistSplashBackground()),
                                         picture(manager->iconFile(), manager->checkExistSplashIcons())};
                          // The manager reports nothing: a picture the record names that is
                          // not here failed, unless the server answered it with nothing.
                          const auto named = [&](const char* field) {
                              const nlohmann::json& v = common::convert::member(data, field);
                              return v.is_string() && !v.get<std::string>().empty();
                          };
                          // A picture counts as missing only if the record names it with a
                          // non-empty string; a field that is absent or not a string asks for
                          // nothing.
                          const bool missing = (named("ap_splash_screen") && !r.background.exists) ||
                                               (named("ap_logo_splash_screen") && !r.icon.exists);
                          if (!missing) return finish(r);
                          std::optional<Cause> cause;
                          bool arrived = false;  // a picture came but is not on the device
                          // If several requests failed, the last one gives the cause. A reply that
                          // neither failed nor was empty counts as arrived, which points to the
                          // storing rather than the fetching.
                          for (const RequestLog::Exchange* e : learner.requests().since(pictures)) {
                              if (e->failed()) cause = RequestLog::causeOf(*e);
                              arrived = arrived || (!e->failed() && !e->emptyReply());
                          }
                          // A failed request is reported before a storing fault. If one picture
                          // timed out and the other arrived, the error is about fetching, with the
                          // timeout as its cause.
                          if (cause)
                              return finish({Error(ErrorKind::Failed,
                                                   Learner::tr("The splash pictures could not be fetched."), *cause),
                                             r});
                          if (arrived)
                              return finish({Error(ErrorKind::Store, Learner::tr("The splash pictures could not be stored."),
                                                   writeFault().value_or(Cause{
                                                       CauseKind::StoreReadOnly,
                                                       "they could not be written in " +
                                                           manager->backgroundFile().parent_path().string()})),
                                             r});
                          // What is left is a named picture with no failed request and no reply
                          // that had content, which is a normal end: the report shows exists as
                          // false for it.
                          finish(r);
                      });
                  },
                  learner.requests().maxCatalogueBytes());  // the whole catalogue comes back
    }, std::move(done));
}

}  // namespace learner
