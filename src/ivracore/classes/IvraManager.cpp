#include "ivracore/classes/IvraManager.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/ManagerSupport.h"
#include "common/ValueConvert.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace ivracore {

namespace fs = platform::files;
using nlohmann::json;

namespace {

// Serves both as the insert's column list and as the order in which rowsFrom picks the values, so
// the two cannot drift apart.
const std::vector<std::string> kMapColumns = {"cncm_id", "crs_id", "mc_id", "cncm_ordering"};

// The stored values that the change detection of the content save compares.
const std::string& storedStateQuery() {
    // Built once, because the save runs this query for each listed item. The results are read by
    // column name, so the order of the columns here is free.
    static const std::string sql = [] {
        std::string s = "SELECT mc_status, mc_modified, mc_video_filename";
        for (const auto& item : ivraMediaItems()) s += std::string(", ") + item.modified_column;
        return s + " FROM sr_zindra_contents WHERE mc_id = @mc_id";
    }();
    return sql;
}

// Positions of the columns in a row of IvraModel::columnNames().
struct ContentColumns {
    // For columns named b, a, c this holds 1, 0, 2.
    std::vector<size_t> sortedOrder;  // column positions by ascending name
    size_t mc_id, mc_status, mc_modified, mc_video_filename;
    std::array<size_t, 12> modified, redownload;

