// TestManager: the tests of a catalogue organised in lessons, their question
// trees, and the download of a test with its assets.
//
// Tables: sr_tests (one row per test, keyed by tst_id), sr_test_questions,
// sr_test_question_choices and sr_test_question_choice_attachments. The
// assets of test T (its thumbnail, choice pictures, choice and question
// speech, question pictures) are files under TEST_DIR/T named by fixed folder
// names and decimal ids, never by anything the server sends; the server's
// file path only travels as the form field of the asset request. Assets are
// fetched one after another, each streamed into "temporary_assets_file" in
// the data folder and moved into place when complete.
//
// Outcomes are TestEvent notifications: the catalogue save ends with
// "SYNC_SUCCESSFUL" (every row written) or "SYNC_UNSUCCESS"; a download ends
// with "DOWNLOAD_SUCCESSFUL" 500 ms (run loop clock) after its last asset, or
// with "SYNC_UNSUCCESS" (== DOWNLOAD_UNSUCCESS) on any failure; the question
// tree comes with "GET_DATA_SUCCESSFUL". keep_unuse_contents has no effect on
// tests: tests the server no longer lists stay stored.
//
// Thread: the event thread only; construct after InitializeManager. One
// download at a time: start the next after the end notification of the
// previous one (or after cancelDownload). Destroying the manager cancels its
// requests, its transfer and a pending completion; nothing follows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivracore/classes/BaseManager.h"
#include "ivracore/classes/ManagerSupport.h"
#include "ivracore/events/TestEvent.h"
#include "ivracore/models/TestModel.h"
#include "platform/HttpClient.h"
#include "platform/RunLoop.h"

namespace ivracore {

class TestManager : public BaseManager {
public:
    static constexpr const char* QUESTIONS_PATH = "zindra/zindra_api/get_test_questions_data";
    static constexpr const char* ASSET_PATH = "zindra/zindra_api/download_test_asset";
    static constexpr const char* TEMPORARY_FILE = "temporary_assets_file";
    // Delay between the last asset and "DOWNLOAD_SUCCESSFUL".
    static constexpr int64_t COMPLETION_DELAY_MS = 500;

    // One file to fetch: file_path is sent as it came from the server;
    // destination_folder and destination name the file under TEST_DIR/T
    // ("thumbnail"/"thumbnail" for the test thumbnail, else a fixed folder
    // name and a decimal id).
    struct TestAsset {
        std::string file_path;
        std::string destination_folder;
        std::string destination;
        bool operator==(const TestAsset&) const = default;
    };

    // Creates TEST_DIR when it is missing.
    explicit TestManager(bool keep_unuse_contents = false);
    ~TestManager() override;

    // Stores the server's tests (a JSON array of objects keyed by the 26
    // columns of sr_tests; null counts as empty; elements that are not
    // objects or have no tst_id are skipped and logged), one row per test in its own
    // transaction: a new test gets tst_status 0, a changed tst_modified 2, an
    // unchanged one keeps its status. Sends "PROGRESS" ("Test update (i/n)")
    // after each test, then "SYNC_SUCCESSFUL", or "SYNC_UNSUCCESS" when some
    // row could not be written (every row is tried), before it returns.
    void saveTest(const nlohmann::json& tests);

    // The stored test, or none. Raises platform::DatabaseError when the
    // database file cannot be opened.
    std::optional<TestModel> getTestById(int tst_id);
    // For the front ends: every test (tst_id, tst_code, tst_title,
    // tst_status, tst_time_limit), ascending by tst_id; a failed read has
    // status 0.
    common::QueryResult queryTests();

