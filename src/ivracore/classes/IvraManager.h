// IvraManager: the content items of the local catalogue and the download of
// their media files.
//
// It answers the item lists of the user interface, stores the server's
// content list during a synchronisation (saveContent) and removes items that
// the server no longer lists together with their folders, and downloads the
// twelve media files of one item into CONTENT_DIR/mc_id, one file after
// another, with "PROGRESS" notifications (IvraEvent).
//
// Files: each item has a folder named by its decimal mc_id under CONTENT_DIR;
// each media file is stored there under the server file name cut at its
// first dot. A transfer streams into DATA_DIR/"temporary_file" (at most a
// little over 5,120,000 bytes are held in memory) and the complete file is
// moved over its destination. Every destination is made with safeJoin: a
// server file name that would leave the item's folder fails that entry with
// "DOWNLOAD_UNSUCCESS", and nothing outside the content folder is written or
// deleted.
//
// A download run: downloadContent asks the content server for the download
// host, builds the download list from the record it was given (missing,
// flagged, or every file of an item with status 0), fetches each entry with
// an HTTP GET of host + "/" + mc_id + "/" + file name + "?" + stamp (path
// segments percent-encoded), clears the entry's fetch-again flag, and finally
// sets mc_status to 1 and announces "DOWNLOAD_SUCCESSFUL" 500 ms later on the
// run loop's clock. A transfer that fails, answers with an HTTP status of 300
// or more, or never announces its size ends the run with
// "DOWNLOAD_UNSUCCESS"; the host request failing gives
// "GET_DOWNLOAD_HOST_FAIL". So does every write the run needs that does not
// happen (a database that is locked or gone: the run never reports a status
// it could not store), and an item whose row a synchronisation removed during
// the run: nothing of it is then created or moved, and the fetched bytes are
// dropped. Every path of a run ends in exactly one of these outcomes (an
// exception inside the run is a failure). One run at a time: a second
// downloadContent while a run is going is refused at once with
// "DOWNLOAD_UNSUCCESS" and the first goes on. cancelDownload stops the run,
// whatever request is out, and deletes the item; nothing is announced after it.
//
// List queries give the rows, std::nullopt ("none") when nothing matches, and
// an empty list when the query failed (getIvraByStatus gives none then too).
// Failures to open the database file are raised as platform::DatabaseError.
//
// Thread: the event thread only; construct after InitializeManager. Outcomes
// of a run are dispatched from run-loop callbacks; destroying the manager
// cancels its transfer, its host request and its pending timer, and no
// notification follows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivracore/classes/BaseManager.h"
#include "ivracore/classes/ManagerSupport.h"
#include "ivracore/events/IvraEvent.h"
#include "ivracore/models/IvraModel.h"
#include "platform/HttpClient.h"
#include "platform/RunLoop.h"

namespace ivracore {

class IvraManager : public BaseManager {
public:
    static constexpr const char* DOWNLOAD_HOST_PATH = "zindra/zindra_api_v2/get_zindra_content_download_host";
    static constexpr const char* TEMPORARY_FILE_NAME = "temporary_file";
    // Received bytes waiting beyond this count are appended to the temporary file.
    static constexpr int64_t WRITE_THRESHOLD = 5120000;
    // Delay of "DOWNLOAD_SUCCESSFUL" after the run, in milliseconds.
    static constexpr int64_t SUCCESS_DELAY_MS = 500;

    using Rows = std::optional<std::vector<platform::Row>>;

    // One file to fetch: file_path is mc_id "/" server file name "?" stamp
    // (e.g. "25/lesson1.mp4?42"); item_type is the media item's literal.
    struct DownloadEntry {
        std::string file_path;
        std::string item_type;
        bool operator==(const DownloadEntry&) const = default;
    };

    // Creates CONTENT_DIR when it does not exist.
    explicit IvraManager(bool keep_unuse_contents = false);
    ~IvraManager() override;

    // Items of the course, ascending by cncm_ordering.
    Rows getIvraByCourse(int crs_id);
    // Items with mc_status 1, in table order; none also when the query fails.
    Rows getIvraByStatus();
    // Items whose mc_title contains the keyword (LIKE, % and _ act as
    // wildcards), once per course that holds them (with that crs_id),
    // ascending by cncm_ordering.
    Rows getIvraBykeyword(const std::string& keyword);
    // The item's row as a record; an empty record when there is none.
    IvraModel getIvraById(int mc_id);

    // Reads for the front ends. Each gives the QueryResult, so that a read
    // that failed (status 0, with its error) is told from nothing there.
    // Every item, ascending by mc_id.
    common::QueryResult queryAllIvra();
    // The items of a lesson (content entries of its map), ascending by lcm_ordering.
    common::QueryResult queryIvraByLesson(int lss_id);
    // The items with that mc_status, ascending by mc_id.
    common::QueryResult queryIvraByStatus(int mc_status);
    // The rows of one of the listings above (or of getIvraByCourse), each
    // handed to each as it is read: a listing of 50,000 items is never held
    // whole. The result has the status of the read and no data.
    enum class Listing { All, ByStatus, ByLesson, ByCourse };
    common::QueryResult eachIvra(Listing listing, int id, const common::RowFn& each);
    // The item's row (none when there is no such item).
    common::QueryResult queryIvraById(int mc_id);
    // True when CONTENT_DIR/mc_id is a folder.
    bool checkContentDirExist(int mc_id);
    // True when CONTENT_DIR/mc_id/(file_name cut at its first dot) exists;
    // false for a name that could not name a file inside the item's folder.
    bool checkFileExist(int mc_id, const std::string& file_name);
    // Where the item's media file of that server name is stored:
    // CONTENT_DIR/mc_id/(file_name cut at its first dot), made with safeJoin;
    // none for a name that could not name a file inside the item's folder.
    std::optional<std::filesystem::path> mediaPath(int mc_id, const std::string& file_name) const;
    // mediaPath when a file (not a folder) is there.
    std::optional<std::filesystem::path> mediaFile(int mc_id, const std::string& file_name) const;

