#include "LearnerApp.h"

#include <string_view>

#include <deque>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

#include "WebAssets.h"
#include "ivracore/ScreenTransitions.h"
#include "ivracore/classes/LanguageManager.h"
#include "learner/Browse.h"
#include "learner/Catalogue.h"
#include "learner/Account.h"
#include "learner/Device.h"
#include "learner/DeviceFiles.h"
#include "learner/Downloads.h"
#include "learner/Notices.h"
#include "learner/Practice.h"
#include "learner/Results.h"
#include "learner/Speech.h"
#include "learner/Learner.h"
#include "learner/SignIn.h"
#include "learner/Start.h"
#include "theme/MobileAppUI.h"
#include "theme/StickerIcon.h"
#include "theme/UIModelLocator.h"

namespace ivraweb {

namespace {

using json = nlohmann::json;
using theme::StickerIcon;

const std::map<std::string, StickerIcon::Kind>& stickerKinds() {
    static const std::map<std::string, StickerIcon::Kind> kinds = {
        {"OK", StickerIcon::Kind::OK},
        {"ANNOUNCEMENT", StickerIcon::Kind::ANNOUNCEMENT},
        {"BAD", StickerIcon::Kind::BAD},
        {"CONGRATULATION", StickerIcon::Kind::CONGRATULATION},
        {"ERROR", StickerIcon::Kind::ERROR},
        {"GOOD", StickerIcon::Kind::GOOD},
        {"INFORMATION", StickerIcon::Kind::INFORMATION},
        {"YEAH", StickerIcon::Kind::YEAH},
        {"NO_PHOTO", StickerIcon::Kind::NO_PHOTO},
    };
    return kinds;
}

// The colours of each theme: those of its status stickers (their disc and
// ring, as tools/make_stickers.py draws them), so the page and the pictures
// agree.
json themeColors(const std::string& name) {
    if (name == theme::MobileAppUI::THEME_TAMSEL) return {{"brand", "#1a9e8f"}, {"brand_dark", "#0e6e63"}};
    if (name == theme::MobileAppUI::THEME_RUVIK) return {{"brand", "#7b3fa0"}, {"brand_dark", "#542473"}};
    return {{"brand", "#f28c28"}, {"brand_dark", "#c4620c"}};
}

bool knownTheme(const std::string& name) {
    return name == theme::MobileAppUI::THEME_ORBENTA || name == theme::MobileAppUI::THEME_TAMSEL ||
           name == theme::MobileAppUI::THEME_RUVIK;
}

int statusOf(learner::ErrorKind kind) {
    using K = learner::ErrorKind;
    switch (kind) {
        case K::BadInput: return 400;
        case K::NotSignedIn:
        case K::SignedOut: return 401;
        case K::NotFound: return 404;
        case K::Busy:
        case K::Declined:
        case K::Cancelled: return 409;
        case K::Store:
        case K::NotConfigured: return 503;
        case K::Failed: break;
    }
    return 502;
}

// A number from the path ("12"); -1 when it is not one.
int idOf(const std::string& text) {
    if (text.empty() || text.size() > 9) return -1;
    for (char c : text)
        if (c < '0' || c > '9') return -1;
    return std::stoi(text);
}

// The English texts of the page: the list of its module web/js/texts.js
// (a JSON array after "TEXTS = "), read once.
const json& pageTexts() {
    static const json texts = [] {
        const WebAsset* asset = findWebAsset("/js/texts.js");
        if (!asset) return json::array();
        const std::string_view src = asset->bytes;
        const size_t open = src.find('[');
        const size_t close = src.rfind(']');
        if (open == std::string_view::npos || close == std::string_view::npos || close < open) return json::array();
        json list = json::parse(src.substr(open, close - open + 1), nullptr, false);
        return list.is_array() ? list : json::array();
    }();
    return texts;
}

// Each English text of `texts` with its translation in lang, from the
// application core's table.
json translated(const json& texts, const std::string& lang) {
    ivracore::LanguageManager table = ivracore::LanguageManager::instance();
    table.setLang(lang);
    json out = json::object();
    for (const auto& t : texts)
        if (t.is_string()) out[t.get<std::string>()] = table.translate(t.get<std::string>());
    return out;
}

ApiReply badRequest(const std::string& message) {
    return ApiReply::error(400, message, {{"kind", "bad_input"}});
}

// A member of the page's JSON body that the route cannot use: its type is
// not the one the route reads. The routes answer it as a bad request.
struct BadMember : std::runtime_error {
    explicit BadMember(const std::string& name) : std::runtime_error("\"" + name + "\" has the wrong type") {}
};

// The member of the body as the route reads it: the fallback when the body
// has no such member (or it is null, or the body is no object); a member of
// another type throws BadMember.
const json* memberOf(const json& body, const char* name) {
    if (!body.is_object()) return nullptr;
    auto it = body.find(name);
    return it == body.end() || it->is_null() ? nullptr : &*it;
}

std::string textIn(const json& body, const char* name, const std::string& fallback = {}) {
    const json* m = memberOf(body, name);
    if (!m) return fallback;
    if (!m->is_string()) throw BadMember(name);
    return m->get<std::string>();
}

bool flagIn(const json& body, const char* name, bool fallback) {
    const json* m = memberOf(body, name);
    if (!m) return fallback;
    if (!m->is_boolean()) throw BadMember(name);
    return m->get<bool>();
}

// A whole number within [low, high].
int64_t numberIn(const json& body, const char* name, int64_t fallback, int64_t low, int64_t high) {
    const json* m = memberOf(body, name);
    if (!m) return fallback;
    if (m->is_number_integer() || m->is_number_unsigned()) {
        if (m->is_number_unsigned() && m->get<uint64_t>() > static_cast<uint64_t>(high)) throw BadMember(name);
        const int64_t v = m->is_number_unsigned() ? static_cast<int64_t>(m->get<uint64_t>()) : m->get<int64_t>();
        if (v < low || v > high) throw BadMember(name);
        return v;
    }
    throw BadMember(name);
}

// A route's handler that answers a body it cannot use as a bad request.
ApiHandler readingBody(ApiHandler handler) {
    return [handler = std::move(handler)](const ApiRequest& req, Respond respond) {
        try {
            handler(req, respond);
        } catch (const BadMember& e) {
            respond(badRequest(e.what()));
        }
    };
}

// The learner as the page sees it: no path (the picture goes by its own
// route, has_picture when it is on the device), no secret (the layer's
// record holds none).
json pageUser(learner::Learner& learner, const json& user) {
    json u = user;
    u.erase("picture");
    u["has_picture"] = learner::userPicture(learner).ok();
    return u;
}

// The reply of a file the learner layer names: streamed by the server, or
// the layer's failure (404 when the file is not on the device).
FileReply fileReply(const learner::Result<learner::DeviceFile>& r, bool cacheable) {
    FileReply f;
    if (!r.ok()) {
        f.status = statusOf(r.error().kind);
        f.error = r.error().message;
        return f;
    }
    f.file = r->path;
    // The type by the server's name of the file ("market.mp4"); a picture
    // stored without one is told by its first bytes.
    if (!r->name.empty()) {
        const std::string_view type = contentTypeOf(r->name);
        if (type != "application/octet-stream") f.contentType = std::string(type);
    }
    f.sniff = f.contentType.empty();
    f.cacheable = cacheable;
    return f;
}

// Marks each row of a list (the objects of doc[key]) with has_thumbnail:
// whether the picture that present(id) asks the layer about is on the
// device, so that the page asks only for pictures that are there.
template <class Present>
void markThumbnails(json& rows, const char* idColumn, Present present) {
    if (!rows.is_array()) return;
    for (auto& row : rows)
        if (row.is_object() && row.contains(idColumn) && row[idColumn].is_number_integer())
            row["has_thumbnail"] = present(row[idColumn].get<int>());
}

// The latest runs the results screen lists.
constexpr int kLatestRuns = 10;

// How long a stop waits for the running download to end once cancelled.
constexpr int64_t kStopWaitMs = 5000;

// The language tag of an item's language code (mc_language, read only by
// the user interface): 2 is Thai, every other code English, the language
// the catalogue teaches.
std::string languageTag(int mc_language) { return mc_language == 2 ? "th" : "en"; }

struct QueueEntry {
    int mc_id = 0;
    std::string mc_title;
    std::string state = "queued";  // queued, running, done, failed, cancelled
    int64_t bytes_total = 0;
    json file = json::object();
    double overall = 0;
    std::string error;
    std::string cause;
};

json entryJson(const QueueEntry& e) {
    json j = {{"mc_id", e.mc_id}, {"mc_title", e.mc_title}, {"state", e.state}, {"bytes_total", e.bytes_total},
              {"file", e.file},   {"overall", e.overall}};
    if (!e.error.empty()) j["error"] = e.error;
    if (!e.cause.empty()) j["cause"] = e.cause;
    return j;
}

class App {
public:
    App(AppServer& server, learner::Learner& learner, LearnerAppOptions options)
        : server_(server), learner_(learner), options_(std::move(options)) {}
    ~App() { learner_.unlisten(listening_); }

