/*
 * Stores the tests of a catalogue in SQL tables, reads one test back as a nested question tree,
 * and downloads a test as a chain of callbacks. downloadTest posts for the questions, onQuestions
 * has storeQuestions replace the rows and fill assets_, and then transferAsset and
 * onTransferComplete alternate over index_ until finishDownload or failDownload ends the chain.
 * running_ spans that whole chain, while downloading_ covers only the asset stage. The database
 * steps share the connection and statement inherited from the base class, so saveTest,
 * getDetailByTest and storeQuestions each open it, do their work and close it before the final
 * outcome is sent.
 */
#include "ivracore/classes/TestManager.h"

#include <algorithm>
#include <utility>

#include "ivracore/classes/ManagerSupport.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "common/ValueConvert.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace ivracore {

namespace files = platform::files;
using nlohmann::json;

namespace {

// The order here sets both the column list that insertRows writes and the order of values in each
// row from rowsFrom, so one list has to serve both calls.
const std::vector<std::string>& questionColumns() {
    static const std::vector<std::string> c{"tq_id",          "tst_id",    "tq_question",
                                            "tq_mark",        "tq_type",   "tq_choice_random",
                                            "tq_attachment_url", "tq_attachment_file_type", "tq_speech_url",
                                            "tq_sorting",     "tq_modified"};
    return c;
}

// Positions matter: storeQuestions overwrites entry 4, tqc_is_answer, by number. A column inserted
// before it would shift the answer flag into another column.
const std::vector<std::string>& choiceColumns() {
    static const std::vector<std::string> c{"tq_id",          "tqc_id",     "tqc_choice",  "tqc_answer_set",
                                            "tqc_is_answer",  "tqc_speech_url", "tqc_sorting", "tqc_modified"};
    return c;
}

// tqc_id ties an attachment to its choice. There is no tst_id here, so deleting by test has to go
// through the choice and question tables.
const std::vector<std::string>& attachmentColumns() {
    static const std::vector<std::string> c{"tqca_id",    "tqc_id",     "tqca_url",
                                            "tqca_width", "tqca_height", "tqca_modified"};
    return c;
}

// Bytes held before they are appended to the temporary file.
constexpr size_t kFlushBytes = 1 << 20;

// The server path of an asset, as the form field carries it.
std::string pathOf(const json& v) { return v.is_null() ? std::string() : common::convert::toText(v); }

// Null and empty text both count as no file, which keeps speech and question pictures without a
// path out of the asset list.
bool hasAddress(const json& v) { return !v.is_null() && !pathOf(v).empty(); }

// tqc_is_answer is 1 only for the number 1, the text "1" or true.
bool isAnswer(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    // Comparing as a double accepts 1 and 1.0 alike, while 2 or 0.5 is not an answer.
    if (v.is_number()) return v.get<double>() == 1.0;
    // The text must match exactly: "1" counts, "01" and "true" do not. Null, arrays and objects
    // fall through to false.
    if (v.is_string()) return v.get_ref<const std::string&>() == "1";
    return false;
}

// Column names become the keys. Fields that getDetailByTest sets afterwards replace a column of
// the same name.
json rowToJson(const platform::Row& row) {
    json out = json::object();
    for (const auto& [name, value] : row.columns) out[name] = common::convert::toJson(value);
    return out;
}

}  // namespace

// The temporary file's path is fixed here from DATA_DIR, and each asset transfer reuses that one
// file, which is why only one transfer can run at a time. An empty TEST_DIR creates no folder.
TestManager::TestManager(bool keep_unuse_contents)
    : keep_unuse_contents(keep_unuse_contents), temporaryFile_(DATA_DIR / TEMPORARY_FILE) {
    if (!TEST_DIR.empty()) files::ensurePrivateFolder(TEST_DIR);
}

TestManager::~TestManager() = default;

// --- catalogue save ---