    // Stores the server's content list ("zindra_contents": a JSON array of
    // objects keyed by the sr_zindra_contents columns) with change detection
    // and the fetch-again flags, then (unless keep_unuse_contents) removes
    // the stored items that are not listed: their rows in one transaction,
    // and only once that is committed their folders. The second form first
    // replaces sr_course_zindra_content_map by the given rows (cncm_id,
    // crs_id, mc_id, cncm_ordering). Elements that are not objects or lack
    // their ids (mc_id; crs_id and mc_id in the map) are skipped and logged.
    // Dispatches one "PROGRESS" per stored object, then "SYNC_SUCCESSFUL"
    // with arr_deleted_content (the items really removed), or
    // "SYNC_UNSUCCESS" (same payload) when writing the map or the content
    // rows, or removing the unlisted rows, failed; both before it returns. Only a database file that cannot
    // be opened is raised instead (platform::DatabaseError), before anything
    // changed.
    void saveContent(const nlohmann::json& contents);
    void saveContent(const nlohmann::json& contents, const nlohmann::json& course_content_map);

    // A content list read element by element: each call passes every
    // element, in list order, to its argument; it may be called more than
    // once and passes the same elements each time.
    using ElementPass = std::function<void(const std::function<void(const nlohmann::json&)>&)>;
    // As saveContent, for a list that is never held whole (the
    // synchronisation run reads it from the reply's text); course_content_map
    // as in the second form when not null.
    void saveContentElements(const ElementPass& contents, const nlohmann::json* course_content_map = nullptr);

    // Sets mc_status to 0 and then deletes CONTENT_DIR/mc_id with all its
    // files. True when both were done; when the status cannot be stored (a
    // locked or read-only database) the files stay and it gives false.
    bool deleteContent(int mc_id);
    // Sets the fetch-again column of every media item of content that has a
    // file to 1 and mc_status to 2, in one statement (all or nothing); false
    // when that failed. content itself is not changed.
    bool redownloadUpdate(const IvraModel& content);
    // Starts a download run for content (see the file comment). While a run
    // is going (from this call until its outcome) a further call is refused
    // with "DOWNLOAD_UNSUCCESS" before it returns.
    void downloadContent(const IvraModel& content);
    // Withdraws the host request or stops the running transfer (whichever is
    // out), cancels a pending "DOWNLOAD_SUCCESSFUL", empties the download list
    // and deletes the item on download (deleteContent). No outcome follows.
    void cancelDownload();

    // True while a transfer runs (the downloading flag).
    bool isDownloading() const { return downloading_; }
    // True from downloadContent until the run's outcome (or a cancel).
    bool isRunning() const { return run_active_; }
    const std::string& downloadHost() const { return download_host_; }
    // Why the last download run failed on this device, when it did: the
    // content folder, the temporary file or a media file could not be made,
    // written or placed (a full disk, a read-only folder). The description
    // names the file and the system's reason ("... temporary_file: No space
    // left on device"); code is the system's error. None after a run that
    // failed otherwise (the server, the network) or succeeded. A temporary
    // file that could not be written is removed, so that what was written of
    // it takes no room.
    struct LocalFailure {
        std::string text;
        std::error_code code;
    };
    const std::optional<LocalFailure>& localFailure() const { return local_failure_; }
    const std::vector<DownloadEntry>& downloadList() const { return download_list_; }
    // The index in downloadList() of the entry being (or last) transferred.
    size_t downloadIndex() const { return download_index_; }
    bool keepUnuseContents() const { return keep_unuse_contents; }

protected:
    std::filesystem::path CONTENT_DIR;

private:
    void saveContentImpl(const ElementPass& contents, const nlohmann::json* course_content_map);
    void onDownloadHost(const ApiReply& reply);
    void buildDownloadList();
    void transferEntry();
    void onTransferData(std::string_view chunk);
    void onTransferProgress(int64_t received, int64_t total);
    void onTransferComplete(const platform::HttpResponse& response);
    void failRun();
    void finishRun();
    // Runs one step of a run; an exception fails the run.
    template <class F>
    void guard(F&& step) {
        support::guarded("IvraManager", step, [this] {
            if (run_active_) failRun();
        });
    }
    // Whether the item on download still has its row (throws DatabaseError
    // when that cannot be read).
    bool itemStored();
    // Runs an UPDATE of the item on download (@mc_id); true when it changed
    // its row (false when the write failed or the row is gone; throws
    // DatabaseError when the database cannot be opened).
    bool updateItem(const std::string& sql);
    bool flushWaiting();
    // Keeps what went wrong with a local file as the run's local failure.
    void keepLocalFailure(const std::string& what, const std::exception& e);
    std::string transferUrl(const DownloadEntry& entry) const;

    bool keep_unuse_contents = false;
    std::string download_host_;
    IvraModel content_on_download_;
    std::vector<DownloadEntry> download_list_;
    size_t download_index_ = 0;
    std::string total_download_;
    std::string current_download_;
    bool downloading_ = false;
    bool run_active_ = false;
    CatalogueApi::RequestId host_request_ = 0;
    int64_t file_size_ = 0;  // announced size of the current transfer

    std::optional<LocalFailure> local_failure_;
    std::filesystem::path temporary_file_;
    std::filesystem::path destination_;
    std::string waiting_;  // received bytes not yet in the temporary file
    platform::HttpRequestHandle transfer_;
    platform::RunLoop::Timer success_timer_;
};

}  // namespace ivracore
