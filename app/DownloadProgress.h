// What a learner sees of a download run: a progress bar for the current file
// and one for the whole run, and a line for every file that arrived.
//
// The managers report progress as the number of the current file (from 1),
// the number of files and the percent of the current file; a file counts as
// arrived once a later file is reported or the run succeeded. On a terminal
// both bars are redrawn in place; otherwise only the lines of arrived files
// are written. The run is weighed by files: overall = (files done + percent
// of the current file) / files.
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
    // fileAt(i) describes file i (from 0) of the run, asked once it arrived.
    DownloadProgress(Session& session, std::function<File(size_t index)> fileAt);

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

private:
    void arrived(size_t upTo, size_t total);

    Session& session_;
    std::function<File(size_t)> fileAt_;
    ProgressBar bar_;
    nlohmann::json files_ = nlohmann::json::array();
    size_t done_ = 0;
    size_t current_ = 0;
    int64_t bytes_ = 0;
};

}  // namespace ivracli
