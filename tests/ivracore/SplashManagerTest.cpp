// Splash assets: the stored record of the splash pictures, deleting a picture
// whose version changed, and downloading the pictures that are missing.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "CatalogueFixture.h"
#include "ivracore/classes/SplashManager.h"
#include "platform/Files.h"
#include "support/LogCapture.h"

using ivracore::SplashManager;
using nlohmann::json;
using testing_support::RecordedRequest;
using testing_support::Reply;
namespace files = platform::files;

namespace {

// Follows SplashManager from the data it is given to the stored row and the picture files.
// updateSplashData() records the data in sr_applications, drops a picture whose modified stamp
// differs from the recorded one, and asks the server for pictures that are absent and have a
// reference. The downloads finish only while the loop runs, so the tests go through update(),
// which does both. This record is the baseline the cases vary: each picture has a reference and a
// stamp of its own.
const json kData = {{"ap_splash_screen", "bg.png"},
                    {"ap_logo_splash_screen", "logo.png"},
                    {"ap_splash_screen_modified", "100"},
                    {"ap_logo_splash_screen_modified", "200"}};

class SplashAssets : public catalogue_testing::CatalogueFixture {
protected:
    // The base fixture is set up first because the route and the manager build on it. The reply
    // repeats the requested action, so a picture's content tells which request filled it: "new
    // background" or "new icon".
    void SetUp() override {
        CatalogueFixture::SetUp();
        server.route("POST", "/course/course_api/download_splashscreen", [](const RecordedRequest& r, Reply& out) {
            out = Reply::bytes("new " + r.field("action"));
        });
        splash = std::make_unique<SplashManager>(3);
    }
    // Updates and waits until every download ended.
    void update(const json& data) {
        // Forgetting earlier requests makes actions() report this update alone, which matters to
        // the tests that update more than once.
        server.clearRequests();
        splash->updateSplashData(data);
        loop.run();
    }
    // The actions asked for, sorted (the two downloads run side by side).
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) out.push_back(r.field("action"));
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<platform::Row> storedRows() {
        auto db = openAppDb();
        platform::Statement st(*db);
        // Without a condition the query returns the whole table, so a row count of one proves that
        // an update replaces the record and does not add another.
        st.setText("SELECT * FROM sr_applications");
        st.execute();
        return st.takeRows();
    }
    // The two files hold what a previous run left there.
    void leaveFiles() {
        // Overwrites what was downloaded with text the server never sends, so a later "old" means
        // the file was left alone and "new" means it was fetched again.
        files::writeFile(splash->backgroundFile(), "old background");
        files::writeFile(splash->iconFile(), "old icon");
    }
    // Held by pointer because it can only be created in SetUp(), after the base fixture is ready.
    std::unique_ptr<SplashManager> splash;
};

TEST_F(SplashAssets, AFirstUpdateStoresTheRecordAndFetchesBothPictures) {
    EXPECT_FALSE(splash->checkExistSplashBackground());
    update(kData);
    EXPECT_EQ(actions(), (std::vector<std::string>{"background", "icon"}));
    EXPECT_EQ(server.lastRequest().fieldNames(), (std::vector<std::string>{"app_id", "app_secret", "action"}));
    // The manager's id, 3, ends both file names, which keeps the pictures of different ids apart
    // in one directory.
    EXPECT_EQ(splash->backgroundFile(), config().SPLASH_DIR / "background_3");
    EXPECT_EQ(splash->iconFile(), config().SPLASH_DIR / "icon_3");
    EXPECT_EQ(files::readFile(splash->backgroundFile()), "new background");
    EXPECT_EQ(files::readFile(splash->iconFile()), "new icon");
    EXPECT_TRUE(splash->checkExistSplashBackground());
    EXPECT_TRUE(splash->checkExistSplashIcons());
    auto rows = storedRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["ap_logo_splash_screen_modified"].text(), "200");

    // A manager with the same id finds the pictures; another id has its own.
    EXPECT_TRUE(SplashManager(3).checkExistSplashIcons());
    EXPECT_FALSE(SplashManager(4).checkExistSplashIcons());
}