    ContentColumns() {
        const auto& names = IvraModel::columnNames();
        // A name that is not a column yields names.size(), one past the end of a row. Each name
        // looked up below must therefore be in columnNames().
        auto at = [&](const std::string& name) {
            return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
        };
        for (size_t i = 0; i < names.size(); ++i) sortedOrder.push_back(i);
        std::sort(sortedOrder.begin(), sortedOrder.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
        mc_id = at("mc_id");
        mc_status = at("mc_status");
        mc_modified = at("mc_modified");
        mc_video_filename = at("mc_video_filename");
        for (size_t k = 0; k < 12; ++k) {
            modified[k] = at(ivraMediaItems()[k].modified_column);
            redownload[k] = at(ivraMediaItems()[k].redownload_column);
        }
    }
};

const ContentColumns& contentColumns() {
    static const ContentColumns c;
    return c;
}

// The object's value of every content column, in column order (absent keys
// are NULL). Objects keep their keys sorted, so one walk beside the sorted
// column names finds them all.
std::vector<platform::Value> contentRow(const json& object) {
    const auto& names = IvraModel::columnNames();
    std::vector<platform::Value> row(names.size());
    if (!object.is_object()) return row;
    const auto& members = object.get_ref<const json::object_t&>();
    auto it = members.begin();
    for (size_t c : contentColumns().sortedOrder) {
        while (it != members.end() && it->first < names[c]) ++it;
        if (it == members.end()) break;
        if (it->first == names[c]) row[c] = common::convert::toValue(it->second);
    }
    return row;
}

const json& valueAt(const json& object, const std::string& name) { return common::convert::member(object, name.c_str()); }

// Gives null for an unknown type; onTransferComplete then has no flag to clear.
const IvraMediaItem* mediaItemOfType(const std::string& item_type) {
    for (const auto& item : ivraMediaItems())
        if (item_type == item.item_type) return &item;
    return nullptr;
}

}  // namespace

IvraManager::IvraManager(bool keep_unuse_contents_)
    : CONTENT_DIR(IvraCoreConfig::instance().CONTENT_DIR), keep_unuse_contents(keep_unuse_contents_) {
    if (!CONTENT_DIR.empty()) fs::ensurePrivateFolder(CONTENT_DIR);
    if (!DATA_DIR.empty()) temporary_file_ = DATA_DIR / TEMPORARY_FILE_NAME;
}

IvraManager::~IvraManager() = default;

// ---------------------------------------------------------------- queries

namespace {

constexpr const char* SQL_BY_COURSE =
    "SELECT z.* FROM sr_zindra_contents z INNER JOIN sr_course_zindra_content_map m ON m.mc_id = z.mc_id"
    " WHERE m.crs_id = @crs_id ORDER BY m.cncm_ordering ASC";
constexpr const char* SQL_ALL = "SELECT * FROM sr_zindra_contents ORDER BY mc_id";
constexpr const char* SQL_BY_LESSON =
    "SELECT c.* FROM sr_lesson_content_map m JOIN sr_zindra_contents c ON c.mc_id = m.cnt_mod_pk"
    " WHERE m.lss_id = @lss_id AND m.ctype_id = 1 ORDER BY m.lcm_ordering";
constexpr const char* SQL_BY_STATUS = "SELECT * FROM sr_zindra_contents WHERE mc_status = @mc_status ORDER BY mc_id";

}  // namespace

IvraManager::Rows IvraManager::getIvraByCourse(int crs_id) {
    return support::listOf(query(SQL_BY_COURSE, {{"crs_id", crs_id}}));
}

common::QueryResult IvraManager::eachIvra(Listing listing, int id, const common::RowFn& each) {
    switch (listing) {
        case Listing::All: return queryEach(SQL_ALL, {}, each);
        case Listing::ByStatus: return queryEach(SQL_BY_STATUS, {{"mc_status", platform::Value(id)}}, each);
        case Listing::ByLesson: return queryEach(SQL_BY_LESSON, {{"lss_id", platform::Value(id)}}, each);
        case Listing::ByCourse: return queryEach(SQL_BY_COURSE, {{"crs_id", platform::Value(id)}}, each);
    }
    return {};
}

IvraManager::Rows IvraManager::getIvraByStatus() {
    common::QueryResult r = query("SELECT * FROM sr_zindra_contents WHERE mc_status = 1");
    if (!r.ok() || !r.hasRows()) return std::nullopt;
    return std::move(r.data);
}

common::QueryResult IvraManager::queryAllIvra() { return query(SQL_ALL); }

common::QueryResult IvraManager::queryIvraByLesson(int lss_id) {
    return query(SQL_BY_LESSON, {{"lss_id", platform::Value(lss_id)}});
}

common::QueryResult IvraManager::queryIvraByStatus(int mc_status) {
    return query(SQL_BY_STATUS, {{"mc_status", platform::Value(mc_status)}});
}

common::QueryResult IvraManager::queryIvraById(int mc_id) {
    return query("SELECT * FROM sr_zindra_contents WHERE mc_id = @mc_id", {{"mc_id", platform::Value(mc_id)}});
}

IvraManager::Rows IvraManager::getIvraBykeyword(const std::string& keyword) {
    // The wildcards are joined on in SQL, so the keyword itself stays a bound parameter and quotes
    // in it cannot break the statement. An empty keyword gives '%%', which matches every title
    // that is not NULL.
    return support::listOf(
        query("SELECT z.*, m.crs_id AS crs_id, m.cncm_ordering AS cncm_ordering FROM sr_zindra_contents z"
              " INNER JOIN sr_course_zindra_content_map m ON m.mc_id = z.mc_id"
              " WHERE z.mc_title LIKE '%' || @keyword || '%' ORDER BY m.cncm_ordering ASC",
              {{"keyword", keyword}}));
}

IvraModel IvraManager::getIvraById(int mc_id) {
    common::QueryResult r = query("SELECT * FROM sr_zindra_contents WHERE mc_id = @mc_id", {{"mc_id", mc_id}});
    if (!r.ok() || !r.hasRows()) return IvraModel();
    return IvraModel((*r.data)[0]);
}

bool IvraManager::checkContentDirExist(int mc_id) { return fs::isDirectory(CONTENT_DIR / std::to_string(mc_id)); }

bool IvraManager::checkFileExist(int mc_id, const std::string& file_name) {
    auto path = mediaPath(mc_id, file_name);
    return path && fs::exists(*path);
}

std::optional<std::filesystem::path> IvraManager::mediaPath(int mc_id, const std::string& file_name) const {
    return fs::safeJoin(CONTENT_DIR, std::to_string(mc_id) + "/" + file_name.substr(0, file_name.find('.')));
}

std::optional<std::filesystem::path> IvraManager::mediaFile(int mc_id, const std::string& file_name) const {
    auto path = mediaPath(mc_id, file_name);
    if (!path || !fs::exists(*path) || fs::isDirectory(*path)) return std::nullopt;
    return path;
}

// ---------------------------------------------------------- content save

namespace {

IvraManager::ElementPass passOver(const json& list) {
    return [&list](const std::function<void(const json&)>& each) {
        for (const json& element : support::elements(list)) each(element);
    };
}

}  // namespace

void IvraManager::saveContent(const json& contents) { saveContentImpl(passOver(contents), nullptr); }

void IvraManager::saveContent(const json& contents, const json& course_content_map) {
    saveContentImpl(passOver(contents), &course_content_map);
}

void IvraManager::saveContentElements(const ElementPass& contents, const json* course_content_map) {
    saveContentImpl(contents, course_content_map);
}

void IvraManager::saveContentImpl(const ElementPass& contents, const json* course_content_map) {
    openDbConncetion();
    bool writeFailed = false;

    const ContentColumns& cols = contentColumns();
    const auto& media = ivraMediaItems();
    const std::vector<std::string> idColumns = {"mc_id"};
    std::vector<int32_t> ids;
    std::unordered_set<int32_t> seen;

    // Every row is judged against the state stored before this save. Rows are
    // written a block at a time (a list of 50,000 items is never held as rows
    // all at once), so an id that the list names twice keeps the stored state
    // its first lookup found. A first pass counts the elements (elements that
    // are not objects or have no mc_id are skipped, and logged) and the ids.
    std::unordered_map<int32_t, int> occurrences;
    size_t listedCount = 0;
    {
        size_t position = 0;
        contents([&](const json& object) {
            ++position;
            const std::string missing = support::notListedBecause(object, idColumns);
            if (!missing.empty()) {
                platform::log("[IvraManager] skipped element " + std::to_string(position) +
                              " of zindra_contents: " + missing);
                return;
            }
            ++listedCount;
            if (auto id = common::convert::toId(common::convert::member(object, "mc_id"))) ++occurrences[*id];
        });
    }
    const std::string total = std::to_string(listedCount);
    std::unordered_map<int32_t, std::vector<platform::Row>> storedOfRepeated;
    auto lookup = [this](int32_t id) -> std::vector<platform::Row> {
        _sqls.clearParameters();
        _sqls.setText(storedStateQuery());
        _sqls.bind("@mc_id", id);
        _sqls.execute();
        return _sqls.takeRows();
    };
    auto storedState = [&](int32_t id) -> std::vector<platform::Row> {
        if (occurrences[id] < 2) return lookup(id);
        auto it = storedOfRepeated.find(id);
        if (it == storedOfRepeated.end()) it = storedOfRepeated.emplace(id, lookup(id)).first;
        return it->second;
    };
    auto rowOf = [&](const json& object) {
        std::vector<platform::Value> row = contentRow(object);
        // The one id of the item: its stored key, the listed id and its folder name.
        row[cols.mc_id] = support::columnValue(object, "mc_id");
        const std::optional<int32_t> id = common::convert::toId(common::convert::member(object, "mc_id"));
        if (id && seen.insert(*id).second) ids.push_back(*id);

        const std::vector<platform::Row> stored = id ? storedState(*id) : std::vector<platform::Row>{};
        if (stored.empty()) {
            for (size_t k = 0; k < media.size(); ++k) row[cols.redownload[k]] = 0;
            row[cols.mc_status] = 0;
            return row;
        }
        const platform::Row& old = stored[0];
        const int32_t oldStatus = common::convert::toInt(old["mc_status"]);
        if (support::sameValue(common::convert::member(object, "mc_modified"), old["mc_modified"])) {
            row[cols.mc_status] = old["mc_status"];
            return row;
        }
        bool flagged = false;
        for (size_t k = 0; k < media.size(); ++k) {
            const char* stamp = media[k].modified_column;
            bool changed = !support::sameValue(common::convert::member(object, stamp), old[stamp]);
            // A new file name counts too; names are texts ("0100" is not "100").
            if (std::string_view(media[k].item_type) == "video")
                changed = changed || common::convert::toText(valueAt(object, "mc_video_filename")) !=
                                         common::convert::toText(old["mc_video_filename"]);
            if (changed) {
                row[cols.redownload[k]] = 1;
                flagged = true;
            }
        }
        row[cols.mc_status] = oldStatus == 0 ? 0 : (flagged ? 2 : 1);
        return row;
    };

    // The writes of the save go in one transaction, so that a save that fails
    // or is cut short (the program killed) leaves the old revision whole: the
    // course map, the content rows, and the rows of the items that left the
    // catalogue. Their folders go only once that is committed, so an item
    // whose row stays never loses its files.
    IvraEvent outcome(IvraEvent::SYNC_SUCCESSFUL);
    try {
        platform::Transaction transaction(_sqlc);
        if (course_content_map)
            batchInsertRows("sr_course_zindra_content_map", kMapColumns,
                            support::rowsFrom(*course_content_map, kMapColumns, {"crs_id", "mc_id"}, "IvraManager",
                                              "course_content_map"));
        constexpr size_t kBlock = 1000;
        std::vector<std::vector<platform::Value>> rows;
        rows.reserve(std::min(kBlock, listedCount));
        size_t done = 0;
        contents([&](const json& object) {
            if (!support::notListedBecause(object, idColumns).empty()) return;
            rows.push_back(rowOf(object));
            ++done;
            IvraEvent progress(IvraEvent::PROGRESS);
            progress.message = "Content update (" + std::to_string(done) + "/" + total + ")";
            dispatchEvent(progress);
            if (rows.size() == kBlock) {
                batchReplaceRows("sr_zindra_contents", IvraModel::columnNames(), rows);
                rows.clear();
            }
        });
        if (!rows.empty()) batchReplaceRows("sr_zindra_contents", IvraModel::columnNames(), rows);
        std::vector<platform::Row> gone;
        if (!keep_unuse_contents) {
            const std::string notListed = ids.empty() ? "" : " WHERE mc_id NOT IN (" + support::joinIds(ids) + ")";
            _sqls.clearParameters();
            _sqls.setText("SELECT mc_id, mc_title FROM sr_zindra_contents" + notListed);
            _sqls.execute();
            gone = _sqls.takeRows();
            if (!gone.empty()) {
                _sqls.setText("DELETE FROM sr_zindra_contents" + notListed);
                _sqls.execute();
            }
        }
        transaction.commit();
        for (const auto& row : gone) fs::remove(CONTENT_DIR / std::to_string(common::convert::toInt(row["mc_id"])));
        outcome.arr_deleted_content = std::move(gone);
    } catch (const platform::DatabaseError& e) {
        platform::log(std::string("[IvraManager] the content list was not saved: ") + e.what());
        writeFailed = true;
    }
    closeDbConncetion();
    if (writeFailed) outcome.type = IvraEvent::SYNC_UNSUCCESS;
    dispatchEvent(outcome);
}

// ------------------------------------------------------ item operations

bool IvraManager::deleteContent(int mc_id) {
    // The files go only once the row says they are gone: otherwise an item
    // marked downloaded would have lost its files.
    const common::QueryResult r =
        query("UPDATE sr_zindra_contents SET mc_status = 0 WHERE mc_id = @mc_id", {{"mc_id", mc_id}});
    if (!r.ok()) {
        platform::log("[IvraManager] item " + std::to_string(mc_id) + " not deleted: " + r.message);
        return false;
    }
    return fs::remove(CONTENT_DIR / std::to_string(mc_id)) || !fs::exists(CONTENT_DIR / std::to_string(mc_id));
}

bool IvraManager::redownloadUpdate(const IvraModel& content) {
    // One statement: the flags and the status are stored together or not at all.
    std::string sets;
    for (const auto& item : ivraMediaItems())
        if (IvraModel::hasFile(content.*item.filename)) sets += std::string(item.redownload_column) + " = 1, ";
    const common::QueryResult r =
        query("UPDATE sr_zindra_contents SET " + sets + "mc_status = 2 WHERE mc_id = @mc_id", {{"mc_id", content.mc_id}});
    if (!r.ok()) platform::log("[IvraManager] update of item " + std::to_string(content.mc_id) + " not marked: " + r.message);
    return r.ok();
}

// ----------------------------------------------------------- download run

void IvraManager::downloadContent(const IvraModel& content) {
    if (run_active_) {
        // The running download goes on; this one is refused at once.
        platform::log("[IvraManager] download of item " + std::to_string(content.mc_id) + " refused: item " +
                      std::to_string(content_on_download_.mc_id) + " is still downloading");
        dispatchEvent(IvraEvent(IvraEvent::DOWNLOAD_UNSUCCESS));
        return;
    }
    run_active_ = true;
    local_failure_.reset();
    content_on_download_ = content;
    host_request_ = api.post(DOWNLOAD_HOST_PATH, {{"mc_id", std::to_string(content.mc_id)}}, [this](const ApiReply& reply) {
        host_request_ = 0;
        guard([&] { onDownloadHost(reply); });
    });
}

bool IvraManager::itemStored() {
    common::QueryResult r = query("SELECT mc_id FROM sr_zindra_contents WHERE mc_id = @mc_id", {{"mc_id", content_on_download_.mc_id}});
    if (!r.ok()) throw platform::DatabaseError("cannot read the item: " + r.message);
    return r.hasRows();
}

bool IvraManager::updateItem(const std::string& sql) {
    openDbConncetion();
    common::QueryResult r = queryWithoutOpenDbConncetion(sql, {{"mc_id", content_on_download_.mc_id}});
    const int changed = r.ok() ? _sqlc.changes() : 0;
    closeDbConncetion();
    if (!r.ok()) platform::log("[IvraManager] item " + std::to_string(content_on_download_.mc_id) + " not updated: " + r.message);
    return changed > 0;
}

void IvraManager::onDownloadHost(const ApiReply& reply) {
    if (!reply.ok()) {
        run_active_ = false;
        dispatchEvent(IvraEvent(IvraEvent::GET_DOWNLOAD_HOST_FAIL));
        return;
    }
    download_host_ = common::convert::toText(common::convert::member(reply.body, "mc_host"));
    // A synchronisation may have removed the item meanwhile: nothing of it is created.
    if (!itemStored()) {
        platform::log("[IvraManager] item " + std::to_string(content_on_download_.mc_id) + " is no longer stored");
        failRun();
        return;
    }
    try {
        buildDownloadList();
    } catch (const std::exception& e) {
        platform::log(std::string("[IvraManager] cannot prepare the content folder: ") + e.what());
        keepLocalFailure("cannot prepare the content folder " +
                             (CONTENT_DIR / std::to_string(content_on_download_.mc_id)).string(), e);
        failRun();
        return;
    }
    download_index_ = 0;
    total_download_ = std::to_string(download_list_.size());
    if (download_list_.empty()) {
        finishRun();
        return;
    }
    downloading_ = true;
    transferEntry();
}

void IvraManager::buildDownloadList() {
    download_list_.clear();
    const IvraModel& c = content_on_download_;
    const std::string id = std::to_string(c.mc_id);
    const auto folder = CONTENT_DIR / id;
    fs::ensurePrivateFolder(folder);
    for (const auto& item : ivraMediaItems()) {
        const std::string& name = c.*item.filename;
        if (!IvraModel::hasFile(name)) continue;
        if (c.*item.redownload || c.mc_status == 0 || !checkFileExist(c.mc_id, name))
            download_list_.push_back({id + "/" + name + "?" + std::to_string(c.*item.modified), item.item_type});
    }
}

// Cutting at the last "?" lets a file name contain one itself: "25/a?b.mp4?42" becomes
// "25/a%3Fb.mp4?42" after the host. The slashes are added back unencoded, as encoding the whole
// path at once would turn them into part of a name.
std::string IvraManager::transferUrl(const DownloadEntry& entry) const {
    // The stamp follows the last "?"; each path segment before it is encoded.
    const size_t q = entry.file_path.rfind('?');
    const std::string path = entry.file_path.substr(0, q);
    std::string url = download_host_ + "/";
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        // For the last segment slash is npos, and substr cuts the oversized length to the end of
        // the path.
        url += platform::urlEncode(std::string_view(path).substr(start, slash - start));
        if (slash == std::string::npos) break;
        url += '/';
        start = slash + 1;
    }
    if (q != std::string::npos) url += entry.file_path.substr(q);
    return url;
}

