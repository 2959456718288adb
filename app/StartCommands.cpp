// init (start-up and database check), status and settings (the learner's
// preferences).
#include <CLI/CLI.hpp>

#include "Session.h"
#include "Show.h"
#include "Terminal.h"
#include "Tools.h"
#include "learner/Start.h"

namespace ivracli {

namespace {

const Terminal& term() { return Terminal::instance(); }

// The label is padded after translation and by display columns, so the values line up in Thai as
// well. The value is printed unchanged: callers apply styles or Terminal::visible themselves.
void row(std::ostream& out, const std::string& label, const std::string& value) {
    out << "  " << Terminal::pad(Session::tr(label), 16) << value << "\n";
}

void runInit(Session& session) {
    // Start-up is asynchronous, so the command waits for its report. The waiting note goes to
    // standard error and leaves the --json document alone on standard output.
    auto r = session.take(session.wait<learner::InitReport>(
        [&](learner::Done<learner::InitReport> done) { learner::init(session.learner(), session.waitingNote(), done); }));
    if (session.json) return session.printJson(toJson(r));
    auto& out = session.out();
    out << term().green(Session::tr("Local store ready.")) << "\n";
    // Builds the path with a bracketed note. A database at version 5 that was at 3 gives "(version
    // 5, upgraded from version 3)"; a new one names the template instead, and an unchanged one
    // shows the version alone.
    std::string db = r.database + "  (" + Session::tr("version") + " " + std::to_string(r.db_version);
    if (r.created)
        db += ", " + Session::tr("created from the template");
    else if (r.previous_version && *r.previous_version != r.db_version)
        db += ", " + Session::tr("upgraded from version") + " " + std::to_string(*r.previous_version);
    db += ")";
    row(out, "Data folder", r.data_dir);
    row(out, "Database", db);
    // The folder names are a literal here, not taken from the report, so they have to be kept in
    // step with the folders by hand.
    row(out, "Folders", "splashscreen, course, lesson, content, test");
    row(out, "Server", r.server.empty() ? Session::tr("(not set)") : r.server);
    row(out, "Account server", r.account_server.empty() ? Session::tr("(not set)") : r.account_server);
    row(out, "Learner", std::to_string(r.user_id));
    std::string keys;
    // Joins the saved keys with commas; with none saved, the bracket after the file name is left
    // out.
    for (const auto& k : r.saved) keys += (keys.empty() ? "" : ", ") + k;
    row(out, "Config file", r.config_file + (keys.empty() ? "" : "  (" + Session::tr("saved") + ": " + keys + ")"));
}

void runStatus(Session& session) {
    // The status comes back directly, without a wait on the loop. A store that is not ready is
    // part of the report, so the remaining rows still appear.
    auto r = session.take(learner::status(session.learner()));
    if (session.json) return session.printJson(toJson(r));
    auto& out = session.out();
    row(out, "Data folder", r.data_dir);
    // A known problem gives its own message in place of the general "not ready".
    row(out, "Database", r.store_ready ? term().green(Session::tr("ready")) + "  " + r.database
                                       : term().yellow(r.problem ? r.problem->message : Session::tr("not ready")));
    // The cause stands on a row of its own right under the database, with control characters made
    // visible.
    if (r.problem && r.problem->cause.known()) row(out, "", Terminal::visible(r.problem->cause.text));
    row(out, "Server", r.server.empty() ? Session::tr("(not set)") : r.server);
    row(out, "Account server", r.account_server.empty() ? Session::tr("(not set)") : r.account_server);
    // The note appears just when the catalogue belongs to someone else: learner 12 with the
    // catalogue of 7 reads "12  the catalogue here is learner 7's".
    row(out, "Learner", std::to_string(r.learner_id) +
                            (r.catalogue_of && *r.catalogue_of != r.learner_id
                                 ? "  " + term().yellow(show::sentence("the catalogue here is learner {0}'s",
                                                                       {std::to_string(*r.catalogue_of)}))
                                 : ""));
    // The username stands in when the display name is empty.
    row(out, "Signed in", r.signed_in ? Terminal::visible(r.user_display_name.empty() ? r.username : r.user_display_name) +
                                            " (" + std::to_string(r.user_id) + ", " + r.token_status + ")"
                                      : Session::tr("no"));
}

// Optional members keep "not given" apart from a given value, so a preference the learner did not
// mention is not taken for "off".
struct SettingsOptions {
    std::optional<std::string> videoAutoPlay;
    std::optional<std::string> videoSound;
    std::optional<std::string> language;
    std::optional<std::string> schoolMode;
};

// No value stays no value. Any word outside the four accepted here reads as false, which relies on
// the check in declareSettings to turn away misspellings.
std::optional<bool> onOff(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    return *v == "on" || *v == "true" || *v == "yes" || *v == "1";
}

// Showing and changing share this path: without options the changes are empty, and p.saved decides
// whether the "Settings saved." line appears. The values printed come from the returned
// preferences, not from the options.
void runSettings(Session& session, const SettingsOptions& o) {
    learner::PreferenceChanges changes;
    changes.video_auto_play = onOff(o.videoAutoPlay);
    changes.video_sound = onOff(o.videoSound);
    changes.language = o.language;
    changes.school_mode = onOff(o.schoolMode);
    auto p = session.take(session.wait<learner::Preferences>([&](learner::Done<learner::Preferences> done) {
        learner::preferences(session.learner(), changes, session.waitingNote(), done);
    }));
    if (session.json) return session.printJson(toJson(p));
    auto& out = session.out();
    auto flag = [](bool v) { return Session::tr(v ? "On" : "Off"); };
    if (p.saved) out << term().green(Session::tr("Settings saved.")) << "\n";
    out << term().bold(Session::tr("Behavior Setting:")) << "\n";
    out << "  " << Terminal::pad(Session::tr("Video Auto Play:"), 18) << flag(p.video_auto_play) << "\n";
    out << "  " << Terminal::pad(Session::tr("Video Sound:"), 18) << flag(p.video_sound) << "\n";
    // The colon is added after translation here, whereas the other labels include it in the text
    // to translate.
    out << "  " << Terminal::pad(Session::tr("Language") + ":", 18) << Terminal::visible(p.language) << "\n";
    out << "  " << Terminal::pad(Session::tr("School Mode:"), 18) << flag(p.school_mode) << "\n";
    out << term().dim(p.file) << "\n";
}

}  // namespace

// init has no options of its own, so the App is left unnamed and the closure needs just the
// session.
Tool::Run declareInit(CLI::App&, Session& session) {
    return [&session] { runInit(session); };
}

Tool::Run declareStatus(CLI::App&, Session& session) {
    return [&session] { runStatus(session); };
}

Tool::Run declareSettings(CLI::App& settings, Session& session) {
    // Shared with the returned closure, because the parser writes into these members after this
    // function has ended.
    auto options = std::make_shared<SettingsOptions>();
    // These words must match onOff(): a new word for "on" added here alone would be read as off.
    const auto onOffValues = CLI::IsMember({"on", "off", "true", "false", "yes", "no", "1", "0"});
    settings.add_option("--video-auto-play", options->videoAutoPlay, "Start videos without a tap: on or off")
        ->check(onOffValues);
    settings.add_option("--video-sound", options->videoSound, "Play the sound of videos: on or off")->check(onOffValues);
    settings.add_option("--language", options->language, "Language of the app: en or th")
        ->check(CLI::IsMember({"en", "th"}));
    settings.add_option("--school-mode", options->schoolMode, "School mode: on or off")->check(onOffValues);
    return [&session, options] { runSettings(session, *options); };
}

}  // namespace ivracli
