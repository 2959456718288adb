// Downloads: download, delete and update of content items, and test (the
// list of tests, one test with its questions, its download with --download).
#include <CLI/CLI.hpp>

#include "Arguments.h"
#include "DownloadView.h"
#include "Session.h"
#include "Show.h"
#include "Terminal.h"
#include "TextTable.h"
#include "Tools.h"
#include "common/ValueConvert.h"
#include "learner/Downloads.h"

namespace ivracli {

namespace {

const Terminal& term() { return Terminal::instance(); }

// Prints a line for each item whose status is "downloaded" and passes over the others. An item
// with no files listed gets the "Nothing to fetch" line first and then the completion line as
// well, with a count of 0.
void printDownloads(Session& session, const learner::DownloadReport& r) {
    auto& out = session.out();
    for (const auto& d : r.downloads) {
        if (d.status != "downloaded") continue;
        if (d.files_listed == 0) out << "  " << Session::tr("Nothing to fetch: every file is in place.") << "\n";
        out << "  " << term().green(Session::tr("Download complete.")) << " "
            << show::count(static_cast<int64_t>(d.files_listed), "file", "files") << ", " << show::size(d.bytes_fetched)
            << "\n";
    }
}

// Runs a download operation with its view; a failure keeps the items
// fetched before it in its document.
void runDownloads(Session& session, const std::function<void(learner::ProgressFn, learner::Done<learner::DownloadReport>)>& start) {
    DownloadView view(session);
    auto result = session.wait<learner::DownloadReport>(
        [&](learner::Done<learner::DownloadReport> done) { start(view.progress(), done); });
    // The progress display is removed before anything else is printed, so that the result lines do
    // not mix with the bars.
    view.clear();
    // The report is read before take, since a failed result carries one too. If the third of three
    // items fails, the two finished ones are still listed before the failure is raised. take has
    // to come last because it moves the result away.
    if (!session.json) printDownloads(session, result.value());
    auto r = session.take(std::move(result));
    if (session.json) session.printJson(toJson(r));
}

void runDownload(Session& session, const std::vector<int>& ids) {
    runDownloads(session, [&](learner::ProgressFn progress, learner::Done<learner::DownloadReport> done) {
        learner::download(session.learner(), ids, progress, done);
    });
}

// Wraps the completion callback to learn whether there was anything to do, because runDownloads
// prints the report itself and returns nothing.
void runUpdate(Session& session, const std::vector<int>& ids, bool force) {
    bool any = false;
    runDownloads(session, [&](learner::ProgressFn progress, learner::Done<learner::DownloadReport> done) {
        learner::update(session.learner(), {ids, force}, progress,
                        [&any, done](learner::Result<learner::DownloadReport> r) {
                            // Must be worked out before r is moved into done. A failure also
                            // counts as something, so the "up to date" line is tied to a
                            // successful run with an empty list.
                            any = !r.value().downloads.empty() || !r.ok();
                            done(std::move(r));
                        });
    });
    // Reached once runDownloads has returned, so any has its final value. With --json the printed
    // report already shows the empty list.
    if (!any && !session.json) session.out() << Session::tr("Every downloaded item is up to date.") << "\n";
}

void runDelete(Session& session, int id) {
    auto r = session.take(session.wait<learner::DeleteReport>([&](learner::Done<learner::DeleteReport> done) {
        learner::deleteContent(session.learner(), id, session.waitingNote(), done);
    }));
    if (session.json) return session.printJson(toJson(r));
    // Deleting an item that is not on the device is a normal outcome with its own sentence, not an
    // error.
    if (!r.was_downloaded)
        session.out() << show::sentence("Content {0} {1} is not downloaded; nothing to delete.",
                                        {std::to_string(id), Terminal::visible(r.mc_title)})
                      << "\n";
    else
        session.out() << Session::tr("Deleted Content") << ": " << id << " " << Terminal::visible(r.mc_title) << "\n";
}

// --- tests ---

void listTests(Session& session) {
    // The tests are read with a direct call, without wait or a progress view, unlike the download
    // operations.
    auto list = session.take(learner::tests(session.learner()));
    if (session.json) return session.printJson(toJson(list));
    if (list.tests.empty()) {
        session.out() << Session::tr("No test found (tests come with the lesson lists: sync with --lesson-list).") << "\n";
        return;
    }
    TextTable table({"ID", Session::tr("Code"), Session::tr("Test"), Session::tr("Status")});
    for (const auto& r : list.tests)
        table.add({learner::columnText(r, "tst_id"), Terminal::visible(learner::columnText(r, "tst_code")),
                   Terminal::visible(learner::columnText(r, "tst_title")),
                   show::contentStatus(static_cast<int>(learner::columnInt(r, "tst_status")))});
    table.print(session.out());
}

// An id of 0, the default when TEST_ID is left out, selects the list, and download then plays no
// part. Otherwise the test is fetched or read locally, and both ways fill d, so that the printing
// below is shared.
void runTest(Session& session, int tst_id, bool download) {
    if (tst_id <= 0) return listTests(session);
    learner::TestDetail d;
    if (download) {
        DownloadView view(session);
        auto result = session.wait<learner::TestDetail>([&](learner::Done<learner::TestDetail> done) {
            learner::downloadTest(session.learner(), tst_id, view.progress(), done);
        });
        view.clear();
        // A test that is not found while lesson_list is off gets a hint on how to obtain tests.
        // This check reads the error before take consumes the result; every other failure is left
        // to take.
        if (!result.ok() && result.error().kind == learner::ErrorKind::NotFound && !session.config().lesson_list)
            throw CliError(EXIT_FAILED, result.error().message + " " +
                                            Session::tr("Tests come with the lesson lists: sync with --lesson-list "
                                                        "(or lesson_list = true in ivra.conf)."));
        d = session.take(std::move(result));
        // With --json this summary is held back, because the whole detail is printed as one
        // document further down. Members absent from d.download count as no files and 0 bytes.
        if (!session.json) {
            const auto files = d.download.value("files", nlohmann::json::array());
            session.out() << "  " << term().green(Session::tr("Download complete.")) << " "
                          << show::count(static_cast<int64_t>(files.size()), "file", "files") << ", "
                          << show::size(d.download.value("bytes_fetched", int64_t(0))) << "\n";
        }
    } else {
        // Without --download the test comes from a direct call, so there is no view to clear. The
        // same hint applies as after a download.
        auto result = learner::test(session.learner(), tst_id);
        if (!result.ok() && result.error().kind == learner::ErrorKind::NotFound && !session.config().lesson_list)
            throw CliError(EXIT_FAILED, result.error().message + " " +
                                            Session::tr("Tests come with the lesson lists: sync with --lesson-list "
                                                        "(or lesson_list = true in ivra.conf)."));
        d = session.take(std::move(result));
    }
    if (session.json) return session.printJson(toJson(d));
    auto& out = session.out();
    // Converts a JSON value to text first, so that numbers and strings can be printed alike, and
    // then makes it fit for the terminal.
    auto v = [](const nlohmann::json& j) { return Terminal::visible(common::convert::toText(j)); };
    out << term().bold(Terminal::visible(d.tst_title)) << "  (" << Terminal::visible(d.tst_code) << ", "
        << Session::tr("time limit") << " " << static_cast<int64_t>(d.tst_time_limit) << " s)\n";
    if (!d.tst_start_message.empty()) out << "  " << Terminal::visible(d.tst_start_message) << "\n";
    // Questions are numbered from 1 in the order of the report; the number is not an id.
    int n = 0;
    for (const auto& q : d.questions) {
        std::string extras;
        // These lookups give no default: each question has to carry both members as booleans,
        // since get<bool> throws on another type.
        if (q["attachment_on_device"].get<bool>()) extras += " [" + Session::tr("picture") + "]";
        if (q["speech_on_device"].get<bool>()) extras += " [" + Session::tr("speech") + "]";
        out << "  " << Session::tr("Question") << " " << ++n << ". " << v(q["tq_question"]) << term().dim(extras) << "\n";
        for (const auto& c : q["test_question_choices"]) {
            std::string ce;
            // A choice is marked with a picture when its attachment list is not empty, whereas a
            // question is marked by its on-device flag.
            if (!c["test_question_choice_attachments"].empty()) ce += " [" + Session::tr("picture") + "]";
            if (c["speech_on_device"].get<bool>()) ce += " [" + Session::tr("speech") + "]";
            out << "     " << v(c["tqc_answer_set"]) << ") " << v(c["tqc_choice"]) << term().dim(ce) << "\n";
        }
    }
}

}  // namespace

Tool::Run declareDownload(CLI::App& download, Session& session) {
    auto ids = std::make_shared<std::vector<int>>();
    download.add_option("ID", *ids, "Content item ids")->required()->check(wholeNumber());
    return [&session, ids] { runDownload(session, *ids); };
}

Tool::Run declareDelete(CLI::App& remove, Session& session) {
    auto id = std::make_shared<int>(0);
    remove.add_option("ID", *id, "Content item id")->required()->check(wholeNumber());
    return [&session, id] { runDelete(session, *id); };
}

Tool::Run declareUpdate(CLI::App& update, Session& session) {
    auto up = std::make_shared<std::pair<std::vector<int>, bool>>();
    // The ids are not required here, unlike for download and delete. An empty list is passed on as
    // it is and stands for every item with an update pending.
    update.add_option("ID", up->first, "Content item ids (default: every item with an update pending)")
        ->check(wholeNumber());
    update.add_flag("--force", up->second, "Fetch every file of the given items again");
    return [&session, up] { runUpdate(session, up->first, up->second); };
}

Tool::Run declareTest(CLI::App& test, Session& session) {
    // The pair holds the test id and the download flag. The starting 0 is what runTest takes as
    // "no test given".
    auto ts = std::make_shared<std::pair<int, bool>>(0, false);
    test.add_option("TEST_ID", ts->first, "Test id")->check(wholeNumber());
    test.add_flag("--download", ts->second, "Download the questions and assets first");
    return [&session, ts] { runTest(session, ts->first, ts->second); };
}

}  // namespace ivracli