void IvraManager::transferEntry() {
    file_size_ = 0;
    const DownloadEntry& entry = download_list_[download_index_];
    // mc_id "/" the local media name: the file path cut at its first dot.
    auto destination = fs::safeJoin(CONTENT_DIR, entry.file_path.substr(0, entry.file_path.find('.')));
    if (!destination) {
        platform::log("[IvraManager] refused media file name of item " + std::to_string(content_on_download_.mc_id) +
                      " (" + entry.item_type + ")");
        failRun();
        return;
    }
    destination_ = *destination;
    waiting_.clear();
    waiting_.reserve(static_cast<size_t>(WRITE_THRESHOLD) + 512 * 1024);
    try {
        if (fs::exists(temporary_file_)) fs::remove(temporary_file_);
        fs::writeFile(temporary_file_, "");
    } catch (const std::exception& e) {
        platform::log(std::string("[IvraManager] cannot open the temporary file: ") + e.what());
        keepLocalFailure("cannot write the temporary file " + temporary_file_.string(), e);
        fs::remove(temporary_file_);
        failRun();
        return;
    }
    current_download_ = std::to_string(download_index_ + 1);

    platform::HttpRequest request;
    request.method = platform::HttpRequest::Method::Get;
    request.url = transferUrl(entry);
    request.requireLength = true;  // a reply without a size is never the file: it fails at once
    platform::HttpCallbacks callbacks;
    callbacks.onData = [this](std::string_view chunk) { guard([&] { onTransferData(chunk); }); };
    callbacks.onProgress = [this](int64_t received, int64_t total) {
        guard([&] { onTransferProgress(received, total); });
    };
    callbacks.onComplete = [this](const platform::HttpResponse& response) {
        guard([&] { onTransferComplete(response); });
    };
    callbacks.onFault = [this](long status, const std::string&) {
        platform::log("[IvraManager] media transfer failed, status " + std::to_string(status));
        failRun();
    };
    transfer_ = platform::RunLoop::current().http().send(std::move(request), std::move(callbacks));
}

