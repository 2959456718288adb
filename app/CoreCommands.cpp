// The core library's local store: device (where the core database is and
// what the account server is told about this installation) and push (the
// log of received push messages, kept for offline reading).
//
// Both work offline and need no application database: they read FILE_DB,
// so the first of them installs or upgrades the core database as any first
// access of the core library does. The key is never shown.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <optional>
#include <set>

#include "CliError.h"
#include "Commands.h"
#include "ServiceOutcome.h"
#include "Terminal.h"
#include "classes/SystemData.h"
#include "classes/connectors/ConnecterPushNotificationLog.h"
#include "classes/models/Course.h"
#include "common/ValueConvert.h"
#include "platform/Files.h"
#include "platform/WallClock.h"

namespace ivracli {

namespace {

namespace convert = common::convert;
using corelib::ConnecterPushNotificationLog;
using corelib::PushNotificationLog;

const Terminal& term() { return Terminal::instance(); }

// The connector's last failure as the exit of the command.
[[noreturn]] void storeFailed(const corelib::CoreConnecter& connecter, const std::string& what) {
    coreStoreFailure(what, connecter.lastError());
}

// A core database that can be opened, or an EXIT_STORE error.
void requireCoreDatabase(corelib::CoreConnecter& connecter) {
    const auto file = connecter.FILE_DB();
    if (!platform::files::exists(file))
        throw CliError(EXIT_STORE, Session::tr("Cannot set up the core database at") + " " + file.string() +
                                       " (" + Session::tr("see the folder's permissions and free space") + ")");
    if (!connecter.checkDatabase()) storeFailed(connecter, Session::tr("Cannot open the core database."));
}

void runDevice(Session& session) {
    corelib::CoreConnecter connecter;
    requireCoreDatabase(connecter);
    const std::string root = platform::files::storageDirectory().string();
    const std::string file = connecter.FILE_DB().string();
    const std::string uid = corelib::SystemData::UID();
    const std::string os = corelib::SystemData::OS();
    if (session.json) {
        session.printJson({{"storage_root", root}, {"core_database", file}, {"uid", uid}, {"os", os}});
        return;
    }
    auto& out = session.out();
    out << "  " << Terminal::pad(Session::tr("Storage root"), 16) << root << "\n";
    out << "  " << Terminal::pad(Session::tr("Core database"), 16) << file << "\n";
    out << "  " << Terminal::pad(Session::tr("Installation id"), 16) << uid << "\n";
    out << "  " << Terminal::pad(Session::tr("System"), 16) << os << "\n";
}

nlohmann::json entryJson(const PushNotificationLog& e) {
    return {{"pnl_id", e.pnl_id()},
            {"pnl_message", e.pnl_message()},
            {"pnl_custom_json", e.pnl_custom_json()},
            {"pnl_created", e.pnl_created()},
            {"pnl_created_by", e.pnl_created_by()},
            {"pnl_creator_thumbnail", e.pnl_creator_thumbnail()},
            {"pnl_readed", e.pnl_readed()}};
}

// Every stored entry; a failed read is an error, never an empty log.
std::vector<PushNotificationLog> storedEntries(ConnecterPushNotificationLog& log) {
    auto entries = log.getOfflinePushNotificationLog();
    if (!log.lastError().empty()) storeFailed(log, Session::tr("Cannot read the push messages."));
    return entries;
}

double nowMilliseconds() { return platform::WallClock::nowMs(); }

// One entry of the file: an object with an integer pnl_id; the other members
// are optional (pnl_created defaults to now, in milliseconds since 1970).
PushNotificationLog entryFrom(const nlohmann::json& v, size_t index, double now) {
    const std::string where = "entry " + std::to_string(index + 1) + ": ";
    if (!v.is_object()) throw CliError(EXIT_USAGE, where + "expected an object with pnl_id and pnl_message.");
    const auto& id = convert::member(v, "pnl_id");
    if (!id.is_number_integer() || id.get<int64_t>() < INT32_MIN || id.get<int64_t>() > INT32_MAX)
        throw CliError(EXIT_USAGE, where + "pnl_id must be a whole number (32 bits).");
    const auto& custom = convert::member(v, "pnl_custom_json");
    // A payload given as JSON is kept as its text; a text is kept verbatim.
    const std::string customText = custom.is_string() ? custom.get<std::string>()
                                   : custom.is_null()  ? std::string()
                                                       : custom.dump();
    const auto& created = convert::member(v, "pnl_created");
    if (!created.is_null() && !created.is_number())
        throw CliError(EXIT_USAGE, where + "pnl_created must be a number (milliseconds since 1970).");
    return PushNotificationLog(convert::toInt(id), convert::toFieldText(convert::member(v, "pnl_message")), customText,
                               created.is_null() ? now : convert::toNumber(created),
                               convert::toFieldText(convert::member(v, "pnl_created_by")),
                               convert::toFieldText(convert::member(v, "pnl_creator_thumbnail")));
}

void runPushAdd(Session& session, const std::string& file) {
    session.lockForCoreWrite();
    auto text = platform::files::readFile(file);
    if (!text) throw CliError(EXIT_USAGE, "Cannot read the file " + file + ".");
    nlohmann::json doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded()) throw CliError(EXIT_USAGE, file + " is not JSON.");
    if (!doc.is_array()) doc = nlohmann::json::array({doc});
    std::vector<PushNotificationLog> entries;
    const double now = nowMilliseconds();
    for (size_t i = 0; i < doc.size(); ++i) entries.push_back(entryFrom(doc[i], i, now));

