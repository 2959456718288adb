// Content items: the catalogue save with its change detection and
// fetch-again flags, the removal of items that left the catalogue, the item
// queries, deleteContent and redownloadUpdate.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "CatalogueFixture.h"
#include "support/BusyTimeout.h"
#include "ivracore/classes/IvraManager.h"
#include "common/ValueConvert.h"
#include "platform/Files.h"

namespace {

using catalogue_testing::EventRecorder;
using ivracore::IvraEvent;
using ivracore::IvraManager;
using ivracore::IvraModel;
using nlohmann::json;
namespace fs = platform::files;

// A server object with every column: a file and stamp 1 for each media item.
json item(int id, const std::string& title = "Item") {
    json o = json::object();
    // Puts each column into the object first, so that no key is absent; a column not set below is
    // sent as null.
    for (const auto& column : IvraModel::columnNames()) o[column] = nullptr;
    o["mc_id"] = id;
    o["mc_title"] = title + " " + std::to_string(id);
    o["mc_description"] = "about it";
    o["mc_status"] = 0;
    o["mc_modified"] = 1;
    o["mc_language"] = 2;
    o["mc_external_link_open_behaviour"] = 1;
    // Two calls with the same id give equal file names and stamps, so a save sees only the media
    // changes a test makes itself. The name follows the item type, for example "video.dat".
    for (const auto& m : ivracore::ivraMediaItems()) {
        o[m.filename_column] = std::string(m.item_type) + ".dat";
        o[m.modified_column] = 1;
        o[m.redownload_column] = 0;
    }
    for (const char* flag : {"mc_show_external_link", "mc_enable_leeson_video", "mc_lesson_show", "mc_listen_show",
                             "mc_semantics_show", "mc_pronunciation_show", "mc_reading_show", "mc_simulation_show",
                             "mc_audition_show", "mc_test_show", "mc_youtube_video_show", "mc_ivra_show",
                             "mc_experiment_show"})
        o[flag] = 1;
    for (const char* n : {"mc_file_size", "mc_expiry_date"}) o[n] = 0;
    return o;
}

class ContentCatalogue : public catalogue_testing::CatalogueFixture {
protected:
    // Writes a file below the content folder, creating its folders.
    void putFile(const std::string& relative, const std::string& bytes = "bytes") {
        const auto path = config().CONTENT_DIR / relative;
        fs::createDirectories(path.parent_path());
        fs::writeFile(path, bytes);
    }
    // Saves and returns the outcome notification (the last one).
    IvraEvent save(IvraManager& m, const json& contents, const json* map = nullptr) {
        // Listens to progress as well as to the outcome, so the last recorded event is the outcome
        // only because the save sends it after the progress.
        EventRecorder<IvraEvent> rec(m, {IvraEvent::SYNC_SUCCESSFUL, IvraEvent::SYNC_UNSUCCESS, IvraEvent::PROGRESS});
        // A null map and an empty one differ: null takes the save that leaves the stored map
        // alone, a pointer to an empty list replaces the map with nothing.
        if (map) m.saveContent(contents, *map);
        else m.saveContent(contents);
        lastEvents = rec.events;
        // Calling back() on an empty vector is undefined, so a save that sent nothing gives the
        // type "none", which equals neither outcome.
        return rec.events.empty() ? IvraEvent("none") : rec.events.back();
    }
    // Reads each flag through the member pointer of its media item, so the result follows the
    // media table without naming a field. The set makes the comparison independent of the table's
    // order.
    std::set<std::string> flagged(const IvraModel& m) {
        std::set<std::string> out;
        for (const auto& item : ivracore::ivraMediaItems())
            if (m.*item.redownload) out.insert(item.item_type);
        return out;
    }
    // Keeps order and repeated ids. A missing result and an empty one both come out as an empty
    // vector, so a test that needs the difference asks has_value() itself.
    std::vector<int> ids(const IvraManager::Rows& rows) {
        std::vector<int> out;
        if (rows)
            for (const auto& r : *rows) out.push_back(common::convert::toInt(r["mc_id"]));
        return out;
    }
    // What the latest save sent, progress included; the next save replaces it.
    std::vector<IvraEvent> lastEvents;
};

TEST_F(ContentCatalogue, StatusAndFlagsFollowTheStoredRow) {
    // Status 0 is never downloaded, 1 is downloaded and 2 is update pending. A new item gets 0 and
    // no flags, whatever was sent. With an unchanged mc_modified the status stays and the flags
    // are taken as sent. With a changed one, a media item is flagged when its stamp differs, or
    // its file name in the case of the video. A changed file then turns status 1 into 2, no
    // changed file turns 2 into 1, and 0 stays 0.
    struct Case {
        const char* what;
        int storedStatus;  // -1: no stored row
        std::function<void(json&)> change;
        int status;
        std::set<std::string> flags;
    } cases[] = {
        {"a new item starts at 0 with no flag", -1,
         [](json& o) { o["mc_status"] = 1; o["mc_video_redownload"] = 1; }, 0, {}},
        {"same stamp (as text) keeps the status; flags as sent", 2,
         [](json& o) { o["mc_modified"] = "1"; o["mc_thumbnail_modified"] = 9; o["mc_video_redownload"] = 1; }, 2,
         {"video"}},
        {"same stamp: flags set earlier are replaced by the sent ones", 1, [](json&) {}, 1, {}},
        {"changed thumbnail of a downloaded item", 1,
         [](json& o) { o["mc_modified"] = 2; o["mc_thumbnail_modified"] = 2; }, 2, {"thumbnail"}},
        {"changed video of an item never downloaded", 0,
         [](json& o) { o["mc_modified"] = 2; o["mc_video_modified"] = 2; }, 0, {"video"}},
        {"new video file name with the same stamps", 1,
         [](json& o) { o["mc_modified"] = 2; o["mc_video_filename"] = "other.mp4"; }, 2, {"video"}},
        {"script file names are not compared", 1,
         [](json& o) { o["mc_modified"] = 2; o["mc_subtitle_listen_filename"] = "other.srt"; }, 1, {}},
        {"lesson video and two scripts", 1,
         [](json& o) {
             // The three stamps differ from the stored 1, so three flags are raised; the other
             // media keep stamp 1 and stay unflagged. The 6 is sent as text and still counts as a
             // change.
             o["mc_modified"] = 2;
             o["mc_lesson_video_modified"] = 5;
             o["mc_subtitle_ivra_modified"] = 5;
             o["mc_subtitle_experiment_modified"] = "6";
         },
         2, {"lesson_video", "subtitle_ivra", "subtitle_experiment"}},
        {"no file changed: downloaded stays current", 1, [](json& o) { o["mc_modified"] = 2; }, 1, {}},
        {"no file changed: update pending becomes current", 2, [](json& o) { o["mc_modified"] = 2; }, 1, {}},
        {"no file changed: never downloaded stays 0", 0, [](json& o) { o["mc_modified"] = 2; }, 0, {}},
        {"a stamp sent as equal text is no change", 1,
         [](json& o) { o["mc_modified"] = 2; o["mc_video_modified"] = "1"; }, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IvraManager m;
        // Removes the row of the case before, as the cases share one database. Without it the case
        // with no stored row would find one.
        save(m, json::array());  // empty table
        if (c.storedStatus >= 0) {
            save(m, json::array({item(1)}));
            // The save stores a new item with status 0, so the wanted status is set directly. The
            // subtitle flag set along with it is in no expected result, which shows that a save
            // replaces the stored flags and does not add to them.
            execSql("UPDATE sr_zindra_contents SET mc_status = " + std::to_string(c.storedStatus) +
                    ", mc_subtitle_lesson_redownload = 1");
        }
        json next = item(1);
        c.change(next);
        EXPECT_EQ(save(m, json::array({next})).type, "SYNC_SUCCESSFUL");
        const IvraModel stored = m.getIvraById(1);
        EXPECT_EQ(stored.mc_status, c.status);
        EXPECT_EQ(flagged(stored), c.flags);
    }
}

TEST_F(ContentCatalogue, VideoFileNamesCompareAsTexts) {
    // Two names that read as the same number are still two files.
    for (const auto& [before, after, flags] : {std::tuple{"100", "0100", std::set<std::string>{"video"}},
                                               std::tuple{"7", "7.0", std::set<std::string>{"video"}},
                                               std::tuple{"100", "100", std::set<std::string>{}}}) {
        SCOPED_TRACE(std::string(before) + " -> " + after);
        IvraManager m;
        json stored = item(1);
        stored["mc_video_filename"] = before;
        save(m, json::array({stored}));
        // Stands for a downloaded item whose catalogue entry then changes.
        execSql("UPDATE sr_zindra_contents SET mc_status = 1");
        json next = stored;
        // The names are compared only when mc_modified changes; with the old stamp the flags would
        // be taken as sent and the names would not matter.
        next["mc_modified"] = 2;
        next["mc_video_filename"] = after;
        save(m, json::array({next}));
        EXPECT_EQ(flagged(m.getIvraById(1)), flags);
    }
}

TEST_F(ContentCatalogue, ReportsProgressPerObjectThenTheOutcome) {
    IvraManager m;
    EXPECT_EQ(save(m, json::array({item(1), item(2), item(3)})).type, "SYNC_SUCCESSFUL");
    // Three progress reports, counted from 1, and the outcome as the fourth event.
    ASSERT_EQ(lastEvents.size(), 4u);
    EXPECT_EQ(lastEvents[0].message, "Content update (1/3)");
    EXPECT_EQ(lastEvents[2].type, "PROGRESS");
    EXPECT_EQ(lastEvents[2].message, "Content update (3/3)");
    EXPECT_TRUE(lastEvents[3].arr_deleted_content.empty());
}

TEST_F(ContentCatalogue, WritesEveryKeyAndTurnsAbsentOnesIntoColumnDefaults) {
    IvraManager m;
    json full = item(1);
    full["mc_file_size"] = 123456;
    full["mc_external_link_title"] = "Read more";
    // The second object has only an id and a title. The first sends language 2, so that a stored
    // value can be told from the column default 1.
    save(m, json::array({full, json{{"mc_id", 2}, {"mc_title", "Bare"}}}));
    const IvraModel a = m.getIvraById(1);
    EXPECT_EQ(a.mc_language, 2);
    EXPECT_EQ(a.mc_file_size, 123456);
    EXPECT_EQ(a.mc_external_link_title, "Read more");
    EXPECT_EQ(a.mc_subtitle_audition_filename, "subtitle_audition.dat");
    EXPECT_TRUE(a.mc_youtube_video_show);
    const IvraModel b = m.getIvraById(2);
    EXPECT_EQ(b.mc_title, "Bare");
    EXPECT_EQ(b.mc_language, 1);
    EXPECT_EQ(b.mc_external_link_open_behaviour, 1);
    EXPECT_TRUE(b.mc_lesson_show);
    EXPECT_FALSE(b.mc_reading_show);
    // The default is the four-letter text "null", not a database null. Code that asks whether an
    // item has a file must treat this text as no file, as the forced update does.
    EXPECT_EQ(b.mc_video_filename, "null");
}

TEST_F(ContentCatalogue, ItemsThatLeftTheCatalogueGoWithTheirFolders) {
    IvraManager m;
    save(m, json::array({item(1), item(2), item(3)}));
    for (int id : {1, 2, 3}) putFile(std::to_string(id) + "/video");
    // A file beside the item folders that belongs to no item; the clean-up must leave it in place.
    putFile("other", "not an item");

    IvraEvent done = save(m, json::array({item(2)}));
    EXPECT_EQ(done.type, "SYNC_SUCCESSFUL");
    // Items 1 and 3 are missing from the new list, so they are reported, and in this order. A
    // record holds two fields, the id and the title, enough to name the item after its row is
    // gone.
    ASSERT_EQ(done.arr_deleted_content.size(), 2u);
    EXPECT_EQ(done.arr_deleted_content[0]["mc_id"].integer(), 1);
    EXPECT_EQ(done.arr_deleted_content[0]["mc_title"].text(), "Item 1");
    EXPECT_EQ(done.arr_deleted_content[1].size(), 2u);
    EXPECT_FALSE(fs::exists(config().CONTENT_DIR / "1"));
    EXPECT_TRUE(fs::exists(config().CONTENT_DIR / "2" / "video"));
    EXPECT_FALSE(fs::exists(config().CONTENT_DIR / "3"));
    EXPECT_TRUE(fs::exists(config().CONTENT_DIR / "other"));
    // An id with no row gives a record in its default state, not an error, so callers have to
    // check the record itself.
    EXPECT_EQ(m.getIvraById(1), IvraModel());

    // An empty list removes every item.
    done = save(m, json::array());
    ASSERT_EQ(done.arr_deleted_content.size(), 1u);
    // With no matching row the query gives no value, which is not the same as an empty list.
    EXPECT_FALSE(m.getIvraByStatus().has_value());
    EXPECT_FALSE(fs::exists(config().CONTENT_DIR / "2"));
}

TEST_F(ContentCatalogue, KeepUnuseContentsDeletesNothing) {
    IvraManager keep(true);
    // The constructor argument turns removal off. The empty list saved below would otherwise
    // delete both items and the folder of item 1.
    save(keep, json::array({item(1), item(2)}));
    putFile("1/video", "bytes");
    IvraEvent done = save(keep, json::array());
    EXPECT_EQ(done.type, "SYNC_SUCCESSFUL");
    EXPECT_TRUE(done.arr_deleted_content.empty());
    EXPECT_EQ(keep.getIvraById(1).mc_id, 1);
    EXPECT_TRUE(fs::exists(config().CONTENT_DIR / "1" / "video"));
}

TEST_F(ContentCatalogue, TheMapIsReplacedOnlyWhenGiven) {
    IvraManager m;
    // The first two entries are listed against their cncm_ordering. Course 10 must still give item
    // 1 before item 2, so the order comes from that column and not from the order of the entries.
    const json map = json::array({{{"cncm_id", 1}, {"crs_id", 10}, {"mc_id", 2}, {"cncm_ordering", 2}},
                                  {{"cncm_id", 2}, {"crs_id", 10}, {"mc_id", 1}, {"cncm_ordering", 1}},
                                  {{"cncm_id", 3}, {"crs_id", 11}, {"mc_id", 1}, {"cncm_ordering", 1}}});
    save(m, json::array({item(1, "Greeting"), item(2, "Goodbye")}), &map);
    EXPECT_EQ(ids(m.getIvraByCourse(10)), (std::vector<int>{1, 2}));
    EXPECT_FALSE(m.getIvraByCourse(12).has_value());
    save(m, json::array({item(1, "Greeting"), item(2, "Goodbye")}));  // map left as it was
    EXPECT_EQ(ids(m.getIvraByCourse(11)), std::vector<int>{1});
    const json empty = json::array();
    // Here the empty map is passed, so the stored entries go and course 10 has no result, although
    // item 1 is still in the catalogue.
    save(m, json::array({item(1, "Greeting")}), &empty);
    EXPECT_FALSE(m.getIvraByCourse(10).has_value());
}

TEST_F(ContentCatalogue, AFailedWriteIsReportedAsFailure) {
    IvraManager m;
    save(m, json::array({item(1)}));
    // The content rows: a key that cannot be an integer key rolls the whole write back.
    json bad = item(2);
    // An id that is present but not a number fails the save; it is not skipped as an element
    // without an id is.
    bad["mc_id"] = "two";
    // Stands before the bad element in the list, so the old title afterwards shows that a change
    // earlier in the same save was undone too.
    json renamed = item(1, "Renamed");
    EXPECT_EQ(save(m, json::array({renamed, bad})).type, "SYNC_UNSUCCESS");
    EXPECT_EQ(m.getIvraById(1).mc_title, "Item 1");

    // The map: its table is gone. The save is one transaction, so the content
    // rows keep the old revision too (never a mix of two revisions).
    execSql("DROP TABLE sr_course_zindra_content_map");
    const json map = json::array({{{"cncm_id", 1}, {"crs_id", 10}, {"mc_id", 1}, {"cncm_ordering", 1}}});
    // The content list is good this time and only the map can fail, so the unchanged title shows
    // that both are written together.
    EXPECT_EQ(save(m, json::array({renamed}), &map).type, "SYNC_UNSUCCESS");
    EXPECT_EQ(m.getIvraById(1).mc_title, "Item 1");
}

TEST_F(ContentCatalogue, AnItemWhoseRowCannotBeDeletedKeepsItsFiles) {
    IvraManager m;
    save(m, json::array({item(1), item(2)}));
    execSql("UPDATE sr_zindra_contents SET mc_status = 1");
    putFile("1/video");
    putFile("2/video");
    {
        // Another connection holds the write lock for the whole save; the
        // save waits 50 ms for it, not seconds.
        testing_support::BusyTimeout quick(50);
        auto lock = openAppDb();
        // Takes the write lock at once and not at the first write. It is held until the connection
        // closes at the end of the block.
        lock->exec("BEGIN IMMEDIATE");
        // Item 1 is missing from the list, so this save would delete its row and folder if it
        // could write.
        IvraEvent done = save(m, json::array({item(2)}));
        EXPECT_EQ(done.type, "SYNC_UNSUCCESS");
        // A failed save must not name item 1 as deleted, because a listener would then treat an
        // item that is still stored as gone.
        EXPECT_TRUE(done.arr_deleted_content.empty());
        EXPECT_TRUE(fs::exists(config().CONTENT_DIR / "1" / "video")) << "the row stays, so do its files";
    }
    EXPECT_EQ(m.getIvraById(1).mc_status, 1);
    // Without the lock the next save removes it, files and all.
    IvraEvent done = save(m, json::array({item(2)}));
    EXPECT_EQ(done.type, "SYNC_SUCCESSFUL");
    ASSERT_EQ(done.arr_deleted_content.size(), 1u);
    EXPECT_FALSE(fs::exists(config().CONTENT_DIR / "1"));
    EXPECT_TRUE(fs::exists(config().CONTENT_DIR / "2" / "video"));
}

TEST_F(ContentCatalogue, QueriesByStatusKeywordAndFiles) {
    IvraManager m;
    // Item 1 is in two courses and item 2 in one, so a query that joins the map gives three rows
    // for two items.
    const json map = json::array({{{"cncm_id", 1}, {"crs_id", 10}, {"mc_id", 1}, {"cncm_ordering", 1}},
                                  {{"cncm_id", 2}, {"crs_id", 11}, {"mc_id", 1}, {"cncm_ordering", 3}},
                                  {{"cncm_id", 3}, {"crs_id", 10}, {"mc_id", 2}, {"cncm_ordering", 2}}});
    save(m, json::array({item(1, "50% off"), item(2, "500 words")}), &map);
    execSql("UPDATE sr_zindra_contents SET mc_status = 1 WHERE mc_id = 2");
    // Called without an argument, the query gives the downloaded items: item 2 has status 1, item
    // 1 still has 0.
    EXPECT_EQ(ids(m.getIvraByStatus()), std::vector<int>{2});
    EXPECT_EQ(ids(m.getIvraBykeyword("50%")), (std::vector<int>{1, 2, 1}));  // % is a wildcard; 1 is in two courses
    // The underscore stands for one character: "0_ w" matches the "00 w" in "500 words" and
    // nothing in "50% off".
    EXPECT_EQ(ids(m.getIvraBykeyword("0_ w")), std::vector<int>{2});
    // The quote is searched for as part of the text. Pasted into the statement, this keyword would
    // end the pattern and match each row.
    EXPECT_EQ(ids(m.getIvraBykeyword("' OR 1=1 --")), std::vector<int>{});
    EXPECT_FALSE(m.getIvraBykeyword("zzz").has_value());

    EXPECT_FALSE(m.checkContentDirExist(1));
    // Files are stored without an extension, so this is the file the server calls lesson1.mp4.
    putFile("1/lesson1", "x");
    EXPECT_TRUE(m.checkContentDirExist(1));
    EXPECT_TRUE(m.checkFileExist(1, "lesson1.mp4"));
    // The name is cut at its first dot, not its last, so lesson1.tar.gz and lesson1.mp4 both lead
    // to the stored file lesson1.
    EXPECT_TRUE(m.checkFileExist(1, "lesson1.tar.gz"));
    EXPECT_FALSE(m.checkFileExist(1, "lesson2.mp4"));
    // Followed literally, this path leads back into folder 1, where lesson1 exists; the name is
    // refused all the same because it leaves the item's folder on the way.
    EXPECT_FALSE(m.checkFileExist(1, "../1/lesson1.mp4"));
    // The path of a file on the device, by its server name.
    EXPECT_EQ(m.mediaFile(1, "lesson1.mp4"), config().CONTENT_DIR / "1" / "lesson1");
    // mediaPath tells where a file belongs whether or not it is there, while mediaFile gives a
    // path only for an existing file. For a refused name mediaPath has no value either.
    EXPECT_EQ(m.mediaPath(1, "lesson2.mp4"), config().CONTENT_DIR / "1" / "lesson2");
    EXPECT_FALSE(m.mediaFile(1, "lesson2.mp4").has_value());
    EXPECT_FALSE(m.mediaPath(1, "../2/lesson1.mp4").has_value());
    EXPECT_FALSE(m.mediaFile(2, "").has_value());

    // With the content table gone, the status query has no value. The map still lists items for
    // course 10, so that query gives a list, which is empty because the item rows cannot be read.
    execSql("DROP TABLE sr_zindra_contents");
    EXPECT_FALSE(m.getIvraByStatus().has_value());
    ASSERT_TRUE(m.getIvraByCourse(10).has_value());
    EXPECT_TRUE(m.getIvraByCourse(10)->empty());
}

TEST_F(ContentCatalogue, DeleteAndForcedUpdate) {
    IvraManager m;
    json o = item(1);
    // The text "null" counts as having no file, so the forced update must not flag this item.
    o["mc_subtitle_reading_filename"] = "null";
    o["mc_lesson_video_filename"] = "";
    save(m, json::array({o}));
    execSql("UPDATE sr_zindra_contents SET mc_status = 1, mc_video_redownload = 1");
    putFile("1/video", "bytes");

    const IvraModel before = m.getIvraById(1);
    // Sets status 2 and raises the flag of each media item that has a file name, including the
    // video, whose flag was already set.
    m.redownloadUpdate(before);
    const IvraModel after = m.getIvraById(1);
    EXPECT_EQ(after.mc_status, 2);
    // The expected flags are built from the media table, less the two items without a file, so a
    // new media type is covered without a change here.
    std::set<std::string> all;
    for (const auto& i : ivracore::ivraMediaItems()) all.insert(i.item_type);
    all.erase("subtitle_reading");
    all.erase("lesson_video");
    EXPECT_EQ(flagged(after), all);
    EXPECT_EQ(before.mc_status, 1);  // the record passed in is a snapshot

    // Removes the folder and sets the status to 0 but keeps the row, so the item stays in the
    // catalogue and can be downloaded again.
    EXPECT_TRUE(m.deleteContent(1));
    const IvraModel gone = m.getIvraById(1);
    EXPECT_EQ(gone.mc_status, 0);
    EXPECT_EQ(flagged(gone), all);  // flags stay
    EXPECT_FALSE(fs::exists(config().CONTENT_DIR / "1"));
}

// When the row cannot be written (another program holds the write lock),
// nothing changes: the files go only after the status says they are gone,
// and the forced update marks all of its flags and its status or none.
TEST_F(ContentCatalogue, DeleteAndForcedUpdateChangeNothingWhenTheRowCannotBeWritten) {
    IvraManager m;
    save(m, json::array({item(1)}));
    execSql("UPDATE sr_zindra_contents SET mc_status = 1");
    putFile("1/video", "bytes");
    // Read before the lock is taken, so that only the writes of the two calls meet it.
    const IvraModel before = m.getIvraById(1);
    {
        testing_support::BusyTimeout quick(50);
        auto lock = openAppDb();
        lock->exec("BEGIN IMMEDIATE");
        // Both calls report the failure by returning false once the 50 ms wait is over; a caller
        // that ignores the result would not notice.
        EXPECT_FALSE(m.deleteContent(1));
        EXPECT_FALSE(m.redownloadUpdate(before));
    }
    // A 0 here would come from the deletion and a 2 from the forced update; the 1 shows that
    // neither wrote its status.
    EXPECT_EQ(m.getIvraById(1).mc_status, 1);
    EXPECT_TRUE(flagged(m.getIvraById(1)).empty());
    EXPECT_EQ(fs::readFile(config().CONTENT_DIR / "1" / "video"), "bytes");
}

}  // namespace
