// The endpoints of ivra-server's API and media hosts against the sample
// catalogue: the credential check, the members and codes of each reply, the
// files behind the file endpoints, Range on the media host, and what the
// server keeps (favourites, uploads, accounts) across a restart.
#include <set>
#include <string>
#include <vector>

#include "ServerFixture.h"

namespace servertest {
namespace {

namespace fs = std::filesystem;

// The two forms of the initial data. The first reply ties items to courses directly through
// course_content_map. The second leaves that map out and has lessons, lesson_content_map and tests
// instead, so the two need separate expected member sets.
const char* const kWithoutLessons = "/zindra/zindra_api_v2/get_zindra_data_without_lesson";
const char* const kWithLessons = "/zindra/zindra_api_v4/get_zindra_data";

// Collects the member names of a JSON object as a set, so a comparison with EXPECT_EQ ignores
// order and fails on a surplus member as well as on a missing one. The argument has to be an
// object: key() on an element of an array throws. A null value has no elements and gives an empty
// set.
std::set<std::string> keys(const json& object) {
    std::set<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.insert(it.key());
    return out;
}

// --- credentials ---

class CredentialCheck : public ServerFixture {};

// The paths are picked from several route groups (courses, content, users, admin), so a group that
// skipped the check would show here. An endpoint is covered only when its path is in this list.
// The refusal is checked twice, as HTTP status and as the code member of the JSON body.
TEST_F(CredentialCheck, EveryEndpointRefusesMissingOrWrongCredentials) {
    const std::vector<std::string> paths = {kWithLessons,
                                            kWithoutLessons,
                                            "/course/course_api/download_thumbnail",
                                            "/zindra/zindra_api_v2/get_zindra_content_download_host",
                                            "/zindra/zindra_api_v2/sync_result",
                                            "/user/user_api/create_user",
                                            "/zindra/zindra_api/get_keys",
                                            "/admin/revision"};
    // Apart from the first case, one credential is right and the other wrong, so neither is enough
    // alone. The prefix case guards against a comparison that stops at the end of the shorter
    // string.
    const std::vector<std::pair<std::string, httplib::Params>> cases = {
        {"no credentials", {{"user_id", "1"}}},
        {"wrong secret", {{"app_id", kAppId}, {"app_secret", "guess"}, {"user_id", "1"}}},
        {"wrong id", {{"app_id", "other-app"}, {"app_secret", kAppSecret}, {"user_id", "1"}}},
        {"secret only as a prefix", {{"app_id", kAppId}, {"app_secret", "s3cret"}, {"user_id", "1"}}},
    };
    for (const auto& path : paths) {
        for (const auto& [name, fields] : cases) {
            SCOPED_TRACE(path + " with " + name);
            // With false as third argument the request carries just the fields given here, so the
            // case decides which credentials are sent. Requests made without that argument pass
            // the check although their fields name no credentials.
            auto res = post(path, fields, false);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 401);
            const json body = json::parse(res->body);
            EXPECT_EQ(body["code"], 401);
            EXPECT_FALSE(body["message"].get<std::string>().empty());
        }
    }
    // Counter-check: the same kind of request with the fixture's credentials succeeds, so the
    // refusals above do not come from a server that refuses everybody.
    EXPECT_EQ(call(kWithoutLessons, {{"user_id", "1"}})["code"], 200);
}

// Every admin endpoint needs the admin secret besides the credentials every
// client holds; without an admin secret of the server they are all off.
TEST_F(CredentialCheck, AdminEndpointsNeedTheAdminSecret) {
    // Most entries carry fields that would change something if a request got through, such as a
    // new revision, a fault rule or a notice. The state check after the loop relies on that.
    const std::vector<std::pair<std::string, httplib::Params>> admin = {
        {"/admin/revision", {{"revision", "2"}}},
        {"/admin/fault", {{"status", "503"}}},
        {"/admin/fault/clear", {}},
        {"/admin/state", {}},
        {"/admin/codes", {}},
        {"/admin/tokens", {}},
        {"/admin/tokens/expire", {{"refresh", "1"}}},
        {"/admin/notice", {{"crs_id", "1"}, {"mn_message", "Hijacked"}}},
        {"/admin/comment", {{"user_id", "1"}, {"crs_id", "1"}, {"mc_id", "1"}, {"mrc_comment", "Hijacked"}}},
        {"/admin/comment/reads", {}},
    };
    // Sent by hand because the loop posts with false. With valid client credentials in place, the
    // admin secret is the one thing left that can cause the 401.
    const httplib::Params app = {{"app_id", kAppId}, {"app_secret", kAppSecret}};
    struct Case {
        const char* name;
        httplib::Params extra;
        int status;
        const char* message;
    };
    // The message separates a missing secret from a wrong one, although both give 401. The third
    // case makes sure that the secret known to clients does not open the admin endpoints as well.
    const std::vector<Case> cases = {
        {"no admin secret", {}, 401, "An admin request needs the form field admin_secret."},
        {"a wrong one", {{"admin_secret", "guess"}}, 401, "Wrong admin_secret."},
        {"the app secret", {{"admin_secret", kAppSecret}}, 401, "Wrong admin_secret."},
        {"a prefix of it", {{"admin_secret", "admin-s3cret"}}, 401, "Wrong admin_secret."},
    };
    for (const auto& [path, fields] : admin) {
        for (const auto& c : cases) {
            SCOPED_TRACE(path + " with " + c.name);
            // A fresh copy for each case, since insert() on this multimap adds entries and does
            // not replace them: without the copy, the secrets of earlier cases would pile up in
            // one request.
            httplib::Params all = fields;
            all.insert(app.begin(), app.end());
            all.insert(c.extra.begin(), c.extra.end());
            auto res = post(path, all, false);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, c.status);
            EXPECT_EQ(json::parse(res->body)["message"], c.message);
        }
    }
    // Nothing changed: revision 1, no fault rule, no notice beyond the sample's six.
    const json state = call("/admin/state");
    EXPECT_EQ(state["revision"], 1);
    EXPECT_TRUE(state["faults"].empty());
    // New notices are numbered on from the sample's six, so the id shows whether a refused post
    // was stored. The loop sent four of them to /admin/notice; a single one kept would have taken
    // 7 and pushed this notice to 8.
    EXPECT_EQ(call("/admin/notice", {{"crs_id", "1"}, {"mn_message", "Real"}})["notice"]["mn_id"], 7);

