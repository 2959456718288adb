// Reading a catalogue folder: the sample loads with both revisions, records
// are completed with their defaults, and each kind of authoring mistake stops
// the load with a message that names the record and the problem.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Catalogue.h"
#include "ServerArguments.h"
#include "ServerFixture.h"
#include "support/TempDir.h"

namespace servertest {
namespace {

namespace fs = std::filesystem;
using ivraserver::Catalogue;
using ivraserver::CatalogueError;

TEST(CatalogueLoad, SampleLoadsCompleteWithBothRevisions) {
    const Catalogue c = Catalogue::load(sampleDir());
    ASSERT_TRUE(c.hasRevision(2));
    EXPECT_FALSE(c.hasRevision(3));
    const auto& first = c.revision(1);
    const std::optional<json> item = first.content(2);
    ASSERT_TRUE(item);
    EXPECT_EQ((*item)["mc_lesson_show"], 0) << "a mode the item does not show is sent as 0";
    EXPECT_EQ((*item)["mc_lesson_video_filename"], "");
    EXPECT_EQ((*item)["mc_external_link_open_behaviour"], 1);
    EXPECT_GT((*item)["mc_file_size"].get<int64_t>(), 90000) << "the video counts";
    EXPECT_EQ(first.count("quizs"), 8u);
    EXPECT_EQ(first.records("quiz_choices").size(), 24u);
    EXPECT_EQ(c.revision(2).count("quizs"), 6u);
    EXPECT_FALSE(c.revision(2).content(6));
    EXPECT_FALSE(c.revision(2).hasContent(6));
}

TEST(CatalogueLoad, EveryScriptUsesTagsAndTheSampleUsesAllFourWithAlternatives) {
    const Catalogue c = Catalogue::load(sampleDir());
    std::set<std::string> tags;
    bool alternatives = false;
    int scripts = 0;
    for (const auto& item : c.revision(1).records("zindra_contents")) {
        for (const char* mode : {"lesson", "listen", "semantics", "pronunciation", "reading", "simulation", "audition",
                                 "ivra", "experiment"}) {
            const std::string m = mode;
            const std::string name = item["mc_subtitle_" + m + "_filename"];
            EXPECT_EQ(name.empty(), item["mc_" + m + "_show"] == 0) << "one script per shown mode";
            if (name.empty()) continue;
            ++scripts;
            const std::string text = readFile(sampleDir() / "media" / std::to_string(item["mc_id"].get<int>()) / name);
            EXPECT_NE(text.find("-->"), std::string::npos) << name;
            for (const char* tag : {"del", "u", "i", "b"})
                if (text.find(std::string("<") + tag + ">") != std::string::npos) tags.insert(tag);
            alternatives = alternatives || text.find('|') != std::string::npos;
        }
    }
    EXPECT_EQ(tags, (std::set<std::string>{"del", "u", "i", "b"}));
    EXPECT_TRUE(alternatives);
    EXPECT_GE(scripts, 18);
}

// Gives each test its own copy of the sample to damage. The members are public because the lambdas
// in the table below reach them through a BrokenCatalogue reference, which protected access would
// not allow from a derived test class.
class BrokenCatalogue : public ::testing::Test {
public:
    void SetUp() override { fs::copy(sampleDir(), folder(), fs::copy_options::recursive); }
    fs::path folder() const { return dir / "catalogue"; }
    // Reads one JSON file of the copy, lets the caller change it in memory and writes it back. The
    // file must still be valid JSON, so the row that breaks the syntax writes to it directly.
    void edit(const std::string& file, const std::function<void(json&)>& change) {
        json j = json::parse(readFile(folder() / file));
        change(j);
        std::ofstream(folder() / file) << j.dump(1);
    }
    // Returns the text of the load error, or an empty string when the load succeeds. An exception
    // of another type is not caught and fails the test.
    std::string loadError() {
        try {
            Catalogue::load(folder());
        } catch (const CatalogueError& e) {
            return e.what();
        }
        return "";
    }
    // The catalogue is a subfolder of this directory, which leaves room beside it for a state file
    // that is not part of the catalogue.
    testing_support::TempDir dir;
};

TEST_F(BrokenCatalogue, EachMistakeIsNamed) {
    // Each row pairs one kind of damage with the part of the message that must appear; the full
    // text may say more.
    struct Case {
        std::string name;
        std::function<void(BrokenCatalogue&)> damage;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"missing media file",
         [](BrokenCatalogue& t) {
             // The message names the list, the position, the key and the field, and both folders
             // that were searched.
             t.edit("catalogue.json", [](json& j) { j["zindra_contents"][0]["mc_video_filename"] = "gone.mp4"; });
         },
         "zindra_contents[0] (mc_id 1): mc_video_filename \"gone.mp4\" is not in media/1/ or media/common/"},
        {"link to an unknown item",
         [](BrokenCatalogue& t) {
             // Item 77 does not exist, so the link fails although the entry itself is well formed.
             t.edit("catalogue.json", [](json& j) { j["course_content_map"][0]["mc_id"] = 77; });
         },
         "course_content_map[0] (cncm_id 1): mc_id 77 is not in zindra_contents"},
        {"duplicate key",
         [](BrokenCatalogue& t) { t.edit("catalogue.json", [](json& j) { j["zindra_contents"][1]["mc_id"] = 1; }); },
         "mc_id is used twice"},
        {"key that is not a number",
         [](BrokenCatalogue& t) { t.edit("catalogue.json", [](json& j) { j["courses"][0]["crs_id"] = "first"; }); },
         "courses[0] (crs_id first): crs_id must be a whole number"},
        {"missing course thumbnail",
         [](BrokenCatalogue& t) {
             t.edit("catalogue.json", [](json& j) { j["courses"][2]["crs_thumbnail"] = "courses/x.png"; });
         },
         "courses[2] (crs_id 3): crs_thumbnail \"courses/x.png\" is not under files/"},
        {"unknown content kind",
         [](BrokenCatalogue& t) {
             t.edit("catalogue.json", [](json& j) { j["lesson_content_map"][0]["ctype_id"] = 3; });
         },
         "ctype_id must be 1 (content item) or 2 (test)"},
        {"registration of an unknown course",
         [](BrokenCatalogue& t) { t.edit("catalogue.json", [](json& j) { j["registrations"]["2"] = {9}; }); },
         "registrations[\"2\"]: course 9 is not in courses"},
        {"patch removing an unknown item",
         [](BrokenCatalogue& t) {
             // The braces make a JSON array holding the one number 42.
             t.edit("revision2/patch.json", [](json& j) { j["remove"]["zindra_contents"] = {42}; });
         },
         "remove.zindra_contents: 42 is not in the first revision"},
        {"patch naming a file that is missing",
         [](BrokenCatalogue& t) {
             // The patch entry is sound by itself; the fault shows when the file is looked up,
             // first in the media of revision 2 and then in that of the item.
             t.edit("revision2/patch.json",
                    [](json& j) { j["update"]["zindra_contents"][0]["mc_subtitle_listen_filename"] = "new.srt"; });
         },
         "revision 2: zindra_contents[0] (mc_id 1): mc_subtitle_listen_filename \"new.srt\" is not in revision2/media/ "
         "or media/1/"},
        {"not JSON", [](BrokenCatalogue& t) { std::ofstream(t.folder() / "catalogue.json") << "{ \"courses\": ["; },
         "catalogue.json: not valid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row from an undamaged copy, so one mistake cannot hide the next. The folder
        // is removed first because fs::copy without an overwrite option fails on files that
        // already exist.
        fs::remove_all(folder());
        fs::copy(sampleDir(), folder(), fs::copy_options::recursive);
        c.damage(*this);
        const std::string error = loadError();
        // If the damage went unnoticed the error is empty, the search finds nothing and the row
        // fails.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST_F(BrokenCatalogue, MissingFolderAndMissingSecondRevision) {
    EXPECT_THROW(Catalogue::load(dir / "nowhere"), CatalogueError);
    // The second revision is optional: without its folder the catalogue still loads and just
    // reports that it has none.
    fs::remove_all(folder() / "revision2");
    const Catalogue c = Catalogue::load(folder());
    EXPECT_FALSE(c.hasRevision(2));

    ivraserver::ServerOptions o;
    o.catalogue = folder();
    o.app_id = kAppId;
    o.app_secret = kAppSecret;
    o.revision = 2;
    // Asking for a revision the catalogue lacks is refused in the constructor, before any port is
    // opened. With revision 1 the same options work, and a later switch to 2 is refused in the
    // same way.
    EXPECT_THROW(ivraserver::ContentServer server(o), std::invalid_argument);
    o.revision = 1;
    ivraserver::ContentServer server(o);
    EXPECT_THROW(server.setRevision(2), std::invalid_argument);
}

// A second server on a port another one listens on fails to start; the
// system would otherwise share the connections out between the two.
TEST_F(BrokenCatalogue, APortInUseStopsTheStart) {
    ivraserver::ServerOptions o;
    o.catalogue = folder();
    o.app_id = kAppId;
    o.app_secret = kAppSecret;
    ivraserver::ContentServer first(o);
    first.start();
    // Read after the start, so the second server is given the port the first one is really
    // listening on.
    o.api_port = first.apiPort();
    ivraserver::ContentServer second(o);
    // A try block and not EXPECT_THROW, because the message has to be checked too; it should point
    // to the port as the likely cause.
    try {
        second.start();
        ADD_FAILURE() << "a second server listens on port " << o.api_port;
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("(is the port in use?)"), std::string::npos) << e.what();
    }
}

TEST_F(BrokenCatalogue, UnreadableStateFileStopsTheStart) {
    std::ofstream(dir / "state.json") << "not json";
    ivraserver::ServerOptions o;
    o.catalogue = folder();
    o.state = dir / "state.json";
    o.app_id = kAppId;
    o.app_secret = kAppSecret;
    // The state is read in the constructor, so a damaged file stops the server before start and is
    // not replaced by an empty state.
    EXPECT_THROW(ivraserver::ContentServer server(o), ivraserver::StateError);
    // The same error covers a state path whose folder does not exist.
    o.state = dir / "no-such-folder" / "state.json";
    EXPECT_THROW(ivraserver::ContentServer server(o), ivraserver::StateError);
}

}  // namespace
}  // namespace servertest