void TestManager::saveTest(const json& tests) {
    const auto& columns = TestModel::columnNames();
    // Input that is neither null nor an array ends in SYNC_UNSUCCESS even if no single row fails.
    bool allWritten = tests.is_null() || tests.is_array();
    bool opened = false;
    try {
        openDbConncetion();
        opened = true;
    } catch (const std::exception& e) {
        platform::log(std::string("[TestManager] tests not stored: ") + e.what());
    }
    if (opened) {
        std::string sql = "REPLACE INTO sr_tests (";
        std::string values;
        // Builds the column list and the named parameters in step: columns a and b give "(a,b)
        // VALUES (@a,@b)". The text is built once and reused for every test.
        for (size_t c = 0; c < columns.size(); ++c) {
            sql += (c ? "," : "") + columns[c];
            values += (c ? ",@" : "@") + columns[c];
        }
        sql += ") VALUES (" + values + ")";
        // Elements that are not objects or have no tst_id are skipped (and logged).
        const std::vector<const json*> listed = support::listed(tests, {"tst_id"}, "TestManager", "tests");
        const size_t n = listed.size();
        for (size_t i = 0; i < n; ++i) {
            const json& obj = *listed[i];
            bool written = false;
            // The old row has to be read before the REPLACE, which discards it together with the
            // status that may need to be kept.
            common::QueryResult stored = queryWithoutOpenDbConncetion(
                "SELECT tst_modified, tst_status FROM sr_tests WHERE tst_id = @tst_id",
                {{"tst_id", support::columnValue(obj, "tst_id")}});
            // When this lookup fails nothing is written, because a stored test would otherwise
            // look new and lose its status to 0.
            if (stored.ok()) {
                int status = 0;
                if (stored.hasRows()) {
                    const platform::Row& row = stored.data->front();
                    // A stored row with status 1 keeps 1 while tst_modified is the same, and
                    // becomes 2 once it differs. Without a stored row the status stays 0.
                    status = support::sameValue(common::convert::member(obj, "tst_modified"), row["tst_modified"])
                                 ? common::convert::toInt(row["tst_status"])
                                 : 2;
                }
                common::QueryParams params;
                for (const auto& c : columns) params[c] = support::columnValue(obj, c);
                // Set after the column loop so that the locally derived status wins over a
                // tst_status sent in the list.
                params["tst_status"] = status;
                written = queryWithoutOpenDbConncetion(sql, params).ok();
            }
            // One failed row does not stop the loop; it only turns the final outcome into
            // SYNC_UNSUCCESS. Progress is sent for that row as well.
            if (!written) {
                allWritten = false;
                platform::log("[TestManager] test " + std::to_string(i + 1) + " of the list not stored");
            }
            TestEvent progress(TestEvent::PROGRESS);
            progress.message = "Test update (" + std::to_string(i + 1) + "/" + std::to_string(n) + ")";
            dispatchEvent(progress);
        }
        closeDbConncetion();
    }
    // A database that could not be opened skips the whole loop and still ends here, so callers get
    // an outcome in that case too.
    dispatchEvent(TestEvent(opened && allWritten ? TestEvent::SYNC_SUCCESSFUL : TestEvent::SYNC_UNSUCCESS));
}

std::optional<TestModel> TestManager::getTestById(int tst_id) {
    common::QueryResult r = query("SELECT * FROM sr_tests WHERE tst_id = @tst_id", {{"tst_id", tst_id}});
    // A failed read and an unknown id both give none; the caller cannot tell them apart from the
    // result.
    if (!r.hasRows()) return std::nullopt;
    return TestModel(r.data->front());
}

// --- question tree ---