    // A server started without an admin secret refuses them all, also with one.
    ivraserver::ServerOptions off = options();
    // An empty admin secret means that the admin endpoints are switched off, not that an empty
    // value is accepted. start() then puts a server with these options in place of the one used so
    // far.
    off.admin_secret.clear();
    start(off);
    for (const auto& [path, fields] : admin) {
        SCOPED_TRACE(path);
        auto res = post(path, fields);
        ASSERT_TRUE(res);
        // 403 and not 401: no secret the caller could send would help, and the message names the
        // setting that turns the endpoints on.
        EXPECT_EQ(res->status, 403);
        EXPECT_EQ(json::parse(res->body)["message"],
                  "The admin endpoints are off: start ivra-server with --admin-secret or IVRA_ADMIN_SECRET.");
    }
    EXPECT_EQ(call(kWithoutLessons, {{"user_id", "1"}})["code"], 200) << "the other endpoints serve";
}

// The 401 alone would not prove that the upload was dropped, so the count of stored results is
// read back through /admin/state. It must still be 0, which means the credentials are checked
// before anything is stored.
TEST_F(CredentialCheck, ARefusedRequestChangesNothing) {
    auto res =
        post("/zindra/zindra_api_v2/sync_result",
             {{"app_id", kAppId}, {"app_secret", "guess"}, {"result", R"([{"mrh_id":1}])"}, {"local_id", "1"}}, false);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(call("/admin/state")["results"], 0);
}

// --- initial data ---

class InitialData : public ServerFixture {};

