/*
 * Keeps two splash pictures and their database record in line with what the server describes. An
 * update compares the received fields with the stored row, replaces the row if they differ, and
 * deletes a picture whose stamp changed. A missing file is what triggers a download, so the
 * deletion must come before the existence checks. Replies arrive later and write the file
 * directly, without touching the record.
 */
#include "ivracore/classes/SplashManager.h"

#include "ivracore/classes/IvraCoreConfig.h"
#include "common/ValueConvert.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"

namespace ivracore {

namespace files = platform::files;

namespace {

// Null stays distinct from an empty text, so a change from one to the other counts as a
// difference. Both overloads convert to text, which lets a received number equal its stored text
// form.
std::optional<std::string> textOf(const nlohmann::json& v) {
    if (v.is_null()) return std::nullopt;
    return common::convert::toText(v);
}

std::optional<std::string> textOf(const platform::Value& v) {
    if (v.isNull()) return std::nullopt;
    return common::convert::toText(v);
}

bool nonEmpty(const std::optional<std::string>& v) { return v && !v->empty(); }

// The reverse of textOf: none goes back into the table as NULL, so the record compares equal when
// read again.
platform::Value valueOf(const std::optional<std::string>& v) { return v ? platform::Value(*v) : platform::Value(); }

}  // namespace

SplashManager::SplashData SplashManager::SplashData::fromJson(const nlohmann::json& data) {
    // The values are matched to the fields by position. All four have the same type, so a swapped
    // pair would still compile.
    return {textOf(common::convert::member(data, "ap_splash_screen")), textOf(common::convert::member(data, "ap_logo_splash_screen")),
            textOf(common::convert::member(data, "ap_splash_screen_modified")),
            textOf(common::convert::member(data, "ap_logo_splash_screen_modified"))};
}

// Both file paths are built from SPLASH_DIR, which therefore has to stay declared before them in
// the class.
SplashManager::SplashManager(int _DB_ID)
    : SPLASH_DIR(IvraCoreConfig::instance().SPLASH_DIR),
      BACKGROUND_FILE(SPLASH_DIR / ("background_" + std::to_string(_DB_ID))),
      ICON_FILE(SPLASH_DIR / ("icon_" + std::to_string(_DB_ID))) {}

SplashManager::~SplashManager() = default;

SplashManager::SplashData SplashManager::storedData() {
    common::QueryResult r = query("SELECT * FROM sr_applications LIMIT 1");
    // No row, or a failed query, reads as four absent values, so the first update with any field
    // present counts as a change.
    if (!r.hasRows()) return {};
    const platform::Row& row = r.data->front();
    return {textOf(row["ap_splash_screen"]), textOf(row["ap_logo_splash_screen"]),
            textOf(row["ap_splash_screen_modified"]), textOf(row["ap_logo_splash_screen_modified"])};
}

void SplashManager::storeData(const SplashData& data) {
    // Opening stands outside the try, so its exception reaches the caller, while failures of the
    // statements below are only logged.
    openDbConncetion();
    try {
        // Delete and insert form one transaction, so a failed insert leaves the previous row in
        // place.
        platform::Transaction tx(_sqlc);
        // The statement object is inherited and reused, so parameters are cleared before the first
        // statement and again after the last.
        _sqls.clearParameters();
        _sqls.setText("DELETE FROM sr_applications");
        _sqls.execute();
        _sqls.setText(
            "INSERT INTO sr_applications (ap_splash_screen, ap_logo_splash_screen, ap_splash_screen_modified, "
            "ap_logo_splash_screen_modified) VALUES (@ap_splash_screen, @ap_logo_splash_screen, "
            "@ap_splash_screen_modified, @ap_logo_splash_screen_modified)");
        _sqls.bind("@ap_splash_screen", valueOf(data.ap_splash_screen));
        _sqls.bind("@ap_logo_splash_screen", valueOf(data.ap_logo_splash_screen));
        _sqls.bind("@ap_splash_screen_modified", valueOf(data.ap_splash_screen_modified));
        _sqls.bind("@ap_logo_splash_screen_modified", valueOf(data.ap_logo_splash_screen_modified));
        _sqls.execute();
        _sqls.clearParameters();
        tx.commit();
    } catch (const std::exception& e) {
        platform::log(std::string("[SplashManager] splash record not stored: ") + e.what());
    }
    closeDbConncetion();
}

void SplashManager::updateSplashData(const nlohmann::json& _data) {
    const SplashData received = SplashData::fromJson(_data);
    const SplashData stored = storedData();
    if (!(received == stored)) {
        storeData(received);
        // Only the stamp decides on deletion, and each picture is judged alone: if the background
        // stamp goes from "5" to "6" and the logo stamp stays, only the background file goes. A
        // changed reference with the same stamp just updates the record.
        if (received.ap_splash_screen_modified != stored.ap_splash_screen_modified && files::exists(BACKGROUND_FILE))
            files::remove(BACKGROUND_FILE);
        if (received.ap_logo_splash_screen_modified != stored.ap_logo_splash_screen_modified && files::exists(ICON_FILE))
            files::remove(ICON_FILE);
    }
    // Placed outside the comparison so that a picture still missing after an earlier failed
    // download is requested again even when the record is unchanged.
    if (nonEmpty(received.ap_splash_screen) && !files::exists(BACKGROUND_FILE))
        download("background", BACKGROUND_FILE, backgroundRequest_);
    if (nonEmpty(received.ap_logo_splash_screen) && !files::exists(ICON_FILE))
        download("icon", ICON_FILE, iconRequest_);
}

void SplashManager::download(const char* action, const std::filesystem::path& target,
                             platform::HttpRequestHandle& slot) {
    platform::HttpRequest request;
    request.method = platform::HttpRequest::Method::Post;
    request.url = BASE_URL_API + SPLASH_PATH;
    request.form = api.formFor({{"action", action}});
    request.maxReplyBytes = platform::RunLoop::current().http().maxPictureBytes();
    platform::HttpCallbacks cb;
    const std::string what = action;
    // The handler holds copies of the path and the name, not the manager. A rejected or empty
    // reply leaves the file missing, which makes the next update ask again.
    cb.onComplete = [target, what](const platform::HttpResponse& r) {
        // Only a successful reply is the picture (a redirect is not followed).
        if (r.status < 200 || r.status >= 300 || r.body.empty()) return;
        try {
            // Existence is the only sign that a picture is present, so a partly written file must
            // never appear under this name.
            files::writeFileAtomic(target, r.body);
        } catch (const std::exception& e) {
            platform::log("ERR : splash " + what + " not written: " + e.what());
        }
    };
    cb.onFault = [what](const platform::HttpFault& fault) {
        platform::log("ERR : splash " + what + " download failed, " +
                      (fault.isTransport() ? std::string(fault.body) : "status " + std::to_string(fault.status)));
    };
    // The handle is kept in a member, which ties the request to the manager's lifetime.
    slot = platform::RunLoop::current().http().send(std::move(request), std::move(cb));
}

bool SplashManager::checkExistSplashBackground() const { return files::exists(BACKGROUND_FILE); }

bool SplashManager::checkExistSplashIcons() const { return files::exists(ICON_FILE); }

}  // namespace ivracore