    // The reply of a result: its document, with the HTTP status of its
    // error. A session that ran out is told to every page.
    template <class T>
    ApiReply reply(const learner::Result<T>& r) {
        json doc = learner::toJson(r);
        if (r.ok()) return ApiReply::ok(std::move(doc));
        const learner::Error& e = r.error();
        scrubPaths(doc);
        doc["kind"] = learner::errorKindName(e.kind);
        return {statusOf(e.kind), std::move(doc)};
    }

    // A failure's texts may name a file of the store (the command line shows
    // them so); the page never receives a path (in any member, at any depth:
    // a route's own additions such as "cause" and "fetch_error" as well).
    void scrubPaths(json& doc) const {
        if (doc.is_string()) {
            doc = withoutPaths(doc.get<std::string>());
            return;
        }
        if (doc.is_object() || doc.is_array())
            for (auto& member : doc) scrubPaths(member);
    }

    // The text with the storage root and the data folder named instead of
    // their paths.
    std::string withoutPaths(std::string text) const {
        const learner::Settings& settings = learner_.settings();
        const std::pair<std::string, const char*> folders[] = {
            {settings.storage_root.string(), "the private storage"}, {settings.data_dir.string(), "the data folder"}};
        for (const auto& [path, name] : folders) {
            if (path.empty()) continue;
            for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at))
                text.replace(at, path.size(), name);
        }
        return text;
    }

    learner::ProgressFn progressOf(const std::string& op, int id = 0) {
        EventStream* events = &server_.events();
        return [events, op, id](const learner::Progress& p) {
            json j = learner::toJson(p);
            j["op"] = op;
            if (id) j["target"] = id;
            events->publish("progress", j);
        };
    }

    // Reads the learner's preferences (the UI language among them), then
    // calls then. They are read at the start and kept: the layer runs its
    // main operations in turn, and a page must not wait for a sync to end to
    // learn its language (downloads run in a lane of their own).
    void readPreferences(std::function<void()> then) {
        learner::preferences(learner_, {}, {}, [this, then](learner::Result<learner::Preferences> prefs) {
            keepPreferences(prefs);
            then();
        });
    }
    void keepPreferences(const learner::Result<learner::Preferences>& prefs) {
        if (!prefs.ok()) return;
        prefs_ = learner::toJson(prefs.value());
        prefs_->erase("file");  // the page needs no file name
        if (prefs->language == "en" || prefs->language == "th") uiLang_ = prefs->language;
        ivracore::LanguageManager::instance().setLang(uiLang_);
    }

    json appInfo() {
        json info = {{"name", "ivra"},
                     {"version", options_.version},
                     {"lang", uiLang_},
                     {"theme", theme::UIModelLocator::instance().theme},
                     {"theme_colors", themeColors(theme::UIModelLocator::instance().theme)},
                     {"themes",
                      {theme::MobileAppUI::THEME_ORBENTA, theme::MobileAppUI::THEME_TAMSEL,
                       theme::MobileAppUI::THEME_RUVIK}},
                     {"transition",
                      {{"delay_ms", ivracore::ScreenTransitions::START_DELAY_MS},
                       {"duration_ms", ivracore::ScreenTransitions::DURATION_MS},
                       {"ease", "cubic-out"}}},
                     {"lesson_list", learner_.settings().lesson_list}};
        auto who = learner::whoAmI(learner_);
        if (who.ok() && who->user) info["user"] = pageUser(learner_, learner::userJson(*who->user));
        auto status = learner::status(learner_);
        if (status.ok()) {
            info["store_ready"] = status->store_ready;
            if (status->problem) info["store_problem"] = status->problem->message;
        }
        return info;
    }

    void routes();

    // The stop of ivra app (stopLearnerRoutes).
    void shutdown(std::function<void()> stopped) {
        stopping_ = true;  // from now on the queue on the device stays as it is
        if (!downloading_) return stopped();
        stopThen_ = std::move(stopped);
        (void)learner::cancelDownload(learner_);
        // An outcome that does not come in time does not keep ivra app running.
        learner_.loop().setTimeoutDetached(kStopWaitMs, [this] { stoppedNow(); });
    }

private:
    // Posted: what the ended download posted to finish itself (its
    // manager let go) runs before the loop stops.
    void stoppedNow() {
        if (auto then = std::exchange(stopThen_, nullptr)) learner_.loop().post(std::move(then));
    }

    void presentation();
    void account();
    void catalogue();
    void downloads();
    void files();
    void notices();
    void practice();
    void results();
    void speech();

    // The item's video on the device: its own, else its lesson video.
    learner::Result<learner::DeviceFile> videoFile(int mc_id) {
        auto video = learner::contentFile(learner_, mc_id, "video");
        if (!video.ok() && video.error().kind == learner::ErrorKind::NotFound) {
            auto lesson = learner::contentFile(learner_, mc_id, "lesson_video");
            if (lesson.ok()) return lesson;
        }
        return video;
    }

    std::string itemLanguage(int mc_id) {
        auto item = learner::content(learner_, mc_id);
        return languageTag(item.ok() ? item->item.mc_language : 1);
    }

