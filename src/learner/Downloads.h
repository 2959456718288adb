// Downloads of content items and tests: download, update (the changed files
// of items with an update pending, or every file again), delete, cancel, and
// a test with its assets.
//
// Downloads write the data folder (the lock) and need the content server.
// They run in a lane of their own, one at a time (they share the temporary
// download files), beside the other operations of the process; a deletion
// of the item being downloaded waits for its download, and a sync for any
// download (Learner.h). cancelDownload stops the running one, which then
// ends with ErrorKind::Cancelled.
//
// Progress of a download: one Item record per content item, then File
// records while a file arrives (the file's fraction, the run's overall
// fraction weighed by bytes when the item's size is known, speed and time
// left) and one Arrived record per file on the device.
//
// Thread: the event thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "learner/Browse.h"
#include "learner/Learner.h"

namespace learner {

struct DownloadedFile {
    std::string item_type;   // "thumbnail", "video", "subtitle_listen", "choice_attachment", ...
    std::string file;        // the server's file name
    int64_t bytes = -1;      // its size on the device
};

struct ItemDownload {
    int mc_id = 0;
    std::string mc_title;
    int64_t mc_file_size = 0;
    size_t files_listed = 0;                 // files the run had to fetch
    std::vector<DownloadedFile> files;       // the files that arrived
    int64_t bytes_fetched = 0;
    int mc_status = 0;                       // after the run
    std::string status;                      // "downloaded", "failed", "host_failed"
    std::string failed_file;                 // the file that was being fetched when it failed
};

struct DownloadReport {
    std::vector<ItemDownload> downloads;
};
nlohmann::json toJson(const DownloadReport& r);

// Downloads the media of the items, one after another. Every id is looked
// up first: an unknown one fails (NotFound) before anything is fetched. A
// failure part-way (Failed, with the file and the cause) keeps the items
// fetched before it in the value.
void download(Learner& learner, const std::vector<int>& ids, const ProgressFn& progress, Done<DownloadReport> done);

struct UpdateOptions {
    std::vector<int> ids;    // default: every item with an update pending
    bool force = false;      // fetch every file of the given items again (needs ids)
};
// Fetches the changed files of items with an update pending (or with force,
// every file of the given items). The Item record's message names the
// changed files.
void update(Learner& learner, const UpdateOptions& options, const ProgressFn& progress, Done<DownloadReport> done);

struct DeleteReport {
    int mc_id = 0;
    std::string mc_title;
    bool was_downloaded = false;  // false: nothing was on the device, nothing was done
    int mc_status = 0;
    bool folder_exists = false;
};
nlohmann::json toJson(const DeleteReport& r);

// Deletes the downloaded files of an item (writes; no server). NotFound for
// an unknown item; Store when the folder or the status could not be changed.
void deleteContent(Learner& learner, int mc_id, const ProgressFn& progress, Done<DeleteReport> done);

// Stops the running download (out of turn); false when none runs.
bool cancelDownload(Learner& learner);

// Downloads a test with its questions and assets, then gives it as test()
// does, with the download's files in TestDetail::download.
void downloadTest(Learner& learner, int tst_id, const ProgressFn& progress, Done<TestDetail> done);

// The download queue of a front end that keeps one (the web app queues
// items and downloads them one after another), kept on the device so that
// it survives a restart: the file "download_queue.json" of the data folder,
// {"ids": [4, 5]}, replaced whole through files::writeFileAtomic (flushed
// before it is moved over the old one; removed when the queue is empty), so
// a killed or crashed program leaves the old queue or the new one. Both
// calls are synchronous and need the local store; a file of its own that is
// replaced in one step, it takes no lock.
struct DownloadQueue {
    std::vector<int> ids;    // in queue order, each once
};
nlohmann::json toJson(const DownloadQueue& q);
// The queue as last saved (empty when none was). Store for a file that
// cannot be read or is damaged.
Result<DownloadQueue> downloadQueue(Learner& learner);
// Replaces the saved queue (an id given twice is kept at its first place)
// and gives it as saved. BadInput for an id that is not positive (nothing is
// written); Store when the file cannot be written (the old queue stays).
Result<DownloadQueue> saveDownloadQueue(Learner& learner, const std::vector<int>& ids);

}  // namespace learner
