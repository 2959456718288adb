// Bringing the catalogue from the content server: the sync (with the
// favourite marks that wait for the server), a favourite mark, the quizzes
// and the splash pictures.
//
// Every operation here writes the data folder (it takes the lock) and needs
// the content server, the application id and the secret (NotConfigured
// otherwise). The learner of a sync is Learner::learnerId (the signed-in
// user when there is one).
//
// Thread: the event thread.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "learner/Learner.h"

namespace learner {

struct SyncOptions {
    // Keep content items the server no longer lists.
    bool keep = false;
    // The data folder holds another learner's catalogue: replace it (its
    // downloads of items the new learner lacks are deleted). Without it such
    // a sync fails (BadInput) before anything is sent or deleted.
    bool replaceLearner = false;
};

struct FavoriteSent {
    int crs_id = 0;
    int crs_favorite = 0;
    bool server_told = false;
    std::string cause;  // why not, when not told
};

struct UpdatePending {
    int mc_id = 0;
    std::string mc_title;
    std::vector<std::string> changed_files;
};

struct SyncReport {
    std::string status;                 // "success", "no_course" or "fail"
    std::string message;                // the core's text ("Sync Successful", ...), English
    std::vector<std::string> phases;    // the stage texts in order
    int total = 0;                      // records to store
    int updated = 0;                    // records stored
    std::vector<std::pair<int, std::string>> deleted;  // content items removed: id, title
    std::vector<FavoriteSent> favorites_sent;
    int thumbnails_fetched = 0;
    int thumbnails_failed = 0;          // pictures that did not arrive (the next sync asks again)
    Cause thumbnails_cause;             // why the last of them failed
    std::vector<UpdatePending> update_pending;  // downloaded items whose files changed
    int user_id = 0;                    // the learner synced
};
nlohmann::json toJson(const SyncReport& r);

// One whole synchronisation. First the learner's favourite changes that wait
// for the server are sent again (Progress notes), then the run stage by
// stage (Progress phases and steps), then the course and lesson pictures the
// device lacks. On success the data folder records the learner whose
// catalogue it now holds. Failures: BadInput when the folder holds another
// learner's catalogue (see SyncOptions), Failed with the cause when the run
// failed (the catalogue on the device stays usable; the value holds the
// report so far).
void sync(Learner& learner, const SyncOptions& options, const ProgressFn& progress, Done<SyncReport> done);

struct FavoriteReport {
    int crs_id = 0;
    std::string crs_title;
    int crs_favorite = 0;
    bool server_told = false;
};
nlohmann::json toJson(const FavoriteReport& r);

// Marks a course as a favourite (or removes the mark): on the device first,
// then the server is told. When the server was not told the change waits
// for the next sync, and the result is a failure (Failed, with the cause)
// whose value says what the device holds. NotFound for an unknown course.
void favorite(Learner& learner, int crs_id, bool remove, const ProgressFn& progress, Done<FavoriteReport> done);

struct QuizSyncReport {
    bool synced = false;
};
nlohmann::json toJson(const QuizSyncReport& r);

// Fetches the quizzes of every stored content item. Failed with the cause.
void syncQuizzes(Learner& learner, const ProgressFn& progress, Done<QuizSyncReport> done);

struct SplashPicture {
    std::string file;
    bool exists = false;
    int64_t bytes = -1;
};
struct SplashReport {
    nlohmann::json data;  // the server's splash record ("application")
    SplashPicture background;
    SplashPicture icon;
};
nlohmann::json toJson(const SplashReport& r);

// Fetches the server's splash record and its two pictures. Failed when the
// record or a picture could not be fetched, Store when a picture could not
// be stored.
void splash(Learner& learner, const ProgressFn& progress, Done<SplashReport> done);

}  // namespace learner