bool IvraManager::flushWaiting() {
    if (waiting_.empty()) return true;
    try {
        fs::appendFile(temporary_file_, waiting_);
    } catch (const std::exception& e) {
        platform::log(std::string("[IvraManager] cannot write the temporary file: ") + e.what());
        // What was written of it would only take room (a full disk).
        keepLocalFailure("cannot write the temporary file " + temporary_file_.string(), e);
        fs::remove(temporary_file_);
        return false;
    }
    waiting_.clear();
    return true;
}

void IvraManager::onTransferData(std::string_view chunk) {
    waiting_.append(chunk);
    // With 5,000,000 bytes waiting, a chunk of 200,000 makes 5,200,000 and triggers a write.
    // Whatever stays at or below the threshold waits for onTransferComplete.
    if (static_cast<int64_t>(waiting_.size()) > WRITE_THRESHOLD && !flushWaiting()) failRun();
}

void IvraManager::onTransferProgress(int64_t received, int64_t total) {
    if (total > 0) file_size_ = total;
    IvraEvent progress(IvraEvent::PROGRESS);
    progress.current_download = current_download_;
    progress.total_download = total_download_;
    // Multiplying before dividing matters in whole numbers: 1,000 of 3,000 bytes gives 33, where
    // dividing first would give 0. The figure is 0 while the total is unknown.
    progress.progress_percentage = std::to_string(total > 0 ? received * 100 / total : 0);
    dispatchEvent(progress);
}