    void markContentThumbnails(json& rows) {
        markThumbnails(rows, "mc_id", [this](int id) { return learner::contentFile(learner_, id, "thumbnail").ok(); });
    }

    // Tells every page the queue, and keeps on the device what still waits
    // (queued and running), so that a restart of ivra app resumes it.
    void publishQueue() {
        saveQueue();
        server_.events().publish("queue", queueJson());
    }
    json queueJson() const {
        json q = json::array();
        for (const auto& e : queue_) q.push_back(entryJson(e));
        json out = {{"queue", q}};
        if (!queueProblem_.empty()) out["problem"] = queueProblem_;
        scrubPaths(out);  // also sent as an event
        return out;
    }
    void saveQueue() {
        std::vector<int> waiting;
        for (const auto& e : queue_)
            if (e.state == "queued" || e.state == "running") waiting.push_back(e.mc_id);
        if (savedQueue_ && *savedQueue_ == waiting) return;
        auto saved = learner::saveDownloadQueue(learner_, waiting);
        if (saved.ok()) {
            savedQueue_ = waiting;
            queueProblem_ = json();
        } else {
            savedQueue_.reset();
            queueProblem_ = {{"error", learner::Learner::tr("The download queue cannot be kept on this device.")},
                             {"cause", saved.error().message}};
        }
    }
    void restoreQueue();
    QueueEntry* entry(int mc_id) {
        for (auto& e : queue_)
            if (e.mc_id == mc_id) return &e;
        return nullptr;
    }
    void nextDownload();

    // Adds an API route whose handler reads the body with the readers above.
    // Every reply of a route leaves without the paths of the store.
    void route(void (AppServer::*add)(const std::string&, ApiHandler), const std::string& pattern, ApiHandler handler) {
        (server_.*add)(pattern, readingBody([this, handler = std::move(handler)](const ApiRequest& req, Respond respond) {
                           handler(req, [this, respond = std::move(respond)](ApiReply out) {
                               scrubPaths(out.body);
                               respond(std::move(out));
                           });
                       }));
    }
    // A file route, whose failure's text leaves without the paths as well.
    void fileRoute(const std::string& pattern, FileHandler handler) {
        server_.file(pattern, [this, handler = std::move(handler)](const ApiRequest& req, FileRespond respond) {
            handler(req, [this, respond = std::move(respond)](FileReply f) {
                f.error = withoutPaths(f.error);
                respond(std::move(f));
            });
        });
    }

    AppServer& server_;
    learner::Learner& learner_;
    LearnerAppOptions options_;
    std::string uiLang_ = "en";
    std::optional<json> prefs_;
    int listening_ = 0;

    bool syncRunning_ = false;
    json syncProgress_ = json::array();

    std::deque<QueueEntry> queue_;
    bool downloading_ = false;
    // Stopping: the running download was cancelled for the stop, not by the
    // learner; stopThen_ is called when it has ended.
    bool stopping_ = false;
    std::function<void()> stopThen_;
    // The queue as last kept on the device; none when that failed.
    std::optional<std::vector<int>> savedQueue_;
    // Why the queue could not be kept or read ({"error", "cause"}; null when it could).
    json queueProblem_;

    // The scripts of the practice runs in hand, by item and mode.
    std::map<std::pair<int, std::string>, learner::PracticeScript> scripts_;
};

void App::routes() {
    // A session that runs out signs the learner out, whatever operation
    // found it: every open page is told and shows the sign-in.
    EventStream* events = &server_.events();
    listening_ = learner_.listen([events](const json& notice) {
        if (notice.value("type", "") == "signed_out")
            events->publish("signed-out", {{"message", notice.value("reason", "")}});
    });
    uiLang_ = learner_.settings().lang;
    readPreferences([] {});
    presentation();
    account();
    catalogue();
    downloads();
    files();
    notices();
    practice();
    results();
    speech();
    restoreQueue();
}

// The queue that a former run of ivra app left waiting: each item queued
// again in its order, and the first one started.
void App::restoreQueue() {
    auto kept = learner::downloadQueue(learner_);
    if (!kept.ok()) {
        queueProblem_ = {{"error", learner::Learner::tr("The download queue of the last run cannot be read.")},
                         {"cause", kept.error().message}};
        return;
    }
    savedQueue_ = kept->ids;
    for (int id : kept->ids) {
        auto item = learner::content(learner_, id);
        // Gone from the catalogue meanwhile: dropped. An item that cannot be
        // read now stays queued (its download says why it fails).
        if (!item.ok() && item.error().kind == learner::ErrorKind::NotFound) continue;
        QueueEntry e;
        e.mc_id = id;
        if (item.ok()) {
            e.mc_title = item->item.mc_title;
            e.bytes_total = item->item.mc_file_size;
        }
        queue_.push_back(e);
    }
    if (queue_.empty()) return;
    publishQueue();
    nextDownload();
}

void App::presentation() {
    route(&AppServer::get, "/api/app", [this](const ApiRequest&, Respond respond) { respond(ApiReply::ok(appInfo())); });

    // The page's texts in the UI language (or the one asked for), from the
    // application core's translation table: {"lang": "th", "texts":
    // {"Login": "...", ...}}. GET /texts?lang=th gives every text of the
    // page (the list web/js/texts.js holds) and needs no session, so that a
    // page that is not signed in to the app says so in the UI language; POST
    // /api/texts {"texts": [...]} translates the texts given.
    server_.file("/texts", [this](const ApiRequest& req, FileRespond respond) {
        const std::string lang = req.queryValue("lang", uiLang_);
        FileReply f;
        if (lang != "en" && lang != "th") {
            f.status = 400;
            f.error = "the language must be en or th";
            return respond(std::move(f));
        }
        f.bytes = json{{"lang", lang}, {"texts", translated(pageTexts(), lang)}}.dump();
        f.contentType = "application/json";
        respond(std::move(f));
    });
    route(&AppServer::post, "/api/texts", [this](const ApiRequest& req, Respond respond) {
        if (!req.body.is_object() || !req.body.contains("texts") || !req.body["texts"].is_array())
            return respond(badRequest("expected {\"texts\": [...]}"));
        const std::string lang = textIn(req.body, "lang", uiLang_);
        if (lang != "en" && lang != "th") return respond(badRequest("the language must be en or th"));
        respond(ApiReply::ok({{"lang", lang}, {"texts", translated(req.body["texts"], lang)}}));
    });

    // The theme of the application: its stickers follow it at the next request.
    route(&AppServer::post, "/api/theme", [this](const ApiRequest& req, Respond respond) {
        const std::string name = textIn(req.body, "theme");
        if (!knownTheme(name)) return respond(badRequest("unknown theme"));
        theme::UIModelLocator::instance().theme = name;
        respond(ApiReply::ok(appInfo()));
    });

    // A status sticker of the current theme: /stickers/OK.png, ...
    // NO_PHOTO.png (a picture of the page: no session needed).
    server_.file("/stickers/([A-Z_]+)\\.png", [](const ApiRequest& req, FileRespond respond) {
        auto it = stickerKinds().find(req.params.at(0));
        FileReply r;
        if (it == stickerKinds().end()) {
            r.status = 404;
            r.error = "no such sticker";
            return respond(std::move(r));
        }
        r.bytes = std::string(StickerIcon::picture(it->second).bytes());
        r.contentType = "image/png";
        respond(std::move(r));
    });

    route(&AppServer::get, "/api/settings", [this](const ApiRequest&, Respond respond) {
        if (prefs_) return respond(ApiReply::ok(*prefs_));
        learner::preferences(learner_, {}, {}, [this, respond](learner::Result<learner::Preferences> r) {
            keepPreferences(r);
            ApiReply out = reply(r);
            out.body.erase("file");
            respond(std::move(out));
        });
    });
    route(&AppServer::post, "/api/settings", [this](const ApiRequest& req, Respond respond) {
        if (!req.body.is_object()) return respond(badRequest("expected the settings to change"));
        learner::PreferenceChanges c;
        if (req.body.contains("video_sound") && req.body["video_sound"].is_boolean())
            c.video_sound = req.body["video_sound"].get<bool>();
        if (req.body.contains("video_auto_play") && req.body["video_auto_play"].is_boolean())
            c.video_auto_play = req.body["video_auto_play"].get<bool>();
        if (req.body.contains("language")) {
            const std::string l = req.body["language"].is_string() ? req.body["language"].get<std::string>() : "";
            if (l != "en" && l != "th") return respond(badRequest("the language must be en or th"));
            c.language = l;
        }
        if (!c.any()) return respond(badRequest("expected video_sound, video_auto_play or language"));
        learner::preferences(learner_, c, {}, [this, respond](learner::Result<learner::Preferences> r) {
            keepPreferences(r);
            ApiReply out = reply(r);
            out.body.erase("file");
            respond(std::move(out));
        });
    });
}

