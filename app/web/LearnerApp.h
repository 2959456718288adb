// The API of the learner app: the routes of AppServer that the page calls,
// each one an operation of the learner layer (or of the presentation
// pieces: the translation table, the theme and its status stickers), run on
// the event thread.
//
// Replies are JSON: an operation that worked answers 200 with its result; a
// failure answers with a status that says who failed (400 a bad request
// from the page, 404 an unknown id, 409 a conflict such as a second sync,
// 502 the server could not be reached or refused, 503 the local store
// cannot be used) and {"error": the app's own message, "cause": why,
// "kind": the cause kind}. A list that cannot be read is such a failure,
// never an empty list. Long operations (sync, downloads, uploads) answer
// when they end and publish their progress on the event stream meanwhile.
//
// Thread: the event thread (the routes run there).
#pragma once

#include <string>

#include "AppServer.h"

namespace ivraweb {

struct LearnerAppOptions {
    std::string version;  // of the program
};

// Adds the learner app's routes to server.
void addLearnerRoutes(AppServer& server, const LearnerAppOptions& options);

}  // namespace ivraweb
