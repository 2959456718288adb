// What an operation of the learner layer reports while it works.
//
// An operation that takes a while calls its ProgressFn with Progress records
// as it goes; the front end draws them (the bars of `ivra`, the events of the
// web app's stream). Every record converts to JSON with toJson, so a web
// front end forwards it as it is. Progress never carries a secret.
//
//   kind        fields set
//   Waiting     message (another program keeps the data folder; the operation waits)
//   Phase       phase (the stage's text as the core names it, in English), done, total
//   Step        phase, done, total, name (what the stage is storing now)
//   Item        id, name (its title), bytes (its size), index (from 1), count, message
//               (the changed files of an update): a download of one item begins
//   File        index (from 1), count, name, item (its kind), fraction (of the file),
//               overall (of the run), received, announced, speed (bytes per second
//               of the run so far), remaining (seconds left at that speed; -1 unknown)
//   Arrived     index, count, name, item, bytes (on the device), overall
//   Note        message (a line for the learner: a favourite sent, a change kept)
//
// Thread: the event thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace learner {

struct Progress {
    enum class Kind { Waiting, Phase, Step, Item, File, Arrived, Note };

    Kind kind = Kind::Note;
    std::string message;
    std::string phase;
    int64_t done = 0;
    int64_t total = 0;
    std::string name;
    std::string item;
    int64_t index = 0;
    int64_t count = 0;
    double fraction = 0;
    double overall = 0;
    int64_t received = 0;
    int64_t announced = -1;
    int64_t bytes = -1;
    int64_t id = 0;
    double speed = 0;
    int64_t remaining = -1;
};

using ProgressFn = std::function<void(const Progress&)>;

// "waiting", "phase", ...
const char* progressKindName(Progress::Kind kind);
nlohmann::json toJson(const Progress& progress);

}  // namespace learner
