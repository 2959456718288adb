// init (start-up and database check) and settings (the learner's preferences).
#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>

#include "CliError.h"
#include "Commands.h"
#include "Terminal.h"
#include "ivracore/classes/CourseManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/IvraManager.h"
#include "ivracore/classes/LessonManager.h"
#include "ivracore/classes/SettingManager.h"
#include "platform/Files.h"
#include "ivracore/classes/TestManager.h"

namespace ivracli {

namespace fs = std::filesystem;

namespace {

void runInit(Session& session) {
    session.startCore(false, true);
    // The managers create the folders they own, as on the app's first screen.
    { ivracore::CourseManager courses; }
    { ivracore::LessonManager lessons; }
    { ivracore::IvraManager contents; }
    { ivracore::TestManager tests; }

    const auto& cfg = ivracore::IvraCoreConfig::instance();
    const AppConfig& config = session.config;

    std::map<std::string, std::string> saved = AppConfig::readFile(config.configFile());
    std::vector<std::string> savedKeys;
    for (const auto& [key, value] : config.givenSettings()) {
        saved[key] = value;
        savedKeys.push_back(key);
    }
    if (!savedKeys.empty() || !fs::exists(config.configFile())) AppConfig::writeFile(config.configFile(), saved);

    const bool created = !session.storeExisted();
    const int before = session.storedVersion();
    nlohmann::json folders = {{"data", cfg.DATA_DIR.string()},     {"splash", cfg.SPLASH_DIR.string()},
                              {"course", cfg.COURSE_DIR.string()}, {"lesson", cfg.LESSON_DIR.string()},
                              {"content", cfg.CONTENT_DIR.string()}, {"test", cfg.TEST_DIR.string()}};
    if (session.json) {
        session.printJson({{"status", "ready"},
                           {"data_dir", cfg.DATA_DIR.string()},
                           {"database", cfg.APP_DB.string()},
                           {"created", created},
                           {"db_version", Session::DB_VERSION},
                           {"previous_version", created ? nlohmann::json(nullptr) : nlohmann::json(before)},
                           {"folders", folders},
                           {"config_file", config.configFile().string()},
                           {"saved", savedKeys},
                           {"server", config.server},
                           {"user_id", config.user_id},
                           {"lesson_list", config.lesson_list}});
        return;
    }
    const Terminal& t = Terminal::instance();
    auto& out = session.out();
    out << t.green(Session::tr("Local store ready.")) << "\n";
    std::string db = cfg.APP_DB.string() + "  (" + Session::tr("version") + " " + std::to_string(Session::DB_VERSION);
    if (created)
        db += ", " + Session::tr("created from the template");
    else if (before != Session::DB_VERSION)
        db += ", " + Session::tr("upgraded from version") + " " + std::to_string(before);
    db += ")";
    out << "  " << Terminal::pad(Session::tr("Data folder"), 14) << cfg.DATA_DIR.string() << "\n";
    out << "  " << Terminal::pad(Session::tr("Database"), 14) << db << "\n";
    out << "  " << Terminal::pad(Session::tr("Folders"), 14) << "splashscreen, course, lesson, content, test\n";
    out << "  " << Terminal::pad(Session::tr("Server"), 14)
        << (config.server.empty() ? Session::tr("(not set)") : config.server) << "\n";
    out << "  " << Terminal::pad(Session::tr("Learner"), 14) << config.user_id << "\n";
    std::string keys;
    for (const auto& k : savedKeys) keys += (keys.empty() ? "" : ", ") + k;
    out << "  " << Terminal::pad(Session::tr("Config file"), 14) << config.configFile().string()
        << (keys.empty() ? "" : "  (" + Session::tr("saved") + ": " + keys + ")") << "\n";
}

struct SettingsOptions {
    std::optional<std::string> videoAutoPlay;
    std::optional<std::string> videoSound;
    std::optional<std::string> language;
    std::optional<std::string> schoolMode;
};

bool onOff(const std::string& v) { return v == "on" || v == "true" || v == "yes" || v == "1"; }

void runSettings(Session& session, const SettingsOptions& o) {
    const fs::path dir = session.config.data_dir;
    ivracore::GlobalSettingModel setting;
    bool changed = false;
    fs::path file = dir / Session::SETTINGS_FILE;
    changed = o.videoAutoPlay || o.videoSound || o.language || o.schoolMode;
    // Showing them needs the data folder (the settings file is written with
    // the defaults there when it is missing); a change creates it.
    if (!changed && !fs::is_directory(dir))
        throw CliError(EXIT_STORE, Session::tr("No local store: run `ivra init` first.") + " (" + dir.string() + ")");
    try {
        if (changed) {
            platform::files::ensurePrivateFolder(dir);
            session.lockDataFolder();
        }
        ivracore::SettingManager manager(file);
        setting = manager.readSetting();
        if (o.videoAutoPlay) setting.video_auto_play = onOff(*o.videoAutoPlay);
        if (o.videoSound) setting.video_sound = onOff(*o.videoSound);
        if (o.language) setting.language = *o.language;
        if (o.schoolMode) setting.school_mode = onOff(*o.schoolMode);
        if (changed) manager.saveSetting(setting);
    } catch (const CliError&) {
        throw;
    } catch (const std::exception& e) {
        throw CliError(EXIT_STORE, "Cannot use the settings file " + file.string() + ".", Cause{e.what()});
    }
    if (session.json) {
        session.printJson({{"file", file.string()},
                           {"saved", changed},
                           {"video_auto_play", setting.video_auto_play},
                           {"video_sound", setting.video_sound},
                           {"language", setting.language},
                           {"school_mode", setting.school_mode}});
        return;
    }
    auto& out = session.out();
    auto flag = [](bool v) { return Session::tr(v ? "On" : "Off"); };
    if (changed) out << Terminal::instance().green(Session::tr("Settings saved.")) << "\n";
    out << Terminal::instance().bold(Session::tr("Behavior Setting:")) << "\n";
    out << "  " << Terminal::pad(Session::tr("Video Auto Play:"), 18) << flag(setting.video_auto_play) << "\n";
    out << "  " << Terminal::pad(Session::tr("Video Sound:"), 18) << flag(setting.video_sound) << "\n";
    out << "  " << Terminal::pad(Session::tr("Language") + ":", 18) << setting.language << "\n";
    out << "  " << Terminal::pad(Session::tr("School Mode:"), 18) << flag(setting.school_mode) << "\n";
    out << Terminal::instance().dim(file.string()) << "\n";
}

}  // namespace

void addStartCommands(CLI::App& app, Session& session, CommandRegistry& registry) {
    auto* init = app.add_subcommand("init", "Start up: set up the data folder and check the database");
    registry.add(init, [&session] { runInit(session); });

    auto options = std::make_shared<SettingsOptions>();
    auto* settings = app.add_subcommand("settings", "Show or change the learner's preferences");
    const auto onOffValues = CLI::IsMember({"on", "off", "true", "false", "yes", "no", "1", "0"});
    settings->add_option("--video-auto-play", options->videoAutoPlay, "Start videos without a tap: on or off")
        ->check(onOffValues);
    settings->add_option("--video-sound", options->videoSound, "Play the sound of videos: on or off")->check(onOffValues);
    settings->add_option("--language", options->language, "Language of the app: en or th")
        ->check(CLI::IsMember({"en", "th"}));
    settings->add_option("--school-mode", options->schoolMode, "School mode: on or off")->check(onOffValues);
    registry.add(settings, [&session, options] { runSettings(session, *options); });
}

}  // namespace ivracli