void App::account() {
    route(&AppServer::get, "/api/whoami", [this](const ApiRequest&, Respond respond) {
        auto r = learner::whoAmI(learner_);
        ApiReply out = reply(r);
        if (out.body.contains("user")) out.body["user"] = pageUser(learner_, out.body["user"]);
        respond(std::move(out));
    });

    route(&AppServer::post, "/api/signin", [this](const ApiRequest& req, Respond respond) {
        if (!req.body.is_object()) return respond(badRequest("expected the way to sign in"));
        learner::SignInOptions o;
        const std::string method = textIn(req.body, "method");
        if (method == "password") {
            o.method = learner::SignInOptions::Method::Password;
            o.name = textIn(req.body, "name");
            o.password = textIn(req.body, "password");
            if (o.name.empty() || o.password.empty())
                return respond(badRequest(learner::Learner::tr("Please enter username and password")));
        } else if (method == "guest") {
            o.method = learner::SignInOptions::Method::Guest;
        } else if (method == "token") {
            o.method = learner::SignInOptions::Method::Token;
            // The file of `ivra login --token`: access_token, access_token_expired,
            // refresh_token, refresh_token_expired.
            json pair = json::parse(textIn(req.body, "token_pair"), nullptr, false);
            auto text = [&](const char* k) {
                return pair.is_object() && pair.contains(k) && pair[k].is_string() ? pair[k].get<std::string>() : "";
            };
            auto number = [&](const char* k) {
                return pair.is_object() && pair.contains(k) && pair[k].is_number() ? pair[k].get<double>() : 0.0;
            };
            o.token = corelib::Token(text("access_token"), number("access_token_expired"), text("refresh_token"),
                                     number("refresh_token_expired"));
            // A blank or a line break could not travel in a request's header.
            if (o.token.tkn_access_token.empty() || o.token.tkn_refresh_token.empty() || !o.token.sendable())
                return respond(badRequest(learner::Learner::tr(
                    "The file is not a token pair (a JSON object with access_token, access_token_expired, "
                    "refresh_token, refresh_token_expired).")));
        } else {
            return respond(badRequest("unknown way to sign in"));
        }
        learner::signIn(learner_, o, progressOf("signin"), [this, respond](learner::Result<learner::SignedIn> r) {
            ApiReply out = reply(r);
            if (out.body.contains("user")) out.body["user"] = pageUser(learner_, out.body["user"]);
            respond(std::move(out));
        });
    });

    // Asks the account server whether the session still holds (the page
    // asks when it opens): it may refresh the token pair, or find that the
    // session ran out and sign the learner out (401 signed_out, and the
    // "signed-out" event).
    route(&AppServer::post, "/api/check", [this](const ApiRequest&, Respond respond) {
        learner::checkSignIn(learner_, progressOf("check"), [this, respond](learner::Result<learner::SignInCheck> r) {
            respond(reply(r));
        });
    });

    route(&AppServer::post, "/api/signout", [this](const ApiRequest&, Respond respond) {
        learner::signOut(learner_, progressOf("signout"), [this, respond](learner::Result<learner::SignedOut> r) {
            respond(reply(r));
        });
    });

    route(&AppServer::post, "/api/init", [this](const ApiRequest&, Respond respond) {
        learner::init(learner_, progressOf("init"), [this, respond](learner::Result<learner::InitReport> r) {
            if (r.ok()) readPreferences([] {});
            ApiReply out = reply(r);
            // The page needs no folder names.
            out.body = {{"ready", r.ok()}, {"error", out.body.value("error", "")}, {"cause", out.body.value("cause", "")}};
            if (r.ok()) out.body.erase("error");
            respond(std::move(out));
        });
    });

    // The signed-in learner's picture (the NO_PHOTO sticker stands in when
    // there is none: the page asks only when has_picture).
    fileRoute("/api/user/picture", [this](const ApiRequest&, FileRespond respond) {
        respond(fileReply(learner::userPicture(learner_), false));
    });
}

