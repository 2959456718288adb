/*
 * Runs the downloads of content items and of a test, deletes an item's files, and loads and saves
 * the download queue. A download is a job given to Learner::run: it builds a shared run object
 * that owns the core manager, installs a cancel handler and event listeners, and then starts the
 * transfer. Progress events go to a DownloadTracker, which turns them into Progress records and
 * collects the arrived files. The closing event is posted back to the learner, which then goes on
 * to the next item or delivers the result. After delivery the cancel handler is cleared and the
 * manager is released from the loop, in that order. Deletion and the queue calls do their work
 * directly, without a run object.
 */
#include "learner/Downloads.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/ValueConvert.h"
#include "ivracore/classes/IvraManager.h"
#include "ivracore/classes/TestManager.h"
#include "learner/StoreFaults.h"
#include "platform/Files.h"

namespace learner {

namespace fs = std::filesystem;
using ivracore::IvraEvent;
using ivracore::IvraManager;
using ivracore::IvraModel;

namespace {

// Reads the leading digits of an event's text. Empty, non-numeric, negative or overflowing text
// gives 0, which report() takes as "no usable number"; "45.7" gives 45.
size_t number(const std::string& text) {
    try {
        long v = std::stol(text);
        return v > 0 ? static_cast<size_t>(v) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// "25/lesson1.mp4?42" -> "lesson1.mp4"
std::string serverName(const std::string& file_path) {
    // The first slash and the last '?' bound the name. In "25/lesson1.mp4?42" they are at 2 and
    // 14, so 11 characters from position 3 are kept. Taking the last '?' leaves an earlier one
    // inside the name: "25/what?.mp4?42" gives "what?.mp4".
    size_t slash = file_path.find('/');
    size_t query = file_path.rfind('?');
    std::string name = file_path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (query != std::string::npos && query > slash) name = file_path.substr(slash + 1, query - slash - 1);
    return name;
}

// The local file of a download entry, none for a name refused by safeJoin.
std::optional<fs::path> localFile(const IvraManager& manager, int mc_id, const std::string& file_path) {
    return manager.mediaPath(mc_id, serverName(file_path));
}

// The bytes a run of the list is expected to fetch: the item's size less the
// files that stay as they are; 0 when unknown.
int64_t expectedBytes(const IvraManager& manager, const IvraModel& model,
                      const std::vector<IvraManager::DownloadEntry>& list) {
    // Example: an item of 1000 bytes whose list holds just the video, with a 100-byte thumbnail
    // already on the device, is expected to fetch 900. List entries are matched to media items by
    // item type, not by file name.
    if (model.mc_file_size <= 0) return 0;
    int64_t staying = 0;
    for (const auto& item : ivracore::ivraMediaItems()) {
        const std::string& file = model.*(item.filename);
        if (!IvraModel::hasFile(file)) continue;
        bool listed = false;
        for (const auto& e : list) listed = listed || e.item_type == item.item_type;
        if (listed) continue;
        // A negative size counts as nothing, so a file without a usable size cannot raise the
        // expected amount.
        if (auto p = manager.mediaPath(model.mc_id, file)) staying += std::max<int64_t>(platform::files::fileSize(*p), 0);
    }
    // Clamped at 0 when the staying files are as large as the item's stated size. The tracker then
    // weighs the run by files, as for an unknown size.
    return std::max<int64_t>(model.mc_file_size - staying, 0);
}

// What a download run reports as it goes: the files that arrived and the
// progress records. The managers report the number of the current file
// (from 1), the number of files and the percent of the current file; a file
// counts as arrived once a later file is reported or the run succeeded.
//
// The overall fraction is weighed by bytes when the run's size is known:
// (bytes of the files arrived + bytes of the current transfer received) /
// the run's size (at least what has been announced so far). Without a known
// size the run is weighed by files.
class DownloadTracker {
public:
    // One entry of the run as fileAt_ describes it. A bytes value of -1 means the size on the
    // device is not known, and such a file adds nothing to the byte total.
    struct File {
        std::string kind;
        std::string name;
        int64_t bytes = -1;
    };
    // State of the transfer now under way. The -1 stands for no announced size and is clamped to 0
    // before it enters a sum.
    struct Transfer {
        int64_t received = 0;
        int64_t announced = -1;
    };

    // The last two callbacks may be left empty. Without expected the run is weighed by files and
    // no remaining time is given; without current the received bytes stay 0. The clock for the
    // speed starts here, so a tracker should be made just before its transfer.
    DownloadTracker(Learner& learner, ProgressFn progress, std::function<File(size_t)> fileAt,
                    std::function<int64_t()> expected = {}, std::function<Transfer()> current = {})
        : learner_(learner),
          progress_(std::move(progress)),
          fileAt_(std::move(fileAt)),
          expected_(std::move(expected)),
          current_(std::move(current)),
          started_(learner.loop().now()) {}

    // Turns one progress event into a File record. Events without a usable file number or file
    // count are dropped, because the fractions and the arrival count below depend on both.
    void report(const std::string& current, const std::string& total, const std::string& percent) {
        const size_t cur = number(current), tot = number(total), pct = number(percent);
        if (cur == 0 || tot == 0) return;
        // A report about file 3 shows that files 1 and 2 are complete. This runs before the check
        // for a progress callback, so files() and bytes() are right for a caller that wants no
        // progress.
        arrived(cur - 1, tot);
        if (!progress_) return;
        Progress p;
        p.kind = Progress::Kind::File;
        p.index = static_cast<int64_t>(cur);
        p.count = static_cast<int64_t>(tot);
        const File f = fileAt_(cur - 1);
        p.name = f.name;
        p.item = f.kind;
        p.fraction = static_cast<double>(std::min<size_t>(pct, 100)) / 100.0;
        const Transfer t = current_ ? current_() : Transfer{};
        p.received = t.received;
        p.announced = t.announced;
        p.overall = overall(cur, tot, p.fraction, true);
        const double seconds = static_cast<double>(learner_.loop().now() - started_) / 1000.0;
        // Example: 3,000,000 bytes of arrived files plus 1,000,000 received after 2 seconds give
        // 2,000,000 bytes per second. With 10,000,000 expected, the 6,000,000 left give 3 seconds.
        const int64_t moved = bytes_ + std::max<int64_t>(t.received, 0);
        // No speed is given in the first half second, when the quotient would jump about.
        // Requiring moved bytes also keeps the speed above zero for the division that follows.
        if (seconds > 0.5 && moved > 0) {
            p.speed = static_cast<double>(moved) / seconds;
            const int64_t size = expected_ ? expected_() : 0;
            if (size > moved) p.remaining = static_cast<int64_t>(static_cast<double>(size - moved) / p.speed + 0.5);
        }
        progress_(p);
    }
    // The last file has no later report to show that it is complete, so the caller must say so on
    // success. It must come before files() and bytes() are read for the result.
    void succeeded(size_t total) { arrived(total, total); }

    const std::vector<DownloadedFile>& files() const { return files_; }
    int64_t bytes() const { return bytes_; }

private:
    double overall(size_t cur, size_t tot, double fileFraction, bool withCurrent) const {
        const int64_t expected = expected_ ? expected_() : 0;
        if (expected > 0) {
            Transfer t = withCurrent && current_ ? current_() : Transfer{};
            const int64_t received = std::max<int64_t>(t.received, 0);
            // The total grows when the server sends more than was expected, so the fraction cannot
            // pass 1. Example: expected 1000, arrived 800, current file announced 400 and received
            // 100 give a total of 1200 and a fraction of 900/1200 = 0.75.
            const int64_t total =
                std::max({expected, bytes_ + std::max<int64_t>(t.announced, 0), bytes_ + received, int64_t(1)});
            return std::min(1.0, static_cast<double>(bytes_ + received) / static_cast<double>(total));
        }
        if (tot == 0) return 0.0;
        // Weighing by files: file 3 of 4 at half way gives (2 + 0.5) / 4 = 0.625.
        return (static_cast<double>(cur > 0 ? cur - 1 : 0) + fileFraction) / static_cast<double>(tot);
    }

    // Credits the files up to upTo that were not credited before. done_ only grows, so repeated
    // reports about the same file add nothing and each file gets one Arrived record.
    void arrived(size_t upTo, size_t total) {
        while (done_ < upTo) {
            // done_ is the zero-based index here and, once raised, the file's number from 1 for
            // the record below. The size is asked for now because the file should be in place by
            // this time.
            File f = fileAt_(done_);
            ++done_;
            if (f.bytes > 0) bytes_ += f.bytes;
            files_.push_back({f.kind, f.name, f.bytes});
            if (!progress_) continue;
            Progress p;
            p.kind = Progress::Kind::Arrived;
            p.index = static_cast<int64_t>(done_);
            p.count = static_cast<int64_t>(total);
            p.name = f.name;
            p.item = f.kind;
            p.bytes = f.bytes;
            // The current transfer is left out because the newest one in the log may still be the
            // file just added to bytes_, which would then count twice. The last file gives exactly
            // 1.0, even when the stated size of the item was not quite right.
            p.overall = done_ == total ? 1.0 : overall(done_ + 1, total, 0.0, false);
            progress_(p);
        }
    }

    Learner& learner_;
    ProgressFn progress_;
    std::function<File(size_t)> fileAt_;
    std::function<int64_t()> expected_;
    std::function<Transfer()> current_;
    // Loop time in milliseconds; report() divides the difference by 1000 to get seconds.
    int64_t started_;
    std::vector<DownloadedFile> files_;
    // Number of files credited so far, equal to the length of files_ between calls.
    size_t done_ = 0;
    // Sum of the known sizes of the credited files. The bytes of the file under way are added
    // separately where they are needed.
    int64_t bytes_ = 0;
};

// The items of ids, each looked up; throws Failure for an unknown one.
std::vector<IvraModel> lookUp(IvraManager& manager, const std::vector<int>& ids) {
    // Keeps the order of ids, and an id given twice gives two items. A failed query and an empty
    // one are told apart, so a database fault is not shown as missing content.
    std::vector<IvraModel> items;
    for (int id : ids) {
        common::QueryResult r = manager.queryIvraById(id);
        if (!r.ok())
            throw Failure(ErrorKind::Store, Learner::tr("Cannot read the database.") + " (" + Learner::tr("content items") + ")",
                          queryCause(r));
        if (!r.hasRows())
            throw Failure(ErrorKind::NotFound, Learner::tr("Content not found.") + " (" + std::to_string(id) + ")");
        items.emplace_back(r.data->front());
    }
    return items;
}

// Joins the names of the files that are marked for fetching again and really have a name, such as
// "a.mp4, b.srt". update() passes the text on as the message of the Item record.
std::string changedFiles(const IvraModel& m) {
    std::string changed;
    for (const auto& item : ivracore::ivraMediaItems())
        if (m.*(item.redownload) && IvraModel::hasFile(m.*(item.filename)))
            changed += (changed.empty() ? "" : ", ") + m.*(item.filename);
    return changed;
}

// A run over the items, one download each.
struct DownloadRun : std::enable_shared_from_this<DownloadRun> {
    Learner& learner;
    ProgressFn progress;
    Completion<DownloadReport> done;
    // The run owns the manager while the manager's listeners hold the run. That ring keeps the run
    // alive during a transfer, and finish() has to break it.
    std::unique_ptr<IvraManager> manager = std::make_unique<IvraManager>();
    std::vector<IvraModel> items;
    // Runs parallel to items by index. A plain download leaves it empty, and step() then sends an
    // empty message.
    std::vector<std::string> changed;  // per item, for updates
    // Index of the item being fetched. It moves on only after a success, so ended() can use it to
    // find the item an event belongs to.
    size_t next = 0;
    DownloadReport report;
    std::unique_ptr<DownloadTracker> tracker;
    // Place in the request log where the current item began. Failures are traced from here, so
    // requests of earlier items are not blamed.
    RequestLog::Mark mark;
    bool cancelled = false;

    DownloadRun(Learner& l, ProgressFn p, Completion<DownloadReport> d)
        : learner(l), progress(std::move(p)), done(std::move(d)) {}

    // Ends the run with its one result. The manager is released from a later turn of the loop
    // because a call into it may still be on the stack, as when cancelling. Releasing it also
    // drops the listeners that hold this run.
    void finish(Result<DownloadReport> r) {
        done(std::move(r));
        learner.setCancel(nullptr);
        learner.loop().post([self = shared_from_this()] { self->manager.reset(); });
    }

    void start() {
        auto self = shared_from_this();
        learner.setCancel([self] {
            // The handler stays installed for a moment after the result is delivered, and a cancel
            // in that gap must not deliver a second one.
            if (self->done.delivered()) return;
            self->cancelled = true;
            self->manager->cancelDownload();
            // Items completed before the cancel stay in the report as the value beside the error.
            self->finish({Error(ErrorKind::Cancelled, Learner::tr("Download cancelled.")), self->report});
        });
        step();
    }

    // Fetches the item at next, or finishes when none is left. An empty list, such as an update
    // with nothing pending, therefore succeeds at once with an empty report.
    void step() {
        if (next == items.size()) return finish(report);
        const IvraModel& model = items[next];
        if (progress) {
            Progress p;
            p.kind = Progress::Kind::Item;
            p.id = model.mc_id;
            p.name = model.mc_title;
            p.bytes = model.mc_file_size;
            p.index = static_cast<int64_t>(next + 1);
            p.count = static_cast<int64_t>(items.size());
            p.message = next < changed.size() ? changed[next] : "";
            progress(p);
        }
        mark = learner.requests().mark();
        // Holds the expected size once it is worked out, shared because the callback may be
        // copied. It is computed at the first progress report, when the download list can be read,
        // and then kept so that the total does not shift as files land on the device.
        auto expected = std::make_shared<std::optional<int64_t>>();
        IvraManager* m = manager.get();
        Learner* l = &learner;
        const RequestLog::Mark from = mark;
        // A new tracker for each item resets the arrived files, the byte count and the clock. Its
        // callbacks use a plain manager pointer, which holds because the run owns both and
        // declares the manager first, so it is destroyed last.
        tracker = std::make_unique<DownloadTracker>(
            learner, progress,
            [m, model](size_t i) {
                DownloadTracker::File f;
                const auto& list = m->downloadList();
                // An index past the list gives an empty record with an unknown size instead of
                // reading out of range.
                if (i >= list.size()) return f;
                f.kind = list[i].item_type;
                f.name = serverName(list[i].file_path);
                if (auto p = localFile(*m, model.mc_id, list[i].file_path)) f.bytes = platform::files::fileSize(*p);
                return f;
            },
            [m, model, expected] {
                if (!*expected) *expected = expectedBytes(*m, model, m->downloadList());
                return **expected;
            },
            [l, from] {
                DownloadTracker::Transfer t;
                auto transfers = l->requests().transfersSince(from);
                // The entries are fetched one after another, so the newest transfer since the mark
                // is the one under way.
                if (!transfers.empty()) t = {transfers.back()->received, transfers.back()->announced};
                return t;
            });
        // The same manager serves each item in turn. Without this the listeners of the previous
        // item would fire too and end the new item more than once.
        manager->removeAllEventListeners();
        // A plain pointer is enough here because the listener lives inside the manager that the
        // run owns. The closing listeners below hold the shared pointer and keep the run alive.
        DownloadRun* me = this;
        manager->on<IvraEvent>(IvraEvent::PROGRESS, [me](const IvraEvent& e) {
            me->tracker->report(e.current_download, e.total_download, e.progress_percentage);
        });
        auto self = shared_from_this();
        // The core announces a success from a timer of its own: the next
        // item's requests are still the download's (its lane).
        for (const char* type : {IvraEvent::DOWNLOAD_SUCCESSFUL, IvraEvent::DOWNLOAD_UNSUCCESS, IvraEvent::GET_DOWNLOAD_HOST_FAIL})
            manager->on<IvraEvent>(type, learner.bound([self](const IvraEvent& e) {
                // Posted so that ended(), which may replace the listeners and start the next item,
                // does not run inside the manager's own event call. The type is copied because the
                // event is only borrowed.
                self->learner.post([self, type = e.type] {
                    // A cancel may have delivered the result between the event and this posted
                    // call.
                    if (self->done.delivered()) return;
                    try {
                        self->ended(type);
                    } catch (const std::exception& x) {
                        // An exception while closing an item becomes the result. Otherwise the
                        // operation would stay open without an answer.
                        self->finish({failureOf(x), self->report});
                    }
                });
            }));
        manager->downloadContent(model);
    }

    // Records the outcome of the current item. Success leads to the next item; a failure ends the
    // whole run, with the failed item last in the report and later items not tried.
    void ended(const std::string& outcome) {
        const IvraModel& model = items[next];
        const auto& list = manager->downloadList();
        const size_t listed = list.size();
        // After a failure only the files before the last reported one count as arrived, so the
        // broken file is not listed as fetched.
        if (outcome == IvraEvent::DOWNLOAD_SUCCESSFUL) tracker->succeeded(listed);
        ItemDownload d;
        d.mc_id = model.mc_id;
        d.mc_title = model.mc_title;
        d.mc_file_size = model.mc_file_size;
        d.files_listed = listed;
        d.files = tracker->files();
        d.bytes_fetched = tracker->bytes();
        // Read again from the store, because the copy in items dates from before the download.
        d.mc_status = manager->getIvraById(model.mc_id).mc_status;
        if (outcome == IvraEvent::DOWNLOAD_SUCCESSFUL) {
            d.status = "downloaded";
            report.downloads.push_back(std::move(d));
            ++next;
            return step();
        }
        // A file of the device that could not be written or placed (a full
        // disk): the local store's failure, whatever the transfer did then.
        if (const auto& local = manager->localFailure(); local && outcome != IvraEvent::GET_DOWNLOAD_HOST_FAIL) {
            d.status = "failed";
            if (manager->downloadIndex() < listed) d.failed_file = serverName(list[manager->downloadIndex()].file_path);
            // Title and file name are copied before d is moved into the report, since the message
            // still needs them.
            const std::string title = d.mc_title;
            const std::string file = d.failed_file;
            report.downloads.push_back(std::move(d));
            return finish({Error(ErrorKind::Store,
                                 Learner::tr("Download failed.") + " " + title + ": " +
                                     Learner::tr("The file could not be stored on this device.") +
                                     (file.empty() ? "" : " " + file),
                                 fileCause(local->text, local->code)),
                           report});
        }
        // Which file failed, and why: the transfers of the run are the entries
        // of the list in order, one GET each.
        std::optional<Cause> cause;
        if (outcome == IvraEvent::GET_DOWNLOAD_HOST_FAIL) {
            // Without a host there is no file to blame, so the cause comes from any request made
            // since the item began.
            cause = learner.requests().causeSince(mark);
        } else {
            const auto transfers = learner.requests().transfersSince(mark);
            // Example with 5 listed files: three good transfers give index 3, the fourth entry,
            // which was never requested. If the third transfer failed, the index becomes 2, that
            // transfer's own entry.
            size_t index = transfers.size();  // the entry after the last transfer, unless that one failed
            if (!transfers.empty()) {
                const RequestLog::Exchange& last = *transfers.back();
                if (last.failed()) {
                    index = transfers.size() - 1;
                    cause = RequestLog::causeOf(last);
                } else if (last.announced <= 0) {
                    index = transfers.size() - 1;
                    cause = Cause{CauseKind::BadReply, "the server announced no size for the file"};
                }
            }
            if (index < listed) {
                d.failed_file = serverName(list[index].file_path);
                // No transfer was made for this entry and its name gives no local path, so the
                // name itself explains the stop.
                if (!cause && index == transfers.size() && !localFile(*manager, model.mc_id, list[index].file_path))
                    cause = Cause{CauseKind::RefusedFileName, "refused file name: " + d.failed_file};
            }
            // The last resort when the transfers explain nothing: a write fault of the local
            // store, if there is one.
            if (!cause) cause = writeFault();
        }
        d.status = outcome == IvraEvent::GET_DOWNLOAD_HOST_FAIL ? "host_failed" : "failed";
        const std::string why = outcome == IvraEvent::GET_DOWNLOAD_HOST_FAIL
                                    ? Learner::tr("The server gave no download host.")
                                    : Learner::tr("The transfer was cut short.") +
                                          (d.failed_file.empty() ? "" : " " + d.failed_file);
        const std::string title = d.mc_title;
        report.downloads.push_back(std::move(d));
        finish({Error(ErrorKind::Failed, Learner::tr("Download failed.") + " " + title + ": " + why,
                      cause.value_or(Cause{})),
                report});
    }
};

}  // namespace

nlohmann::json toJson(const DownloadReport& r) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& d : r.downloads) {
        nlohmann::json files = nlohmann::json::array();
        for (const auto& f : d.files) files.push_back({{"item_type", f.item_type}, {"file", f.file}, {"bytes", f.bytes}});
        nlohmann::json item = {{"mc_id", d.mc_id},
                               {"mc_title", d.mc_title},
                               {"mc_file_size", d.mc_file_size},
                               {"files_listed", d.files_listed},
                               {"files", files},
                               {"bytes_fetched", d.bytes_fetched},
                               {"mc_status", d.mc_status},
                               {"status", d.status}};
        // The key is present only for items that did not succeed; it may be an empty string when
        // the file could not be told.
        if (d.status != "downloaded") item["failed_file"] = d.failed_file;
        list.push_back(item);
    }
    return {{"downloads", list}};
}

void download(Learner& learner, const std::vector<int>& ids, const ProgressFn& progress, Done<DownloadReport> done) {
    learner.run<DownloadReport>({true, Learner::LockWait::Setting, false, Learner::Lane::Download, ids}, progress, [&learner, ids, progress](Completion<DownloadReport> finish) {
        learner.startCore();
        learner.requireServer();
        // The run must be held by a shared pointer, as start() and step() call shared_from_this().
        // After this function returns, the cancel handler and the listeners keep it alive.
        auto run = std::make_shared<DownloadRun>(learner, progress, finish);
        // Every id is looked up first: a wrong one stops before anything is fetched.
        run->items = lookUp(*run->manager, ids);
        run->start();
    }, std::move(done));
}

void update(Learner& learner, const UpdateOptions& o, const ProgressFn& progress, Done<DownloadReport> done) {
    learner.run<DownloadReport>({true, Learner::LockWait::Setting, false, Learner::Lane::Download, o.ids, o.ids.empty()},
                                progress, [&learner, o, progress](Completion<DownloadReport> finish) {
        learner.startCore();
        learner.requireServer();
        // Force has no default selection: the fallback below picks items with an update pending,
        // which is not what forcing is for.
        if (o.force && o.ids.empty())
            return finish(Error(ErrorKind::BadInput, "update --force needs the content item ids to fetch again."));
        auto run = std::make_shared<DownloadRun>(learner, progress, finish);
        std::vector<int> ids = o.ids;
        if (ids.empty()) {
            // Without ids the items with status 2 are taken, the ones with an update pending.
            common::QueryResult r = run->manager->queryIvraByStatus(2);
            if (!r.ok())
                return finish(Error(ErrorKind::Store, Learner::tr("Cannot read the database."),
                                    queryCause(r)));
            if (r.data)
                for (const auto& row : *r.data) ids.push_back(static_cast<int>(columnInt(row, "mc_id")));
        }
        // Both ways of choosing go through the same lookup, so an unknown id stops the update
        // before any item is marked or fetched.
        run->items = lookUp(*run->manager, ids);
        for (auto& m : run->items) {
            if (o.force) {
                // Nothing is fetched for marks that were not stored.
                if (!run->manager->redownloadUpdate(m))
                    return finish(Error(ErrorKind::Store,
                                        Learner::tr("Update not marked.") + " " + std::to_string(m.mc_id) + " " + m.mc_title,
                                        writeFault().value_or(
                                            Cause{CauseKind::Store, "the item's update marks could not be stored"})));
                // Read back after marking, so that the copy used for the download and for
                // changedFiles() carries the new marks.
                m = run->manager->getIvraById(m.mc_id);
            }
            // One entry per item, empty or not, keeps the indexes of changed and items in step.
            run->changed.push_back(changedFiles(m));
        }
        run->start();
    }, std::move(done));
}

nlohmann::json toJson(const DeleteReport& r) {
    // An id of 0 marks a report that was never filled in, and it is given as an empty object.
    if (r.mc_id == 0) return nlohmann::json::object();
    return {{"mc_id", r.mc_id},
            {"mc_title", r.mc_title},
            {"was_downloaded", r.was_downloaded},
            {"mc_status", r.mc_status},
            {"folder_exists", r.folder_exists}};
}

void deleteContent(Learner& learner, int mc_id, const ProgressFn& progress, Done<DeleteReport> done) {
    learner.run<DeleteReport>({true, Learner::LockWait::Setting, false, Learner::Lane::Main, {mc_id}}, progress,
                              [&learner, mc_id](Completion<DeleteReport> finish) {
        learner.startCore();
        IvraManager manager;
        // lookUp() throws for an unknown id, so front() always has an item to take.
        const IvraModel m = lookUp(manager, {mc_id}).front();
        DeleteReport r;
        r.mc_id = mc_id;
        r.mc_title = m.mc_title;
        // Either sign is enough: a folder left behind by an item whose status is already 0 can
        // still be deleted this way.
        r.was_downloaded = m.mc_status != 0 || manager.checkContentDirExist(mc_id);
        if (!r.was_downloaded) return finish(r);
        manager.deleteContent(mc_id);
        // Look at what it left (its files stay when the status was not stored).
        r.folder_exists = manager.checkContentDirExist(mc_id);
        const IvraModel after = manager.getIvraById(mc_id);
        r.mc_status = after.mc_status;
        // Success is judged by the state found afterwards, not by the delete call. The id is
        // compared as well, so an item that could not be read back is not taken for one with
        // status 0.
        if (r.folder_exists || after.mc_id != mc_id || after.mc_status != 0)
            return finish({Error(ErrorKind::Store,
                                 Learner::tr("Content not deleted.") + " " + std::to_string(mc_id) + " " + m.mc_title,
                                 writeFault().value_or(Cause{CauseKind::Store, r.folder_exists
                                                                                   ? "the item's folder could not be removed"
                                                                                   : "the item's status could not be stored"})),
                           r});
        finish(r);
    }, std::move(done));
}

bool cancelDownload(Learner& learner) { return learner.cancel(); }

namespace {

// Keeps the manager and its tracker together for the listeners to share. The tracker is declared
// last and so destroyed first, which matters because its callback points into the manager.
struct TestRun {
    std::unique_ptr<ivracore::TestManager> manager = std::make_unique<ivracore::TestManager>();
    std::unique_ptr<DownloadTracker> tracker;
};

}  // namespace

void downloadTest(Learner& learner, int tst_id, const ProgressFn& progress, Done<TestDetail> done) {
    learner.run<TestDetail>({true, Learner::LockWait::Setting, false, Learner::Lane::Download}, progress,
                            [&learner, tst_id, progress](Completion<TestDetail> finish) {
        learner.startCore();
        learner.requireServer();
        auto run = std::make_shared<TestRun>();
        auto test = run->manager->getTestById(tst_id);
        if (!test)
            return finish(Error(ErrorKind::NotFound, Learner::tr("Test not found.") + " (" + std::to_string(tst_id) + ")"));
        if (progress) {
            Progress p;
            p.kind = Progress::Kind::Item;
            p.id = tst_id;
            p.name = test->tst_title;
            p.index = p.count = 1;
            progress(p);
        }
        const RequestLog::Mark mark = learner.requests().mark();
        ivracore::TestManager* m = run->manager.get();
        // No expected size or transfer callback is given, so a test's progress is weighed by
        // files: asset 2 of 4 at 50 percent gives 0.375. Names come from the server path, sizes
        // from the asset's place on the device.
        run->tracker = std::make_unique<DownloadTracker>(learner, progress, [m, tst_id](size_t i) {
            DownloadTracker::File f;
            const auto& assets = m->assets();
            if (i >= assets.size()) return f;
            f.kind = assets[i].destination_folder;
            f.name = assets[i].file_path;
            if (auto p = m->assetPath(tst_id, assets[i].destination_folder, assets[i].destination))
                f.bytes = platform::files::fileSize(*p);
            return f;
        });
        TestRun* r = run.get();
        run->manager->on<ivracore::TestEvent>(ivracore::TestEvent::PROGRESS, [r](const ivracore::TestEvent& e) {
            if (!e.current_download.empty()) r->tracker->report(e.current_download, e.total_download, e.progress_percentage);
        });
        // Same order as DownloadRun::finish: deliver, clear the cancel handler, then release the
        // manager in a later turn. The listeners hold run and run holds the manager, so without
        // the reset neither would be freed.
        auto end = [&learner, run, finish](Result<TestDetail> result) {
            finish(std::move(result));
            learner.setCancel(nullptr);
            learner.loop().post([run] { run->manager.reset(); });
        };
        learner.setCancel([run, end, finish] {
            if (finish.delivered()) return;
            run->manager->cancelDownload();
            // Unlike a cancelled item download, this gives no partial value.
            end(Error(ErrorKind::Cancelled, Learner::tr("Download cancelled.")));
        });
        for (const char* type : {ivracore::TestEvent::DOWNLOAD_SUCCESSFUL, ivracore::TestEvent::DOWNLOAD_UNSUCCESS})
            run->manager->on<ivracore::TestEvent>(type, learner.bound([&learner, run, end, mark, tst_id, title = test->tst_title,
                                                         finish](const ivracore::TestEvent& e) {
                const bool ok = e.type == ivracore::TestEvent::DOWNLOAD_SUCCESSFUL;
                // Posted for the same reason as in DownloadRun::step; the outcome is reduced to a
                // flag first because the event is only borrowed.
                learner.post([&learner, run, end, mark, tst_id, title, ok, finish] {
                    if (finish.delivered()) return;
                    auto filesJson = [&] {
                        nlohmann::json files = nlohmann::json::array();
                        for (const auto& f : run->tracker->files())
                            files.push_back({{"item_type", f.item_type}, {"file", f.file}, {"bytes", f.bytes}});
                        return files;
                    };
                    if (!ok) {
                        TestDetail partial;
                        partial.tst_id = tst_id;
                        partial.tst_title = title;
                        partial.download = {{"status", "failed"}, {"files", filesJson()}};
                        // A failed request explains the failure best, then a local write fault;
                        // with neither, the cause stays empty.
                        Cause cause = learner.requests().causeSince(mark).value_or(writeFault().value_or(Cause{}));
                        return end({Error(ErrorKind::Failed, Learner::tr("Download failed.") + " " + title, cause), partial});
                    }
                    // Credits the last assets before the file list is built; filesJson() below
                    // would otherwise miss at least the final one.
                    run->tracker->succeeded(run->manager->assets().size());
                    nlohmann::json download = {{"status", "downloaded"},
                                               {"files", filesJson()},
                                               {"bytes_fetched", run->tracker->bytes()}};
                    // The qualified name is needed because the local variable test hides the
                    // function.
                    Result<TestDetail> detail = learner::test(learner, tst_id);
                    detail.value().download = download;
                    end(std::move(detail));
                });
            }));
        run->manager->downloadTest(*test);
    }, std::move(done));
}

// --- the download queue ---

namespace {

constexpr const char* kQueueFile = "download_queue.json";

}  // namespace

nlohmann::json toJson(const DownloadQueue& q) { return {{"ids", q.ids}}; }

Result<DownloadQueue> downloadQueue(Learner& learner) {
    return reading<DownloadQueue>([&]() -> Result<DownloadQueue> {
        learner.startCore();
        const fs::path file = learner.settings().data_dir / kQueueFile;
        DownloadQueue q;
        // Saving an empty queue removes the file, so a missing file is the normal form of an empty
        // queue and not an error.
        if (!platform::files::exists(file)) return q;
        auto text = platform::files::readFile(file);
        if (!text)
            return Error(ErrorKind::Store, "Cannot read " + file.string() + ".",
                         Cause{CauseKind::StoreReadOnly, "cannot read " + file.string()});
        // With exceptions switched off, broken JSON gives a discarded value, which fails the
        // object test below and is reported as damage.
        const nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
        if (!doc.is_object() || !doc.contains("ids") || !doc["ids"].is_array())
            return Error(ErrorKind::Store,
                         file.string() + " is damaged: expected {\"ids\": [...]}; remove it to start with an empty "
                                         "download queue.",
                         Cause{CauseKind::StoreDamaged, file.string() + " is not a download queue"});
        // Unfit entries are skipped without an error: [4, "x", 4, -1, 5] loads as 4, 5. The type
        // is tested first because get() throws on a string, and the range is checked in 64 bits
        // before the value is narrowed to int.
        for (const auto& id : doc["ids"])
            if (id.is_number_integer() && id.get<int64_t>() > 0 && id.get<int64_t>() <= INT32_MAX &&
                std::find(q.ids.begin(), q.ids.end(), id.get<int>()) == q.ids.end())
                q.ids.push_back(id.get<int>());
        return q;
    });
}

Result<DownloadQueue> saveDownloadQueue(Learner& learner, const std::vector<int>& ids) {
    return reading<DownloadQueue>([&]() -> Result<DownloadQueue> {
        DownloadQueue q;
        for (int id : ids) {
            // The ids are checked before the store is touched, so one bad id leaves the saved
            // queue as it was.
            if (id <= 0) return Error(ErrorKind::BadInput, "download queue: expected positive item ids, got " + std::to_string(id));
            // The first place wins: 5, 4, 5 is saved as 5, 4.
            if (std::find(q.ids.begin(), q.ids.end(), id) == q.ids.end()) q.ids.push_back(id);
        }
        learner.startCore();
        const fs::path file = learner.settings().data_dir / kQueueFile;
        try {
            if (q.ids.empty()) {
                platform::files::remove(file);
                // Whether the removal worked is judged by the file being gone. If it stayed, the
                // old queue would come back at the next load, so this is raised as a failure.
                if (platform::files::exists(file)) throw std::runtime_error("cannot remove it");
            } else {
                platform::files::writeFileAtomic(file, toJson(q).dump() + "\n");
            }
        } catch (const std::system_error& e) {
            // The std::system_error handler has to stand before the general one, which would catch
            // it too and lose the error code.
            return Error(ErrorKind::Store, "Cannot write " + file.string() + " (" + e.code().message() + ").",
                         fileCause(e.what(), e.code()));
        } catch (const std::exception& e) {
            return Error(ErrorKind::Store, "Cannot write " + file.string() + " (" + e.what() + ").",
                         Cause{CauseKind::Store, e.what()});
        }
        return q;
    });
}

}  // namespace learner
