// The core library's local store: device (where the core database is and
// what the account server is told about this installation) and push (the
// log of received push messages, kept for offline reading).
#include <CLI/CLI.hpp>

#include <iostream>

#include "Session.h"
#include "Show.h"
#include "Terminal.h"
#include "Tools.h"
#include "learner/Device.h"
#include "platform/Files.h"

namespace ivracli {

namespace {

const Terminal& term() { return Terminal::instance(); }
std::string v(const std::string& text) { return Terminal::visible(text); }

void runDevice(Session& session) {
    auto r = session.take(learner::device(session.learner()));
    if (session.json) return session.printJson(toJson(r));
    auto& out = session.out();
    out << "  " << Terminal::pad(Session::tr("Storage root"), 16) << r.storage_root << "\n";
    out << "  " << Terminal::pad(Session::tr("Core database"), 16) << r.core_database << "\n";
    out << "  " << Terminal::pad(Session::tr("Installation id"), 16) << v(r.uid) << "\n";
    out << "  " << Terminal::pad(Session::tr("System"), 16) << v(r.os) << "\n";
}

void runPushAdd(Session& session, const std::string& file) {
    auto text = platform::files::readFile(file);
    if (!text) throw CliError(EXIT_USAGE, "Cannot read the file " + file + ".");
    auto entries = learner::parsePushEntries(*text);
    // The case is recognised by the exact message, so this string has to stay equal to the one
    // parsePushEntries gives. Bad JSON is then a usage error that names the file, like an
    // unreadable file; other parse errors go on to take.
    if (!entries.ok() && entries.error().message == "The messages are not JSON.")
        throw CliError(EXIT_USAGE, file + " is not JSON.");
    auto list = session.take(std::move(entries));
    // The callback uses list by reference. That works because wait comes back only with the result
    // handed to done, while list is still in scope.
    auto r = session.take(session.wait<learner::PushAdded>([&](learner::Done<learner::PushAdded> done) {
        learner::addPushEntries(session.learner(), list, session.waitingNote(), done);
    }));
    if (session.json) return session.printJson(toJson(r));
    session.out() << term().green(Session::tr("Push messages added") + ": " + std::to_string(r.added)) << "  ("
                  << Session::tr("already stored") << ": " << r.already_stored << ", " << Session::tr("in the log")
                  << ": " << r.entries << ")\n";
}

void runPushList(Session& session) {
    auto log = session.take(learner::pushLog(session.learner()));
    // The JSON branch comes before the empty check, so an empty log still prints a document and
    // not the sentence for a person.
    if (session.json) return session.printJson(toJson(log));
    auto& out = session.out();
    if (log.entries.empty()) {
        out << Session::tr("No push messages.") << "\n";
        return;
    }
    out << term().bold(Session::tr("Push messages")) << "  " << log.entries.size() << ", " << Session::tr("unread") << " "
        << log.unread << "\n";
    for (const auto& e : log.entries) {
        // Both marks are two characters wide, which keeps the ids of read and unread messages in
        // one column.
        const std::string mark = e.pnl_readed() ? "  " : term().yellow("* ");
        // pnl_created is divided by 1000 to get seconds: 1717234200000 is passed on as 1717234200.
        // The sender and its colon are left out when pnl_created_by is empty.
        out << mark << Terminal::pad("#" + std::to_string(e.pnl_id()), 8) << term().dim(show::time(e.pnl_created() / 1000.0))
            << "  " << (e.pnl_created_by().empty() ? "" : term().bold(v(e.pnl_created_by())) + ": ") << v(e.pnl_message())
            << "\n";
        if (!e.pnl_custom_json().empty()) out << "          " << term().dim(v(e.pnl_custom_json())) << "\n";
    }
}

// An id without a value means that none was typed, so no number has to be set aside to say so.
struct MarkOptions {
    std::optional<int> id;
    bool all = false;
};

void runPushMark(Session& session, const MarkOptions& o, bool read) {
    // Equal values are the two wrong cases: neither given (false == false) and both given (true ==
    // true). Past this check exactly one of them is set.
    if (o.all == o.id.has_value())
        throw CliError(EXIT_USAGE, std::string(read ? "read" : "unread") + " takes one message id or --all.");
    auto r = session.take(session.wait<learner::PushMarked>([&](learner::Done<learner::PushMarked> done) {
        // With --all the id is empty here, and the empty id is what stands for every message.
        learner::markPush(session.learner(), o.id, read, session.waitingNote(), done);
    }));
    if (session.json) return session.printJson(toJson(r));
    session.out() << term().green(Session::tr(read ? "Marked as read." : "Marked as unread.")) << "  "
                  << Session::tr("unread") << ": " << r.unread << "\n";
}

void runPushClear(Session& session, bool yes) {
    // The question is asked only of a person at a terminal. With --yes, with --json or with input
    // that is not interactive the log is cleared at once. The prompt goes to std::cerr, apart from
    // the command's outcome.
    if (!yes && term().interactiveInput() && !session.json) {
        std::cerr << Session::tr("Delete every push message of the log?") << " [y/N] " << std::flush;
        std::string reply;
        // End of input counts as no, and so does any reply other than exactly "y", "Y" or "yes";
        // even "Yes" keeps the log. Refusing returns normally and is not reported as a failure.
        if (!std::getline(std::cin, reply) || (reply != "y" && reply != "Y" && reply != "yes")) {
            std::cerr << Session::tr("Nothing was deleted.") << "\n";
            return;
        }
    }
    auto r = session.take(session.wait<learner::PushCleared>(
        [&](learner::Done<learner::PushCleared> done) { learner::clearPush(session.learner(), session.waitingNote(), done); }));
    if (session.json) return session.printJson(toJson(r));
    session.out() << term().green(Session::tr("Push messages cleared") + ": " + std::to_string(r.cleared)) << "\n";
}

// CLI11 writes into the bound variables during parsing, after this function has returned, so they
// live on the heap. The returned closure is then their only owner and has to be kept until parsing
// is over. The other declare functions with options work the same way.
Tool::Run declareMark(CLI::App& mark, Session& session, bool read) {
    auto o = std::make_shared<MarkOptions>();
    mark.add_option("ID", o->id, "Message id (pnl_id)");
    mark.add_flag("--all", o->all, "Every message");
    return [&session, o, read] { runPushMark(session, *o, read); };
}

}  // namespace

Tool::Run declareDevice(CLI::App&, Session& session) {
    return [&session] { runDevice(session); };
}

Tool::Run declarePushAdd(CLI::App& add, Session& session) {
    auto file = std::make_shared<std::string>();
    add.add_option("FILE.json", *file, "The messages")->required();
    return [&session, file] { runPushAdd(session, *file); };
}

Tool::Run declarePushList(CLI::App&, Session& session) {
    return [&session] { runPushList(session); };
}

// Reading and unreading share options and checks; the flag alone decides the direction and the
// wording.
Tool::Run declarePushRead(CLI::App& mark, Session& session) { return declareMark(mark, session, true); }
Tool::Run declarePushUnread(CLI::App& mark, Session& session) { return declareMark(mark, session, false); }

Tool::Run declarePushClear(CLI::App& clear, Session& session) {
    auto yes = std::make_shared<bool>(false);
    clear.add_flag("--yes,-y", *yes, "Do not ask first");
    return [&session, yes] { runPushClear(session, *yes); };
}

}  // namespace ivracli