void App::catalogue() {
    route(&AppServer::post, "/api/sync", [this](const ApiRequest&, Respond respond) {
        if (syncRunning_) return respond(ApiReply::error(409, learner::Learner::tr("A sync is running already."), {{"kind", "busy"}}));
        syncRunning_ = true;
        syncProgress_ = json::array();
        auto progress = progressOf("sync");
        auto keep = [this, progress](const learner::Progress& p) {
            json j = learner::toJson(p);
            j["op"] = "sync";
            if (syncProgress_.size() < 200) syncProgress_.push_back(j);
            progress(p);
        };
        learner::sync(learner_, {}, keep, [this, respond](learner::Result<learner::SyncReport> r) {
            syncRunning_ = false;
            ApiReply out = reply(r);
            // The changed and removed items as the page lists them.
            json removed = json::array();
            for (const auto& [id, title] : r.value().deleted) removed.push_back({{"mc_id", id}, {"mc_title", title}});
            out.body["deleted_content"] = removed;
            json end = r.ok() ? json{{"result", out.body}} : json{{"error", out.body}};
            server_.events().publish("sync", end);
            respond(std::move(out));
        });
    });
    route(&AppServer::get, "/api/sync", [this](const ApiRequest&, Respond respond) {
        respond(ApiReply::ok({{"running", syncRunning_}, {"progress", syncRunning_ ? syncProgress_ : json::array()}}));
    });

    route(&AppServer::get, "/api/courses", [this](const ApiRequest& req, Respond respond) {
        learner::CourseQuery q;
        q.search = req.queryValue("search");
        const std::string order = req.queryValue("order", "default");
        q.order = order == "date"    ? learner::CourseQuery::Order::Date
                  : order == "title" ? learner::CourseQuery::Order::Title
                                     : learner::CourseQuery::Order::Default;
        q.ascending = req.queryValue("direction", "asc") != "desc";
        const int cat = idOf(req.queryValue("category"));
        q.category = cat > 0 ? cat : 0;
        ApiReply out = reply(learner::courses(learner_, q));
        markThumbnails(out.body["courses"], "crs_id", [this](int id) { return learner::courseThumbnail(learner_, id).ok(); });
        respond(std::move(out));
    });
    route(&AppServer::get, "/api/categories", [this](const ApiRequest&, Respond respond) {
        respond(reply(learner::categories(learner_)));
    });

    // A course with its items, or with its lessons (each with its items and
    // tests) when the catalogue is organised in lessons.
    route(&AppServer::get, "/api/courses/(\\d+)", [this](const ApiRequest& req, Respond respond) {
        const int id = idOf(req.params.at(0));
        auto all = learner::courses(learner_, {});
        if (!all.ok()) return respond(reply(all));
        json course;
        for (const auto& row : all->courses)
            if (learner::columnInt(row, "crs_id") == id) course = learner::rowJson(row);
        if (course.is_null())
            return respond(ApiReply::error(404, learner::Learner::tr("No such course."), {{"kind", "not_found"}}));
        course["has_thumbnail"] = learner::courseThumbnail(learner_, id).ok();
        json out = {{"course", course}};
        if (!learner_.settings().lesson_list) {
            learner::ContentQuery q;
            q.course = id;
            auto items = learner::contents(learner_, q);
            if (!items.ok()) return respond(reply(items));
            out["contents"] = learner::toJson(items.value())["contents"];
            markContentThumbnails(out["contents"]);
            return respond(ApiReply::ok(out));
        }
        learner::LessonQuery lq;
        lq.course = id;
        auto lessons = learner::lessons(learner_, lq);
        if (!lessons.ok()) return respond(reply(lessons));
        // The tests' titles, from the stored tests.
        auto stored = learner::tests(learner_);
        if (!stored.ok()) return respond(reply(stored));
        std::map<int64_t, std::string> testTitles;
        for (const auto& t : stored->tests) testTitles[learner::columnInt(t, "tst_id")] = learner::columnText(t, "tst_title");
        json list = json::array();
        for (const auto& l : lessons->lessons) {
            json lesson = learner::rowJson(l.lesson);
            learner::ContentQuery cq;
            cq.lesson = static_cast<int>(learner::columnInt(l.lesson, "lss_id"));
            lesson["has_thumbnail"] = learner::lessonThumbnail(learner_, cq.lesson).ok();
            auto items = learner::contents(learner_, cq);
            if (!items.ok()) return respond(reply(items));
            lesson["contents"] = learner::toJson(items.value())["contents"];
            markContentThumbnails(lesson["contents"]);
            json tests = json::array();
            for (const auto& m : l.items)
                if (learner::columnInt(m, "ctype_id") == 2) {
                    const int64_t tst = learner::columnInt(m, "cnt_mod_pk");
                    auto title = testTitles.find(tst);
                    tests.push_back({{"tst_id", tst}, {"tst_title", title == testTitles.end() ? "" : title->second}});
                }
            lesson["tests"] = tests;
            list.push_back(lesson);
        }
        out["lessons"] = list;
        respond(ApiReply::ok(out));
    });

    route(&AppServer::post, "/api/courses/(\\d+)/favorite", [this](const ApiRequest& req, Respond respond) {
        const int id = idOf(req.params.at(0));
        const bool on = req.body.is_object() && flagIn(req.body, "favorite", true);
        learner::favorite(learner_, id, !on, progressOf("favorite", id),
                          [this, respond](learner::Result<learner::FavoriteReport> r) {
                              // Kept on the device but the server not told: the
                              // change waits for the next sync; the page shows that.
                              if (!r.ok() && r.error().kind == learner::ErrorKind::Failed && r->crs_id != 0) {
                                  json doc = learner::toJson(r.value());
                                  doc["server_told"] = false;
                                  doc["cause"] = r.error().cause.text;
                                  return respond(ApiReply::ok(doc));
                              }
                              respond(reply(r));
                          });
    });

    route(&AppServer::get, "/api/contents", [this](const ApiRequest& req, Respond respond) {
        learner::ContentQuery q;
        q.downloaded = req.queryValue("downloaded") == "1";
        const int course = idOf(req.queryValue("course"));
        if (course > 0) q.course = course;
        ApiReply out = reply(learner::contents(learner_, q));
        markContentThumbnails(out.body["contents"]);
        respond(std::move(out));
    });
    // One item; has_thumbnail and has_video say which of its pictures and
    // videos the page can ask for.
    route(&AppServer::get, "/api/contents/(\\d+)", [this](const ApiRequest& req, Respond respond) {
        auto r = learner::content(learner_, idOf(req.params.at(0)));
        ApiReply out = reply(r);
        if (r.ok()) {
            bool thumbnail = false, video = false;
            for (const auto& f : r->files) {
                if (!f.present) continue;
                if (f.item_type == "thumbnail") thumbnail = true;
                if (f.item_type == "video" || f.item_type == "lesson_video") video = true;
            }
            out.body["has_thumbnail"] = thumbnail;
            out.body["has_video"] = video;
            out.body["language"] = languageTag(r->item.mc_language);
        }
        respond(std::move(out));
    });
    route(&AppServer::get, "/api/contents/(\\d+)/quizzes", [this](const ApiRequest& req, Respond respond) {
        respond(reply(learner::quizzes(learner_, idOf(req.params.at(0)))));
    });

    route(&AppServer::get, "/api/tests/(\\d+)", [this](const ApiRequest& req, Respond respond) {
        auto r = learner::test(learner_, idOf(req.params.at(0)));
        ApiReply out = reply(r);
        // A test that is there but not downloaded (a state, not a failure):
        // its header, "downloaded": false and why; the page offers the download.
        if (!r.ok() && r->tst_id != 0 && r->tst_status != 1) {
            out.status = 200;
            out.body.erase("kind");
            out.body["message"] = out.body.value("error", "");
            out.body.erase("error");
        }
        if (out.status == 200) out.body["downloaded"] = r.ok();
        respond(std::move(out));
    });
    route(&AppServer::post, "/api/tests/(\\d+)/download", [this](const ApiRequest& req, Respond respond) {
        const int id = idOf(req.params.at(0));
        learner::downloadTest(learner_, id, progressOf("test", id),
                              [this, respond](learner::Result<learner::TestDetail> r) { respond(reply(r)); });
    });
}