    ConnecterPushNotificationLog log;
    requireCoreDatabase(log);
    // New are the ids of the file that were not stored before (each once).
    std::set<int> ids;
    for (const auto& e : entries) ids.insert(e.pnl_id());
    for (const auto& e : storedEntries(log)) ids.erase(e.pnl_id());
    const size_t added = ids.size();
    if (!log.insertLog(entries)) storeFailed(log, Session::tr("Cannot store the push messages."));
    const size_t stored = storedEntries(log).size();
    if (session.json) {
        session.printJson({{"added", added}, {"already_stored", entries.size() - added}, {"entries", stored}});
        return;
    }
    session.out() << term().green(Session::tr("Push messages added") + ": " + std::to_string(added)) << "  ("
                  << Session::tr("already stored") << ": " << entries.size() - added << ", "
                  << Session::tr("in the log") << ": " << stored << ")\n";
}

void runPushList(Session& session) {
    ConnecterPushNotificationLog log;
    requireCoreDatabase(log);
    const auto entries = storedEntries(log);
    size_t unread = 0;
    for (const auto& e : entries) unread += e.pnl_readed() ? 0 : 1;
    if (session.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& e : entries) list.push_back(entryJson(e));
        session.printJson({{"entries", list}, {"unread", unread}, {"latest", log.getLatestUpdateDate()}});
        return;
    }
    auto& out = session.out();
    if (entries.empty()) {
        out << Session::tr("No push messages.") << "\n";
        return;
    }
    out << term().bold(Session::tr("Push messages")) << "  " << entries.size() << ", " << Session::tr("unread") << " "
        << unread << "\n";
    for (const auto& e : entries) {
        const std::string mark = e.pnl_readed() ? "  " : term().yellow("* ");
        out << mark << Terminal::pad("#" + std::to_string(e.pnl_id()), 8)
            << term().dim(corelib::Course::DATE_COMMON_FORMATTER.format(e.pnl_created())) << "  "
            << (e.pnl_created_by().empty() ? "" : term().bold(e.pnl_created_by()) + ": ") << e.pnl_message() << "\n";
        if (!e.pnl_custom_json().empty()) out << "          " << term().dim(e.pnl_custom_json()) << "\n";
    }
}

void runPushMark(Session& session, std::optional<int> id, bool all, bool read) {
    session.lockForCoreWrite();
    if (all == id.has_value())
        throw CliError(EXIT_USAGE, std::string(read ? "read" : "unread") + " takes one message id or --all.");
    ConnecterPushNotificationLog log;
    requireCoreDatabase(log);
    if (id) {
        const auto entries = storedEntries(log);
        const bool stored = std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.pnl_id() == *id; });
        if (!stored) throw CliError(EXIT_FAILED, Session::tr("No push message with this id.") + " (" + std::to_string(*id) + ")");
        if (!log.updateLogReadStatus(*id, read)) storeFailed(log, Session::tr("Cannot mark the push message."));
    } else if (!log.updateAllLogReadStatus(read)) {
        storeFailed(log, Session::tr("Cannot mark the push messages."));
    }
    size_t unread = 0;
    for (const auto& e : storedEntries(log)) unread += e.pnl_readed() ? 0 : 1;
    if (session.json) {
        session.printJson({{"marked", all ? nlohmann::json("all") : nlohmann::json(*id)},
                           {"read", read},
                           {"unread", unread}});
        return;
    }
    session.out() << term().green(Session::tr(read ? "Marked as read." : "Marked as unread.")) << "  "
                  << Session::tr("unread") << ": " << unread << "\n";
}

void runPushClear(Session& session) {
    session.lockForCoreWrite();
    ConnecterPushNotificationLog log;
    requireCoreDatabase(log);
    const size_t before = storedEntries(log).size();
    if (!log.clearPushNotificationLog()) storeFailed(log, Session::tr("Cannot clear the push messages."));
    if (session.json) {
        session.printJson({{"cleared", before}});
        return;
    }
    session.out() << term().green(Session::tr("Push messages cleared") + ": " + std::to_string(before)) << "\n";
}

struct MarkOptions {
    std::optional<int> id;
    bool all = false;
};

}  // namespace

void addCoreCommands(CLI::App& app, Session& session, CommandRegistry& registry) {
    auto* device = app.add_subcommand("device", "Where the core database is, the installation id and the system name");
    registry.add(device, [&session] { runDevice(session); });

    auto* push = app.add_subcommand("push", "The log of received push messages");
    push->require_subcommand(1);
    auto file = std::make_shared<std::string>();
    auto* add = push->add_subcommand("add", "Store the messages of a JSON file (an object or a list of objects "
                                            "with pnl_id, pnl_message, pnl_custom_json, pnl_created in ms, "
                                            "pnl_created_by, pnl_creator_thumbnail); stored ids are kept");
    add->add_option("FILE.json", *file, "The messages")->required();
    registry.add(add, [&session, file] { runPushAdd(session, *file); });
    auto* list = push->add_subcommand("list", "Every message, newest first (* unread)");
    registry.add(list, [&session] { runPushList(session); });
    for (bool read : {true, false}) {
        auto options = std::make_shared<MarkOptions>();
        auto* mark = push->add_subcommand(read ? "read" : "unread", read ? "Mark a message (or --all) as read"
                                                                         : "Mark a message (or --all) as unread");
        mark->add_option("ID", options->id, "Message id (pnl_id)");
        mark->add_flag("--all", options->all, "Every message");
        registry.add(mark, [&session, options, read] { runPushMark(session, options->id, options->all, read); });
    }
    auto* clear = push->add_subcommand("clear", "Delete every message of the log");
    registry.add(clear, [&session] { runPushClear(session); });
}

}  // namespace ivracli
