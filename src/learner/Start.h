// Start-up of the local store, its status, and the learner's preferences.
//
// Thread: the event thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "learner/Learner.h"

namespace learner {

struct InitReport {
    std::string data_dir;
    std::string database;
    bool created = false;             // the database was made from the template now
    int db_version = 0;
    std::optional<int> previous_version;  // the version before (none when created)
    std::map<std::string, std::string> folders;  // data, splash, course, lesson, content, test
    std::string config_file;
    std::vector<std::string> saved;   // the settings written into the config file now
    std::string server;
    std::string account_server;
    int user_id = 0;                  // the learner of the folder
    bool lesson_list = false;
};
nlohmann::json toJson(const InitReport& r);

// Sets up the data folder as the app does at its first launch (writes):
// the database from the template or brought to this build's version, the
// folders of the managers, and the config file with the settings given by
// flag or environment (never the application secret). On failure
// ErrorKind::Store with the cause.
void init(Learner& learner, const ProgressFn& progress, Done<InitReport> done);

struct StatusReport {
    std::string data_dir;
    bool store_ready = false;         // the database exists and is at this build's version
    std::string database;
    int db_version = 0;
    std::string server;
    std::string account_server;
    bool lesson_list = false;
    std::string lang;
    int learner_id = 0;               // whose catalogue and results the operations use
    std::optional<int> catalogue_of;  // the learner whose catalogue the folder holds (none: unknown)
    bool signed_in = false;
    int32_t user_id = 0;              // the signed-in user (0: none, or a guest)
    std::string username;
    std::string user_display_name;
    std::string token_status;
    std::optional<Error> problem;     // why the store is not ready
};
nlohmann::json toJson(const StatusReport& r);

// Where the data folder stands (reads only; sets up nothing): the store,
// the servers, the learner and who is signed in. A store that cannot be
// used is described (problem), not a failure.
Result<StatusReport> status(Learner& learner);

struct Preferences {
    std::string file;
    bool saved = false;
    bool video_auto_play = false;
    bool video_sound = false;
    std::string language;
    bool school_mode = false;
};
nlohmann::json toJson(const Preferences& p);

struct PreferenceChanges {
    std::optional<bool> video_auto_play;
    std::optional<bool> video_sound;
    std::optional<std::string> language;
    std::optional<bool> school_mode;
    bool any() const { return video_auto_play || video_sound || language || school_mode; }
};

// The learner's preferences (the settings file in the data folder, written
// with the defaults when missing). Without changes it only reads (the data
// folder must exist); with changes it writes them (the lock). Failures:
// ErrorKind::Store for a missing data folder or a file that cannot be used.
void preferences(Learner& learner, const PreferenceChanges& changes, const ProgressFn& progress,
                 Done<Preferences> done);

// The learner whose catalogue the data folder holds, as recorded by the last
// sync (none before one).
std::optional<int> catalogueLearner(const Learner& learner);
// Records it (after a sync). Throws Failure (Store) when it cannot be written.
void recordCatalogueLearner(const Learner& learner, int user_id);

}  // namespace learner
