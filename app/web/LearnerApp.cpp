#include "LearnerApp.h"

#include <map>

#include "theme/MobileAppUI.h"
#include "theme/StickerIcon.h"
#include "theme/UIModelLocator.h"
#include "ivracore/classes/LanguageManager.h"

namespace ivraweb {

namespace {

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

bool knownTheme(const std::string& theme) {
    return theme == theme::MobileAppUI::THEME_ORBENTA || theme == theme::MobileAppUI::THEME_TAMSEL ||
           theme == theme::MobileAppUI::THEME_RUVIK;
}

bool knownLang(const std::string& lang) {
    return lang == ivracore::LanguageManager::EN || lang == ivracore::LanguageManager::TH;
}

struct AppState {
    LearnerAppOptions options;
    std::string lang = ivracore::LanguageManager::EN;
};

nlohmann::json appInfo(const AppState& state) {
    return {{"name", "ivra"},
            {"version", state.options.version},
            {"lang", state.lang},
            {"theme", theme::UIModelLocator::instance().theme},
            {"themes",
             {theme::MobileAppUI::THEME_ORBENTA, theme::MobileAppUI::THEME_TAMSEL,
              theme::MobileAppUI::THEME_RUVIK}}};
}

}  // namespace

void addLearnerRoutes(AppServer& server, const LearnerAppOptions& options) {
    auto state = std::make_shared<AppState>();
    state->options = options;

    server.get("/api/app", [state](const ApiRequest&, Respond respond) { respond(ApiReply::ok(appInfo(*state))); });

    // The page's texts in the UI language (or the one asked for), from the
    // application core's translation table: {"texts": ["Login", ...]}.
    server.post("/api/texts", [state](const ApiRequest& req, Respond respond) {
        if (!req.body.is_object() || !req.body.contains("texts") || !req.body["texts"].is_array())
            return respond(ApiReply::error(400, "expected {\"texts\": [...]}"));
        const std::string lang = req.body.value("lang", state->lang);
        if (!knownLang(lang)) return respond(ApiReply::error(400, "the language must be en or th"));
        ivracore::LanguageManager table = ivracore::LanguageManager::instance();
        table.setLang(lang);
        nlohmann::json out = nlohmann::json::object();
        for (const auto& t : req.body["texts"])
            if (t.is_string()) out[t.get<std::string>()] = table.translate(t.get<std::string>());
        respond(ApiReply::ok({{"lang", lang}, {"texts", out}}));
    });

    // The theme of the application: its stickers follow it at the next request.
    server.post("/api/theme", [state](const ApiRequest& req, Respond respond) {
        const std::string theme = req.body.is_object() ? req.body.value("theme", "") : "";
        if (!knownTheme(theme)) return respond(ApiReply::error(400, "unknown theme"));
        theme::UIModelLocator::instance().theme = theme;
        respond(ApiReply::ok(appInfo(*state)));
    });

    // A status sticker of the current theme: /api/stickers/OK, ... NO_PHOTO.
    server.file("/api/stickers/([A-Z_]+)", [](const ApiRequest& req, FileRespond respond) {
        auto it = stickerKinds().find(req.params.at(0));
        FileReply reply;
        if (it == stickerKinds().end()) {
            reply.status = 404;
            reply.error = "no such sticker";
            return respond(std::move(reply));
        }
        reply.bytes = std::string(StickerIcon::picture(it->second).bytes());
        reply.contentType = "image/png";
        respond(std::move(reply));
    });
}

}  // namespace ivraweb