    // Assembles the question tree of the test and sends it with
    // "GET_DATA_SUCCESSFUL" (test_questions: an array of question objects,
    // before it returns). Questions come in random order when the test asks
    // for it, else by tq_sorting; choices in random order when the question
    // asks for it, else in table order. Each question holds its columns plus
    // test_question_choices, tsq_answered = false, tsq_time_used = 0 and
    // tsq_correct = false; each choice its columns plus
    // test_question_choice_attachments, is_selected = false, is_visible = true
    // and tst_id. A failed read of the questions gives "GET_DATA_UNSUCCESS"
    // only; a failed read of choices or attachments gives one
    // "GET_DATA_UNSUCCESS" each, leaves that list empty and goes on.
    void getDetailByTest(const TestModel& test);

    // Fetches the questions of the test, replaces its questions, choices and
    // attachments in one transaction, then fetches every asset. Returns at
    // once; ends later with "DOWNLOAD_SUCCESSFUL" (tst_status becomes 1) or
    // "SYNC_UNSUCCESS" (the status is unchanged; assets already in place stay).
    // Only a 2xx reply becomes an asset file; any other reply fails the
    // download. Every path ends in exactly one of the two outcomes (an
    // exception inside the download is a failure). While a download is going
    // (from this call until its outcome) a further call is refused with
    // "SYNC_UNSUCCESS" before it returns, and the first goes on.
    void downloadTest(const TestModel& test);

    // Withdraws the question request or stops the running transfer
    // (whichever is out) and a pending completion, empties the asset list and
    // calls deleteTest for the test on download. No outcome follows.
    void cancelDownload();

    // Sets tst_status to 0 and then deletes TEST_DIR/tst_id with everything
    // in it; the question rows stay. True when both were done; when the
    // status cannot be stored the folder stays and it gives false.
    bool deleteTest(int tst_id);

    // The folder names of the assets (TEST_DIR/T/<folder>/<id>), and
    // "thumbnail" for the test's own picture (TEST_DIR/T/thumbnail).
    static const std::vector<std::string>& assetFolders();
    // Where an asset of test tst_id is stored: folder is one of
    // assetFolders() and id the decimal id of its question, choice or
    // attachment (not used for the thumbnail); none for another folder or a
    // name safeJoin refuses.
    std::optional<std::filesystem::path> assetPath(int tst_id, const std::string& folder, const std::string& id) const;
    // assetPath when a file (not a folder) is there.
    std::optional<std::filesystem::path> assetFile(int tst_id, const std::string& folder, const std::string& id) const;

    // The asset list of the current (or last) download, in fetch order.
    const std::vector<TestAsset>& assets() const { return assets_; }
    bool downloading() const { return downloading_; }
    bool keepUnuseContents() const { return keep_unuse_contents; }

private:
    void onQuestions(const ApiReply& reply);
    // Replaces the rows of the test and lists its assets; false on failure.
    bool storeQuestions(int tst_id, const nlohmann::json& questions, const nlohmann::json& choices,
                        const nlohmann::json& attachments);
    void insertRows(const std::string& table, const std::vector<std::string>& columns,
                    const std::vector<std::vector<platform::Value>>& rows);
    std::optional<std::filesystem::path> destinationOf(const TestAsset& asset) const;
    void transferAsset();
    void onTransferComplete(const platform::HttpResponse& response);
    // Runs one step of a download; an exception fails the download.
    template <class F>
    void guard(F&& step) {
        support::guarded("TestManager", step, [this] {
            if (running_) failDownload();
        });
    }
    bool flushPending();
    void finishDownload();
    void failDownload();

    bool keep_unuse_contents = false;
    std::optional<TestModel> onDownload_;
    std::vector<TestAsset> assets_;
    size_t index_ = 0;
    std::string current_download_;
    bool downloading_ = false;
    bool running_ = false;  // from downloadTest until its outcome (or a cancel)
    CatalogueApi::RequestId questionRequest_ = 0;
    int64_t announced_ = 0;
    std::filesystem::path temporaryFile_;
    std::optional<std::filesystem::path> destination_;
    std::string pending_;       // received bytes not yet appended to the temporary file
    bool writeFailed_ = false;  // appending to the temporary file failed during this transfer
    platform::HttpRequestHandle transfer_;
    platform::RunLoop::Timer completion_;
};

}  // namespace ivracore