void TestManager::getDetailByTest(const TestModel& test) {
    // Failed reads of choices and attachments are only counted while the connection is open, and
    // are announced after it is closed.
    int failures = 0;
    json questions = json::array();
    bool questionsRead = false;
    try {
        openDbConncetion();
        // RANDOM() is evaluated by the database on each read, so two calls for the same test can
        // give different orders.
        common::QueryResult q = queryWithoutOpenDbConncetion(
            std::string("SELECT * FROM sr_test_questions WHERE tst_id = @tst_id ORDER BY ") +
                (test.tst_question_random ? "RANDOM()" : "tq_sorting ASC"),
            {{"tst_id", test.tst_id}});
        questionsRead = q.ok();
        // A successful read without rows leaves an empty array, which is still sent with
        // GET_DATA_SUCCESSFUL.
        if (questionsRead && q.data) {
            for (const auto& qrow : *q.data) {
                json question = rowToJson(qrow);
                json choices = json::array();
                common::QueryResult c = queryWithoutOpenDbConncetion(
                    std::string("SELECT * FROM sr_test_question_choices WHERE tq_id = @tq_id") +
                        (common::convert::toFlag(qrow["tq_choice_random"]) ? " ORDER BY RANDOM()" : ""),
                    {{"tq_id", qrow["tq_id"]}});
                // The question stays in the tree with an empty choice list; only the count records
                // the failure.
                if (!c.ok()) ++failures;
                if (c.data) {
                    for (const auto& crow : *c.data) {
                        json choice = rowToJson(crow);
                        json attachments = json::array();
                        common::QueryResult a = queryWithoutOpenDbConncetion(
                            "SELECT * FROM sr_test_question_choice_attachments WHERE tqc_id = @tqc_id",
                            {{"tqc_id", crow["tqc_id"]}});
                        if (!a.ok()) ++failures;
                        if (a.data)
                            for (const auto& arow : *a.data) attachments.push_back(rowToJson(arow));
                        choice["test_question_choice_attachments"] = std::move(attachments);
                        choice["is_selected"] = false;
                        choice["is_visible"] = true;
                        // The choice table has no tst_id among the columns stored here, so the
                        // value is copied from the question row.
                        choice["tst_id"] = common::convert::toJson(qrow["tst_id"]);
                        choices.push_back(std::move(choice));
                    }
                }
                question["test_question_choices"] = std::move(choices);
                // These start values describe an unanswered question. They are added to the tree
                // only and are not read from the question row.
                question["tsq_answered"] = false;
                question["tsq_time_used"] = 0;
                question["tsq_correct"] = false;
                questions.push_back(std::move(question));
            }
        }
    } catch (const std::exception& e) {
        platform::log(std::string("[TestManager] question tree not read: ") + e.what());
        // An exception part way through drops the partly built tree: listeners get the failure
        // event alone.
        questionsRead = false;
    }
    // Reached on both paths, after a full read and after an exception.
    closeDbConncetion();
    // Sent after the connection is closed, so that listeners may query.
    if (!questionsRead) {
        dispatchEvent(TestEvent(TestEvent::GET_DATA_UNSUCCESS));
        return;
    }
    // If the choices of one question and the attachments of one choice elsewhere could not be
    // read, two GET_DATA_UNSUCCESS events go out, followed by GET_DATA_SUCCESSFUL with the rest of
    // the tree.
    for (int i = 0; i < failures; ++i) dispatchEvent(TestEvent(TestEvent::GET_DATA_UNSUCCESS));
    TestEvent done(TestEvent::GET_DATA_SUCCESSFUL);
    done.test_questions = std::move(questions);
    dispatchEvent(done);
}

// --- download ---

void TestManager::downloadTest(const TestModel& test) {
    // Tests running_ and not downloading_, because downloading_ is still false during the question
    // request and false again during the wait before the success event.
    if (running_) {
        // The running download goes on; this one is refused at once.
        platform::log("[TestManager] download of test " + std::to_string(test.tst_id) + " refused: test " +
                      std::to_string(onDownload_ ? onDownload_->tst_id : 0) + " is still downloading");
        dispatchEvent(TestEvent(TestEvent::DOWNLOAD_UNSUCCESS));
        return;
    }
    running_ = true;
    // A copy is kept, since the callbacks need the test id long after the caller's reference may
    // have gone.
    onDownload_ = test;
    questionRequest_ = api.post(QUESTIONS_PATH, {{"tst_id", std::to_string(test.tst_id)}}, [this](const ApiReply& reply) {
        // Cleared before the reply is handled, so that a cancel from a listener does not try to
        // withdraw a request that has already been answered.
        questionRequest_ = 0;
        guard([&] { onQuestions(reply); });
    });
}