// Learner 1 is registered for all three sample courses, so the id sets below cover the whole
// sample. Adding a course, item, lesson or test to the sample that this learner can see means
// changing them.
TEST_F(InitialData, EachOrganisationGetsItsOwnLists) {
    const json flat = call(kWithoutLessons, {{"user_id", "1"}});
    EXPECT_EQ(flat["code"], 200);
    EXPECT_EQ(keys(flat),
              (std::set<std::string>{"code", "courses", "tags", "course_tag_map", "course_categories_map", "categories",
                                     "zindra_contents", "quizs", "quiz_choices", "course_content_map", "application"}));
    const json lessons = call(kWithLessons, {{"user_id", "1"}});
    EXPECT_EQ(lessons["code"], 200);
    EXPECT_EQ(keys(lessons),
              (std::set<std::string>{"code", "courses", "tags", "course_tag_map", "course_categories_map", "categories",
                                     "zindra_contents", "quizs", "quiz_choices", "lessons", "lesson_content_map",
                                     "tests", "application"}));
    // Pointers, because an initializer list of json values would copy both replies. In both, code
    // and application are the two members that are not lists; the others must be arrays.
    for (const json* reply : {&flat, &lessons}) {
        for (const auto& [name, value] : reply->items()) {
            if (name != "code" && name != "application") {
                EXPECT_TRUE(value.is_array()) << name;
            }
        }
    }

    EXPECT_EQ(ids(flat["courses"], "crs_id"), (std::set<int64_t>{1, 2, 3}));
    EXPECT_EQ(ids(flat["zindra_contents"], "mc_id"), (std::set<int64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(ids(lessons["lessons"], "lss_id"), (std::set<int64_t>{11, 12, 21, 22, 31, 32}));
    EXPECT_EQ(ids(lessons["tests"], "tst_id"), (std::set<int64_t>{1}));
    // Every link points into the reply.
    const auto items = ids(flat["zindra_contents"], "mc_id");
    // The links are checked in one direction: a map row or quiz must name an item of the reply,
    // and a choice must name a quiz of the reply. An item without any quiz is no failure.
    for (const auto& m : flat["course_content_map"]) EXPECT_TRUE(items.count(m["mc_id"].get<int64_t>()));
    for (const auto& q : flat["quizs"]) EXPECT_TRUE(items.count(q["mc_id"].get<int64_t>()));
    const auto quizzes = ids(flat["quizs"], "quiz_id");
    for (const auto& c : flat["quiz_choices"]) EXPECT_TRUE(quizzes.count(c["quiz_id"].get<int64_t>()));
}

TEST_F(InitialData, RecordsCarryTheFieldsTheClientStores) {
    const json reply = call(kWithLessons, {{"user_id", "1"}});
    // Course records are compared with this set exactly, so a member added to or dropped from the
    // reply fails here and has to be changed on both sides.
    const std::set<std::string> course = {"crs_id",
                                          "crs_title",
                                          "crs_modified",
                                          "crs_expiry",
                                          "crs_thumbnail",
                                          "crs_ordering_number",
                                          "crs_description",
                                          "sbj_id",
                                          "sbj_title",
                                          "sbj_description",
                                          "crs_recognition_activation",
                                          "crs_favorite"};
    for (const auto& c : reply["courses"]) EXPECT_EQ(keys(c), course);

    // Not const, because the loop below adds four members for each of the nine modes to the 24
    // listed here, which makes 60. The names must match the reply letter for letter, including the
    // spelling of mc_enable_leeson_video.
    std::set<std::string> content = {"mc_id",
                                     "mc_title",
                                     "mc_description",
                                     "mc_modified",
                                     "mc_language",
                                     "mc_thumbnail_filename",
                                     "mc_thumbnail_modified",
                                     "mc_video_filename",
                                     "mc_video_modified",
                                     "mc_lesson_video_filename",
                                     "mc_lesson_video_modified",
                                     "mc_enable_leeson_video",
                                     "mc_show_external_link",
                                     "mc_external_link",
                                     "mc_external_link_title",
                                     "mc_external_link_open_behaviour",
                                     "mc_external_link_sorting",
                                     "mc_youtube_video_link",
                                     "mc_youtube_video_show",
                                     "mc_youtube_video_sorting",
                                     "mc_test_show",
                                     "mc_test_sorting",
                                     "mc_file_size",
                                     "mc_expiry_date"};
    // Each mode contributes a subtitle file name, its modification mark, a show flag and a sorting
    // position. For "listen" these are mc_subtitle_listen_filename, mc_subtitle_listen_modified,
    // mc_listen_show and mc_listen_sorting.
    for (const char* mode : {"lesson", "listen", "semantics", "pronunciation", "reading", "simulation", "audition",
                             "ivra", "experiment"}) {
        const std::string m = mode;
        content.insert({"mc_subtitle_" + m + "_filename", "mc_subtitle_" + m + "_modified", "mc_" + m + "_show",
                        "mc_" + m + "_sorting"});
    }
    for (const auto& c : reply["zindra_contents"]) {
        const auto got = keys(c);
        // Unlike the course check, this one looks only for missing members. An additional member
        // passes unless it is one of the two refused below.
        for (const auto& k : content) EXPECT_TRUE(got.count(k)) << "item " << c["mc_id"] << " lacks " << k;
        // The download state and the fetch-again flags belong to the device.
        EXPECT_FALSE(got.count("mc_status"));
        EXPECT_FALSE(got.count("mc_video_redownload"));
    }
    for (const auto& t : reply["tests"]) {
        // Only the number of members is compared, so a renamed column would pass here while an
        // added or dropped one fails.
        EXPECT_EQ(t.size(), 25u) << "every column of sr_tests but tst_status";
        EXPECT_FALSE(t.contains("tst_status"));
    }
    EXPECT_EQ(keys(reply["application"]),
              (std::set<std::string>{"ap_splash_screen", "ap_logo_splash_screen", "ap_splash_screen_modified",
                                     "ap_logo_splash_screen_modified"}));
}

// Works out mc_file_size a second time from the files on disk and compares it with the reply.
// Replacing a media file of the sample therefore needs no change here.
TEST_F(InitialData, FileSizeIsTheSumOfTheItemsMediaFiles) {
    const json reply = call(kWithoutLessons, {{"user_id", "1"}});
    for (const auto& c : reply["zindra_contents"]) {
        uintmax_t expected = 0;
        // The list of fields that hold media file names comes from the server's own class, so a
        // media field added there is counted here without an edit.
        for (const auto& f : ivraserver::CatalogueRevision::mediaFields()) {
            const std::string name = c[f];
            if (name.empty()) continue;
            // The item's own folder comes first and media/common is the fallback. If the file is
            // in neither, file_size() throws and the test fails, so a name in the catalogue
            // without a file behind it is noticed too.
            const fs::path own = sampleDir() / "media" / std::to_string(c["mc_id"].get<int>()) / name;
            expected += fs::file_size(fs::exists(own) ? own : sampleDir() / "media" / "common" / name);
        }
        EXPECT_EQ(c["mc_file_size"].get<uintmax_t>(), expected) << "item " << c["mc_id"];
    }
}

// The registration decides on courses, and the other lists follow from them. Learner 2 has course
// 3 alone and gets its two items, two lessons, three quizzes, four tags and one category, where
// learner 1 gets three courses and six items.
TEST_F(InitialData, ALearnerSeesOnlyTheCoursesRegisteredForThem) {
    const json reply = call(kWithLessons, {{"user_id", "2"}});
    EXPECT_EQ(ids(reply["courses"], "crs_id"), (std::set<int64_t>{3}));
    EXPECT_EQ(ids(reply["zindra_contents"], "mc_id"), (std::set<int64_t>{5, 6}));
    EXPECT_EQ(ids(reply["lessons"], "lss_id"), (std::set<int64_t>{31, 32}));
    EXPECT_EQ(ids(reply["quizs"], "quiz_id"), (std::set<int64_t>{6, 7, 8}));
    EXPECT_EQ(ids(reply["tags"], "tag_id"), (std::set<int64_t>{2, 6, 7, 8}));
    EXPECT_EQ(ids(reply["categories"], "crs_cat_id"), (std::set<int64_t>{3}));
    // Unlisted users get the default registration.
    EXPECT_EQ(call(kWithLessons, {{"user_id", "4711"}})["courses"].size(), 3u);
}

// Learner 3 is listed but without any course, which differs from an unlisted user, who gets the
// default courses. The 204 is a value inside the JSON body: an HTTP reply with status 204 could
// not carry the message checked here. Leaving user_id out is a bad request, 400.
TEST_F(InitialData, NoCourseAndMissingUserAreTheirOwnCodes) {
    for (const char* path : {kWithLessons, kWithoutLessons}) {
        const json none = call(path, {{"user_id", "3"}});
        EXPECT_EQ(none["code"], 204);
        EXPECT_EQ(none["message"], "No course registered.");
        EXPECT_FALSE(none.contains("courses"));
        EXPECT_EQ(call(path, {})["code"], 400);
    }
}

// --- favourites ---

class FavouriteCourse : public ServerFixture {
protected:
    // Reads the marks the way a client sees them, through the initial data, and not from the
    // server's state. Courses without a mark are in the map with 0, so comparing whole maps also
    // checks which courses the learner gets.
    std::map<int64_t, int> favourites(const std::string& user) const {
        std::map<int64_t, int> out;
        const json reply = call(kWithoutLessons, {{"user_id", user}});
        for (const auto& c : reply["courses"]) out[c["crs_id"].get<int64_t>()] = c["crs_favorite"].get<int>();
        return out;
    }
};

// Learner 2 sees only course 3, so the map has one entry, and learner 1 must still have three
// zeros after the insert. Deleting brings the value back to 0; the course itself stays in the
// reply.
TEST_F(FavouriteCourse, InsertAndDeleteShowInTheNextInitialData) {
    const char* path = "/zindra/zindra_api/zindra_favorite_course_insert_delete";
    const json added = call(path, {{"crs_id", "3"}, {"user_id", "2"}, {"action", "insert"}});
    EXPECT_EQ(added["code"], 200);
    EXPECT_EQ(added["crs_favorite"], 1);
    EXPECT_EQ(favourites("2"), (std::map<int64_t, int>{{3, 1}}));
    EXPECT_EQ(favourites("1"), (std::map<int64_t, int>{{1, 0}, {2, 0}, {3, 0}})) << "another learner's mark";

    start(options());  // the mark survives a restart through the state file
    EXPECT_EQ(favourites("2"), (std::map<int64_t, int>{{3, 1}}));
    EXPECT_EQ(call(path, {{"crs_id", "3"}, {"user_id", "2"}, {"action", "delete"}})["code"], 200);
    EXPECT_EQ(favourites("2"), (std::map<int64_t, int>{{3, 0}}));
}

// One thing is wrong in each request, so the code can be traced to it: 404 for a course that does
// not exist, 400 for an unknown action, an id that is not a number, and a missing user.
TEST_F(FavouriteCourse, BadRequestsAreRefused) {
    const char* path = "/zindra/zindra_api/zindra_favorite_course_insert_delete";
    EXPECT_EQ(call(path, {{"crs_id", "99"}, {"user_id", "1"}, {"action", "insert"}})["code"], 404);
    EXPECT_EQ(call(path, {{"crs_id", "1"}, {"user_id", "1"}, {"action", "toggle"}})["code"], 400);
    EXPECT_EQ(call(path, {{"crs_id", "one"}, {"user_id", "1"}, {"action", "insert"}})["code"], 400);
    EXPECT_EQ(call(path, {{"crs_id", "1"}, {"action", "insert"}})["code"], 400);
}

// --- download host and media host ---

class MediaHost : public ServerFixture {};

TEST_F(MediaHost, DownloadHostNamesTheMediaHost) {
    const char* path = "/zindra/zindra_api_v2/get_zindra_content_download_host";
    const json reply = call(path, {{"mc_id", "1"}});
    EXPECT_EQ(reply["code"], 200);
    // mc_host is expected without the last character of mediaUrl(), its trailing slash. The media
    // paths used in these tests begin with a slash, so host and path can be joined without
    // doubling it.
    std::string expected = server->mediaUrl();
    expected.pop_back();
    EXPECT_EQ(reply["mc_host"], expected);
    EXPECT_EQ(call(path, {{"mc_id", "99"}})["code"], 404);
    EXPECT_EQ(call(path, {{"mc_id", "x"}})["code"], 400);
}

// The number after the question mark plays no part in finding the file: the name alone selects it.
// Text and video are both compared byte for byte with the sample, and the reply must announce that
// it accepts byte ranges, which the Range test builds on.
TEST_F(MediaHost, ServesTheFilesAnItemNames) {
    const std::string script = readFile(sampleDir() / "media/1/hello_listen.srt");
    auto res = media("/1/hello_listen.srt?1717200001");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, script);
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(script.size()));
    EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes");
    auto video = media("/1/hello_video.webm?1717250001");
    ASSERT_TRUE(video);
    EXPECT_EQ(video->status, 200);
    EXPECT_EQ(video->get_header_value("Content-Type"), "video/webm");
    EXPECT_EQ(video->body, readFile(sampleDir() / "media/1/hello_video.webm"));
}

