// The files of the catalogue by id (the paths a front end streams) and the
// player's subtitles: a WebVTT track of a mode's script and each line's times.
#include <fstream>

#include <gtest/gtest.h>

#include "LearnerFixture.h"
#include "classes/connectors/ConnecterUser.h"
#include "ivracore/classes/BuildKey.h"
#include "learner/DeviceFiles.h"
#include "learner/Practice.h"
#include "learner/Start.h"
#include "platform/Database.h"

using namespace learner;
using learnertest::LearnerFixture;
namespace fs = std::filesystem;

namespace {

// An output stream does not create missing folders, so they are made first. The stream is a
// temporary that closes at the end of its statement, which means the file has its full size when
// the next line runs. A file that cannot be opened is not reported here.
void writeBytes(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A store with item 4 (video and listen script on the device, lesson script
// listed but not fetched), item 5 (not downloaded) and test 7.
class DeviceFiles : public ::testing::Test {
protected:
    // The store must exist before the rows go in. The files on disk carry the server name without
    // its extension: market.mp4 is kept as content/4/market. The lesson script has a name in the
    // row but no file, and item 5 has neither a file nor the status of a downloaded item.
    DeviceFiles() {
        f.make();
        f.initStore();
        f.execApp("INSERT INTO sr_zindra_contents (mc_id, mc_title, mc_status, mc_video_filename, "
                "mc_subtitle_listen_filename, mc_listen_show, mc_subtitle_lesson_filename, mc_lesson_show, "
                "mc_thumbnail_filename) VALUES (4, 'Market', 1, 'market.mp4', 'market_listen.srt', 1, "
                "'market_lesson.srt', 1, '../../escape.jpg')");
        f.execApp("INSERT INTO sr_zindra_contents (mc_id, mc_title, mc_status, mc_video_filename, "
                "mc_subtitle_listen_filename, mc_listen_show) VALUES (5, 'Taxi', 0, 'taxi.mp4', 'taxi_listen.srt', 1)");
        f.execApp("INSERT INTO sr_tests (tst_id, tst_title, tst_status) VALUES (7, 'Quiz', 1)");
        writeBytes(data() / "content/4/market", std::string(1000, 'v'));
        writeBytes(data() / "content/4/market_listen", kScript);
        writeBytes(data() / "course/2", "png");
        writeBytes(data() / "lesson/3", "jpeg");
        writeBytes(data() / "test/7/question_speech/11", "mp3!");
        writeBytes(data() / "test/7/thumbnail", "thumb");
        writeBytes(data() / "escape.jpg", "outside the item's folder");
    }
    fs::path data() const { return f.settings.data_dir; }

    // Each cue tests something different: the first a plain tag pair, the second alternatives,
    // characters that need escaping, a line that becomes empty and an unpaired closing tag, the
    // third nested pairs and a time beyond one hour.
    static constexpr const char* kScript =
        "1\n00:00:01,000 --> 00:00:04,000\nGood <u>morning</u>! How are you?\n\n"
        "2\n00:00:04,500 --> 00:01:07,250\nSee you <U>later|soon</U> &amp; <i>is|are</i> 3 < 4\n<del></del>\nbye</u> -->\n\n"
        "3\n01:02:03,004 --> 01:02:05,000\n<b>Nested <u>tag|x</u> here</b>\n";

    LearnerFixture f;
};

TEST_F(DeviceFiles, AnItemsFileIsGivenOnlyWhenItIsOnTheDevice) {
    auto video = contentFile(f.get(), 4, "video");
    ASSERT_TRUE(video.ok()) << video.error().message;
    // The path is the stored file without an extension, while the name given to the caller is
    // still the server's, with it.
    EXPECT_EQ(video->path, data() / "content/4/market");
    EXPECT_EQ(video->name, "market.mp4");
    EXPECT_EQ(video->bytes, 1000);
    auto script = contentFile(f.get(), 4, "subtitle_listen");
    ASSERT_TRUE(script.ok());
    EXPECT_EQ(script->path, data() / "content/4/market_listen");

    struct Case {
        int mc_id;
        std::string type;
        ErrorKind kind;
        std::string message;
    };
    // An empty message means that only the kind is checked. The two messages for item 4 differ on
    // purpose: the lesson script is listed in its row but absent from the disk, whereas the row
    // names no lesson video at all.
    const std::vector<Case> cases = {
        {4, "subtitle_lesson", ErrorKind::NotFound, "The file is not on this device. (4 subtitle_lesson)"},
        {4, "lesson_video", ErrorKind::NotFound, "The item has no such file. (4 lesson_video)"},
        // A server name that would leave the item's folder names no file.
        {4, "thumbnail", ErrorKind::NotFound, "The file is not on this device. (4 thumbnail)"},
        {5, "video", ErrorKind::NotFound, "The file is not on this device. (5 video)"},
        {99, "video", ErrorKind::NotFound, "Content not found. (99)"},
        {4, "../video", ErrorKind::BadInput, ""},
    };
    for (const auto& c : cases) {
        auto r = contentFile(f.get(), c.mc_id, c.type);
        ASSERT_FALSE(r.ok()) << c.mc_id << " " << c.type;
        EXPECT_EQ(r.error().kind, c.kind) << c.type;
        if (!c.message.empty()) {
            EXPECT_EQ(r.error().message, c.message);
        }
    }
    // A folder where the file would be is no file.
    fs::create_directories(data() / "content/4/market_lesson");
    // The folder has the very name the lesson script would have, market_lesson, so checking merely
    // that the path exists would not be enough.
    EXPECT_EQ(contentFile(f.get(), 4, "subtitle_lesson").error().kind, ErrorKind::NotFound);
}

TEST_F(DeviceFiles, PicturesAndTestAssetsByTheirIds) {
    auto course = courseThumbnail(f.get(), 2);
    ASSERT_TRUE(course.ok());
    EXPECT_EQ(course->path, data() / "course/2");
    EXPECT_EQ(course->bytes, 3);
    // Id 3 exists only as a lesson and id 2 only as a course, so these two checks also fail if the
    // folders are mixed up.
    EXPECT_EQ(courseThumbnail(f.get(), 3).error().kind, ErrorKind::NotFound);
    auto lesson = lessonThumbnail(f.get(), 3);
    ASSERT_TRUE(lesson.ok());
    EXPECT_EQ(lesson->path, data() / "lesson/3");
    EXPECT_EQ(lessonThumbnail(f.get(), 2).error().kind, ErrorKind::NotFound);

    auto speech = testAsset(f.get(), 7, "question_speech", 11);
    ASSERT_TRUE(speech.ok());
    EXPECT_EQ(speech->path, data() / "test/7/question_speech/11");
    // A test has a single thumbnail, so the id is not part of its path.
    auto thumbnail = testAsset(f.get(), 7, "thumbnail", 0);
    ASSERT_TRUE(thumbnail.ok());
    EXPECT_EQ(thumbnail->path, data() / "test/7/thumbnail");
    // The id 11 exists under question_speech only; an asset is found by its kind and id together.
    auto missing = testAsset(f.get(), 7, "choice_speech", 11);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    EXPECT_EQ(missing.error().message, "The file is not on this device. (test 7 choice_speech 11)");
    // Seen from test/7 this kind would lead to course/2, a file that does exist. It has to be
    // refused as an unknown kind, not looked up.
    auto kind = testAsset(f.get(), 7, "../../course", 2);
    ASSERT_FALSE(kind.ok());
    EXPECT_EQ(kind.error().kind, ErrorKind::BadInput);
    EXPECT_EQ(kind.error().message,
              "Unknown asset kind \"../../course\"; the kinds are thumbnail, question_attachment, question_speech, "
              "choice_speech, choice_attachment.");
}

TEST_F(DeviceFiles, TheUsersPictureNeedsASignedInUserWithAPictureOnTheDevice) {
    auto nobody = userPicture(f.get());
    ASSERT_FALSE(nobody.ok());
    EXPECT_EQ(nobody.error().kind, ErrorKind::NotSignedIn);

    corelib::User user(6, "mali");
    user.set_user_thumbnail("pictures/mali.jpg");
    // Storing the user is what signs them in for this test: the same call now fails for want of
    // the file, no longer for want of a user.
    ASSERT_TRUE(corelib::ConnecterUser().insertUser(user));
    auto none = userPicture(f.get());
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().kind, ErrorKind::NotFound);

    writeBytes(f.settings.storage_root / "pictures/mali.jpg", "jpeg bytes");
    auto picture = userPicture(f.get());
    ASSERT_TRUE(picture.ok()) << picture.error().message;
    // Unlike catalogue files, the picture lies under the storage root and keeps its extension.
    EXPECT_EQ(picture->path, f.settings.storage_root / "pictures/mali.jpg");
    EXPECT_EQ(picture->name, "pictures/mali.jpg");
    EXPECT_EQ(picture->bytes, 10);
}

TEST_F(DeviceFiles, TheSubtitleTrackIsTheScriptAsWebVttWithoutTheExerciseMarkup) {
    auto track = subtitleTrack(f.get(), 4, "listen");
    ASSERT_TRUE(track.ok()) << track.error().message;
    EXPECT_EQ(track->mode, "listen");
    EXPECT_EQ(track->cues, 3);
    // Times change from a comma to a dot. The literal &amp; of the script becomes &amp;amp;
    // because text is escaped as it stands, and --> must be escaped since WebVTT does not allow it
    // in cue text. The line holding only an empty tag pair is dropped, as a blank line would end
    // the cue early.
    EXPECT_EQ(track->vtt,
              "WEBVTT\n"
              "\n1\n00:00:01.000 --> 00:00:04.000\nGood morning! How are you?\n"
              "\n2\n00:00:04.500 --> 00:01:07.250\nSee you later &amp;amp; is 3 &lt; 4\nbye --&gt;\n"
              "\n3\n01:02:03.004 --> 01:02:05.000\nNested tag here\n");

    struct Case {
        int mc_id;
        std::string mode;
        ErrorKind kind;
    };
    // A script that is listed but not on the device gives Failed here, where contentFile() gives
    // NotFound; NotFound is kept for an item that does not exist.
    for (const auto& c : std::vector<Case>{{4, "lesson", ErrorKind::Failed},
                                           {4, "talking", ErrorKind::BadInput},
                                           {5, "listen", ErrorKind::Failed},
                                           {9, "listen", ErrorKind::NotFound}}) {
        auto r = subtitleTrack(f.get(), c.mc_id, c.mode);
        ASSERT_FALSE(r.ok()) << c.mode;
        EXPECT_EQ(r.error().kind, c.kind) << c.mc_id << " " << c.mode;
    }
}

TEST(SubtitleText, ShowsEachTagPairByItsFirstAlternative) {
    // Only whole tag names count, in either case, so <ux> stays although it begins with u. A tag
    // without its partner vanishes but its text remains, and a bar separates alternatives only
    // inside a pair.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"I <del>am</del> here", "I am here"},
        {"<i>is|are|am</i> it", "is it"},
        {"<DEL>Big</del> and <b>bold</B>", "Big and bold"},
        {"a <u>open only", "a open only"},
        {"close only</i> b", "close only b"},
        {"<em>kept</em> <ux>", "<em>kept</em> <ux>"},
        {"x|y outside", "x|y outside"},
        {"<u></u>", ""},
    };
    for (const auto& [row, shown] : cases) EXPECT_EQ(shownText(row), shown) << row;
}

TEST_F(DeviceFiles, EachExerciseHasItsLinesTimes) {
    auto script = loadPractice(f.get(), {4, "listen", 0});
    ASSERT_TRUE(script.ok()) << script.error().message;
    ASSERT_EQ(script->exercises.size(), 3u);
    // The times are in milliseconds: 00:01:07,250 is 60,000 + 7,000 + 250 = 67,250, and
    // 01:02:03,004 is 3,600,000 + 120,000 + 3,000 + 4 = 3,723,004.
    EXPECT_EQ(script->exercises[1].start_ms, 4500);
    EXPECT_EQ(script->exercises[1].end_ms, 67250);
    const nlohmann::json doc = toJson(script);
    EXPECT_EQ(doc["exercises"][2]["start_ms"], 3723004);
    EXPECT_EQ(doc["exercises"][2]["end_ms"], 3725000);
}

}  // namespace