void TestManager::onQuestions(const ApiReply& reply) {
    if (!reply.ok()) {
        failDownload();
        return;
    }
    const json& id = common::convert::member(reply.body, "tst_id");
    const json& questions = common::convert::member(reply.body, "questions");
    const json& choices = common::convert::member(reply.body, "choices");
    const json& attachments = common::convert::member(reply.body, "choice_attachment");
    // A reply without its lists would delete the stored questions of the test,
    // and a test id outside the range of ids would be another test's.
    const std::optional<int32_t> testId = common::convert::toId(id);
    // Empty arrays pass this check: a test with no questions is a valid reply, and it clears the
    // stored ones.
    if (!testId || !questions.is_array() || !choices.is_array() || !attachments.is_array()) {
        platform::log("[TestManager] test reply lacks a test id or its lists; nothing stored");
        failDownload();
        return;
    }
    if (!storeQuestions(*testId, questions, choices, attachments)) {
        failDownload();
        return;
    }
    // A test without files is complete as soon as its rows are stored, and transferAsset must not
    // run on an empty list because it reads assets_[index_].
    if (assets_.empty()) {
        finishDownload();
        return;
    }
    // Set before the call because transferAsset can fail at once, and failDownload then has to be
    // the last to write this flag.
    downloading_ = true;
    transferAsset();
}

// Prepares one INSERT and runs it once per row on the shared statement. Each row must hold its
// values in the order of columns and be at least as long; no rows means nothing is executed.
// Errors are left to the caller's try block, where they prevent the commit.
void TestManager::insertRows(const std::string& table, const std::vector<std::string>& columns,
                             const std::vector<std::vector<platform::Value>>& rows) {
    std::string sql = "INSERT INTO " + table + " (";
    std::string values;
    std::vector<std::string> names;
    for (size_t c = 0; c < columns.size(); ++c) {
        sql += (c ? "," : "") + columns[c];
        names.push_back("@" + columns[c]);
        values += (c ? "," : "") + names.back();
    }
    sql += ") VALUES (" + values + ")";
    // The statement was last used by other SQL, so its old parameters are dropped before the new
    // text is set.
    _sqls.clearParameters();
    _sqls.setText(sql);
    for (const auto& row : rows) {
        // Every column is bound again for each row, so no value carries over from the row before.
        for (size_t c = 0; c < columns.size(); ++c) _sqls.bind(names[c], row[c]);
        _sqls.execute();
    }
    _sqls.clearParameters();
}

