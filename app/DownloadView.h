// What a learner sees of a download run: a line naming each item with its
// size, a progress bar for the current file and one for the whole run (with
// speed and time left), and a line for every file that arrived.
//
// It draws the Progress records of the learner layer's downloads. On a
// terminal the bars are redrawn in place; otherwise (a pipe, a file,
// TERM=dumb) only the lines are written; with --json nothing.
//
// Thread: the event thread.
#pragma once

#include "ProgressBar.h"
#include "learner/Progress.h"

namespace ivracli {

class Session;

class DownloadView {
public:
    explicit DownloadView(Session& session);
    // The callback to hand to the download operation.
    learner::ProgressFn progress();
    void clear() { bar_.clear(); }

private:
    void show(const learner::Progress& p);

    Session& session_;
    ProgressBar bar_;
};

}  // namespace ivracli