TEST_F(MediaHost, FileSharedBySeveralItemsComesFromCommon) {
    // The sample's items each have their own video: a copy whose items 3 and 4
    // name one file of media/common.
    const fs::path copy = dir / "catalogue";
    // The changes go into a copy below the test's own directory, because the other tests read the
    // sample itself.
    fs::copy(sampleDir(), copy, fs::copy_options::recursive);
    json catalogue = json::parse(readFile(copy / "catalogue.json"));
    for (auto& item : catalogue["zindra_contents"])
        if (item["mc_id"] == 3 || item["mc_id"] == 4) item["mc_video_filename"] = "shared.webm";
    // The stream is a temporary that is destroyed at the end of the statement, which flushes and
    // closes the file. The catalogue is therefore complete on disk before start() loads it; the
    // same holds for the shared file below.
    std::ofstream(copy / "catalogue.json") << catalogue.dump(1);
    fs::create_directories(copy / "media/common");
    const std::string shared = "a video of media/common";
    std::ofstream(copy / "media/common/shared.webm", std::ios::binary) << shared;
    auto o = options();
    o.catalogue = copy;
    start(std::move(o));
    for (const char* path : {"/3/shared.webm?1", "/4/shared.webm?1"}) {
        auto res = media(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_EQ(res->body, shared) << path;
    }
    // The file exists in media/common, but item 5 does not name it. Being in the shared folder is
    // not enough: the item in the path must refer to the file.
    auto other = media("/5/shared.webm");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404) << "an item that does not name the file";
}