// Rebuilds the rows of one test and, along the way, the asset list. The fetch order is thumbnail,
// choice pictures, choice speech, then for each question its picture followed by its speech.
bool TestManager::storeQuestions(int tst_id, const json& questions, const json& choices, const json& attachments) {
    assets_.clear();
    index_ = 0;
    bool ok = false;
    try {
        openDbConncetion();
        // The thumbnail path comes from the catalogue row and not from the reply, so it is fetched
        // only when saveTest has already stored one.
        common::QueryResult stored =
            queryWithoutOpenDbConncetion("SELECT tst_thumbnail FROM sr_tests WHERE tst_id = @tst_id", {{"tst_id", tst_id}});
        if (stored.hasRows()) {
            const platform::Value& thumbnail = stored.data->front()["tst_thumbnail"];
            if (!thumbnail.isNull() && !common::convert::toText(thumbnail).empty())
                assets_.push_back({common::convert::toText(thumbnail), "thumbnail", "thumbnail"});
        }
        platform::Transaction tx(_sqlc);
        // Runs one DELETE whose only parameter is the test id. It uses the same statement as
        // insertRows, so the two may alternate but not overlap.
        auto removeFor = [&](const char* sql) {
            _sqls.clearParameters();
            _sqls.setText(sql);
            _sqls.bind("@tst_id", tst_id);
            _sqls.execute();
        };
        // Attachments, choices, questions: each deletion still finds the
        // stored questions and choices it goes through.
        removeFor(
            "DELETE FROM sr_test_question_choice_attachments WHERE tqc_id IN (SELECT tqc_id FROM "
            "sr_test_question_choices WHERE tq_id IN (SELECT tq_id FROM sr_test_questions WHERE tst_id = @tst_id))");
        // Elements that are not objects or have no id of their own are
        // skipped (and logged): they are neither stored nor fetched.
        const auto listedAttachments = support::listed(attachments, {"tqca_id"}, "TestManager", "choice_attachment");
        const auto listedChoices = support::listed(choices, {"tqc_id"}, "TestManager", "choices");
        const auto listedQuestions = support::listed(questions, {"tq_id"}, "TestManager", "questions");
        // Gives the id as text, which becomes the file name inside the asset's folder.
        auto idText = [](const json& element, const char* column) {
            return common::convert::toText(common::convert::toJson(support::columnValue(element, column)));
        };
        insertRows("sr_test_question_choice_attachments", attachmentColumns(),
                   support::rowsFrom(listedAttachments, attachmentColumns()));
        for (const json* a : listedAttachments)
            assets_.push_back({pathOf(common::convert::member(*a, "tqca_url")), "choice_attachment", idText(*a, "tqca_id")});

        removeFor(
            "DELETE FROM sr_test_question_choices WHERE tq_id IN (SELECT tq_id FROM sr_test_questions WHERE tst_id = "
            "@tst_id)");
        auto choiceRows = support::rowsFrom(listedChoices, choiceColumns());
        // Normalises the flag to 0 or 1 before storing: true and "1" become 1, while a missing
        // value or "yes" becomes 0. Rows and listedChoices run in parallel, so index i means the
        // same choice in both.
        for (size_t i = 0; i < choiceRows.size(); ++i)
            choiceRows[i][4] = platform::Value(isAnswer(common::convert::member(*listedChoices[i], "tqc_is_answer")) ? 1 : 0);
        insertRows("sr_test_question_choices", choiceColumns(), choiceRows);
        for (const json* c : listedChoices)
            if (hasAddress(common::convert::member(*c, "tqc_speech_url")))
                assets_.push_back({pathOf(common::convert::member(*c, "tqc_speech_url")), "choice_speech", idText(*c, "tqc_id")});

        removeFor("DELETE FROM sr_test_questions WHERE tst_id = @tst_id");
        insertRows("sr_test_questions", questionColumns(), support::rowsFrom(listedQuestions, questionColumns()));
        for (const json* q : listedQuestions) {
            const std::string tq_id = idText(*q, "tq_id");
            if (hasAddress(common::convert::member(*q, "tq_attachment_url")))
                assets_.push_back({pathOf(common::convert::member(*q, "tq_attachment_url")), "question_attachment", tq_id});
            if (hasAddress(common::convert::member(*q, "tq_speech_url")))
                assets_.push_back({pathOf(common::convert::member(*q, "tq_speech_url")), "question_speech", tq_id});
        }
        // ok turns true only after the commit, so a throw anywhere above, the commit included,
        // reports failure.
        tx.commit();
        ok = true;
    } catch (const std::exception& e) {
        platform::log(std::string("[TestManager] questions of the test not stored: ") + e.what());
        // Without stored rows there is nothing for the files to belong to, so the list built so
        // far is dropped.
        assets_.clear();
    }
    closeDbConncetion();
    return ok;
}

// storeQuestions writes these names into the assets and assetPath refuses any other. A new kind of
// asset therefore has to be added in both places, or its transfer fails for lack of a destination.
const std::vector<std::string>& TestManager::assetFolders() {
    static const std::vector<std::string> folders = {"thumbnail", "question_attachment", "question_speech",
                                                     "choice_speech", "choice_attachment"};
    return folders;
}

std::optional<std::filesystem::path> TestManager::assetPath(int tst_id, const std::string& folder,
                                                            const std::string& id) const {
    const auto& known = assetFolders();
    if (std::find(known.begin(), known.end(), folder) == known.end()) return std::nullopt;
    auto dir = files::safeJoin(TEST_DIR, std::to_string(tst_id));
    if (!dir) return std::nullopt;
    // The thumbnail is a file directly in the test's folder and ignores id. Other kinds sit one
    // level deeper: test 12, "choice_speech" and "7" give TEST_DIR/12/choice_speech/7.
    if (folder == "thumbnail") return *dir / "thumbnail";
    return files::safeJoin(*dir, folder + "/" + id);
}

std::optional<std::filesystem::path> TestManager::assetFile(int tst_id, const std::string& folder,
                                                            const std::string& id) const {
    auto path = assetPath(tst_id, folder, id);
    if (!path || !files::exists(*path) || files::isDirectory(*path)) return std::nullopt;
    return path;
}

