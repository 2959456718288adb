// The API of the learner app: the routes of AppServer that the page calls,
// each one an operation of the learner layer (or of the presentation pieces:
// the translation table, the theme and its status stickers, the screen
// transition's timing), run on the event thread.
//
// Replies are JSON: an operation that worked answers 200 with the layer's
// document of its result; a failure answers with a status that says who
// failed and the same document, whose "error" is the app's own message,
// "cause" why, and "kind" the error's kind:
//   400 bad_input   something the page sent cannot be used
//   401 not_signed_in, signed_out (the session ran out; the layer's notice
//       of a forced sign-out is the event "signed-out" on the stream, so
//       every open page shows the sign-in)
//   404 not_found   an id that names nothing
//   409 busy, cancelled, declined, and a second sync while one runs
//   502 failed      the server could not be reached or refused
//   503 store, not_configured   the local store or the settings cannot be used
// A list that cannot be read is such a failure, never an empty list. Long
// operations (the sync, the result upload, a test download) answer when
// they end and publish their progress on the event stream ("progress" with
// an "op") meanwhile; downloads are queued (one runs at a time) and their
// state goes out as "queue" events.
//
// The page never receives a path, a token, a key or the app secret: files
// (media, pictures, test assets) are served by id through file routes.
//
// Thread: the event thread (the routes run there).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "AppServer.h"

namespace learner {
class Learner;
}

namespace ivraweb {

struct LearnerAppOptions {
    std::string version;  // of the program
};

// Adds the learner app's routes to server. The handle holds what the routes
// share (the download queue, the sync's state): keep it, and learner, until
// the server has stopped.
[[nodiscard]] std::shared_ptr<void> addLearnerRoutes(AppServer& server, learner::Learner& learner,
                                                     const LearnerAppOptions& options);

// On the event thread, once the server has stopped: a running download is
// cancelled and its outcome awaited (at most a few seconds), the queue kept
// on the device as it was (the next start resumes it); then stopped() is
// called, which stops the loop.
void stopLearnerRoutes(const std::shared_ptr<void>& routes, std::function<void()> stopped);

}  // namespace ivraweb
