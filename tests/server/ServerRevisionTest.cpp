// The second revision of the sample catalogue, switched on while the server
// runs: changed stamps where the files changed, the withdrawn item gone from
// every list and from the media host, everything else as it was.
#include <map>
#include <string>

#include "ServerFixture.h"

namespace servertest {
namespace {

const char* const kWithLessons = "/zindra/zindra_api_v4/get_zindra_data";

// Reads the catalogue through the API before and after a switch, so that tests compare what a
// client would receive.
class CatalogueRevisionSwitch : public ServerFixture {
protected:
    json initial() const { return call(kWithLessons, {{"user_id", "1"}}); }
    // Indexes a list by id so that records can be compared whatever their order. Each record must
    // have the key, and of two records with the same id the later one stays.
    static std::map<int64_t, json> byId(const json& list, const char* key) {
        std::map<int64_t, json> out;
        for (const auto& r : list) out[r[key].get<int64_t>()] = r;
        return out;
    }
    // The revision travels as text, so that tests can also send values that are not numbers.
    json switchTo(const std::string& revision) const { return call("/admin/revision", {{"revision", revision}}); }
};

TEST_F(CatalogueRevisionSwitch, SecondRevisionChangesStampsAndWithdrawsAnItem) {
    // Has to be fetched before the switch, since the server then answers with the second revision
    // only.
    const json first = initial();
    const json reply = switchTo("2");
    EXPECT_EQ(reply["code"], 200);
    EXPECT_EQ(reply["revision"], 2);
    EXPECT_EQ(server->revision(), 2);
    const json second = initial();

    const auto before = byId(first["zindra_contents"], "mc_id");
    const auto after = byId(second["zindra_contents"], "mc_id");
    EXPECT_EQ(before.size(), 6u);
    EXPECT_EQ(after.size(), 5u);
    // Together with the sizes 6 and 5 this shows that item 6 is the one that went, with no other
    // item added or lost.
    EXPECT_FALSE(after.count(6));
    // Item 1: a new listen script; item 3: a new thumbnail; the rest unchanged.
    EXPECT_NE(after.at(1)["mc_modified"], before.at(1)["mc_modified"]);
    EXPECT_NE(after.at(1)["mc_subtitle_listen_modified"], before.at(1)["mc_subtitle_listen_modified"]);
    // Stamps are kept per file: the new script moves its own stamp and the item's, but not the
    // video's.
    EXPECT_EQ(after.at(1)["mc_video_modified"], before.at(1)["mc_video_modified"]);
    EXPECT_NE(after.at(3)["mc_thumbnail_modified"], before.at(3)["mc_thumbnail_modified"]);
    EXPECT_NE(after.at(1)["mc_file_size"], before.at(1)["mc_file_size"]) << "the new script is longer";
    // Compares whole records, so a change in any field of these items fails the test.
    for (int64_t same : {2, 4, 5}) EXPECT_EQ(after.at(same), before.at(same)) << "item " << same;

    EXPECT_NE(byId(second["courses"], "crs_id").at(2)["crs_modified"],
              byId(first["courses"], "crs_id").at(2)["crs_modified"]);
    EXPECT_NE(second["tests"][0]["tst_modified"], first["tests"][0]["tst_modified"]);
    EXPECT_NE(second["application"]["ap_splash_screen_modified"], first["application"]["ap_splash_screen_modified"]);
    EXPECT_EQ(second["application"]["ap_logo_splash_screen_modified"],
              first["application"]["ap_logo_splash_screen_modified"]);
    // Nothing names the withdrawn item any more.
    for (const auto& q : second["quizs"]) EXPECT_NE(q["mc_id"], 6);
    // The withdrawn item takes six quiz choices with it.
    EXPECT_EQ(second["quiz_choices"].size(), first["quiz_choices"].size() - 6);
    // cnt_mod_pk alone does not identify an item, since the map also has a ctype_id; only the pair
    // 1 and 6 stands for the withdrawn one.
    for (const auto& m : second["lesson_content_map"]) EXPECT_FALSE(m["ctype_id"] == 1 && m["cnt_mod_pk"] == 6);
    const json flat = call("/zindra/zindra_api_v2/get_zindra_data_without_lesson", {{"user_id", "1"}});
    for (const auto& m : flat["course_content_map"]) EXPECT_NE(m["mc_id"], 6);
}

TEST_F(CatalogueRevisionSwitch, FilesFollowTheRevision) {
    // Both bodies are kept from the first revision, as they are compared with the files served
    // after the switch and after the switch back.
    const std::string oldScript = media("/1/hello_listen.srt?1717200001")->body;
    const std::string oldThumb = media("/3/taxi_thumb.png?1717200003")->body;
    ASSERT_EQ(switchTo("2")["code"], 200);

    auto script = media("/1/hello_listen.srt?1719800001");
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 200);
    EXPECT_EQ(script->body, readFile(sampleDir() / "revision2/media/1/hello_listen.srt"));
    EXPECT_NE(script->body, oldScript);
    EXPECT_NE(media("/3/taxi_thumb.png?1719800003")->body, oldThumb);
    // The second revision has no change for this file, so the bytes still equal those in the base
    // media folder.
    EXPECT_EQ(media("/2/intro_listen.srt")->body, readFile(sampleDir() / "media/2/intro_listen.srt"));
    EXPECT_EQ(media("/6/market_listen.srt")->status, 404) << "the withdrawn item's files";
    // Here the 404 is the code in the JSON body, while the media host above gives it as the HTTP
    // status.
    EXPECT_EQ(call("/zindra/zindra_api_v2/get_zindra_content_download_host", {{"mc_id", "6"}})["code"], 404);
    auto background = post("/course/course_api/download_splashscreen", {{"action", "background"}});
    EXPECT_EQ(background->body, readFile(sampleDir() / "revision2/files/splash/background.png"));

    // Going back must restore both the replaced script and the withdrawn item's files.
    ASSERT_EQ(switchTo("1")["code"], 200);
    EXPECT_EQ(media("/1/hello_listen.srt")->body, oldScript);
    EXPECT_EQ(media("/6/market_listen.srt")->status, 200);
}

TEST_F(CatalogueRevisionSwitch, UnknownRevisionsAreRefused) {
    for (const char* bad : {"3", "0", "two", ""}) EXPECT_EQ(switchTo(bad)["code"], 400) << bad;
    // None of the refused values may have moved the server from the revision it started in.
    EXPECT_EQ(server->revision(), 1);
    // The direct call reports the same refusal by an exception instead of a code.
    EXPECT_THROW(server->setRevision(3), std::invalid_argument);
}

TEST_F(CatalogueRevisionSwitch, StartsInTheRevisionOfItsOptions) {
    // The server from SetUp runs in the first revision, so it is replaced by one built with the
    // changed options.
    auto o = options();
    o.revision = 2;
    start(o);
    EXPECT_EQ(initial()["zindra_contents"].size(), 5u);
    EXPECT_EQ(call("/admin/state")["revision"], 2);
}

}  // namespace
}  // namespace servertest