TEST_F(MediaHost, RangeRequestsGetPartialContent) {
    // The sample video must be longer than 10000 bytes: with a shorter one substr(10000) would
    // throw while the cases are being built.
    const std::string video = readFile(sampleDir() / "media/1/hello_video.webm");
    const size_t n = video.size();
    struct Case {
        std::string range;
        int status;
        std::string contentRange;
        std::string body;
    };
    // Positions count from 0 and the end is inclusive. For a file of 12000 bytes, "bytes=10000-"
    // gives "bytes 10000-11999/12000" with 2000 bytes, "bytes=0-9" ten bytes, and "bytes=-5" the
    // last five, 11995 to 11999. An end beyond the file is cut to the last byte. A start equal to
    // the size lies outside, so the reply is 416 with the size alone and no body.
    const std::vector<Case> cases = {
        {"bytes=10000-", 206, "bytes 10000-" + std::to_string(n - 1) + "/" + std::to_string(n), video.substr(10000)},
        {"bytes=0-9", 206, "bytes 0-9/" + std::to_string(n), video.substr(0, 10)},
        {"bytes=-5", 206, "bytes " + std::to_string(n - 5) + "-" + std::to_string(n - 1) + "/" + std::to_string(n),
         video.substr(n - 5)},
        {"bytes=" + std::to_string(n - 1) + "-99999999", 206,
         "bytes " + std::to_string(n - 1) + "-" + std::to_string(n - 1) + "/" + std::to_string(n), video.substr(n - 1)},
        {"bytes=" + std::to_string(n) + "-", 416, "bytes */" + std::to_string(n), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto res = media("/1/hello_video.webm?1717250001", {{"Range", c.range}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->get_header_value("Content-Range"), c.contentRange);
        // EXPECT_TRUE on the comparison and not EXPECT_EQ, so that a failure prints the size and
        // not the binary contents of two videos.
        EXPECT_TRUE(res->body == c.body) << "body of " << res->body.size() << " bytes";
    }
}

// The paths cover an unknown item, a file that item 1 does not name, steps out of the folder both
// encoded and plain, the shared folder addressed directly, a missing file name, a negative id, an
// extra segment and a path without an item. The answer is the same 404 for each, whether or not
// such a file exists on disk.
TEST_F(MediaHost, AnythingElseIsNotFound) {
    for (const char* path :
         {"/99/hello_video.webm", "/1/market_thumb.png", "/1/..%2Fcatalogue.json", "/1/../../catalogue.json",
          "/common/hello_video.webm", "/1/", "/-1/hello_thumb.png", "/1/hello_thumb.png/x", "/catalogue.json"}) {
        SCOPED_TRACE(path);
        auto res = media(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
    }
}

// --- file endpoints ---

class FileEndpoints : public ServerFixture {};

TEST_F(FileEndpoints, ThumbnailsSplashPicturesAndTestAssetsAreRawBytes) {
    struct Case {
        std::string path;
        httplib::Params fields;
        std::string file;
    };
    // The path field is relative to the catalogue's files folder. The splash endpoint takes an
    // action in place of a path: "background" leads to background.png and "icon" to logo.png.
    const std::vector<Case> cases = {
        {"/course/course_api/download_thumbnail", {{"path", "courses/food.png"}}, "files/courses/food.png"},
        {"/lesson/lesson_api/download_thumbnail", {{"path", "lessons/32.png"}}, "files/lessons/32.png"},
        {"/course/course_api/download_splashscreen", {{"action", "background"}}, "files/splash/background.png"},
        {"/course/course_api/download_splashscreen", {{"action", "icon"}}, "files/splash/logo.png"},
        {"/zindra/zindra_api/download_test_asset",
         {{"path", "tests/1/q102_price.wav"}},
         "files/tests/1/q102_price.wav"},
    };
    for (const auto& c : cases) {
        // The trace shows the value of the first field, so a case added here needs at least one
        // field.
        SCOPED_TRACE(c.path + " " + c.fields.begin()->second);
        auto res = post(c.path, c.fields);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        const std::string expected = readFile(sampleDir() / c.file);
        // These endpoints can answer 200 with an empty body when there is no file. An empty
        // expected file would match that reply and let the case pass without anything having been
        // served.
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(res->body == expected);
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(expected.size()));
    }
}

// Two conventions for the same bad paths: the thumbnail endpoints answer 200 with an empty body,
// while the test asset endpoint answers 404. The path with a double slash is refused for its form,
// although a plain open on a POSIX system would find the existing food.png through it.
TEST_F(FileEndpoints, MissingOrEscapingPathsGiveNoFile) {
    for (const char* bad : {"courses/none.png", "../catalogue.json", "courses/../../catalogue.json", "/etc/passwd",
                            "courses//food.png", "", "courses\\food.png"}) {
        SCOPED_TRACE(bad);
        for (const char* path : {"/course/course_api/download_thumbnail", "/lesson/lesson_api/download_thumbnail"}) {
            auto res = post(path, {{"path", bad}});
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 200);
            EXPECT_TRUE(res->body.empty()) << "an empty reply means no file";
        }
        auto asset = post("/zindra/zindra_api/download_test_asset", {{"path", bad}});
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->status, 404) << "a test asset transfer must fail";
    }
    auto res = post("/course/course_api/download_splashscreen", {{"action", "banner"}});
    ASSERT_TRUE(res);
    EXPECT_TRUE(res->body.empty());
}

// --- quizzes and tests ---

class QuizzesAndTests : public ServerFixture {};

