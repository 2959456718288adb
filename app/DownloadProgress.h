// What a learner sees of a download run: a progress bar for the current file
// and one for the whole run, and a line for every file that arrived.
//
// The managers report progress as the number of the current file (from 1),
// the number of files and the percent of the current file; a file counts as
// arrived once a later file is reported or the run succeeded. On a terminal
// both bars are redrawn in place; otherwise only the lines of arrived files
// are written.
//
// The overall bar is weighed by bytes when the run's size is known: overall
// = (bytes of the files arrived + bytes of the current transfer received) /
// the run's size, where the run's size is what the caller expects (for a
// content item: mc_file_size less the files that stay as they are), and at
// least what has been announced so far. The received bytes and the
// announced size of the current transfer come from the caller (the HTTP
// trace). Without a known size the run is weighed by files: (files done +
// percent of the current file) / files.
//
// Thread: the event thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "ProgressBar.h"

namespace ivracli {

class Session;

class DownloadProgress {
public:
    struct File {
        std::string kind;   // "thumbnail", "subtitle_listen", "choice_attachment", ...
        std::string name;   // what the learner recognises: the server file name
        int64_t bytes = -1; // size on the device once arrived, -1 when unknown
    };
    // Bytes received and announced (-1: none yet) of the current transfer.
    struct Transfer {
        int64_t received = 0;
        int64_t announced = -1;
    };

    // fileAt(i) describes file i (from 0) of the run, asked once it arrived.
    // expectedBytes() is the run's size in bytes (0: unknown), asked at
    // every report; current() the state of the current transfer. Either may
    // be empty (the run is then weighed by files).
    DownloadProgress(Session& session, std::function<File(size_t index)> fileAt,
                     std::function<int64_t()> expectedBytes = {}, std::function<Transfer()> current = {});

    // A progress report of the manager (texts as the notifications carry them).
    void progress(const std::string& current, const std::string& total, const std::string& percent);
    // Every file of a run of total files arrived.
    void succeeded(size_t total);
    void clear() { bar_.clear(); }

    // The arrived files: [{item_type, file, bytes}].
    const nlohmann::json& files() const { return files_; }
    int64_t bytes() const { return bytes_; }
    // The file that was being fetched (from 1), 0 before the first report.
    size_t current() const { return current_; }

    // The overall fraction of the run at file cur (from 1) of tot files,
    // fileFraction of it received; withCurrent: count the bytes of the
    // current transfer (otherwise only the files arrived).
    double overall(size_t cur, size_t tot, double fileFraction, bool withCurrent) const;

private:
    void arrived(size_t upTo, size_t total);

    Session& session_;
    std::function<File(size_t)> fileAt_;
    std::function<int64_t()> expectedBytes_;
    std::function<Transfer()> currentTransfer_;
    ProgressBar bar_;
    nlohmann::json files_ = nlohmann::json::array();
    size_t done_ = 0;
    size_t current_ = 0;
    int64_t bytes_ = 0;
};

}  // namespace ivracli