// Paths are built from the id of the test on download, so there is no destination before the first
// downloadTest.
std::optional<std::filesystem::path> TestManager::destinationOf(const TestAsset& asset) const {
    if (!onDownload_) return std::nullopt;
    return assetPath(onDownload_->tst_id, asset.destination_folder, asset.destination);
}

// Starts the transfer of assets_[index_], which must exist. The size, buffer and failure flag of
// the previous asset are reset first, because onTransferComplete judges the new asset by them.
void TestManager::transferAsset() {
    announced_ = 0;
    pending_.clear();
    writeFailed_ = false;
    const TestAsset& asset = assets_[index_];
    destination_ = destinationOf(asset);
    try {
        if (!destination_) throw std::runtime_error("no destination for asset " + std::to_string(index_ + 1));
        // Dereferencing is sound here: destinationOf has just made the same join, and a refused
        // one would have left destination_ empty and thrown above.
        const auto folder = *files::safeJoin(TEST_DIR, std::to_string(onDownload_->tst_id));
        files::ensurePrivateFolder(folder);
        // Empties the file, since flushPending only appends and would otherwise add to bytes
        // already there.
        files::writeFile(temporaryFile_, "");
    } catch (const std::exception& e) {
        platform::log(std::string("[TestManager] asset not started: ") + e.what());
        failDownload();
        return;
    }
    // Counts from 1 for display, so index_ 0 is shown as "1".
    current_download_ = std::to_string(index_ + 1);

    platform::HttpRequest request;
    request.method = platform::HttpRequest::Method::Post;
    request.url = BASE_URL_API + ASSET_PATH;
    request.form = api.formFor({{"path", asset.file_path}});
    request.requireLength = true;  // a reply without a size is never the asset: it fails at once
    platform::HttpCallbacks cb;
    // Collects chunks and writes them in blocks of about 1 MiB. After a failed write later chunks
    // are dropped; the transfer runs on, and onTransferComplete then fails the download through
    // flushPending.
    cb.onData = [this](std::string_view chunk) {
        guard([&] {
            if (writeFailed_) return;
            pending_.append(chunk);
            if (pending_.size() >= kFlushBytes) flushPending();
        });
    };
    cb.onProgress = [this](int64_t received, int64_t total) {
        // Only a positive total is remembered, so announced_ stays 0 when no size is reported and
        // the completion check rejects the asset.
        if (total > 0) announced_ = total;
        TestEvent progress(TestEvent::PROGRESS);
        progress.current_download = current_download_;
        progress.total_download = std::to_string(assets_.size());
        // Whole percent, rounded down: 512 of 2048 bytes gives 25, and 2047 of 2048 gives 99. The
        // test on total also avoids a division by zero.
        progress.progress_percentage = std::to_string(total > 0 ? received * 100 / total : 0);
        dispatchEvent(progress);
    };
    cb.onComplete = [this](const platform::HttpResponse& response) { guard([&] { onTransferComplete(response); }); };
    cb.onFault = [this](long status, const std::string&) {
        platform::log("[TestManager] asset " + current_download_ + " failed, status " + std::to_string(status));
        failDownload();
    };
    transfer_ = platform::RunLoop::current().http().send(std::move(request), std::move(cb));
}

// Appends the buffered bytes and empties the buffer; an empty buffer counts as success. A failure
// is remembered until the next transferAsset, so every later call for this asset returns false.
bool TestManager::flushPending() {
    if (writeFailed_) return false;
    try {
        if (!pending_.empty()) files::appendFile(temporaryFile_, pending_);
        pending_.clear();
        return true;
    } catch (const std::exception& e) {
        platform::log(std::string("[TestManager] temporary file not written: ") + e.what());
        writeFailed_ = true;
        pending_.clear();
        return false;
    }
}

