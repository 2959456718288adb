// Downloads: download, delete and update of content items, and test (the
// download of a test with its assets, and its questions).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <iostream>
#include <optional>

#include "CliError.h"
#include "Commands.h"
#include "DownloadProgress.h"
#include "HttpTrace.h"
#include "Terminal.h"
#include "TextTable.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/IvraManager.h"
#include "ivracore/classes/TestManager.h"
#include "common/ValueConvert.h"
#include "platform/Files.h"

namespace ivracli {

namespace fs = std::filesystem;
using ivracore::IvraEvent;
using ivracore::IvraManager;
using ivracore::IvraModel;

namespace {

const Terminal& term() { return Terminal::instance(); }

// "25/lesson1.mp4?42" -> "lesson1.mp4"
std::string serverName(const std::string& file_path) {
    size_t slash = file_path.find('/');
    size_t query = file_path.rfind('?');
    std::string name = file_path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (query != std::string::npos && query > slash) name = file_path.substr(slash + 1, query - slash - 1);
    return name;
}

IvraModel findContent(Session& session, IvraManager& manager, int mc_id) {
    IvraModel m = manager.getIvraById(mc_id);
    if (m.mc_id == 0) show::requireAbsent(session, "sr_zindra_contents", "mc_id", mc_id, Session::tr("Content not found."));
    return m;
}

// The local file of a download entry, none for a name refused by safeJoin.
std::optional<fs::path> localFile(int mc_id, const std::string& file_path) {
    const std::string name = serverName(file_path);
    return platform::files::safeJoin(ivracore::IvraCoreConfig::instance().CONTENT_DIR / std::to_string(mc_id),
                                     name.substr(0, name.find('.')));
}

// The bytes a run of the list is expected to fetch: the item's size less the
// files that stay as they are; 0 when unknown.
int64_t expectedBytes(const IvraModel& model, const std::vector<IvraManager::DownloadEntry>& list) {
    if (model.mc_file_size <= 0) return 0;
    int64_t staying = 0;
    for (const auto& item : ivracore::ivraMediaItems()) {
        const std::string& file = model.*(item.filename);
        if (!IvraModel::hasFile(file)) continue;
        bool listed = false;
        for (const auto& e : list) listed = listed || e.item_type == item.item_type;
        if (listed) continue;
        if (auto p = platform::files::safeJoin(ivracore::IvraCoreConfig::instance().CONTENT_DIR /
                                                   std::to_string(model.mc_id),
                                               file.substr(0, file.find('.'))))
            staying += std::max<int64_t>(platform::files::fileSize(*p), 0);
    }
    return std::max<int64_t>(model.mc_file_size - staying, 0);
}

// One download run of an item; returns its outcome document.
nlohmann::json downloadOne(Session& session, IvraManager& manager, const IvraModel& model) {
    auto& out = session.out();
    if (!session.json)
        out << term().bold(Session::tr("Download Content...") + " " + std::to_string(model.mc_id) + " " + model.mc_title)
            << "  " << Session::tr("Size") << " " << show::size(model.mc_file_size) << " (mc_file_size)\n";

    const size_t mark = session.http().mark();
    std::optional<int64_t> expected;
    DownloadProgress progress(
        session,
        [&](size_t i) {
            DownloadProgress::File f;
            const auto& list = manager.downloadList();
            if (i >= list.size()) return f;
            f.kind = list[i].item_type;
            f.name = serverName(list[i].file_path);
            if (auto p = localFile(model.mc_id, list[i].file_path)) f.bytes = platform::files::fileSize(*p);
            return f;
        },
        [&] {
            if (!expected) expected = expectedBytes(model, manager.downloadList());
            return *expected;
        },
        [&] {
            DownloadProgress::Transfer t;
            auto transfers = session.http().transfersSince(mark);
            if (!transfers.empty()) t = {transfers.back()->received, transfers.back()->announced};
            return t;
        });
    std::string outcome;
    manager.removeAllEventListeners();
    manager.on<IvraEvent>(IvraEvent::PROGRESS, [&](const IvraEvent& e) {
        progress.progress(e.current_download, e.total_download, e.progress_percentage);
    });
    for (const char* type : {IvraEvent::DOWNLOAD_SUCCESSFUL, IvraEvent::DOWNLOAD_UNSUCCESS, IvraEvent::GET_DOWNLOAD_HOST_FAIL})
        manager.on<IvraEvent>(type, [&](const IvraEvent& e) { outcome = e.type; });

    manager.downloadContent(model);
    session.waitFor([&] { return !outcome.empty(); }, "download");
    const auto& list = manager.downloadList();
    const size_t listed = list.size();
    if (outcome == IvraEvent::DOWNLOAD_SUCCESSFUL) progress.succeeded(listed);
    progress.clear();

    IvraModel after = manager.getIvraById(model.mc_id);
    nlohmann::json doc = {{"mc_id", model.mc_id},
                          {"mc_title", model.mc_title},
                          {"mc_file_size", model.mc_file_size},
                          {"files_listed", listed},
                          {"files", progress.files()},
                          {"bytes_fetched", progress.bytes()},
                          {"mc_status", after.mc_status}};
    if (outcome == IvraEvent::DOWNLOAD_SUCCESSFUL) {
        doc["status"] = "downloaded";
        if (!session.json) {
            if (listed == 0)
                out << "  " << Session::tr("Nothing to fetch: every file is in place.") << "\n";
            out << "  " << term().green(Session::tr("Download complete.")) << " " << listed << " "
                << Session::tr("files") << ", " << show::size(progress.bytes()) << "\n";
        }
        return doc;
    }

    // Which file failed, and why: the transfers of the run are the entries of
    // the list in order, one GET each.
    std::string failedFile;
    std::optional<std::string> cause;
    if (outcome == IvraEvent::GET_DOWNLOAD_HOST_FAIL) {
        cause = session.causeSince(mark);
    } else {
        const auto transfers = session.http().transfersSince(mark);
        size_t index = transfers.size();  // the entry after the last transfer, unless that one failed
        if (!transfers.empty()) {
            const HttpTrace::Exchange& last = *transfers.back();
            if (last.failed()) {
                index = transfers.size() - 1;
                cause = HttpTrace::causeOf(last);
            } else if (last.announced <= 0) {
                index = transfers.size() - 1;
                cause = "the server announced no size for the file";
            }
        }
        if (index < listed) {
            failedFile = serverName(list[index].file_path);
            if (!cause && index == transfers.size() && !localFile(model.mc_id, list[index].file_path))
                cause = "refused file name: " + failedFile;
        }
        if (!cause) cause = session.writeFault();
    }
    doc["status"] = outcome == IvraEvent::GET_DOWNLOAD_HOST_FAIL ? "host_failed" : "failed";
    doc["failed_file"] = failedFile;
    const std::string why = outcome == IvraEvent::GET_DOWNLOAD_HOST_FAIL
                                ? Session::tr("The server gave no download host.")
                                : Session::tr("The transfer was cut short.") + (failedFile.empty() ? "" : " " + failedFile);
    throw CliError(EXIT_FAILED, Session::tr("Download failed.") + " " + model.mc_title + ": " + why,
                   Cause{cause.value_or("")}, {{"downloads", {doc}}});
}

// A download of several items that fails at one: the failure's document
// lists the items fetched before it too, so that they are not hidden.
[[noreturn]] void failAfter(const CliError& e, const nlohmann::json& done) {
    nlohmann::json detail = e.detail();
    nlohmann::json all = done;
    if (detail.contains("downloads"))
        for (const auto& d : detail["downloads"]) all.push_back(d);
    detail["downloads"] = all;
    throw CliError(e.code(), e.what(), Cause{e.cause()}, detail);
}

void runDownload(Session& session, const std::vector<int>& ids) {
    session.startCore(true);
    IvraManager manager;
    // Every id is looked up first: a wrong one stops the command before
    // anything is fetched.
    std::vector<IvraModel> items;
    for (int id : ids) items.push_back(findContent(session, manager, id));
    nlohmann::json downloads = nlohmann::json::array();
    for (const auto& item : items) {
        try {
            downloads.push_back(downloadOne(session, manager, item));
        } catch (const CliError& e) {
            failAfter(e, downloads);
        }
    }
    if (session.json) session.printJson({{"downloads", downloads}});
}

void runDelete(Session& session, int id) {
    session.startCore(false);
    IvraManager manager;
    IvraModel m = findContent(session, manager, id);
    manager.deleteContent(id);
    // deleteContent reports nothing: look at what it left.
    const bool folder = manager.checkContentDirExist(id);
    const IvraModel after = manager.getIvraById(id);
    nlohmann::json doc = {{"mc_id", id}, {"mc_title", m.mc_title}, {"mc_status", after.mc_status}, {"folder_exists", folder}};
    if (folder || after.mc_id != id || after.mc_status != 0) {
        std::string cause = session.writeFault().value_or(folder ? "the item's folder could not be removed"
                                                                 : "the item's status could not be stored");
        throw CliError(EXIT_STORE, Session::tr("Content not deleted.") + " " + std::to_string(id) + " " + m.mc_title,
                       Cause{cause}, doc);
    }
    if (session.json) {
        session.printJson(doc);
        return;
    }
    session.out() << Session::tr("Deleted Content") << ": " << id << " " << m.mc_title << "\n";
}

void runUpdate(Session& session, std::vector<int> ids, bool force) {
    session.startCore(true);
    IvraManager manager;
    if (ids.empty()) {
        if (force) throw CliError(EXIT_USAGE, "update --force needs the content item ids to fetch again.");
        for (const auto& r : session.readRows("SELECT mc_id FROM sr_zindra_contents WHERE mc_status = 2 ORDER BY mc_id"))
            ids.push_back(static_cast<int>(show::integer(r, "mc_id")));
    }
    nlohmann::json downloads = nlohmann::json::array();
    if (ids.empty() && !session.json) session.out() << Session::tr("Every downloaded item is up to date.") << "\n";
    for (int id : ids) findContent(session, manager, id);  // a wrong id stops the command before anything is fetched
    for (int id : ids) {
        IvraModel m = findContent(session, manager, id);
        if (force) {
            manager.redownloadUpdate(m);
            m = manager.getIvraById(id);
        }
        if (!session.json) {
            std::string changed;
            for (const auto& item : ivracore::ivraMediaItems())
                if (m.*(item.redownload) && IvraModel::hasFile(m.*(item.filename)))
                    changed += (changed.empty() ? "" : ", ") + m.*(item.filename);
            session.out() << term().yellow(Session::tr("Update pending")) << ": " << id << " " << m.mc_title
                          << (changed.empty() ? "" : "  (" + Session::tr("changed") + ": " + changed + ")") << "\n";
        }
        try {
            downloads.push_back(downloadOne(session, manager, m));
        } catch (const CliError& e) {
            failAfter(e, downloads);
        }
    }
    if (session.json) session.printJson({{"downloads", downloads}});
}

// --- tests ---

fs::path assetPath(int tst_id, const std::string& folder, const std::string& name) {
    fs::path dir = ivracore::IvraCoreConfig::instance().TEST_DIR / std::to_string(tst_id);
    return folder == "thumbnail" ? dir / "thumbnail" : dir / folder / name;
}

void listTests(Session& session) {
    auto rows = session.readRows(
        "SELECT tst_id, tst_code, tst_title, tst_status, tst_time_limit FROM sr_tests ORDER BY tst_id");
    if (session.json) {
        session.printJson({{"tests", show::rows(show::Rows(rows))}});
        return;
    }
    if (rows.empty()) {
        session.out() << Session::tr("No test found (tests come with the lesson lists: sync with --lesson-list).") << "\n";
        return;
    }
    TextTable table({"ID", Session::tr("Code"), Session::tr("Test"), Session::tr("Status")});
    for (const auto& r : rows) {
        int64_t status = show::integer(r, "tst_status");
        table.add({show::text(r, "tst_id"), show::text(r, "tst_code"), show::text(r, "tst_title"),
                   status == 1 ? Session::tr("Downloaded") : status == 2 ? Session::tr("Update pending")
                                                                         : Session::tr("Not downloaded")});
    }
    table.print(session.out());
}

void runTest(Session& session, int tst_id, bool download) {
    if (tst_id <= 0) {
        session.startCoreToRead();
        listTests(session);
        return;
    }
    if (download)
        session.startCore(true);
    else
        session.startCoreToRead();
    const size_t mark = session.http().mark();
    ivracore::TestManager manager;
    auto test = manager.getTestById(tst_id);
    if (!test) throw CliError(EXIT_FAILED, Session::tr("Test not found.") + " (" + std::to_string(tst_id) + ")");
    auto& out = session.out();
    nlohmann::json doc = {{"tst_id", tst_id}, {"tst_title", test->tst_title}};

    if (download || test->tst_status != 1) {
        if (!download)
            throw CliError(EXIT_FAILED, Session::tr("The test is not downloaded.") + " (ivra test " +
                                            std::to_string(tst_id) + " --download)");
        if (!session.json) out << term().bold(Session::tr("Download") + " " + test->tst_title) << "\n";
        DownloadProgress progress(session, [&](size_t i) {
            DownloadProgress::File f;
            const auto& assets = manager.assets();
            if (i >= assets.size()) return f;
            f.kind = assets[i].destination_folder;
            f.name = assets[i].file_path;
            f.bytes = platform::files::fileSize(assetPath(tst_id, assets[i].destination_folder, assets[i].destination));
            return f;
        });
        std::string outcome;
        manager.on<ivracore::TestEvent>(ivracore::TestEvent::PROGRESS, [&](const ivracore::TestEvent& e) {
            if (!e.current_download.empty()) progress.progress(e.current_download, e.total_download, e.progress_percentage);
        });
        for (const char* type : {ivracore::TestEvent::DOWNLOAD_SUCCESSFUL, ivracore::TestEvent::DOWNLOAD_UNSUCCESS})
            manager.on<ivracore::TestEvent>(type, [&](const ivracore::TestEvent& e) { outcome = e.type; });
        manager.downloadTest(*test);
        session.waitFor([&] { return !outcome.empty(); }, "test download");
        if (outcome != ivracore::TestEvent::DOWNLOAD_SUCCESSFUL) {
            progress.clear();
            doc["download"] = {{"status", "failed"}, {"files", progress.files()}};
            std::optional<std::string> cause = session.causeSince(mark);
            if (!cause) cause = session.writeFault();
            throw CliError(EXIT_FAILED, Session::tr("Download failed.") + " " + test->tst_title, Cause{cause.value_or("")},
                           doc);
        }
        progress.succeeded(manager.assets().size());
        doc["download"] = {{"status", "downloaded"}, {"files", progress.files()}, {"bytes_fetched", progress.bytes()}};
        if (!session.json)
            out << "  " << term().green(Session::tr("Download complete.")) << " " << manager.assets().size() << " "
                << Session::tr("files") << ", " << show::size(progress.bytes()) << "\n";
        test = manager.getTestById(tst_id);
    }

    nlohmann::json questions;
    bool failed = false;
    manager.on<ivracore::TestEvent>(ivracore::TestEvent::GET_DATA_SUCCESSFUL,
                                    [&](const ivracore::TestEvent& e) { questions = e.test_questions; });
    manager.on<ivracore::TestEvent>(ivracore::TestEvent::GET_DATA_UNSUCCESS, [&](const ivracore::TestEvent&) { failed = true; });
    manager.getDetailByTest(*test);
    if (questions.is_null() || failed)
        throw CliError(EXIT_STORE, Session::tr("Cannot read the database.") + " (" + Session::tr("test questions") + ")",
                       Cause{session.storeFault({"sr_test_questions", "sr_test_question_choices",
                                                 "sr_test_question_choice_attachments"})});

    // Where each asset lies on the device.
    for (auto& q : questions) {
        int tq = common::convert::toInt(q["tq_id"]);
        auto present = [](const fs::path& p) { return platform::files::exists(p); };
        q["attachment_on_device"] = present(assetPath(tst_id, "question_attachment", std::to_string(tq)));
        q["speech_on_device"] = present(assetPath(tst_id, "question_speech", std::to_string(tq)));
        for (auto& c : q["test_question_choices"]) {
            int tqc = common::convert::toInt(c["tqc_id"]);
            c["speech_on_device"] = present(assetPath(tst_id, "choice_speech", std::to_string(tqc)));
            for (auto& a : c["test_question_choice_attachments"])
                a["on_device"] = present(assetPath(tst_id, "choice_attachment", std::to_string(common::convert::toInt(a["tqca_id"]))));
        }
    }
    doc["tst_status"] = test->tst_status;
    doc["tst_time_limit"] = test->tst_time_limit;
    doc["complete"] = !failed;
    doc["questions"] = questions;
    if (session.json) {
        session.printJson(doc);
        return;
    }
    out << term().bold(test->tst_title) << "  (" << test->tst_code << ", " << Session::tr("time limit") << " "
        << static_cast<int64_t>(test->tst_time_limit) << " s)\n";
    if (!test->tst_start_message.empty()) out << "  " << test->tst_start_message << "\n";
    int n = 0;
    for (const auto& q : questions) {
        std::string extras;
        if (q["attachment_on_device"].get<bool>()) extras += " [" + Session::tr("picture") + "]";
        if (q["speech_on_device"].get<bool>()) extras += " [" + Session::tr("speech") + "]";
        out << "  " << Session::tr("Question") << " " << ++n << ". " << common::convert::toText(q["tq_question"])
            << term().dim(extras) << "\n";
        for (const auto& c : q["test_question_choices"]) {
            std::string ce;
            if (!c["test_question_choice_attachments"].empty()) ce += " [" + Session::tr("picture") + "]";
            if (c["speech_on_device"].get<bool>()) ce += " [" + Session::tr("speech") + "]";
            out << "     " << common::convert::toText(c["tqc_answer_set"]) << ") "
                << common::convert::toText(c["tqc_choice"]) << term().dim(ce) << "\n";
        }
    }
}

}  // namespace

void addDownloadCommands(CLI::App& app, Session& session, CommandRegistry& registry) {
    auto ids = std::make_shared<std::vector<int>>();
    auto* download = app.add_subcommand("download", "Download the media files of content items");
    download->add_option("mc_id", *ids, "Content item ids")->required();
    registry.add(download, [&session, ids] { runDownload(session, *ids); });

    auto del = std::make_shared<int>(0);
    auto* remove = app.add_subcommand("delete", "Delete the downloaded files of a content item");
    remove->add_option("mc_id", *del, "Content item id")->required();
    registry.add(remove, [&session, del] { runDelete(session, *del); });

    auto up = std::make_shared<std::pair<std::vector<int>, bool>>();
    auto* update = app.add_subcommand("update", "Fetch the changed files of items with an update pending");
    update->add_option("mc_id", up->first, "Content item ids (default: every item with an update pending)");
    update->add_flag("--force", up->second, "Fetch every file of the given items again");
    registry.add(update, [&session, up] { runUpdate(session, up->first, up->second); });

    auto ts = std::make_shared<std::pair<int, bool>>(0, false);
    auto* test = app.add_subcommand("test", "List the tests, or show one (--download fetches it with its assets)");
    test->add_option("tst_id", ts->first, "Test id");
    test->add_flag("--download", ts->second, "Download the questions and assets first");
    registry.add(test, [&session, ts] { runTest(session, ts->first, ts->second); });
}

}  // namespace ivracli