void App::nextDownload() {
    if (downloading_) return;
    QueueEntry* next = nullptr;
    for (auto& e : queue_)
        if (e.state == "queued") {
            next = &e;
            break;
        }
    if (!next) return;
    downloading_ = true;
    next->state = "running";
    const int id = next->mc_id;
    publishQueue();
    EventStream* events = &server_.events();
    auto progress = [this, id, events](const learner::Progress& p) {
        QueueEntry* e = entry(id);
        if (!e) return;
        if (p.kind == learner::Progress::Kind::Item) {
            if (p.bytes > 0) e->bytes_total = p.bytes;
        } else if (p.kind == learner::Progress::Kind::File || p.kind == learner::Progress::Kind::Arrived) {
            e->file = {{"name", p.name},
                       {"index", p.index},
                       {"count", p.count},
                       {"fraction", p.kind == learner::Progress::Kind::Arrived ? 1.0 : p.fraction},
                       {"received", p.received}};
            e->overall = p.overall;
        } else {
            return;
        }
        events->publish("download", entryJson(*e));
    };
    learner::download(learner_, {id}, progress, [this, id](learner::Result<learner::DownloadReport> r) {
        downloading_ = false;
        if (stopping_) return stoppedNow();
        if (QueueEntry* e = entry(id)) {
            if (r.ok()) {
                e->state = "done";
                e->overall = 1;
            } else {
                e->state = r.error().kind == learner::ErrorKind::Cancelled ? "cancelled" : "failed";
                e->error = r.error().message;
                e->cause = r.error().cause.text;
            }
        }
        publishQueue();
        nextDownload();
    });
}

void App::downloads() {
    route(&AppServer::get, "/api/downloads", [this](const ApiRequest&, Respond respond) { respond(ApiReply::ok(queueJson())); });

    // Queues items for download: each is looked up first (an unknown id is
    // refused before anything is queued); one downloads at a time.
    route(&AppServer::post, "/api/downloads", [this](const ApiRequest& req, Respond respond) {
        if (!req.body.is_object() || !req.body.contains("ids") || !req.body["ids"].is_array())
            return respond(badRequest("expected {\"ids\": [...]}"));
        std::vector<QueueEntry> add;
        for (const auto& v : req.body["ids"]) {
            if (!v.is_number_integer()) return respond(badRequest("the ids must be numbers"));
            auto item = learner::content(learner_, v.get<int>());
            if (!item.ok()) return respond(reply(item));
            QueueEntry e;
            e.mc_id = item->item.mc_id;
            e.mc_title = item->item.mc_title;
            e.bytes_total = item->item.mc_file_size;
            add.push_back(e);
        }
        for (auto& e : add) {
            QueueEntry* old = entry(e.mc_id);
            if (old && (old->state == "queued" || old->state == "running")) continue;
            if (old) *old = e;
            else queue_.push_back(e);
        }
        publishQueue();
        nextDownload();
        respond(ApiReply::ok(queueJson()));
    });

    route(&AppServer::post, "/api/downloads/(\\d+)/cancel", [this](const ApiRequest& req, Respond respond) {
        QueueEntry* e = entry(idOf(req.params.at(0)));
        if (!e || (e->state != "queued" && e->state != "running"))
            return respond(ApiReply::error(404, learner::Learner::tr("This item is not being downloaded."), {{"kind", "not_found"}}));
        if (e->state == "queued") {
            e->state = "cancelled";
            publishQueue();
        } else if (!learner::cancelDownload(learner_)) {
            return respond(ApiReply::error(409, learner::Learner::tr("The download could not be cancelled."), {{"kind", "busy"}}));
        }
        // The running one ends as cancelled through its own outcome.
        respond(ApiReply::ok(queueJson()));
    });

    // Forgets an entry that has ended.
    route(&AppServer::del, "/api/downloads/(\\d+)", [this](const ApiRequest& req, Respond respond) {
        const int id = idOf(req.params.at(0));
        for (auto it = queue_.begin(); it != queue_.end(); ++it)
            if (it->mc_id == id && it->state != "queued" && it->state != "running") {
                queue_.erase(it);
                publishQueue();
                return respond(ApiReply::ok(queueJson()));
            }
        respond(ApiReply::error(404, learner::Learner::tr("This item is not in the download list."), {{"kind", "not_found"}}));
    });

    route(&AppServer::del, "/api/contents/(\\d+)", [this](const ApiRequest& req, Respond respond) {
        learner::deleteContent(learner_, idOf(req.params.at(0)), progressOf("delete"),
                               [this, respond](learner::Result<learner::DeleteReport> r) {
                                   if (r.ok() && !r->was_downloaded)
                                       return respond(ApiReply::error(
                                           404, learner::Learner::tr("This item is not downloaded."),
                                           {{"kind", "not_found"}}));
                                   respond(reply(r));
                               });
    });

    route(&AppServer::post, "/api/contents/(\\d+)/update", [this](const ApiRequest& req, Respond respond) {
        const int id = idOf(req.params.at(0));
        learner::UpdateOptions o;
        o.ids = {id};
        learner::update(learner_, o, progressOf("update", id),
                        [this, respond](learner::Result<learner::DownloadReport> r) { respond(reply(r)); });
    });
}

void App::files() {
    // Pictures and media by id: the learner layer names the file (never a
    // path from the request), the server streams it with Range support.
    fileRoute("/api/thumbs/(course|lesson|content)/(\\d+)", [this](const ApiRequest& req, FileRespond respond) {
        const std::string& kind = req.params.at(0);
        const int id = idOf(req.params.at(1));
        if (kind == "course") return respond(fileReply(learner::courseThumbnail(learner_, id), true));
        if (kind == "lesson") return respond(fileReply(learner::lessonThumbnail(learner_, id), true));
        respond(fileReply(learner::contentFile(learner_, id, "thumbnail"), true));
    });
    // The item's video: the one of the item, else its lesson video.
    fileRoute("/api/media/(\\d+)/video", [this](const ApiRequest& req, FileRespond respond) {
        respond(fileReply(videoFile(idOf(req.params.at(0))), false));
    });
    // The subtitles of a mode for the player, as a WebVTT track.
    fileRoute("/api/contents/(\\d+)/subtitles/(\\w+)\\.vtt", [this](const ApiRequest& req, FileRespond respond) {
        auto track = learner::subtitleTrack(learner_, idOf(req.params.at(0)), req.params.at(1));
        FileReply f;
        if (!track.ok()) {
            f.status = statusOf(track.error().kind);
            f.error = track.error().message;
            return respond(std::move(f));
        }
        f.bytes = track->vtt;
        f.contentType = "text/vtt; charset=utf-8";
        respond(std::move(f));
    });
    // A downloaded test's pictures and speech.
    fileRoute("/api/tests/(\\d+)/assets/(question_attachment|question_speech|choice_speech|choice_attachment|thumbnail)/(\\d+)",
                 [this](const ApiRequest& req, FileRespond respond) {
                     respond(fileReply(learner::testAsset(learner_, idOf(req.params.at(0)), req.params.at(1),
                                                          idOf(req.params.at(2))),
                                       true));
                 });
}