void IvraManager::onTransferComplete(const platform::HttpResponse& response) {
    // Only a success reply is the file (redirects are not followed, and the
    // client reports error statuses as faults).
    if (response.status < 200 || response.status >= 300) {
        platform::log("[IvraManager] media transfer answered with status " + std::to_string(response.status));
        failRun();
        return;
    }
    if (file_size_ == 0) {
        failRun();
        return;
    }
    if (!flushWaiting()) {
        failRun();
        return;
    }
    std::string().swap(waiting_);
    // A synchronisation may have removed the item during the transfer: then
    // nothing is created or moved, and the fetched bytes go.
    if (!itemStored()) {
        platform::log("[IvraManager] item " + std::to_string(content_on_download_.mc_id) +
                      " left the catalogue during its download");
        fs::remove(temporary_file_);
        failRun();
        return;
    }
    try {
        // The older file stays until the new one, flushed, replaces it in one
        // step; only a folder in the way goes first.
        if (fs::isDirectory(destination_)) fs::remove(destination_);
        fs::createDirectories(destination_.parent_path());
        fs::moveReplace(temporary_file_, destination_);
    } catch (const std::exception& e) {
        platform::log(std::string("[IvraManager] cannot place the media file: ") + e.what());
        keepLocalFailure("cannot place the media file " + destination_.string(), e);
        failRun();
        return;
    }
    const DownloadEntry& entry = download_list_[download_index_];
    if (const IvraMediaItem* item = mediaItemOfType(entry.item_type)) {
        if (!updateItem(std::string("UPDATE sr_zindra_contents SET ") + item->redownload_column +
                        " = 0 WHERE mc_id = @mc_id")) {
            failRun();
            return;
        }
    }
    if (download_index_ + 1 >= download_list_.size()) {
        finishRun();
        return;
    }
    ++download_index_;
    if (downloading_) transferEntry();
}