TEST_F(QuizzesAndTests, QuizzesOfTheGivenItemsOnly) {
    const char* path = "/zindra/zindra_api/get_zindra_quizs";
    // Blanks around the numbers are allowed. Item 1 brings quizzes 1 and 2, item 5 brings quiz 6.
    const json reply = call(path, {{"contents", " 1 , 5"}});
    EXPECT_EQ(reply["code"], 200);
    EXPECT_EQ(ids(reply["quizs"], "quiz_id"), (std::set<int64_t>{1, 2, 6}));
    // Compared as a set in both directions: no choice may belong to a quiz that was not asked for,
    // and each of the three quizzes must have at least one choice.
    std::set<int64_t> quizOfChoice;
    for (const auto& c : reply["quiz_choices"]) quizOfChoice.insert(c["quiz_id"].get<int64_t>());
    EXPECT_EQ(quizOfChoice, (std::set<int64_t>{1, 2, 6}));
    for (const auto& q : reply["quizs"])
        EXPECT_EQ(keys(q), (std::set<std::string>{"quiz_id", "mc_id", "mcqm_ordering", "quiz_question", "qt_id"}));
    for (const auto& c : reply["quiz_choices"])
        EXPECT_EQ(keys(c), (std::set<std::string>{"qc_id", "quiz_id", "qc_choice", "qc_is_answer"}));

    // Unknown items and an empty list are valid requests without a result, 204. One entry that is
    // not a number refuses the whole list with 400, even though item 1 in it has quizzes.
    EXPECT_EQ(call(path, {{"contents", "99,100"}})["code"], 204);
    EXPECT_EQ(call(path, {{"contents", ""}})["code"], 204);
    EXPECT_EQ(call(path, {{"contents", "1,two"}})["code"], 400);
}

