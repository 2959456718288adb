/*
 * Prepares the data folder and tells how it stands: init sets it up and reports the result, status
 * describes it even when the store cannot be started, and preferences shows or changes the
 * settings file. init and preferences run through learner.run and answer through their Done
 * callback, while status works directly and returns a Result. The catalogue record is a small JSON
 * file in the data folder, written by recordCatalogueLearner and read back by status through
 * catalogueLearner. The reports are plain structs that the toJson overloads turn into JSON.
 */
#include "learner/Start.h"

#include <filesystem>

#include "classes/connectors/ConnecterToken.h"
#include "classes/connectors/ConnecterUser.h"
#include "common/ValueConvert.h"
#include "ivracore/classes/CourseManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/IvraManager.h"
#include "ivracore/classes/LessonManager.h"
#include "ivracore/classes/SettingManager.h"
#include "ivracore/classes/TestManager.h"
#include "learner/StoreFaults.h"
#include "platform/Files.h"

namespace learner {

namespace fs = std::filesystem;

namespace {

// The record of whose catalogue a data folder holds.
constexpr const char* kCatalogueFile = "catalogue_learner.json";

}  // namespace

// Treats an unreadable record as unknown instead of failing: no file, broken JSON, a missing
// user_id and an id of 0 or less all give none. Callers therefore cannot tell a damaged record
// from one that was never written.
std::optional<int> catalogueLearner(const Learner& learner) {
    const fs::path file = learner.settings().data_dir / kCatalogueFile;
    auto text = platform::files::readFile(file);
    if (!text) return std::nullopt;
    // With exceptions switched off, broken text parses to a discarded value, which is not an
    // object and so ends at the next test.
    nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
    if (!doc.is_object() || !doc.contains("user_id")) return std::nullopt;
    const int id = common::convert::toInt(doc["user_id"]);
    if (id <= 0) return std::nullopt;
    return id;
}

// For learner 7 the file holds {"user_id":7} and a newline, the shape catalogueLearner looks for;
// the key must stay the same in both. Any standard exception from the write becomes a Store
// failure that names the file and keeps the exception's text as its cause.
void recordCatalogueLearner(const Learner& learner, int user_id) {
    const fs::path file = learner.settings().data_dir / kCatalogueFile;
    try {
        platform::files::writeFileAtomic(file, nlohmann::json{{"user_id", user_id}}.dump() + "\n");
    } catch (const std::exception& e) {
        throw Failure(ErrorKind::Store, "Cannot write " + file.string() + ".", Cause{CauseKind::StoreReadOnly, e.what()});
    }
}

// --- init ---

nlohmann::json toJson(const InitReport& r) {
    // init fills data_dir from the core's configuration, so an empty one marks a report that was
    // never filled in; it becomes {} rather than a "ready" status with blank fields.
    if (r.data_dir.empty()) return nlohmann::json::object();
    nlohmann::json folders = nlohmann::json::object();
    for (const auto& [k, v] : r.folders) folders[k] = v;
    return {{"status", "ready"},
            {"data_dir", r.data_dir},
            {"database", r.database},
            {"created", r.created},
            {"db_version", r.db_version},
            {"previous_version", r.previous_version ? nlohmann::json(*r.previous_version) : nlohmann::json(nullptr)},
            {"folders", folders},
            {"config_file", r.config_file},
            {"saved", r.saved},
            {"server", r.server},
            {"account_server", r.account_server},
            {"user_id", r.user_id},
            {"lesson_list", r.lesson_list}};
}

void init(Learner& learner, const ProgressFn& progress, Done<InitReport> done) {
    // The learner is captured by reference, so it must outlive the operation.
    learner.run<InitReport>({true, Learner::LockWait::Setting, true, Learner::Lane::Whole}, progress, [&learner](Completion<InitReport> finish) {
        // The core is started before the managers are constructed, its paths are read, or the
        // learner is asked whether the store existed and at which version. Keep this step first.
        learner.startCore(true);
        // The managers create the folders they own, as on the app's first screen.
        { ivracore::CourseManager courses; }
        { ivracore::LessonManager lessons; }
        { ivracore::IvraManager contents; }
        { ivracore::TestManager tests; }

        const auto& cfg = ivracore::IvraCoreConfig::instance();
        const Settings& settings = learner.settings();
        // The existing file is read first because it is written back as a whole: settings that
        // were not given this time would otherwise be lost.
        std::map<std::string, std::string> saved = valueOf(Settings::readFile(settings.configFile()));
        InitReport r;
        // A given value replaces the stored one. With a=1 and b=2 in the file and b=3 given, the
        // file becomes a=1 and b=3, and r.saved lists b alone.
        for (const auto& [key, value] : settings.givenSettings()) {
            saved[key] = value;
            r.saved.push_back(key);
        }
        // A repeated init without given settings leaves an existing file untouched, while the
        // first one creates it even when there is nothing to store. raise turns a failed write
        // into a failure of init, before the report is finished.
        if (!r.saved.empty() || !fs::exists(settings.configFile()))
            raise(Settings::writeFile(settings.configFile(), saved));

        r.data_dir = cfg.DATA_DIR.string();
        r.database = cfg.APP_DB.string();
        r.created = !learner.storeExisted();
        r.db_version = Learner::DB_VERSION;
        // Set only for a database that was there before; for a new one it stays empty and appears
        // as null in the JSON.
        if (!r.created) r.previous_version = learner.storedVersion();
        r.folders = {{"data", cfg.DATA_DIR.string()},     {"splash", cfg.SPLASH_DIR.string()},
                     {"course", cfg.COURSE_DIR.string()}, {"lesson", cfg.LESSON_DIR.string()},
                     {"content", cfg.CONTENT_DIR.string()}, {"test", cfg.TEST_DIR.string()}};
        r.config_file = settings.configFile().string();
        r.server = settings.server;
        r.account_server = settings.account_server;
        r.user_id = settings.user_id;
        r.lesson_list = settings.lesson_list;
        finish(r);
    }, std::move(done));
}

// --- status ---

nlohmann::json toJson(const StatusReport& r) {
    nlohmann::json doc = {{"data_dir", r.data_dir},
                          {"store_ready", r.store_ready},
                          {"database", r.database},
                          {"db_version", r.db_version},
                          {"server", r.server},
                          {"account_server", r.account_server},
                          {"lesson_list", r.lesson_list},
                          {"lang", r.lang},
                          {"learner_id", r.learner_id},
                          {"catalogue_of", r.catalogue_of ? nlohmann::json(*r.catalogue_of) : nlohmann::json(nullptr)},
                          {"signed_in", r.signed_in},
                          {"token_status", r.token_status}};
    // The user block is left out when nobody is signed in, so a reader should test signed_in
    // first. problem and problem_cause are likewise present only when there is something to tell.
    if (r.signed_in)
        doc["user"] = {{"user_id", r.user_id}, {"username", r.username}, {"user_display_name", r.user_display_name}};
    if (r.problem) {
        doc["problem"] = r.problem->message;
        if (r.problem->cause.known()) doc["problem_cause"] = r.problem->cause.text;
    }
    return doc;
}

// Fills the report in stages, from the settings to the store to the account data, and may return
// early with the later fields at their defaults. A store problem goes into the report; account
// data that cannot be read is the one case here that returns an Error.
Result<StatusReport> status(Learner& learner) {
    const Settings& s = learner.settings();
    StatusReport r;
    r.data_dir = s.data_dir.string();
    r.database = learner.appDatabase().string();
    r.db_version = Learner::DB_VERSION;
    r.server = s.server;
    r.account_server = s.account_server;
    r.lesson_list = s.lesson_list;
    r.lang = s.lang;
    r.catalogue_of = catalogueLearner(learner);
    r.learner_id = s.user_id;
    // Tested before startCore, so a folder without a database is described and left as it is. The
    // account data is not looked at in this case.
    if (!fs::exists(learner.appDatabase())) {
        r.problem = Error(ErrorKind::Store, Learner::tr("No local store: run `ivra init` first.") + " (" + r.data_dir + ")");
        return r;
    }
    try {
        learner.startCore();
        r.store_ready = true;
    } catch (const std::exception& e) {
        // The failure is kept as the problem and the work goes on, so the report can still say who
        // is signed in when the store is not usable.
        r.problem = failureOf(e);
    }
    // token_status stays empty on this path; "none" further down means that the account storage
    // exists but gave no token.
    if (!fs::exists(s.storage_root)) return r;  // nobody ever signed in here
    corelib::ConnecterUser users;
    auto user = users.readUser();
    // A missing user alone means signed out. Only together with an error text does it mean that
    // the read failed, and then it must not pass for "not signed in".
    if (!user && !users.lastError().empty())
        return Error(coreStoreFailureOf(Learner::tr("Cannot read the local account data."), users));
    if (user) {
        r.signed_in = true;
        r.user_id = user->user_id();
        r.username = user->username();
        r.user_display_name = user->user_display_name();
        // A signed-in user takes the place of the learner from the settings, but an id of 0 does
        // not: with 5 in the settings, user 9 gives 9 and a guest with id 0 leaves 5.
        if (user->user_id() > 0) r.learner_id = user->user_id();
    }
    corelib::ConnecterToken tokens;
    auto token = tokens.getToken();
    r.token_status = token ? corelib::Token::statusName(token->status()) : "none";
    return r;
}

// --- preferences ---

nlohmann::json toJson(const Preferences& p) {
    if (p.file.empty()) return nlohmann::json::object();
    return {{"file", p.file},
            {"saved", p.saved},
            {"video_auto_play", p.video_auto_play},
            {"video_sound", p.video_sound},
            {"language", p.language},
            {"school_mode", p.school_mode}};
}

namespace {

// Lays the given changes over the stored settings and returns the outcome, so the caller sees the
// values now in force. If only the language is given, the other three keep what the file held.
Preferences readPreferences(const fs::path& file, const PreferenceChanges& o) {
    try {
        ivracore::SettingManager manager(file);
        ivracore::GlobalSettingModel setting = manager.readSetting();
        if (o.video_auto_play) setting.video_auto_play = *o.video_auto_play;
        if (o.video_sound) setting.video_sound = *o.video_sound;
        if (o.language) setting.language = *o.language;
        if (o.school_mode) setting.school_mode = *o.school_mode;
        // Saved once, after all the changes are applied; without changes nothing is saved here and
        // the report's saved flag is false.
        if (o.any()) manager.saveSetting(setting);
        return {file.string(), o.any(), setting.video_auto_play, setting.video_sound, setting.language,
                setting.school_mode};
    } catch (const std::exception& e) {
        throw Failure(ErrorKind::Store, "Cannot use the settings file " + file.string() + ".",
                      Cause{CauseKind::Store, e.what()});
    }
}

}  // namespace

void preferences(Learner& learner, const PreferenceChanges& changes, const ProgressFn& progress,
                 Done<Preferences> done) {
    const fs::path dir = learner.settings().data_dir;
    const fs::path file = dir / Learner::SETTINGS_FILE;
    // Showing them needs the data folder (the settings file is written with
    // the defaults there when it is missing); a change creates it.
    learner.run<Preferences>({changes.any(), Learner::LockWait::Setting, changes.any()}, progress,
                             [dir, file, changes](Completion<Preferences> finish) {
                                 // Checked inside the operation, when it runs, and before
                                 // readPreferences, which would otherwise open a settings file in
                                 // a folder that does not exist.
                                 if (!fs::is_directory(dir))
                                     return finish(Error(ErrorKind::Store,
                                                         Learner::tr("No local store: run `ivra init` first.") + " (" +
                                                             dir.string() + ")"));
                                 finish(readPreferences(file, changes));
                             },
                             std::move(done));
}

}  // namespace learner
