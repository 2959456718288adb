// The catalogue commands: sync, courses, categories, favorite, lessons,
// contents, quiz and splash.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <set>

#include "CliError.h"
#include "Commands.h"
#include "HttpTrace.h"
#include "PendingFavorites.h"
#include "PracticeMode.h"
#include "ProgressBar.h"
#include "Terminal.h"
#include "TextTable.h"
#include "ivracore/classes/CatalogueApi.h"
#include "ivracore/classes/CourseManager.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/IvraManager.h"
#include "ivracore/classes/LessonManager.h"
#include "ivracore/classes/QuizManager.h"
#include "ivracore/classes/SplashManager.h"
#include "ivracore/classes/ThumbnailFetcher.h"
#include "ivracore/classes/UpdateManager.h"
#include "common/ValueConvert.h"
#include "platform/Files.h"

namespace ivracli {

namespace fs = std::filesystem;
using ivracore::UpdateEvent;
using show::Rows;

namespace {

const Terminal& term() { return Terminal::instance(); }

// --- sync ---

// Fetches the thumbnails of the courses (and lessons) the device lacks, as
// the course list of the app does; tells how many arrived and which failed.
ivracore::ThumbnailReport fetchThumbnails(Session& session) {
    ivracore::ThumbnailFetcher fetcher;
    std::optional<ivracore::ThumbnailReport> report;
    fetcher.fetchMissing(session.config.lesson_list, [&](const ivracore::ThumbnailReport& r) { report = r; });
    session.waitFor([&] { return report.has_value(); }, "pictures");
    return report.value_or(ivracore::ThumbnailReport());
}

// Tells the server about a favourite change; true when it accepted it,
// otherwise cause says why not. The favourite request has no reply
// handling of its own: its record in the HTTP trace tells how it ended.
bool tellServer(Session& session, ivracore::CourseManager& courses, const PendingFavorites::Change& change,
                std::string& cause) {
    const size_t mark = session.http().mark();
    if (change.crs_favorite == 1)
        courses.insertFavoriteCourseToDBServer(change.crs_id, change.user_id, "insert");
    else
        courses.deleteFavoriteCourseFromDBServer(change.crs_id, change.user_id, "delete");
    session.settle();
    if (session.http().mark() == mark) {
        cause = "the request was not sent";
        return false;
    }
    const HttpTrace::Exchange& e = session.http().at(mark);
    if (e.state == HttpTrace::Exchange::State::Completed && e.json && e.code == "200") return true;
    cause = e.failed() || e.emptyReply() ? HttpTrace::causeOf(e) : "the server's reply is not a JSON answer with code 200";
    return false;
}

// Sends the learner's favourite changes that wait for the server (before
// the course stage of a sync, which brings the server's marks).
nlohmann::json resendFavorites(Session& session, const PendingFavorites& pending) {
    nlohmann::json sent = nlohmann::json::array();
    const auto waiting = pending.of(session.config.user_id);
    if (waiting.empty()) return sent;
    ivracore::CourseManager courses;
    for (const auto& change : waiting) {
        std::string cause;
        const bool told = tellServer(session, courses, change, cause);
        if (told) pending.clear(change.user_id, change.crs_id);
        nlohmann::json item = {{"crs_id", change.crs_id}, {"crs_favorite", change.crs_favorite}, {"server_told", told}};
        if (!told) item["cause"] = cause;
        sent.push_back(item);
        if (!session.json)
            session.out() << (told ? term().green(Session::tr("Favourite change sent to the server."))
                                   : term().yellow(Session::tr("Favourite change still not sent to the server.")))
                          << " " << Session::tr("Course") << " " << change.crs_id << (told ? "" : "  (" + cause + ")")
                          << "\n";
    }
    return sent;
}

// After the course stage: the marks the server has not been told about stay
// as the learner set them; changes of courses that left the catalogue go.
void keepPendingMarks(Session& session, const PendingFavorites& pending) {
    const auto waiting = pending.of(session.config.user_id);
    if (waiting.empty()) return;
    ivracore::CourseManager courses;
    for (const auto& change : waiting) {
        if (!courses.getLocalCourseByIdWithopenDBConnection(change.crs_id).hasRows()) {
            pending.clear(change.user_id, change.crs_id);
            continue;
        }
        courses.replaceFavoriteCourse(change.crs_id, change.crs_favorite);
    }
}

void runSync(Session& session, bool keep) {
    session.startCore(true);
    PendingFavorites waitingFavorites(session.config.data_dir);
    if (!session.json && !waitingFavorites.of(session.config.user_id).empty())
        session.out() << term().bold(Session::tr("Favourite changes waiting for the server")) << "\n";
    nlohmann::json favorites = resendFavorites(session, waitingFavorites);
    ivracore::UpdateManager manager(session.config.user_id, keep);
    ProgressBar bar(session.out(), !session.json);
    std::string phase, outcome, message;
    int total = 0, updated = 0;
    std::vector<platform::Row> deleted;
    nlohmann::json phases = nlohmann::json::array();

    manager.on<UpdateEvent>(UpdateEvent::PROGRESS_MESSAGE, [&](const UpdateEvent& e) {
        phase = e.message;
        phases.push_back(e.message);
        if (total > 0) updated = e.total_number_data_updated;
        std::string count = std::to_string(updated) + "/" + std::to_string(total);
        if (!term().interactive())
            bar.line("  " + (total > 0 ? Terminal::pad(Session::tr(e.message), 26) +
                                             ProgressBar::bar(double(updated) / total) + " " + count
                                       : Session::tr(e.message)));
        bar.show(Session::tr(phase), total ? double(updated) / total : 0.0, total ? count : "");
    });
    manager.on<UpdateEvent>(UpdateEvent::PROGRESS, [&](const UpdateEvent& e) {
        total = e.total_number_data_for_update;
        updated = e.total_number_data_updated;
        std::string count = std::to_string(updated) + "/" + std::to_string(total);
        bar.show(Session::tr(phase), total ? double(updated) / total : 0.0, count);
    });
    // The content stage reports each item it stores.
    manager.ivraManager().on<ivracore::IvraEvent>(ivracore::IvraEvent::PROGRESS, [&](const ivracore::IvraEvent& e) {
        if (!e.message.empty()) bar.show(Session::tr(phase), total ? double(updated) / total : 0.0, e.message);
    });
    manager.on<UpdateEvent>(UpdateEvent::SHOW_DELETED_SCREEN,
                            [&](const UpdateEvent& e) { deleted = e.arr_deleted_content; });
    for (const char* type : {UpdateEvent::UPDATE_SUCCESS, UpdateEvent::UPDATE_FAIL, UpdateEvent::NO_COURSE}) {
        manager.on<UpdateEvent>(type, [&](const UpdateEvent& e) {
            outcome = e.type;
            message = e.message;
        });
    }

    if (!session.json) bar.line(term().bold(Session::tr("Start Sync")) + " " + term().dim(session.config.server));
    const size_t mark = session.http().mark();
    manager.startUpdate();
    session.waitFor([&] { return !outcome.empty(); }, "sync");
    bar.clear();

    nlohmann::json removed = nlohmann::json::array();
    for (const auto& r : deleted)
        removed.push_back({{"mc_id", show::integer(r, "mc_id")}, {"mc_title", show::text(r, "mc_title")}});
    nlohmann::json doc = {{"status", outcome == UpdateEvent::UPDATE_SUCCESS ? "success"
                                     : outcome == UpdateEvent::NO_COURSE    ? "no_course"
                                                                            : "fail"},
                          {"message", message},
                          {"phases", phases},
                          {"total_number_data_for_update", total},
                          {"total_number_data_updated", updated},
                          {"deleted_content", removed}};
    if (!favorites.empty()) doc["favorites_sent"] = favorites;
    if (outcome == UpdateEvent::UPDATE_FAIL) {
        std::optional<std::string> cause = session.causeSince(mark);
        if (!cause) cause = session.writeFault();
        throw CliError(EXIT_FAILED,
                       Session::tr(message) + " (" + Session::tr("The catalogue on this device stays usable.") + ")",
                       Cause{cause.value_or("")}, doc);
    }
    if (outcome == UpdateEvent::UPDATE_SUCCESS) keepPendingMarks(session, waitingFavorites);

    const ivracore::ThumbnailReport pictures =
        outcome == UpdateEvent::UPDATE_SUCCESS ? fetchThumbnails(session) : ivracore::ThumbnailReport();
    const int thumbnails = pictures.fetched;
    doc["thumbnails_fetched"] = thumbnails;
    // Pictures that did not arrive are asked for again by the next sync.
    doc["thumbnails_failed"] = pictures.failed;
    if (pictures.failed > 0) doc["thumbnails_cause"] = pictures.lastFailure.cause;
    // Downloaded items whose files changed on the server wait for an update.
    nlohmann::json pending = nlohmann::json::array();
    for (const auto& r : session.readRows("SELECT * FROM sr_zindra_contents WHERE mc_status = 2 ORDER BY mc_id")) {
        ivracore::IvraModel m(r);
        nlohmann::json files = nlohmann::json::array();
        for (const auto& item : ivracore::ivraMediaItems())
            if (m.*(item.redownload) && ivracore::IvraModel::hasFile(m.*(item.filename))) files.push_back(m.*(item.filename));
        pending.push_back({{"mc_id", m.mc_id}, {"mc_title", m.mc_title}, {"changed_files", files}});
    }
    doc["update_pending"] = pending;
    if (session.json) {
        session.printJson(doc);
        return;
    }
    auto& out = session.out();
    if (outcome == UpdateEvent::NO_COURSE) {
        out << term().yellow(Session::tr(message)) << "\n";
        return;
    }
    out << term().green(Session::tr(message)) << "  " << ProgressBar::bar(1.0) << " " << updated << "/" << total << "\n";
    if (thumbnails > 0) out << "  " << Session::tr("Course pictures fetched") << ": " << thumbnails << "\n";
    if (pictures.failed > 0)
        out << "  " << term().yellow(Session::tr("Course pictures not fetched")) << ": " << pictures.failed << "  ("
            << HttpTrace::transportCause(pictures.lastFailure.cause) << "; "
            << Session::tr("the next sync asks for them again") << ")\n";
    for (const auto& p : pending) {
        std::string files;
        for (const auto& f : p["changed_files"]) files += (files.empty() ? "" : ", ") + f.get<std::string>();
        out << term().yellow(Session::tr("Update pending")) << ": " << p["mc_id"].get<int>() << "  "
            << p["mc_title"].get<std::string>() << (files.empty() ? "" : "  (" + Session::tr("changed") + ": " + files + ")")
            << "\n";
    }
    if (!removed.empty()) {
        out << term().yellow(Session::tr("Deleted Content")) << ":\n";
        for (const auto& r : removed)
            out << "  - " << r["mc_id"].get<int64_t>() << "  " << r["mc_title"].get<std::string>() << "\n";
    }
}

// --- courses, categories, favorite ---

struct CourseOptions {
    std::string search;
    std::string order = "default";
    std::string direction = "desc";
    int category = 0;
    bool titleOnly = false;
    bool tagsOnly = false;
    bool home = false;
    bool limit = false;
};

std::string courseMark(const platform::Row& row) {
    std::string mark;
    if (show::integer(row, "crs_favorite") == 1) mark += term().yellow("★");
    if (show::integer(row, "mc_status") == 1) mark += term().green("✓");
    return mark;
}

void runCourses(Session& session, const CourseOptions& o) {
    session.startCoreToRead();
    ivracore::CourseManager manager;
    const std::string order = o.order == "date"    ? ivracore::CourseManager::ORDER_BY_DATE
                              : o.order == "title" ? ivracore::CourseManager::ORDER_BY_TITLE
                                                   : ivracore::CourseManager::ORDER_BY_DEFAULT_ORDERING;
    std::string direction = o.direction;
    std::transform(direction.begin(), direction.end(), direction.begin(), ::toupper);
    const bool byTitle = !o.tagsOnly;
    const bool byTag = !o.titleOnly;
    Rows rows = o.home ? manager.getHomeLocalCourses(direction, o.category)
                : session.config.lesson_list
                    ? manager.searchLocalCoursesWithLesson(o.search, order, direction, o.category, byTitle, byTag, o.limit)
                    : manager.searchLocalCoursesWithoutLesson(o.search, order, direction, o.category, byTitle, byTag);
    rows = show::checked(session, std::move(rows), Session::tr("courses"),
                  {"sr_courses", "sr_tags", "sr_course_tag_map", "sr_course_categories_map", "sr_course_categories",
                   "sr_course_zindra_content_map", "sr_zindra_contents"});
    if (session.json) {
        session.printJson({{"query",
                            {{"keyword", o.search},
                             {"order", order},
                             {"direction", direction},
                             {"crs_cat_id", o.category},
                             {"searchByTitle", byTitle},
                             {"searchByTag", byTag},
                             {"home", o.home}}},
                           {"courses", show::rows(rows)}});
        return;
    }
    auto& out = session.out();
    if (!rows || rows->empty()) {
        out << Session::tr("No course found.") << "\n";
        return;
    }
    TextTable table({"ID", Session::tr("Course"), Session::tr("Tags"), Session::tr("Categories"), ""});
    for (const auto& r : *rows)
        table.add({show::text(r, "crs_id"), show::text(r, "crs_title"), show::text(r, "tag_title"),
                   show::text(r, "crs_cat_title"), courseMark(r)});
    table.print(out);
    out << term().dim("★ " + Session::tr("favourite") + "   ✓ " + Session::tr("has downloaded content")) << "\n";
}

void runCategories(Session& session) {
    session.startCoreToRead();
    ivracore::CourseManager manager;
    auto categories = manager.getAllLocalCategories();
    // None means no category, and also a failed read: count them to tell.
    if (!categories && show::integer(session.readRows("SELECT COUNT(*) AS n FROM sr_course_categories").front(), "n") > 0)
        throw CliError(EXIT_STORE, Session::tr("Cannot read the database.") + " (" + Session::tr("categories") + ")",
                       Cause{session.storeFault({"sr_course_categories"})});
    if (session.json) {
        nlohmann::json list = nlohmann::json::array();
        if (categories)
            for (const auto& c : *categories)
                list.push_back({{"crs_cat_id", c.crs_cat_id()},
                                {"crs_cat_title", c.crs_cat_title()},
                                {"crs_cat_code", c.crs_cat_code()},
                                {"crs_cat_ordering_number", c.crs_cat_ordering_number()}});
        session.printJson({{"categories", list}});
        return;
    }
    if (!categories) {
        session.out() << Session::tr("No category.") << "\n";
        return;
    }
    TextTable table({"ID", Session::tr("Category"), Session::tr("Code")});
    for (const auto& c : *categories) table.add({std::to_string(c.crs_cat_id()), c.crs_cat_title(), c.crs_cat_code()});
    table.print(session.out());
}

void runFavorite(Session& session, int crs_id, bool remove) {
    session.startCore(true);
    ivracore::CourseManager manager;
    common::QueryResult found = manager.getLocalCourseByIdWithopenDBConnection(crs_id);
    if (!found.ok())
        throw CliError(EXIT_STORE, Session::tr("Cannot read the database.") + " (" + Session::tr("courses") + ")",
                       Cause{found.message});
    if (!found.hasRows()) throw CliError(EXIT_FAILED, Session::tr("Course not found.") + " (" + std::to_string(crs_id) + ")");
    const std::string title = show::text(found.data->front(), "crs_title");
    const int wanted = remove ? 0 : 1;
    nlohmann::json doc = {{"crs_id", crs_id}, {"crs_title", title}};

    // On the device first; a mark that was not stored is not sent.
    common::QueryResult stored = manager.replaceFavoriteCourse(crs_id, wanted);
    const bool now = manager.getfavoriteValueByCourseID(crs_id);
    doc["crs_favorite"] = now ? 1 : 0;
    if (!stored.ok() || now != (wanted == 1))
        throw CliError(EXIT_STORE, title + ": " + Session::tr("The favourite mark was not stored."),
                       Cause{session.writeFault().value_or(stored.ok() ? "the mark read back differs" : stored.message)},
                       doc);

    PendingFavorites pending(session.config.data_dir);
    const PendingFavorites::Change change{session.config.user_id, crs_id, wanted};
    std::string cause;
    const bool told = tellServer(session, manager, change, cause);
    if (told)
        pending.clear(change.user_id, change.crs_id);
    else
        pending.put(change);
    doc["server_told"] = told;
    const std::string done = Session::tr(now ? "marked as a favourite." : "no longer a favourite.");
    if (!told)
        throw CliError(EXIT_FAILED,
                       title + ": " + done + " " +
                           Session::tr("The server was not told; the mark stays on this device and is sent again "
                                       "with the next sync."),
                       Cause{cause}, doc);
    if (session.json) {
        session.printJson(doc);
        return;
    }
    session.out() << (now ? term().yellow("★ ") : "  ") << title << ": " << done << "\n";
}

// --- lessons ---

void runLessons(Session& session, int course, const std::string& search) {
    session.startCoreToRead();
    ivracore::LessonManager lessons;
    ivracore::CourseManager courses;
    std::vector<platform::Row> all;
    const std::string what = Session::tr("lessons");
    const std::vector<std::string> tables = {"sr_lessons", "sr_courses"};
    if (!search.empty()) {
        if (const Rows& r = show::checked(session, lessons.searchLessons(search), what, tables)) all = *r;
    } else if (course > 0) {
        if (const Rows& r = show::checked(session, lessons.getLessonByCourse(course), what, tables)) all = *r;
    } else if (const Rows& cs = show::checked(session, courses.getCourse(), what, tables)) {
        for (const auto& c : *cs)
            if (const Rows& r = show::checked(session, lessons.getLessonByCourse(static_cast<int>(show::integer(c, "crs_id"))),
                                              what, tables))
                all.insert(all.end(), r->begin(), r->end());
    }
    if (session.json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& l : all) {
            nlohmann::json item = rowJson(l);
            item["items"] = show::rows(Rows(session.readRows(
                "SELECT lss_id, lcm_mastery_active, lcm_ordering, ctype_id, cnt_mod_pk FROM sr_lesson_content_map "
                "WHERE lss_id = @lss_id ORDER BY lcm_ordering",
                {{"lss_id", platform::Value(show::integer(l, "lss_id"))}})));
            list.push_back(item);
        }
        session.printJson({{"lessons", list}});
        return;
    }
    auto& out = session.out();
    if (all.empty()) {
        out << Session::tr(session.config.lesson_list ? "No lesson found." : "No lesson found (the catalogue has no lesson lists; sync with --lesson-list).")
            << "\n";
        return;
    }
    TextTable table({"ID", Session::tr("Course"), Session::tr("Lesson"), Session::tr("Items")});
    for (const auto& l : all) {
        auto items = session.readRows(
            "SELECT ctype_id, cnt_mod_pk FROM sr_lesson_content_map WHERE lss_id = @lss_id ORDER BY lcm_ordering",
            {{"lss_id", platform::Value(show::integer(l, "lss_id"))}});
        std::string list;
        for (const auto& i : items)
            list += (list.empty() ? "" : ", ") +
                    std::string(show::integer(i, "ctype_id") == 2 ? Session::tr("test") : Session::tr("content")) + " " +
                    show::text(i, "cnt_mod_pk");
        table.add({show::text(l, "lss_id"), show::text(l, "crs_id"), show::text(l, "lss_title"), list});
    }
    table.print(out);
}

// --- contents ---

struct ContentOptions {
    int course = 0;
    int lesson = 0;
    int id = 0;
    bool downloaded = false;
    std::optional<std::string> keyword;
};

std::string modesOf(const ivracore::IvraModel& m) {
    std::string out;
    for (const auto& mode : PracticeMode::all())
        if (m.*(mode.shown) && ivracore::IvraModel::hasFile(m.*(mode.filename)))
            out += (out.empty() ? "" : " ") + std::string(mode.name);
    return out;
}

nlohmann::json contentDetail(const ivracore::IvraModel& m, ivracore::IvraManager& manager) {
    nlohmann::json modes = nlohmann::json::array();
    for (const auto& mode : PracticeMode::all()) {
        const std::string& file = m.*(mode.filename);
        if (!ivracore::IvraModel::hasFile(file)) continue;
        modes.push_back({{"mode", mode.name},
                         {"number", mode.number},
                         {"shown", m.*(mode.shown)},
                         {"script", file},
                         {"present", manager.checkFileExist(m.mc_id, file)}});
    }
    nlohmann::json files = nlohmann::json::array();
    for (const auto& item : ivracore::ivraMediaItems()) {
        const std::string& file = m.*(item.filename);
        if (!ivracore::IvraModel::hasFile(file)) continue;
        files.push_back({{"item_type", item.item_type},
                         {"file", file},
                         {"modified", m.*(item.modified)},
                         {"redownload", m.*(item.redownload)},
                         {"present", manager.checkFileExist(m.mc_id, file)}});
    }
    return {{"mc_id", m.mc_id},
            {"mc_title", m.mc_title},
            {"mc_description", m.mc_description},
            {"mc_status", m.mc_status},
            {"mc_file_size", m.mc_file_size},
            {"mc_modified", m.mc_modified},
            {"modes", modes},
            {"files", files}};
}

void runContents(Session& session, const ContentOptions& o) {
    session.startCoreToRead();
    ivracore::IvraManager manager;
    if (o.id > 0) {
        ivracore::IvraModel m = manager.getIvraById(o.id);
        if (m.mc_id == 0) show::requireAbsent(session, "sr_zindra_contents", "mc_id", o.id, Session::tr("Content not found."));
        nlohmann::json detail = contentDetail(m, manager);
        if (session.json) {
            session.printJson(detail);
            return;
        }
        auto& out = session.out();
        out << term().bold(std::to_string(m.mc_id) + "  " + m.mc_title) << "\n";
        if (m.mc_description != "null" && !m.mc_description.empty()) out << "  " << m.mc_description << "\n";
        out << "  " << show::contentStatus(m.mc_status) << ", " << show::size(m.mc_file_size) << "\n";
        TextTable table({Session::tr("File"), Session::tr("Kind"), Session::tr("On this device")});
        for (const auto& f : detail["files"])
            table.add({f["file"].get<std::string>(), f["item_type"].get<std::string>(),
                       f["present"].get<bool>() ? (f["redownload"].get<bool>() ? term().yellow(Session::tr("changed"))
                                                                               : term().green("✓"))
                                                : "-"});
        table.print(out);
        out << "  " << Session::tr("Modes") << ": " << modesOf(m) << "\n";
        return;
    }

    Rows rows;
    const std::string what = Session::tr("content items");
    const std::vector<std::string> tables = {"sr_zindra_contents", "sr_course_zindra_content_map"};
    if (o.downloaded) {
        rows = manager.getIvraByStatus();
        // None means nothing downloaded, and also a failed read: count them to tell.
        if (!rows && show::integer(session.readRows("SELECT COUNT(*) AS n FROM sr_zindra_contents WHERE mc_status = 1")
                                       .front(),
                                   "n") > 0)
            rows = std::vector<platform::Row>{};
        rows = show::checked(session, std::move(rows), what, tables);
    } else if (o.keyword) {
        rows = show::checked(session, manager.getIvraBykeyword(*o.keyword), what, tables);
    } else if (o.course > 0) {
        rows = show::checked(session, manager.getIvraByCourse(o.course), what, tables);
    } else if (o.lesson > 0) {
        rows = session.readRows(
            "SELECT c.* FROM sr_lesson_content_map m JOIN sr_zindra_contents c ON c.mc_id = m.cnt_mod_pk "
            "WHERE m.lss_id = @lss_id AND m.ctype_id = 1 ORDER BY m.lcm_ordering",
            {{"lss_id", platform::Value(o.lesson)}});
    } else {
        rows = session.readRows("SELECT * FROM sr_zindra_contents ORDER BY mc_id");
    }
    if (session.json) {
        nlohmann::json list = nlohmann::json::array();
        if (rows)
            for (const auto& r : *rows) {
                nlohmann::json item = rowJson(r);
                item["modes"] = modesOf(ivracore::IvraModel(r));
                list.push_back(item);
            }
        session.printJson({{"contents", list}});
        return;
    }
    auto& out = session.out();
    if (!rows || rows->empty()) {
        out << Session::tr("No content found.") << "\n";
        return;
    }
    TextTable table({"ID", Session::tr("Content"), Session::tr("Status"), Session::tr("Size"), Session::tr("Modes")});
    for (const auto& r : *rows) {
        ivracore::IvraModel m(r);
        std::string status = show::contentStatus(m.mc_status);
        status = m.mc_status == 1 ? term().green(status) : m.mc_status == 2 ? term().yellow(status) : status;
        table.add({std::to_string(m.mc_id), m.mc_title, status, show::size(m.mc_file_size), modesOf(m)});
    }
    table.print(out);
}

// --- quiz ---

void runQuiz(Session& session, int mc_id, bool reveal, bool sync) {
    if (sync)
        session.startCore(true);
    else
        session.startCoreToRead();
    ivracore::QuizManager manager;
    std::string outcome;
    if (sync) {
        for (const char* type : {ivracore::QuizEvent::SYNC_SUCCESSFUL, ivracore::QuizEvent::SYNC_UNSUCCESS})
            manager.on<ivracore::QuizEvent>(type, [&](const ivracore::QuizEvent& e) { outcome = e.type; });
        const size_t mark = session.http().mark();
        manager.syncQuiz();
        session.waitFor([&] { return !outcome.empty(); }, "quiz sync");
        if (outcome != ivracore::QuizEvent::SYNC_SUCCESSFUL) {
            std::optional<std::string> cause = session.causeSince(mark);
            if (!cause) cause = session.writeFault();
            throw CliError(EXIT_FAILED, Session::tr("Quiz Sync Fail."), Cause{cause.value_or("")});
        }
    }
    nlohmann::json quizzes = nlohmann::json::array();
    if (mc_id > 0) {
        const std::string what = Session::tr("quizzes");
        const std::vector<std::string> tables = {"sr_quizs", "sr_quiz_choices"};
        if (const Rows& qs = show::checked(session, manager.getQuizByContentId(mc_id), what, tables))
            for (const auto& q : *qs) {
                nlohmann::json quiz = rowJson(q);
                quiz["choices"] = show::rows(show::checked(
                    session, manager.getChoicesByQuizId(static_cast<int>(show::integer(q, "quiz_id"))), what, tables));
                quizzes.push_back(quiz);
            }
    }
    if (session.json) {
        nlohmann::json doc = {{"mc_id", mc_id}, {"quizs", quizzes}};
        if (sync) doc["synced"] = true;
        session.printJson(doc);
        return;
    }
    auto& out = session.out();
    if (sync) out << term().green(Session::tr("Sync Successful")) << "\n";
    if (mc_id <= 0) return;
    if (quizzes.empty()) {
        out << Session::tr("No quiz for this content.") << "\n";
        return;
    }
    int n = 0;
    for (const auto& q : quizzes) {
        out << term().bold(Session::tr("Quiz") + " " + std::to_string(++n) + ". " + q["quiz_question"].get<std::string>())
            << "\n";
        char letter = 'a';
        for (const auto& c : q["choices"]) {
            bool answer = common::convert::toFlag(c["qc_is_answer"]);
            std::string line = std::string("   ") + letter++ + ") " + c["qc_choice"].get<std::string>();
            out << (reveal && answer ? term().green(line + "  ✓") : line) << "\n";
        }
    }
}

// --- splash ---

void runSplash(Session& session) {
    session.startCore(true);
    ivracore::CatalogueApi api(session.config.server, session.config.app_id, session.config.app_secret);
    std::optional<ivracore::ApiReply> reply;
    const size_t mark = session.http().mark();
    api.post(session.config.lesson_list ? ivracore::UpdateManager::LESSON_DATA_PATH : ivracore::UpdateManager::DATA_PATH,
             {{"user_id", std::to_string(session.config.user_id)}}, [&](const ivracore::ApiReply& r) { reply = r; },
             session.http().maxCatalogueBytes());
    session.waitFor([&] { return reply.has_value(); }, "splash");
    if (!reply->ok() || !reply->body.contains("application")) {
        const auto cause = session.causeSince(mark);
        const bool answered = reply->kind != ivracore::ApiReply::Kind::TransportError || reply->httpStatus != 0;
        throw CliError(EXIT_FAILED,
                       Session::tr(answered ? "The server refused the request." : "Cannot reach the server.") +
                           " (splash data)",
                       Cause{cause.value_or(reply->ok() ? "the reply has no splash record (application)" : "")});
    }
    const nlohmann::json data = reply->body["application"];

    ivracore::SplashManager manager(1);
    const size_t pictures = session.http().mark();
    manager.updateSplashData(data);
    session.settle();
    auto picture = [](const fs::path& file, bool exists) {
        return nlohmann::json{{"file", file.string()}, {"exists", exists}, {"bytes", platform::files::fileSize(file)}};
    };
    nlohmann::json doc = {{"data", data},
                          {"background", picture(manager.backgroundFile(), manager.checkExistSplashBackground())},
                          {"icon", picture(manager.iconFile(), manager.checkExistSplashIcons())}};

    // The manager reports nothing: a picture the record names that is not
    // here failed, unless the server answered it with nothing (it has none).
    const auto named = [&](const char* field) {
        const nlohmann::json& v = common::convert::member(data, field);
        return v.is_string() && !v.get<std::string>().empty();
    };
    const bool missing = (named("ap_splash_screen") && !manager.checkExistSplashBackground()) ||
                         (named("ap_logo_splash_screen") && !manager.checkExistSplashIcons());
    if (missing) {
        std::optional<std::string> cause;
        bool arrived = false;  // a picture came but is not on the device
        for (size_t i = pictures; i < session.http().mark(); ++i) {
            const HttpTrace::Exchange& e = session.http().at(i);
            if (e.failed()) cause = HttpTrace::causeOf(e);
            arrived = arrived || (!e.failed() && !e.emptyReply());
        }
        if (cause)
            throw CliError(EXIT_FAILED, Session::tr("The splash pictures could not be fetched."), Cause{*cause}, doc);
        if (arrived)
            throw CliError(EXIT_STORE, Session::tr("The splash pictures could not be stored."),
                           Cause{session.writeFault().value_or("they could not be written in " +
                                                                manager.backgroundFile().parent_path().string())},
                           doc);
    }
    if (session.json) {
        session.printJson(doc);
        return;
    }
    auto& out = session.out();
    for (const char* which : {"background", "icon"}) {
        const auto& p = doc[which];
        out << "  " << Terminal::pad(Session::tr(which == std::string("background") ? "Splash background" : "Splash logo"), 20)
            << (p["exists"].get<bool>() ? term().green("✓ ") + show::size(p["bytes"].get<int64_t>()) + "  " +
                                              term().dim(p["file"].get<std::string>())
                                        : term().yellow(Session::tr("missing")))
            << "\n";
    }
}

}  // namespace