TEST_F(SplashAssets, UpdatesFollowTheStampsOfEachPicture) {
    struct Case {
        const char* name;
        json data;
        std::vector<std::string> fetched;
        std::string background;  // afterwards; "" for no file
        std::string icon;
    };
    // Only the background's stamp moves, from 100 to 101. Its file is dropped and fetched again,
    // while the icon, still at 200, keeps its old content.
    json newBackground = kData;
    newBackground["ap_splash_screen_modified"] = "101";
    // References change but stamps do not, so the pictures count as current: nothing is fetched,
    // though the new names are still recorded.
    json newReferences = kData;
    newReferences["ap_splash_screen"] = "bg2.png";
    newReferences["ap_logo_splash_screen"] = "logo2.png";
    json noBackground = kData;
    noBackground["ap_splash_screen"] = "";
    // The stamp differs, so the old background is deleted, and the empty reference leaves nothing
    // to ask for. The result is no file, whereas the same empty reference with the old stamp keeps
    // it.
    json noBackgroundNewStamp = noBackground;
    noBackgroundNewStamp["ap_splash_screen_modified"] = "102";
    const Case cases[] = {
        {"unchanged", kData, {}, "old background", "old icon"},
        {"new background stamp", newBackground, {"background"}, "new background", "old icon"},
        {"new references only", newReferences, {}, "old background", "old icon"},
        {"empty background reference", noBackground, {}, "old background", "old icon"},
        {"empty reference with a new stamp", noBackgroundNewStamp, {}, "", "old icon"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the record back to the baseline, since the previous case left its own stamps there.
        // This may download pictures itself, so leaveFiles() has to come after it and before the
        // update under test.
        update(kData);
        leaveFiles();
        update(c.data);
        EXPECT_EQ(actions(), c.fetched);
        // A file that is gone gives an empty string here, which is how the cases write "no file".
        EXPECT_EQ(files::readFile(splash->backgroundFile()).value_or(""), c.background);
        EXPECT_EQ(files::readFile(splash->iconFile()).value_or(""), c.icon);
        auto rows = storedRows();
        ASSERT_EQ(rows.size(), 1u);
        // The record must follow the new data in every case, including those where no picture is
        // fetched.
        EXPECT_EQ(rows[0]["ap_splash_screen"].text(), c.data["ap_splash_screen"].get<std::string>());
        EXPECT_EQ(rows[0]["ap_splash_screen_modified"].text(), c.data["ap_splash_screen_modified"].get<std::string>());
    }
}

TEST_F(SplashAssets, AMissingPictureIsAskedForAgainWithUnchangedData) {
    update(kData);
    // The stored stamps still match, so only the file's absence can cause the next request; the
    // background is present and must not be asked for.
    files::remove(splash->iconFile());
    update(kData);
    EXPECT_EQ(actions(), std::vector<std::string>{"icon"});
    EXPECT_TRUE(splash->checkExistSplashIcons());
}

TEST_F(SplashAssets, EmptyRepliesAndTransportErrorsLeaveThePicturesMissing) {
    // Takes the place of the route from SetUp() and gives each picture a different failure: the
    // background gets a successful but empty reply, the icon a body with status 500. Neither may
    // leave a file, or it would pass as a present picture and not be asked for again.
    server.route("POST", "/course/course_api/download_splashscreen", [](const RecordedRequest& r, Reply& out) {
        out = r.field("action") == "background" ? Reply::bytes("") : Reply::text("broken", 500);
    });
    // Has to exist before the update, as the error is logged while the loop runs.
    testing_support::LogCapture log;
    update(kData);
    EXPECT_EQ(actions(), (std::vector<std::string>{"background", "icon"}));
    EXPECT_FALSE(splash->checkExistSplashBackground());
    EXPECT_FALSE(splash->checkExistSplashIcons());
    EXPECT_TRUE(log.contains("ERR : "));
    // The record is stored even though both downloads failed. The next update can still recover,
    // because missing files are requested whatever the stamps say.
    EXPECT_EQ(storedRows().size(), 1u);

    // The page of a redirect (which is not followed) is never the picture.
    server.route("POST", "/course/course_api/download_splashscreen", [](const RecordedRequest&, Reply& out) {
        out = Reply::text("<a href=\"/x\">Found</a>", 302);
    });
    // The data is the same as before, but both pictures are still missing, so they are requested
    // again and meet the redirect.
    update(kData);
    EXPECT_FALSE(splash->checkExistSplashBackground());
    EXPECT_FALSE(splash->checkExistSplashIcons());
}

}  // namespace