TEST_F(QuizzesAndTests, TestQuestionsWithEveryAssetDownloadable) {
    const json reply = call("/zindra/zindra_api/get_test_questions_data", {{"tst_id", "1"}});
    EXPECT_EQ(reply["code"], 200);
    EXPECT_EQ(reply["tst_id"], 1);
    EXPECT_EQ(ids(reply["questions"], "tq_id"), (std::set<int64_t>{101, 102, 103}));
    EXPECT_EQ(reply["choices"].size(), 9u);
    EXPECT_EQ(reply["choice_attachment"].size(), 3u);
    // Record sizes only: 11 members for a question, 8 for a choice, 6 for an attachment. A change
    // to the reply's columns shows up here, but not which column it was.
    for (const auto& q : reply["questions"]) EXPECT_EQ(q.size(), 11u);
    for (const auto& c : reply["choices"]) EXPECT_EQ(c.size(), 8u);
    for (const auto& a : reply["choice_attachment"]) EXPECT_EQ(a.size(), 6u);

    // Gathers the paths just as the reply gives them and posts them back unchanged, so the two
    // endpoints must agree on their form. Questions and choices may have an empty path, meaning no
    // asset, and are skipped then; an attachment is expected to have one.
    std::vector<std::string> assets;
    for (const auto& q : reply["questions"])
        for (const char* f : {"tq_attachment_url", "tq_speech_url"})
            if (!q[f].get<std::string>().empty()) assets.push_back(q[f]);
    for (const auto& c : reply["choices"])
        if (!c["tqc_speech_url"].get<std::string>().empty()) assets.push_back(c["tqc_speech_url"]);
    for (const auto& a : reply["choice_attachment"]) assets.push_back(a["tqca_url"]);
    // Three of the eight are the attachments, the other five come from questions and choices. The
    // count also keeps the loop below from passing on an empty or shortened list.
    EXPECT_EQ(assets.size(), 8u) << "pictures and speech files";
    for (const auto& a : assets) {
        auto res = post("/zindra/zindra_api/download_test_asset", {{"path", a}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << a;
        EXPECT_FALSE(res->body.empty()) << a;
    }
    EXPECT_EQ(call("/zindra/zindra_api/get_test_questions_data", {{"tst_id", "7"}})["code"], 404);
    EXPECT_EQ(call("/zindra/zindra_api/get_test_questions_data", {})["code"], 400);
}

// --- practice records, statistics, graph data ---

class ResultUpload : public ServerFixture {
protected:
    // A practice run of learner 1 in mode 2, uploaded as the client does.
    static json run(int id, json created, double score, double full, int chunks, int done, int mode = 2) {
        json detail = json::array();
        for (int i = 0; i < chunks; ++i)
            detail.push_back({{"mrd_id", id * 10 + i},
                              {"mrh_id", id},
                              {"mrd_title", "line"},
                              {"mrd_score", 1},
                              {"mrd_index", i},
                              {"mrd_done", i < done},
                              {"mrd_record_count", 1},
                              {"mrd_user_input", "text"}});
        // Odd ids practise item 1 and even ids item 2, which is what gives content_count its value
        // later. `created` is passed on as it is, so a test can send a number or a text as the
        // time. Without chunks, detail is null and not an empty list.
        return {{"mrh_id", id},
                {"crs_id", 1},
                {"mc_id", id % 2 ? 1 : 2},
                {"mrh_created", created},
                {"mrh_created_by", 1},
                {"mrh_full_score", full},
                {"mrh_total_score", score},
                {"mrh_time_used", 30},
                {"mrh_synced", false},
                {"mrh_mode", mode},
                {"detail", chunks ? detail : json()}};
    }
    // The headers travel as JSON text inside a form field, with the ids of the client's records
    // beside them as a comma-separated list. The reply gives back the ids that the client may
    // regard as delivered.
    json upload(const json& headers, const std::string& localIds) const {
        return call("/zindra/zindra_api_v2/sync_result", {{"result", headers.dump()}, {"local_id", localIds}});
    }
    json stats(httplib::Params fields) const {
        return call("/zindra/zindra_api/get_result_statistics", std::move(fields));
    }
};

TEST_F(ResultUpload, ConfirmsTheStoredHeadersAndKeepsThemOnce) {
    // Run 5 has a numeric time, run 6 an ISO text and no detail. The third entry has no mrh_id: it
    // does not make the upload fail, but it is not stored either, so the count below is 2. Sending
    // the same list again leaves it at 2.
    const json headers = json::array({run(5, kNow - 60, 8, 10, 4, 3), run(6, "2024-06-10T05:00:00Z", 5, 10, 0, 0),
                                      json{{"mrd_title", "no header id"}}});
    const json reply = upload(headers, "5,6");
    EXPECT_EQ(reply["code"], 200);
    EXPECT_EQ(reply["local_id"], "5,6");
    EXPECT_EQ(upload(headers, "5,6")["local_id"], "5,6") << "an upload sent again";
    EXPECT_EQ(call("/admin/state")["results"], 2);

    start(options());
    EXPECT_EQ(call("/admin/state")["results"], 2) << "kept in the state file";
}

TEST_F(ResultUpload, AnUploadThatCannotBeKeptIsNotConfirmed) {
    fs::remove_all(dir.path());  // the state file can no longer be written
    // The header is of the same kind as those accepted elsewhere, so the 500 comes from the failed
    // write. A reply that confirmed it anyway would make the client drop a record that exists
    // nowhere else.
    const json reply = upload(json::array({run(1, kNow, 8, 10, 1, 1)}), "1");
    EXPECT_EQ(reply["code"], 500);
    EXPECT_FALSE(reply.contains("local_id")) << "the client keeps the record for the next upload";
}

TEST_F(ResultUpload, MalformedUploadsAreRefused) {
    EXPECT_EQ(call("/zindra/zindra_api_v2/sync_result", {{"local_id", "1"}})["code"], 400);
    // This dumps to valid JSON of the wrong type, whereas the next request sends text that is not
    // JSON at all. The empty list further down is well-formed and gets 200 with nothing confirmed.
    EXPECT_EQ(upload(json("not a list"), "1")["code"], 400);
    EXPECT_EQ(call("/zindra/zindra_api_v2/sync_result", {{"result", "[{"}, {"local_id", "1"}})["code"], 400);
    const json none = upload(json::array(), "");
    EXPECT_EQ(none["code"], 200);
    EXPECT_EQ(none["local_id"], "");
}

TEST_F(ResultUpload, StatisticsAreComputedFromTheUploads) {
    // Runs 1 to 4 mix the accepted forms of time: seconds, a text with a blank between date and
    // time, and milliseconds for run 3. Milliseconds taken for seconds would put run 3 far in the
    // future and change last_practice. Run 4 is the only one in mode 5.
    upload(json::array({run(1, kNow - 3600, 8, 10, 4, 3), run(2, "2024-06-09 10:00:00", 6, 10, 2, 2),
                        run(3, (kNow - 10 * 86400) * 1000, 10, 10, 1, 1), run(4, kNow - 60, 9, 10, 1, 1, 5)}),
           "1,2,3,4");
    const json all = stats({{"user_id", "1"}, {"duration", "all"}, {"mode", "0"}});
    EXPECT_EQ(all["code"], 200);
    ASSERT_EQ(all["statistics"].size(), 1u);
    // Duration "all" and mode 0 take in all four runs: 8 + 6 + 10 + 9 = 33 of 40 points, which is
    // 82.5 percent. The best is run 3 with 10 of 10. The lines add up to 4 + 2 + 1 + 1 = 8, of
    // which 3 + 2 + 1 + 1 = 7 are done. The last practice is run 4, one minute before the fixed
    // time kNow.
    const json s = all["statistics"][0];
    EXPECT_EQ(s["practice_count"], 4);
    EXPECT_EQ(s["content_count"], 2);
    EXPECT_EQ(s["total_score"], 33.0);
    EXPECT_EQ(s["full_score"], 40.0);
    EXPECT_EQ(s["average_score"], 82.5);
    EXPECT_EQ(s["best_score"], 100.0);
    EXPECT_EQ(s["chunk_count"], 8);
    EXPECT_EQ(s["chunks_done"], 7);
    EXPECT_EQ(s["last_practice"], "2024-06-10T06:12:20Z");

    const json week = stats({{"user_id", "1"}, {"duration", "7"}, {"mode", "2"}})["statistics"][0];
    EXPECT_EQ(week["practice_count"], 2) << "the run of ten days ago and the run in mode 5 are left out";
    // Runs 1 and 2 remain: 8 + 6 = 14 of 20 points.
    EXPECT_EQ(week["average_score"], 70.0);
    EXPECT_EQ(week["duration"], 7);
    EXPECT_EQ(week["mode"], 2);
    // A learner without uploads still gets one statistics row, with a count of 0, and not an empty
    // list.
    EXPECT_EQ(stats({{"user_id", "2"}, {"duration", "all"}, {"mode", "0"}})["statistics"][0]["practice_count"], 0);

    const json graph = call("/zindra/zindra_api/get_result_graph_data", {{"user_id", "1"}, {"mode", "2"}});
    EXPECT_EQ(graph["code"], 200);
    // One entry per day, oldest first, ending with the day of kNow at index 6. Run 1 gives that
    // day 8 of 10, so 80; counting run 4 too would make it two runs, but mode 2 leaves it out. Run
    // 2 falls on the day before. Days without practice keep their entry with a count of 0, so
    // index 0 exists.
    ASSERT_EQ(graph["graph_data"].size(), 7u);
    EXPECT_EQ(graph["graph_data"][6]["date"], "2024-06-10");
    EXPECT_EQ(graph["graph_data"][6]["practice_count"], 1);
    EXPECT_EQ(graph["graph_data"][6]["average_score"], 80.0);
    EXPECT_EQ(graph["graph_data"][5]["date"], "2024-06-09");
    EXPECT_EQ(graph["graph_data"][5]["practice_count"], 1);
    EXPECT_EQ(graph["graph_data"][0]["practice_count"], 0);
}

// In turn: no user, a duration that is neither a number nor "all", a negative mode, and a mode
// that is not a number. Mode 0 stays valid, since it stands for all modes.
TEST_F(ResultUpload, BadStatisticsRequestsAreRefused) {
    EXPECT_EQ(stats({{"duration", "7"}, {"mode", "1"}})["code"], 400);
    EXPECT_EQ(stats({{"user_id", "1"}, {"duration", "a week"}, {"mode", "1"}})["code"], 400);
    EXPECT_EQ(stats({{"user_id", "1"}, {"duration", "7"}, {"mode", "-2"}})["code"], 400);
    EXPECT_EQ(call("/zindra/zindra_api/get_result_graph_data", {{"user_id", "1"}, {"mode", "x"}})["code"], 400);
}

// --- accounts and the API key ---

class AccountManagement : public ServerFixture {};

TEST_F(AccountManagement, CreateAccount) {
    const char* path = "/user/user_api/create_user";
    const json made = call(
        path, {{"user_email", "malee@example.com"}, {"password", "long enough pw"}, {"user_display_name", "Malee"}});
    EXPECT_EQ(made["code"], 200);
    // The new id follows on from the sample's accounts, so a further account in the sample changes
    // this number.
    EXPECT_EQ(made["user_id"], 3);
    // The address belongs to a sample account but is partly written in capitals, so the 409 also
    // shows that letter case is ignored when looking for duplicates. The three requests after it
    // are refused for an address without an at sign, a password that is too short and a missing
    // display name.
    const json twice =
        call(path, {{"user_email", "NOK@example.com"}, {"password", "another pw"}, {"user_display_name", "Nok"}});
    EXPECT_EQ(twice["code"], 409);
    EXPECT_EQ(twice["message"], "This email address is already registered.");
    EXPECT_EQ(
        call(path, {{"user_email", "no-at-sign"}, {"password", "long enough"}, {"user_display_name", "A"}})["code"],
        400);
    EXPECT_EQ(call(path, {{"user_email", "a@b.co"}, {"password", "short"}, {"user_display_name", "A"}})["code"], 400);
    EXPECT_EQ(call(path, {{"user_email", "a@b.co"}, {"password", "long enough"}})["code"], 400);

    // Finding the address first proves that the account was written and that these are the right
    // bytes. Without that, the search for the password would succeed on an empty file too.
    const std::string state = stateBytes();
    EXPECT_NE(state.find("malee@example.com"), std::string::npos);
    EXPECT_EQ(state.find("long enough pw"), std::string::npos) << "no password in the clear";
}

TEST_F(AccountManagement, VerificationCodeThenVerify) {
    const json sent = call("/user/user_api/send_verification_code", {{"phone", "081-234 5678"}});
    EXPECT_EQ(sent["code"], 200);
    ASSERT_TRUE(sent["verification_code"].is_number_integer());
    // The code is a number, so it starts at 100000: a smaller one would lose its leading zero and
    // no longer have six digits.
    EXPECT_GE(sent["verification_code"].get<int>(), 100000);
    EXPECT_LE(sent["verification_code"].get<int>(), 999999);
    EXPECT_EQ(call("/user/user_api/send_verification_code", {{"phone", "call me"}})["code"], 400);

    const char* verify = "/user/user_api/verify_user";
    // The number was sent above with a dash and a blank and is given here as digits only, yet it
    // has to match. The request for an unknown user must not use up the code, because the next one
    // still needs it.
    EXPECT_EQ(call(verify, {{"user_id", "99"}, {"user_tel", "0812345678"}})["code"], 404);
    const json ok = call(verify, {{"user_id", "2"}, {"user_tel", "0812345678"}});
    EXPECT_EQ(ok["code"], 200);
    EXPECT_EQ(ok["message"], "Account verified.");
    EXPECT_EQ(call(verify, {{"user_id", "2"}, {"user_tel", "0812345678"}})["code"], 400) << "the code is used up";
}

TEST_F(AccountManagement, ResetAndChangePassword) {
    const char* reset = "/user/user_api/request_reset_password";
    EXPECT_EQ(call(reset, {{"user_email", "nok@example.com"}})["code"], 200);
    EXPECT_EQ(call(reset, {{"user_email", "nobody@example.com"}})["code"], 404);

    // The current password is checked and so is the length of the new one, with 401 and 400 as
    // separate answers. After the restart the new password must work and the old one must fail, so
    // the stored change has to win over the password that comes with the sample. An unknown user
    // gets 404.
    const char* change = "/user/user_api/change_password";
    EXPECT_EQ(call(change, {{"user_id", "1"}, {"current_password", "wrong one"}, {"new_password", "fresh-pw"}})["code"],
              401);
    EXPECT_EQ(call(change, {{"user_id", "1"}, {"current_password", "practice123"}, {"new_password", "tiny"}})["code"],
              400);
    EXPECT_EQ(
        call(change, {{"user_id", "1"}, {"current_password", "practice123"}, {"new_password", "fresh-pw"}})["code"],
        200);
    start(options());
    EXPECT_EQ(
        call(change, {{"user_id", "1"}, {"current_password", "practice123"}, {"new_password", "other-pw"}})["code"],
        401)
        << "the old password is gone after a restart";
    EXPECT_EQ(call(change, {{"user_id", "1"}, {"current_password", "fresh-pw"}, {"new_password", "other-pw"}})["code"],
              200);
    EXPECT_EQ(call(change, {{"user_id", "42"}, {"current_password", "x"}, {"new_password", "other-pw"}})["code"], 404);
}

TEST_F(AccountManagement, ApiKey) {
    const json reply = call("/zindra/zindra_api/get_keys");
    // In this reply code is a text that names the kind of service, not the number found in the
    // other replies, so a client cannot test it for 200.
    EXPECT_EQ(reply["code"], "GOOGLE_API");
    EXPECT_EQ(reply["service_url"], "https://speech.example.com/v1/recognize");
    EXPECT_EQ(reply["key"], "sample-speech-key-0001");
    EXPECT_TRUE(reply["message"].is_string());
}

// An unknown path also gets a JSON body with a code, so a client can read this failure in the same
// way as the others. post() is used because the HTTP status is checked as well.
TEST_F(AccountManagement, UnknownEndpointsAreNotFound) {
    auto res = post("/zindra/zindra_api/no_such_thing");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(json::parse(res->body)["code"], 404);
}

}  // namespace
}  // namespace servertest
