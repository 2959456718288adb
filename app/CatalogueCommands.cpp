// The catalogue commands: sync, courses, categories, favorite, lessons,
// contents, quiz and splash.
#include <CLI/CLI.hpp>

#include <iostream>

#include "Arguments.h"
#include "ProgressBar.h"
#include "Session.h"
#include "Show.h"
#include "Terminal.h"
#include "TextTable.h"
#include "Tools.h"
#include "common/ValueConvert.h"
#include "learner/Browse.h"
#include "learner/Catalogue.h"

namespace ivracli {

namespace {

const Terminal& term() { return Terminal::instance(); }
// Titles, descriptions and quiz texts from the catalogue pass through here on their way to the
// terminal. The JSON branches hand over the report without it.
std::string v(const std::string& text) { return Terminal::visible(text); }

// Asks at a terminal whether to go on; false elsewhere.
bool confirm(const std::string& question) {
    // No terminal to ask at counts as a no, without printing the question, so a script is not left
    // waiting for a reply.
    if (!term().interactiveInput()) return false;
    // The question goes to standard error, which keeps standard output for the command's result.
    // The flush makes it visible before the read blocks.
    std::cerr << question << " [y/N] " << std::flush;
    std::string reply;
    // End of input is a no as well.
    if (!std::getline(std::cin, reply)) return false;
    // The match is exact: "y", "Y" or "yes" agree, while an empty line, "YES" or "y " all refuse,
    // in keeping with the [y/N] default.
    return reply == "y" || reply == "Y" || reply == "yes";
}

// --- sync ---

struct SyncOptions {
    bool keep = false;
    bool replaceLearner = false;
};

// Runs the sync with live progress and then prints its report. The sync may run twice: a first
// attempt refused as BadInput can be repeated with replaceLearner set once the user agrees. Both
// attempts share the progress callback, the bar and the started flag.
void runSync(Session& session, const SyncOptions& o) {
    ProgressBar bar(session.out(), !session.json);
    bool started = false;  // the first line once the sync has begun (its checks passed)
    // The callback holds bar and started by reference, so both must stay in scope until the last
    // session.wait below has returned.
    learner::ProgressFn progress = [&session, &bar, &started](const learner::Progress& p) {
        using K = learner::Progress::Kind;
        // Waiting notices can come before the sync has begun, so they do not trigger the heading.
        // Because started outlives the first attempt, the heading appears once even when the sync
        // is repeated.
        if (!started && p.kind != K::Waiting) {
            started = true;
            bar.line(term().bold(Session::tr("Start Sync")) + " " + term().dim(session.config().server));
        }
        const std::string count = std::to_string(p.done) + "/" + std::to_string(p.total);
        // A total of 0 means the amount is not known or there is nothing to do, and gives 0.0
        // rather than a division by zero. The casts keep the fraction: 3 of 12 gives 0.25, where
        // integer division would give 0.
        const double fraction = p.total ? double(p.done) / double(p.total) : 0.0;
        switch (p.kind) {
        // Written to standard error and not through the bar, so the notice also appears with
        // --json without getting into the document.
        case K::Waiting: std::cerr << "ivra: " << p.message << std::endl; break;
        case K::Note: bar.line(p.message); break;
        case K::Phase:
            // Where the terminal cannot redraw a line, each phase report gets a line of its own:
            // with 3 of 12 done, the padded phase name, a quarter-full bar and "3/12". With no
            // total it is the phase name alone.
            if (!term().redraws())
                bar.line("  " + (p.total > 0 ? Terminal::pad(Session::tr(p.phase), 26) + ProgressBar::bar(fraction) + " " + count
                                             : Session::tr(p.phase)));
            bar.show(Session::tr(p.phase), fraction, p.total ? count : "");
            break;
        // A step shows the name of the item in hand, or the count when it has none.
        case K::Step: bar.show(Session::tr(p.phase), fraction, p.name.empty() ? count : v(p.name)); break;
        default: break;
        }
    };
    // Not const, because the repeat below switches replaceLearner on.
    learner::SyncOptions options{o.keep, o.replaceLearner};
    // The result is kept as it is, not passed to session.take yet, because the error kind has to
    // be looked at before the failure is final.
    auto result = session.wait<learner::SyncReport>([&](learner::Done<learner::SyncReport> done) {
        learner::sync(session.learner(), options, progress, done);
    });
    // Another learner's catalogue: asked at a terminal before anything is replaced.
    if (!result.ok() && result.error().kind == learner::ErrorKind::BadInput && !o.replaceLearner && !session.json &&
        term().interactiveInput()) {
        // The reason for the refusal is printed first, so that the question that follows makes
        // sense.
        std::cerr << "ivra: " << result.error().message << "\n";
        if (confirm(Session::tr("Replace the catalogue on this device?"))) {
            options.replaceLearner = true;
            // Overwrites the refused result. If the user says no, this is skipped and result still
            // holds the first failure, which session.take then reports.
            result = session.wait<learner::SyncReport>([&](learner::Done<learner::SyncReport> done) {
                learner::sync(session.learner(), options, progress, done);
            });
        }
    }
    // The bar has to go before anything final is written, be it the report or the failure that
    // session.take raises.
    bar.clear();
    auto r = session.take(std::move(result));
    if (session.json) return session.printJson(toJson(r));
    auto& out = session.out();
    // Having no course is a successful outcome with its own message, so the counts and lists below
    // are left out.
    if (r.status == "no_course") {
        out << term().yellow(Session::tr(r.message)) << "\n";
        return;
    }
    out << term().green(Session::tr(r.message)) << "  " << ProgressBar::bar(1.0) << " " << r.updated << "/" << r.total << "\n";
    if (r.thumbnails_fetched > 0) out << "  " << Session::tr("Course pictures fetched") << ": " << r.thumbnails_fetched << "\n";
    if (r.thumbnails_failed > 0)
        out << "  " << term().yellow(Session::tr("Course pictures not fetched")) << ": " << r.thumbnails_failed << "  ("
            << v(r.thumbnails_cause.text) << "; " << Session::tr("the next sync asks for them again") << ")\n";
    // One line per item, with its changed files joined by commas, such as "(changed: a.pdf,
    // b.mp4)". The parentheses are dropped when no file is named.
    for (const auto& p : r.update_pending) {
        std::string files;
        for (const auto& f : p.changed_files) files += (files.empty() ? "" : ", ") + v(f);
        out << term().yellow(Session::tr("Update pending")) << ": " << p.mc_id << "  " << v(p.mc_title)
            << (files.empty() ? "" : "  (" + Session::tr("changed") + ": " + files + ")") << "\n";
    }
    if (!r.deleted.empty()) {
        out << term().yellow(Session::tr("Deleted Content")) << ":\n";
        for (const auto& [id, title] : r.deleted) out << "  - " << id << "  " << v(title) << "\n";
    }
}

// --- courses, categories, favorite ---

struct CourseOptions {
    std::string search;
    std::string order = "default";
    std::string direction = "desc";
    // 0 stands for no category given. The option's check accepts numbers from 1, so a user cannot
    // enter 0.
    int category = 0;
    bool titleOnly = false;
    bool tagsOnly = false;
    bool home = false;
    bool limit = false;
};

// Builds the last, unnamed column of the course table. The marks are independent: a favourite with
// downloaded content gets both, star first, and a course with neither gets an empty cell.
std::string courseMark(const platform::Row& row) {
    std::string mark;
    if (learner::columnInt(row, "crs_favorite") == 1) mark += term().yellow("★");
    if (learner::columnInt(row, "mc_status") == 1) mark += term().green("✓");
    return mark;
}

// Turns the options into a CourseQuery and prints the matches. The query is answered directly,
// without session.wait, unlike the commands that hand over a done callback.
void runCourses(Session& session, const CourseOptions& o) {
    learner::CourseQuery q;
    q.search = o.search;
    // Whatever is not "date" or "title" means the default order. The option's check has already
    // refused other words, so no error is needed here.
    q.order = o.order == "date" ? learner::CourseQuery::Order::Date
              : o.order == "title" ? learner::CourseQuery::Order::Title
                                   : learner::CourseQuery::Order::Default;
    q.ascending = o.direction == "asc" || o.direction == "ASC";
    q.category = o.category;
    q.titleOnly = o.titleOnly;
    q.tagsOnly = o.tagsOnly;
    q.home = o.home;
    q.limit = o.limit;
    auto list = session.take(learner::courses(session.learner(), q));
    // JSON comes before the empty test, so a search without matches still yields a document and
    // not the sentence below.
    if (session.json) return session.printJson(toJson(list));
    auto& out = session.out();
    if (list.courses.empty()) {
        out << Session::tr("No course found.") << "\n";
        return;
    }
    TextTable table({"ID", Session::tr("Course"), Session::tr("Tags"), Session::tr("Categories"), ""});
    for (const auto& r : list.courses)
        table.add({learner::columnText(r, "crs_id"), v(learner::columnText(r, "crs_title")),
                   v(learner::columnText(r, "tag_title")), v(learner::columnText(r, "crs_cat_title")), courseMark(r)});
    table.print(out);
    out << term().dim("★ " + Session::tr("favourite") + "   ✓ " + Session::tr("has downloaded content")) << "\n";
}

void runCategories(Session& session) {
    auto list = session.take(learner::categories(session.learner()));
    if (session.json) return session.printJson(toJson(list));
    if (list.categories.empty()) {
        session.out() << Session::tr("No category.") << "\n";
        return;
    }
    TextTable table({"ID", Session::tr("Category"), Session::tr("Code")});
    for (const auto& c : list.categories)
        table.add({std::to_string(c.crs_cat_id()), v(c.crs_cat_title()), v(c.crs_cat_code())});
    table.print(session.out());
}

void runFavorite(Session& session, int crs_id, bool remove) {
    auto r = session.take(session.wait<learner::FavoriteReport>([&](learner::Done<learner::FavoriteReport> done) {
        learner::favorite(session.learner(), crs_id, remove, session.waitingNote(), done);
    }));
    if (session.json) return session.printJson(toJson(r));
    // The wording follows the state in the report, not the --remove flag. Two spaces stand in for
    // the star and its space, so the title starts in the same column either way.
    session.out() << (r.crs_favorite ? term().yellow("★ ") : "  ") << v(r.crs_title) << ": "
                  << Session::tr(r.crs_favorite ? "marked as a favourite." : "no longer a favourite.") << "\n";
}

// --- lessons ---

void runLessons(Session& session, int course, const std::string& search) {
    auto list = session.take(learner::lessons(session.learner(), {course, search}));
    if (session.json) return session.printJson(toJson(list));
    auto& out = session.out();
    if (list.lessons.empty()) {
        // An empty result has two explanations. When the catalogue holds no lesson lists at all,
        // the message says how to get them, since changing the search would not help.
        out << Session::tr(list.lesson_list ? "No lesson found."
                                            : "No lesson found (the catalogue has no lesson lists; sync with --lesson-list).")
            << "\n";
        return;
    }
    TextTable table({"ID", Session::tr("Course"), Session::tr("Lesson"), Session::tr("Items")});
    for (const auto& l : list.lessons) {
        // Joins the lesson's items into one cell. An item with ctype_id 2 is a test and any other
        // is content, so a test 7 followed by a content 9 reads "test 7, content 9".
        std::string items;
        for (const auto& i : l.items)
            items += (items.empty() ? "" : ", ") +
                     std::string(learner::columnInt(i, "ctype_id") == 2 ? Session::tr("test") : Session::tr("content")) +
                     " " + learner::columnText(i, "cnt_mod_pk");
        table.add({learner::columnText(l.lesson, "lss_id"), learner::columnText(l.lesson, "crs_id"),
                   v(learner::columnText(l.lesson, "lss_title")), items});
    }
    table.print(out);
}

// --- contents ---

struct ContentOptions {
    // In these three ids 0 means not given, which the options' checks keep out of the user's
    // reach.
    int course = 0;
    int lesson = 0;
    int id = 0;
    bool downloaded = false;
    // Optional, so that a keyword given as an empty string can be told from no keyword at all.
    std::optional<std::string> keyword;
};

void runContent(Session& session, int id) {
    auto d = session.take(learner::content(session.learner(), id));
    if (session.json) return session.printJson(toJson(d));
    auto& out = session.out();
    const auto& m = d.item;
    out << term().bold(std::to_string(m.mc_id) + "  " + v(m.mc_title)) << "\n";
    // The description may hold the word "null" as text, which is treated like an empty one.
    if (m.mc_description != "null" && !m.mc_description.empty()) out << "  " << v(m.mc_description) << "\n";
    out << "  " << show::contentStatus(m.mc_status) << ", " << show::size(m.mc_file_size) << "\n";
    TextTable table({Session::tr("File"), Session::tr("Kind"), Session::tr("On this device"), Session::tr("Size")});
    // A file on the device shows a tick, or "changed" when it is to be downloaded again; an absent
    // one shows "-". A negative byte count means no size is known, and the cell stays blank.
    for (const auto& f : d.files)
        table.add({v(f.file), f.item_type,
                   f.present ? (f.redownload ? term().yellow(Session::tr("changed")) : term().green("✓")) : "-",
                   f.bytes >= 0 ? show::size(f.bytes) : ""});
    table.print(out);
    out << "  " << Session::tr("Modes") << ": " << learner::modesOf(m) << "\n";
}

void runContents(Session& session, const ContentOptions& o) {
    // An id takes precedence: the course, lesson, downloaded and keyword filters are then ignored.
    if (o.id > 0) return runContent(session, o.id);
    // The items come one at a time from the layer: a list of 50,000 is never
    // held as rows (the JSON goes out as it comes, the table keeps its cells).
    const learner::ContentQuery query{o.course, o.lesson, o.downloaded, o.keyword};
    if (session.json) {
        Session::JsonListPrinter printer("contents");
        // Each item is printed inside the callback, so a failure can arrive when part of the list
        // is already out. That is why the result is examined by hand here.
        auto count = learner::eachContent(session.learner(), query,
                                          [&](const platform::Row&, const nlohmann::json& item) { printer.add(item); });
        if (!count.ok()) {
            // Nothing printed yet: the failure is the document, as for every command.
            if (printer.empty()) session.take(std::move(count));
            // Part-way: the list ends and the failure follows it in the same document.
            const CliError failed = Session::failure(count.error());
            // The failure joins the list as further members of the same object, so the output
            // remains one document. The cause is added only when there is one.
            nlohmann::json members = {{"error", failed.what()}, {"exit_code", failed.code()}};
            if (!failed.cause().empty()) members["cause"] = failed.cause();
            printer.finish(members);
            throw CliError(failed.code(), failed.what(), Cause{failed.cause()}, nullptr);
        }
        printer.finish();
        return;
    }
    TextTable table({"ID", Session::tr("Content"), Session::tr("Status"), Session::tr("Size"), Session::tr("Modes")});
    // Cells are turned into text inside the callback, so no row is needed after it returns. The
    // table is printed only after session.take has accepted the result, so a failure part-way
    // shows no partial table.
    session.take(learner::eachContent(session.learner(), query, [&](const platform::Row& r, const nlohmann::json&) {
        ivracore::IvraModel m(r);
        std::string status = show::contentStatus(m.mc_status);
        // Status 1 is green, 2 is yellow and any other stays uncoloured.
        status = m.mc_status == 1 ? term().green(status) : m.mc_status == 2 ? term().yellow(status) : status;
        table.add({std::to_string(m.mc_id), v(m.mc_title), status, show::size(m.mc_file_size), learner::modesOf(m)});
    }));
    auto& out = session.out();
    if (table.empty()) {
        out << Session::tr("No content found.") << "\n";
        return;
    }
    table.print(out);
}

// --- quiz ---

struct QuizOptions {
    int mc_id = 0;
    bool reveal = false;
    bool sync = false;
};

// Optionally syncs the quizzes, then lists those of one content item. The sync comes first, so
// that the list is read from what it has just stored.
void runQuiz(Session& session, const QuizOptions& o) {
    if (o.sync)
        session.take(session.wait<learner::QuizSyncReport>([&](learner::Done<learner::QuizSyncReport> done) {
            learner::syncQuizzes(session.learner(), session.waitingNote(), done);
        }));
    auto list = session.take(learner::quizzes(session.learner(), o.mc_id));
    if (session.json) {
        nlohmann::json doc = toJson(list);
        // The member is present only with --sync; without it the document has no "synced" at all.
        if (o.sync) doc["synced"] = true;
        return session.printJson(doc);
    }
    auto& out = session.out();
    if (o.sync) out << term().green(Session::tr("Sync Successful")) << "\n";
    // The content id is optional, so --sync can be used alone. Text output then ends with the
    // success line.
    if (o.mc_id <= 0) return;
    if (list.quizzes.empty()) {
        out << Session::tr("No quiz for this content.") << "\n";
        return;
    }
    int n = 0;
    for (const auto& q : list.quizzes) {
        out << term().bold(Session::tr("Quiz") + " " + std::to_string(++n) + ". " +
                           v(common::convert::toText(q["quiz_question"])))
            << "\n";
        // Lettering starts again at "a" for each quiz, while the quiz number n runs on through the
        // list.
        char letter = 'a';
        for (const auto& c : q["choices"]) {
            const bool answer = common::convert::toFlag(c["qc_is_answer"]);
            std::string line = std::string("   ") + letter++ + ") " + v(common::convert::toText(c["qc_choice"]));
            // An answer is marked only with --reveal; otherwise the right choice looks like the
            // others.
            out << (o.reveal && answer ? term().green(line + "  ✓") : line) << "\n";
        }
    }
}

// --- splash ---

void runSplash(Session& session) {
    auto r = session.take(session.wait<learner::SplashReport>([&](learner::Done<learner::SplashReport> done) {
        learner::splash(session.learner(), session.waitingNote(), done);
    }));
    if (session.json) return session.printJson(toJson(r));
    auto& out = session.out();
    // The loop goes over the addresses of the report's two members, because the label is chosen by
    // comparing p with &r.background. Iterating over copies would break that comparison.
    for (const auto* p : {&r.background, &r.icon}) {
        out << "  " << Terminal::pad(Session::tr(p == &r.background ? "Splash background" : "Splash logo"), 20)
            << (p->exists ? term().green("✓ ") + show::size(p->bytes) + "  " + term().dim(p->file)
                          : term().yellow(Session::tr("missing")))
            << "\n";
    }
}

}  // namespace

Tool::Run declareSync(CLI::App& sync, Session& session) {
    // The options live on the heap because the parser fills them after this function has returned.
    // The returned callable shares ownership, which keeps them alive until it runs; a local
    // variable would dangle. The session is held by reference and must outlive the callable. The
    // other declare functions here follow the same pattern.
    auto o = std::make_shared<SyncOptions>();
    sync.add_flag("--keep", o->keep, "Keep content items the server no longer lists");
    sync.add_flag("--replace-learner", o->replaceLearner,
                  "The data folder holds another learner's catalogue: replace it (its downloads the new learner "
                  "lacks are deleted)");
    return [&session, o] { runSync(session, *o); };
}

Tool::Run declareCourses(CLI::App& courses, Session& session) {
    auto co = std::make_shared<CourseOptions>();
    // Four spellings of one option, all writing to the same field.
    courses.add_option("--search,-s,--keyword,-k", co->search, "Keyword: in the title, or a tag equal to one of its words");
    courses.add_option("--order", co->order, "Order by date, title or default")
        ->check(CLI::IsMember({"date", "title", "default"}));
    courses.add_option("--direction", co->direction, "asc or desc")->check(CLI::IsMember({"asc", "desc"}, CLI::ignore_case));
    courses.add_option("--category", co->category, "Only courses of this category id")->check(wholeNumber());
    courses.add_flag("--title-only", co->titleOnly, "Search the titles only");
    courses.add_flag("--tags-only", co->tagsOnly, "Search the tags only");
    courses.add_flag("--home", co->home, "Favourites and courses with downloaded content");
    courses.add_flag("--limit", co->limit, "At most 20 courses (lesson lists)");
    return [&session, co] { runCourses(session, *co); };
}

Tool::Run declareCategories(CLI::App&, Session& session) {
    return [&session] { runCategories(session); };
}

Tool::Run declareFavorite(CLI::App& favorite, Session& session) {
    // first is the course id, second tells whether to remove the mark.
    auto fav = std::make_shared<std::pair<int, bool>>(0, false);
    favorite.add_option("COURSE_ID", fav->first, "Course id")->required()->check(wholeNumber());
    favorite.add_flag("--remove", fav->second, "Remove the favourite mark");
    return [&session, fav] { runFavorite(session, fav->first, fav->second); };
}

Tool::Run declareLessons(CLI::App& lessons, Session& session) {
    // first is the course id, with 0 for lessons of any course; second is the keyword, empty when
    // not given.
    auto lo = std::make_shared<std::pair<int, std::string>>(0, "");
    lessons.add_option("--course", lo->first, "Only the lessons of this course")->check(wholeNumber());
    lessons.add_option("--search,-s,--keyword,-k", lo->second, "Lessons whose title contains the keyword");
    return [&session, lo] { runLessons(session, lo->first, lo->second); };
}

Tool::Run declareContents(CLI::App& contents, Session& session) {
    auto cn = std::make_shared<ContentOptions>();
    // Not required: without an ID the command lists items by the filters below.
    contents.add_option("ID", cn->id, "Show one content item with its files")->check(wholeNumber());
    contents.add_option("--course", cn->course, "Items of this course")->check(wholeNumber());
    contents.add_option("--lesson", cn->lesson, "Items of this lesson")->check(wholeNumber());
    contents.add_flag("--downloaded", cn->downloaded, "Downloaded items");
    contents.add_option("--search,-s,--keyword,-k", cn->keyword, "Items whose title contains the keyword");
    return [&session, cn] { runContents(session, *cn); };
}

Tool::Run declareQuiz(CLI::App& quiz, Session& session) {
    auto qz = std::make_shared<QuizOptions>();
    quiz.add_option("CONTENT_ID", qz->mc_id, "Content item id")->check(wholeNumber());
    quiz.add_flag("--reveal", qz->reveal, "Mark the right answers");
    quiz.add_flag("--sync", qz->sync, "Fetch the quizzes of every stored item from the server");
    return [&session, qz] { runQuiz(session, *qz); };
}

Tool::Run declareSplash(CLI::App&, Session& session) {
    return [&session] { runSplash(session); };
}

}  // namespace ivracli