void addCatalogueCommands(CLI::App& app, Session& session, CommandRegistry& registry) {
    auto keep = std::make_shared<bool>(false);
    auto* sync = app.add_subcommand("sync", "Bring the learner's catalogue from the server");
    sync->add_flag("--keep", *keep, "Keep content items the server no longer lists");
    registry.add(sync, [&session, keep] { runSync(session, *keep); });

    auto co = std::make_shared<CourseOptions>();
    auto* courses = app.add_subcommand("courses", "List or search the courses on this device");
    courses->add_option("--search,-s", co->search, "Keyword: in the title, or a tag equal to one of its words");
    courses->add_option("--order", co->order, "Order by date, title or default")
        ->check(CLI::IsMember({"date", "title", "default"}));
    courses->add_option("--direction", co->direction, "asc or desc")
        ->check(CLI::IsMember({"asc", "desc"}, CLI::ignore_case));
    courses->add_option("--category", co->category, "Only courses of this category id");
    courses->add_flag("--title-only", co->titleOnly, "Search the titles only");
    courses->add_flag("--tags-only", co->tagsOnly, "Search the tags only");
    courses->add_flag("--home", co->home, "Favourites and courses with downloaded content");
    courses->add_flag("--limit", co->limit, "At most 20 courses (lesson lists)");
    registry.add(courses, [&session, co] { runCourses(session, *co); });

    auto* categories = app.add_subcommand("categories", "List the course categories");
    registry.add(categories, [&session] { runCategories(session); });

    auto fav = std::make_shared<std::pair<int, bool>>(0, false);
    auto* favorite = app.add_subcommand("favorite", "Mark a course as a favourite (or --remove the mark)");
    favorite->add_option("crs_id", fav->first, "Course id")->required();
    favorite->add_flag("--remove", fav->second, "Remove the favourite mark");
    registry.add(favorite, [&session, fav] { runFavorite(session, fav->first, fav->second); });

    auto lo = std::make_shared<std::pair<int, std::string>>(0, "");
    auto* lessons = app.add_subcommand("lessons", "List the lessons of the courses (lesson lists)");
    lessons->add_option("--course", lo->first, "Only the lessons of this course");
    lessons->add_option("--search,-s", lo->second, "Lessons whose title contains the keyword");
    registry.add(lessons, [&session, lo] { runLessons(session, lo->first, lo->second); });

    auto cn = std::make_shared<ContentOptions>();
    auto* contents = app.add_subcommand("contents", "List the content items (all, by course, lesson, keyword, downloaded)");
    contents->add_option("id", cn->id, "Show one content item with its files");
    contents->add_option("--course", cn->course, "Items of this course");
    contents->add_option("--lesson", cn->lesson, "Items of this lesson");
    contents->add_flag("--downloaded", cn->downloaded, "Downloaded items");
    contents->add_option("--keyword,-k", cn->keyword, "Items whose title contains the keyword");
    registry.add(contents, [&session, cn] { runContents(session, *cn); });

    auto qz = std::make_shared<std::tuple<int, bool, bool>>(0, false, false);
    auto* quiz = app.add_subcommand("quiz", "Show the quizzes of a content item (--sync fetches them first)");
    quiz->add_option("mc_id", std::get<0>(*qz), "Content item id");
    quiz->add_flag("--reveal", std::get<1>(*qz), "Mark the right answers");
    quiz->add_flag("--sync", std::get<2>(*qz), "Fetch the quizzes of every stored item from the server");
    registry.add(quiz, [&session, qz] { runQuiz(session, std::get<0>(*qz), std::get<1>(*qz), std::get<2>(*qz)); });

    auto* splash = app.add_subcommand("splash", "Fetch the server's splash pictures");
    registry.add(splash, [&session] { runSplash(session); });
}

}  // namespace ivracli