void IvraManager::keepLocalFailure(const std::string& what, const std::exception& e) {
    LocalFailure failure;
    failure.text = what;
    if (const auto* system = dynamic_cast<const std::system_error*>(&e)) {
        failure.code = system->code();
        failure.text += ": " + system->code().message();
    } else {
        failure.text += std::string(": ") + e.what();
    }
    local_failure_ = std::move(failure);
}

void IvraManager::failRun() {
    transfer_.reset();
    success_timer_.cancel();
    std::string().swap(waiting_);
    // No partial file stays behind: on a full disk it holds the room the
    // learner needs back, and the next transfer starts afresh anyway.
    fs::remove(temporary_file_);
    downloading_ = false;
    run_active_ = false;
    dispatchEvent(IvraEvent(IvraEvent::DOWNLOAD_UNSUCCESS));
}

void IvraManager::finishRun() {
    transfer_.reset();
    downloading_ = false;
    // Announced only when the item really is marked downloaded.
    if (!updateItem("UPDATE sr_zindra_contents SET mc_status = 1 WHERE mc_id = @mc_id")) {
        platform::log("[IvraManager] item " + std::to_string(content_on_download_.mc_id) + " not marked downloaded");
        failRun();
        return;
    }
    // run_active_ stays true during the delay, so a new download is still refused until the
    // success is announced, although isDownloading() is already false.
    success_timer_ = platform::RunLoop::current().setTimeout(SUCCESS_DELAY_MS, [this] {
        run_active_ = false;
        dispatchEvent(IvraEvent(IvraEvent::DOWNLOAD_SUCCESSFUL));
    });
}

void IvraManager::cancelDownload() {
    // Whatever request is out is withdrawn: nothing is announced after a cancel.
    if (host_request_) api.cancel(host_request_);
    host_request_ = 0;
    run_active_ = false;
    transfer_.reset();
    // A cancelled item is deleted: its completion must not be announced later.
    success_timer_.cancel();
    std::string().swap(waiting_);
    fs::remove(temporary_file_);
    download_list_.clear();
    downloading_ = false;
    deleteContent(content_on_download_.mc_id);
}

}  // namespace ivracore