void App::notices() {
    // New notices fetched, then the stored ones. Without the server (or
    // signed in as a guest) the stored ones are shown with why none came.
    route(&AppServer::get, "/api/notices", [this](const ApiRequest& req, Respond respond) {
        auto stored = [this, respond](const std::optional<learner::Error>& why) {
            auto list = learner::storedNotices(learner_);
            ApiReply out = reply(list);
            if (list.ok() && why) out.body["fetch_error"] = {{"error", why->message}, {"cause", why->cause.text}};
            respond(std::move(out));
        };
        if (req.queryValue("offline") == "1") return stored(std::nullopt);
        learner::fetchNotices(learner_, progressOf("notices"), [this, respond, stored](learner::Result<learner::NoticeList> r) {
            if (r.ok() || r.error().kind == learner::ErrorKind::SignedOut) return respond(reply(r));
            stored(r.error());
        });
    });
    route(&AppServer::post, "/api/notices/read-all", [this](const ApiRequest&, Respond respond) {
        learner::markNoticesRead(learner_, progressOf("notices"), [this, respond](learner::Result<learner::NoticesMarked> r) {
            if (!r.ok()) return respond(reply(r));
            respond(reply(learner::storedNotices(learner_)));
        });
    });
    // One notice, from the stored ones.
    route(&AppServer::get, "/api/notices/(\\d+)", [this](const ApiRequest& req, Respond respond) {
        const int id = idOf(req.params.at(0));
        auto list = learner::storedNotices(learner_);
        if (!list.ok()) return respond(reply(list));
        for (const auto& n : list->notices)
            if (n.mn_id == id) return respond(ApiReply::ok({{"notice", learner::noticeJson(n)}, {"unread", list->unread}}));
        respond(ApiReply::error(404, learner::Learner::tr("No such notice."), {{"kind", "not_found"}}));
    });
    // The learner opened a notice: it is marked read (on the device; nothing
    // is sent). {"marked": 1 when it was unread, "unread": the count left}.
    route(&AppServer::post, "/api/notices/(\\d+)/read", [this](const ApiRequest& req, Respond respond) {
        learner::markNoticeRead(learner_, idOf(req.params.at(0)), progressOf("notices"),
                                [this, respond](learner::Result<learner::NoticesMarked> r) { respond(reply(r)); });
    });
    route(&AppServer::del, "/api/notices", [this](const ApiRequest& req, Respond respond) {
        std::vector<int32_t> ids;
        if (req.body.is_object() && req.body.contains("ids") && req.body["ids"].is_array())
            for (const auto& v : req.body["ids"])
                if (v.is_number_integer()) ids.push_back(v.get<int32_t>());
        if (ids.empty()) return respond(badRequest("expected {\"ids\": [...]}"));
        learner::deleteNotices(learner_, ids, progressOf("notices"), [this, respond](learner::Result<learner::NoticesDeleted> r) {
            if (!r.ok()) return respond(reply(r));
            respond(reply(learner::storedNotices(learner_)));
        });
    });

    // The comments on the learner's results of an item: fetched, or the
    // stored ones when the server cannot be reached (with why).
    route(&AppServer::get, "/api/contents/(\\d+)/comments", [this](const ApiRequest& req, Respond respond) {
        learner::CommentQuery q;
        q.mc_id = idOf(req.params.at(0));
        q.offline = req.queryValue("offline") == "1";
        learner::comments(learner_, q, progressOf("comments", q.mc_id), [this, respond, q](learner::Result<learner::CommentList> r) {
            if (r.ok() || q.offline || r.error().kind == learner::ErrorKind::SignedOut ||
                r.error().kind == learner::ErrorKind::NotFound)
                return respond(reply(r));
            const learner::Error why = r.error();
            learner::CommentQuery offline = q;
            offline.offline = true;
            learner::comments(learner_, offline, {}, [this, respond, why](learner::Result<learner::CommentList> stored) {
                ApiReply out = reply(stored);
                if (stored.ok()) out.body["fetch_error"] = {{"error", why.message}, {"cause", why.cause.text}};
                respond(std::move(out));
            });
        });
    });
    route(&AppServer::post, "/api/contents/(\\d+)/comments/read", [this](const ApiRequest& req, Respond respond) {
        learner::CommentQuery q;
        q.mc_id = idOf(req.params.at(0));
        learner::markCommentsRead(learner_, q, progressOf("comments", q.mc_id),
                                  [this, respond](learner::Result<learner::CommentsMarked> r) {
                                      // Marked on the device but the server not told: told next time.
                                      if (!r.ok() && r->mc_id != 0 && r.error().kind == learner::ErrorKind::Failed) {
                                          json doc = learner::toJson(r.value());
                                          doc["cause"] = r.error().cause.text.empty() ? r.error().message : r.error().cause.text;
                                          return respond(ApiReply::ok(doc));
                                      }
                                      respond(reply(r));
                                  });
    });
}

void App::practice() {
    auto scriptOf = [this](const ApiRequest& req) -> learner::Result<learner::PracticeScript> {
        learner::PracticeOptions o;
        o.mc_id = idOf(req.params.at(0));
        o.mode = req.params.at(1);
        auto key = std::make_pair(o.mc_id, o.mode);
        auto it = scripts_.find(key);
        if (it != scripts_.end() && req.method != "GET") return it->second;
        auto r = learner::loadPractice(learner_, o);
        if (r.ok()) scripts_[key] = r.value();
        return r;
    };
    route(&AppServer::get, "/api/contents/(\\d+)/practice/(\\w+)", [this, scriptOf](const ApiRequest& req, Respond respond) {
        auto r = scriptOf(req);
        ApiReply out = reply(r);
        if (r.ok()) {
            for (size_t i = 0; i < r->exercises.size() && i < out.body["exercises"].size(); ++i)
                out.body["exercises"][i]["plain"] = r->exercises[i].plain;
            // Whether the lines' sound can be played from the video.
            out.body["has_video"] = videoFile(r->mc_id).ok();
            // The language the lines are spoken in (what the recogniser must know).
            out.body["language"] = itemLanguage(r->mc_id);
        }
        respond(std::move(out));
    });
    // The score of one answer, as ivra practice computes it (the best
    // alternative counts), with the comparison's markup.
    route(&AppServer::post, "/api/contents/(\\d+)/practice/(\\w+)/score", [this, scriptOf](const ApiRequest& req, Respond respond) {
        auto script = scriptOf(req);
        if (!script.ok()) return respond(reply(script));
        const int index = static_cast<int>(numberIn(req.body, "index", -1, -1, std::numeric_limits<int>::max()));
        if (index < 0 || index >= static_cast<int>(script->exercises.size()))
            return respond(badRequest("no such line"));
        const std::string said = textIn(req.body, "answer");
        const learner::AnswerScore s = learner::scoreAnswer(script->exercises[static_cast<size_t>(index)], said);
        respond(ApiReply::ok({{"index", index},
                              {"score", s.score},
                              {"expected", s.expected},
                              {"said", s.said},
                              {"original_sentence", s.diff.original_sentence},
                              {"user_sentence", s.diff.user_sentence}}));
    });
    // Stores the run (the lines answered, in order; fewer than the lines is
    // a partial run) as one transaction.
    route(&AppServer::post, "/api/contents/(\\d+)/practice/(\\w+)/runs", [this, scriptOf](const ApiRequest& req, Respond respond) {
        auto script = scriptOf(req);
        if (!script.ok()) return respond(reply(script));
        std::vector<std::string> answers;
        if (req.body.is_object() && req.body.contains("answers") && req.body["answers"].is_array())
            for (const auto& a : req.body["answers"]) answers.push_back(a.is_string() ? a.get<std::string>() : "");
        if (answers.size() > script->exercises.size()) return respond(badRequest("more answers than lines"));
        const int64_t timeUsed = numberIn(req.body, "time_used", 0, std::numeric_limits<int64_t>::min(),
                                          std::numeric_limits<int64_t>::max());
        learner::savePractice(learner_, script.value(), answers, timeUsed < 0 ? 0 : timeUsed, progressOf("practice"),
                              [this, respond](learner::Result<learner::SavedRun> r) {
                                  if (r.ok()) server_.events().publish("results", {{"results_waiting", r->results_waiting}});
                                  respond(reply(r));
                              });
    });
}

