// notices, notice, comments: the notices of the account server and the
// comments written on the learner's practice results, kept in the core
// database for reading offline.
//
//   ivra notices                 fetches the notices newer than the last
//                                fetch, then lists every stored notice,
//                                newest first (* unread), with the unread count
//   ivra notices --offline       the listing only
//   ivra notice ID               fetches one notice by its id and shows it
//   ivra notices read --all      marks every stored notice read
//   ivra notices delete ID...    deletes stored notices
//   ivra comments ITEM [--course N] [--offline]
//   ivra comments ITEM read      marks them read and tells the server
//
// Every text from the server is printed with its control characters made
// visible (Terminal::visible); --json gives it as it came.
#include <CLI/CLI.hpp>

#include "Arguments.h"
#include "Session.h"
#include "Show.h"
#include "Terminal.h"
#include "Tools.h"
#include "learner/Notices.h"

namespace ivracli {

namespace {

using corelib::ZindraComment;
using corelib::ZindraNotification;

const Terminal& term() { return Terminal::instance(); }
std::string v(const std::string& text) { return Terminal::visible(text); }

void printNotice(Session& session, const ZindraNotification& n) {
    const std::string mark = n.mn_readed ? "  " : term().yellow("* ");
    session.out() << mark << Terminal::pad("#" + std::to_string(n.mn_id), 6) << term().dim(show::time(n.mn_created))
                  << "  " << term().dim(Session::tr("course") + " " + std::to_string(n.crs_id)) << "  "
                  << (n.mn_created_by.empty() ? "" : term().bold(v(n.mn_created_by)) + ": ") << v(n.mn_message) << "\n";
}

void printNotices(Session& session, const learner::NoticeList& list) {
    if (session.json) return session.printJson(toJson(list));
    auto& out = session.out();
    if (list.fetched) {
        out << term().green(Session::tr("New notices from the server") + ": " + std::to_string(list.fetched->size())) << "\n";
        if (list.first_fetch)
            out << term().dim(Session::tr("This was the first fetch: notices published from now on arrive here; "
                                          "an earlier one is fetched by its id (`ivra notice ID`)."))
                << "\n";
    }
    if (list.notices.empty()) {
        out << Session::tr("No notices.") << "\n";
        return;
    }
    out << term().bold(Session::tr("Notices")) << "  " << list.notices.size() << ", " << Session::tr("unread") << " "
        << list.unread << "\n";
    for (const auto& n : list.notices) printNotice(session, n);
}

void runNotices(Session& session, bool offline) {
    if (offline) return printNotices(session, session.take(learner::storedNotices(session.learner())));
    printNotices(session, session.take(session.wait<learner::NoticeList>([&](learner::Done<learner::NoticeList> done) {
        learner::fetchNotices(session.learner(), session.waitingNote(), done);
    })));
}

void runNotice(Session& session, int32_t mn_id) {
    auto r = session.take(session.wait<learner::NoticeReport>([&](learner::Done<learner::NoticeReport> done) {
        learner::fetchNotice(session.learner(), mn_id, session.waitingNote(), done);
    }));
    if (session.json) return session.printJson(toJson(r));
    auto& out = session.out();
    const ZindraNotification& n = r.notice;
    out << term().bold(Session::tr("Notice") + " #" + std::to_string(n.mn_id)) << "  "
        << term().dim(show::time(n.mn_created) + "  " + Session::tr("course") + " " + std::to_string(n.crs_id)) << "\n";
    if (!n.mn_created_by.empty()) out << "  " << Terminal::pad(Session::tr("From"), 8) << v(n.mn_created_by) << "\n";
    out << "  " << v(n.mn_message) << "\n";
}

void runNoticesRead(Session& session, bool all) {
    if (!all) throw CliError(EXIT_USAGE, "notices read: give --all (every stored notice).");
    auto r = session.take(session.wait<learner::NoticesMarked>([&](learner::Done<learner::NoticesMarked> done) {
        learner::markNoticesRead(session.learner(), session.waitingNote(), done);
    }));
    if (session.json) return session.printJson(toJson(r));
    session.out() << term().green(Session::tr("All notices marked as read.")) << "  (" << r.marked << ")\n";
}

void runNoticesDelete(Session& session, const std::vector<int32_t>& ids) {
    auto r = session.take(session.wait<learner::NoticesDeleted>([&](learner::Done<learner::NoticesDeleted> done) {
        learner::deleteNotices(session.learner(), ids, session.waitingNote(), done);
    }));
    if (session.json) return session.printJson(toJson(r));
    session.out() << term().green(Session::tr("Notices deleted") + ": " + std::to_string(r.deleted.size())) << "\n";
}

// --- comments ---

std::string itemName(int mc_id, const std::string& title, int crs_id) {
    std::string name = Session::tr("content item") + " " + std::to_string(mc_id);
    if (!title.empty()) name += " " + v(title);
    return name + ", " + Session::tr("course") + " " + std::to_string(crs_id);
}

void runComments(Session& session, const learner::CommentQuery& q) {
    auto l = session.take(session.wait<learner::CommentList>([&](learner::Done<learner::CommentList> done) {
        learner::comments(session.learner(), q, session.waitingNote(), done);
    }));
    if (session.json) return session.printJson(toJson(l));
    auto& out = session.out();
    if (l.fetched)
        out << term().green(Session::tr("New comments from the server") + ": " + std::to_string(l.fetched->size())) << "  "
            << term().yellow(Session::tr("unread") + " " + std::to_string(l.unread_badge)) << "\n";
    const std::string item = itemName(l.mc_id, l.title, l.crs_id);
    if (l.comments.empty()) {
        out << Session::tr("No comments on this item.") << "  (" << item << ")\n";
        return;
    }
    out << term().bold(Session::tr("Comments")) << "  " << l.comments.size() << ", " << Session::tr("unread") << " "
        << l.unread << "  " << term().dim("(" + item + ")") << "\n";
    for (const auto& c : l.comments) {
        const std::string mark = c.mrc_status == ZindraComment::STATUS_UNREAD       ? term().yellow("* ")
                                 : c.mrc_status == ZindraComment::STATUS_UNREPORTED ? term().dim("~ ")
                                                                                    : "  ";
        out << mark << Terminal::pad("#" + std::to_string(c.mrc_id), 6) << term().dim(show::time(c.mrc_created)) << "  "
            << (c.mrc_created_by.empty() ? "" : term().bold(v(c.mrc_created_by)) + ": ") << v(c.mrc_comment) << "\n";
    }
    if (l.read_not_reported > 0)
        out << term().dim("~ " + Session::tr("read here; the server is told the next time they are marked read")) << "\n";
}

void runCommentsRead(Session& session, const learner::CommentQuery& q) {
    auto r = session.take(session.wait<learner::CommentsMarked>([&](learner::Done<learner::CommentsMarked> done) {
        learner::markCommentsRead(session.learner(), q, session.waitingNote(), done);
    }));
    if (session.json) return session.printJson(toJson(r));
    auto& out = session.out();
    if (!r.sent)
        out << Session::tr("Nothing unread; the server knows all of them as read.") << "  ("
            << itemName(r.mc_id, r.title, r.crs_id) << ")\n";
    else if (r.read_not_reported == 0)
        out << term().green(Session::tr("Marked as read; the server was told.")) << "  (" << r.marked << ")\n";
    else
        out << term().green(Session::tr("Marked as read on this device.")) << "  (" << r.marked << ")\n"
            << term().yellow(Session::tr("The server could not be told; it will be told the next time these "
                                         "comments are marked read."))
            << "\n";
}

// The comments commands share their options (read is a subcommand of comments).
std::shared_ptr<learner::CommentQuery>& commentOptions() {
    static std::shared_ptr<learner::CommentQuery> options = std::make_shared<learner::CommentQuery>();
    return options;
}

}  // namespace

Tool::Run declareNotices(CLI::App& notices, Session& session) {
    auto offline = std::make_shared<bool>(false);
    notices.add_flag("--offline", *offline, "Only list the stored notices; nothing is sent");
    return [&session, offline] { runNotices(session, *offline); };
}

Tool::Run declareNoticesRead(CLI::App& read, Session& session) {
    auto all = std::make_shared<bool>(false);
    read.add_flag("--all", *all, "Every stored notice");
    return [&session, all] { runNoticesRead(session, *all); };
}

Tool::Run declareNoticesDelete(CLI::App& del, Session& session) {
    auto ids = std::make_shared<std::vector<int32_t>>();
    del.add_option("ID", *ids, "Notice ids (mn_id)")->required()->check(wholeNumber());
    return [&session, ids] { runNoticesDelete(session, *ids); };
}

Tool::Run declareNotice(CLI::App& notice, Session& session) {
    auto id = std::make_shared<int32_t>(0);
    notice.add_option("ID", *id, "Notice id (mn_id)")->required()->check(wholeNumber());
    return [&session, id] { runNotice(session, *id); };
}

Tool::Run declareComments(CLI::App& comments, Session& session) {
    auto o = commentOptions();
    comments.add_option("CONTENT_ID", o->mc_id, "Content item id (mc_id)")->required()->check(wholeNumber());
    comments.add_option("--course", o->course, "The item's course (default: from the catalogue on the device)")
        ->check(wholeNumber());
    comments.add_flag("--offline", o->offline, "Only list the stored comments; nothing is sent");
    return [&session, o] { runComments(session, *o); };
}

Tool::Run declareCommentsRead(CLI::App&, Session& session) {
    auto o = commentOptions();
    return [&session, o] { runCommentsRead(session, *o); };
}

}  // namespace ivracli