void TestManager::onTransferComplete(const platform::HttpResponse& response) {
    // Only a success reply is the asset (redirects are not followed, and the
    // client reports error statuses as faults).
    if (response.status < 200 || response.status >= 300) {
        platform::log("[TestManager] asset " + current_download_ + " answered with status " +
                      std::to_string(response.status));
        failDownload();
        return;
    }
    if (announced_ <= 0) {
        platform::log("[TestManager] asset " + current_download_ + " came without a size");
        failDownload();
        return;
    }
    // Writes the tail that never reached the block size. For an asset under 1 MiB this is the only
    // write, and it has to happen before the move.
    if (!flushPending()) {
        failDownload();
        return;
    }
    try {
        // The older asset stays until the new one, flushed, replaces it in
        // one step; only a folder in the way goes first.
        if (files::isDirectory(*destination_)) files::remove(*destination_);
        files::createDirectories(destination_->parent_path());
        files::moveReplace(temporaryFile_, *destination_);
    } catch (const std::exception& e) {
        platform::log(std::string("[TestManager] asset not moved into place: ") + e.what());
        failDownload();
        return;
    }
    // With 3 assets, index_ 2 is the last: 2 + 1 >= 3 finishes. index_ is raised only after this
    // test, so it never points past the list.
    if (index_ + 1 >= assets_.size()) {
        finishDownload();
        return;
    }
    ++index_;
    if (downloading_) transferAsset();
}

// Reached after the last asset, or straight from onQuestions when there are none. The test is
// marked as downloaded first; if that cannot be stored, the download counts as failed although the
// files are in place.
void TestManager::finishDownload() {
    downloading_ = false;
    transfer_.reset();
    bool marked = false;
    try {
        marked = query("UPDATE sr_tests SET tst_status = 1 WHERE tst_id = @tst_id", {{"tst_id", onDownload_->tst_id}}).ok();
    } catch (const std::exception& e) {
        platform::log(std::string("[TestManager] test status not set: ") + e.what());
    }
    if (!marked) {
        failDownload();
        return;
    }
    // running_ stays true during this delay, so a further downloadTest is still refused.
    completion_ = platform::RunLoop::current().setTimeout(COMPLETION_DELAY_MS, [this] {
        // Cleared before the event, so that a listener may start the next download from its
        // handler.
        running_ = false;
        dispatchEvent(TestEvent(TestEvent::DOWNLOAD_SUCCESSFUL));
    });
}

// Clears the state before sending the event. Listeners can then start a new download, and guard,
// which fails a download only while running_ is set, does not announce a second outcome if a
// listener throws.
void TestManager::failDownload() {
    downloading_ = false;
    running_ = false;
    transfer_.reset();
    completion_.cancel();
    pending_.clear();
    // No partial asset stays behind (on a full disk it holds the room the
    // learner needs back).
    files::remove(temporaryFile_);
    dispatchEvent(TestEvent(TestEvent::DOWNLOAD_UNSUCCESS));
}

// Unlike failDownload this sends no event, and it also takes back what was already stored:
// deleteTest sets the status to 0 and removes the folder with the assets moved so far.
void TestManager::cancelDownload() {
    // Whatever request is out is withdrawn: nothing is announced after a cancel.
    if (questionRequest_) api.cancel(questionRequest_);
    questionRequest_ = 0;
    running_ = false;
    transfer_.reset();
    completion_.cancel();
    pending_.clear();
    files::remove(temporaryFile_);
    assets_.clear();
    downloading_ = false;
    if (onDownload_) deleteTest(onDownload_->tst_id);
}

bool TestManager::deleteTest(int tst_id) {
    // The folder goes only once the row says the test is not downloaded.
    const common::QueryResult r = query("UPDATE sr_tests SET tst_status = 0 WHERE tst_id = @tst_id", {{"tst_id", tst_id}});
    // Stopping here keeps the files of a test whose row may still say it is downloaded.
    if (!r.ok()) {
        platform::log("[TestManager] test " + std::to_string(tst_id) + " not deleted: " + r.message);
        return false;
    }
    auto folder = files::safeJoin(TEST_DIR, std::to_string(tst_id));
    // A folder that was not there counts as deleted; the result is false only when the path is
    // refused or the folder still exists afterwards.
    return folder && (files::remove(*folder) || !files::exists(*folder));
}

common::QueryResult TestManager::queryTests() {
    return query("SELECT tst_id, tst_code, tst_title, tst_status, tst_time_limit FROM sr_tests ORDER BY tst_id");
}

}  // namespace ivracore