void App::results() {
    // The runs waiting for upload, the latest run with its lines and the
    // ten latest runs with their items' titles and modes.
    route(&AppServer::get, "/api/results", [this](const ApiRequest&, Respond respond) {
        respond(reply(learner::results(learner_, 0, kLatestRuns)));
    });
    route(&AppServer::post, "/api/results/upload", [this](const ApiRequest&, Respond respond) {
        learner::uploadResults(learner_, progressOf("upload"), [this, respond](learner::Result<learner::UploadReport> r) {
            if (r.ok()) server_.events().publish("results", {{"results_waiting", r->results_waiting}});
            respond(reply(r));
        });
    });
    route(&AppServer::get, "/api/statistics", [this](const ApiRequest& req, Respond respond) {
        learner::StatsQuery q;
        q.mode = req.queryValue("mode", "all");
        q.duration = req.queryValue("duration", "all");
        // Without the server: the report of the last fetch, marked offline
        // with why the server could not give a new one.
        learner::statistics(learner_, q, progressOf("statistics"),
                            [this, respond, q](learner::Result<learner::StatsReport> r) {
                                if (r.ok() || r.error().kind != learner::ErrorKind::Failed) return respond(reply(r));
                                auto last = learner::lastStatistics(learner_, q);
                                if (!last.ok()) return respond(reply(r));
                                ApiReply out = reply(last);
                                out.body["offline"] = true;
                                out.body["fetch_error"] = {{"error", r.error().message}, {"cause", r.error().cause.text}};
                                respond(std::move(out));
                            });
    });

    route(&AppServer::get, "/api/device", [this](const ApiRequest&, Respond respond) {
        auto d = learner::device(learner_);
        if (!d.ok()) return respond(reply(d));
        // The installation and the system; no folder or file name.
        json out = {{"uid", d->uid}, {"os", d->os}};
        auto waiting = learner::results(learner_, 0, 0);
        if (waiting.ok()) out["results_waiting"] = waiting->results_waiting;
        respond(ApiReply::ok(out));
    });

    route(&AppServer::post, "/api/account/create", [this](const ApiRequest& req, Respond respond) {
        if (!req.body.is_object()) return respond(badRequest("expected email, name and password"));
        learner::createAccount(learner_, textIn(req.body, "email"), textIn(req.body, "password"),
                               textIn(req.body, "name"), progressOf("account"),
                               [this, respond](learner::Result<learner::AccountReport> r) { respond(reply(r)); });
    });
    route(&AppServer::post, "/api/account/reset-password", [this](const ApiRequest& req, Respond respond) {
        if (!req.body.is_object()) return respond(badRequest("expected the e-mail address"));
        learner::resetPassword(learner_, textIn(req.body, "email"), progressOf("account"),
                               [this, respond](learner::Result<learner::AccountReport> r) { respond(reply(r)); });
    });
}

void App::speech() {
    // Whether a spoken answer in a language (?lang=en) can be recognised
    // here (the desktop speech-to-text extension that `ivra app` installs,
    // with a model for the language), asked before the learner speaks.
    route(&AppServer::get, "/api/speech", [this](const ApiRequest& req, Respond respond) {
        respond(reply(learner::speechAvailable(learner_, req.queryValue("lang", "en"))));
    });

    // A spoken answer to one line: 16 kHz mono 16-bit little-endian PCM in
    // the body (?index=N&lang=en). The item's lines narrow what the
    // recogniser expects; of its candidates the one that scores best counts,
    // as for `ivra practice --speak`. The audio goes nowhere else.
    route(&AppServer::post, "/api/contents/(\\d+)/practice/(\\w+)/speech", [this](const ApiRequest& req, Respond respond) {
        auto key = std::make_pair(idOf(req.params.at(0)), req.params.at(1));
        auto it = scripts_.find(key);
        if (it == scripts_.end()) return respond(badRequest("open the practice of this item and mode first"));
        const learner::PracticeScript& script = it->second;
        const int index = idOf(req.queryValue("index"));
        if (index < 0 || index >= static_cast<int>(script.exercises.size())) return respond(badRequest("no such line"));
        constexpr size_t kMaxSeconds = 60;
        if (req.rawBody.empty() || req.rawBody.size() % 2 != 0 || req.rawBody.size() > kMaxSeconds * 16000 * 2)
            return respond(badRequest("expected up to a minute of 16 kHz mono 16-bit PCM"));
        learner::SpeechOptions o;
        o.samples.resize(req.rawBody.size() / 2);
        for (size_t i = 0; i < o.samples.size(); ++i) {
            const auto lo = static_cast<unsigned char>(req.rawBody[2 * i]);
            const auto hi = static_cast<unsigned char>(req.rawBody[2 * i + 1]);
            o.samples[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
        }
        o.language = req.queryValue("lang", itemLanguage(key.first));
        o.vocabulary = learner::vocabularyOf(script);
        const learner::Exercise exercise = script.exercises[static_cast<size_t>(index)];
        learner::recognizeSpeech(learner_, o, [this, respond, exercise](learner::Result<learner::Recognition> r) {
            if (!r.ok()) return respond(reply(r));
            const learner::SpokenAnswer answer = learner::spokenAnswer(exercise, r->candidates);
            json doc = learner::toJson(r.value());
            doc["text"] = answer.text;
            respond(ApiReply::ok(doc));
        });
    });
}

}  // namespace

std::shared_ptr<void> addLearnerRoutes(AppServer& server, learner::Learner& learner, const LearnerAppOptions& options) {
    auto app = std::make_shared<App>(server, learner, options);
    app->routes();
    return app;
}

void stopLearnerRoutes(const std::shared_ptr<void>& routes, std::function<void()> stopped) {
    if (!routes) return stopped();
    std::static_pointer_cast<App>(routes)->shutdown(std::move(stopped));
}

}  // namespace ivraweb
