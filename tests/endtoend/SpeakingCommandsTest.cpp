// Answering by speaking through the real programs: `ivra practice --speak`
// recognises one recording per line, scores the best candidate like a typed
// answer and stores the run; `ivra recognize` prints what a recogniser hears.
// A recogniser command of the test's stands in where the figures must not
// depend on recognition quality; the built-in one is used for what must hold
// whatever it hears (a language without a model, damaged audio).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "EndToEnd.h"

namespace endtoend {
namespace {

namespace fs = std::filesystem;

const fs::path kSpokenLine = fs::path(IVRA_TEST_DATA_DIR) / "speech" / "please_turn_on_the_meter.wav";

class SpeakingCommands : public SyncedLearner {
protected:
    void SetUp() override {
        SyncedLearner::SetUp();
        auto download = ivra.run({"download", "1"});
        ASSERT_EQ(download.exitCode, 0) << download.err;
        fs::create_directories(recordings);
        // Hears, by the recording's name: line 1 "morning", line 2 a poor
        // first guess with the right one second, line 4 a wrong word.
        const fs::path script = dir / "recogniser.sh";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "case \"$1\" in\n"
                                 "  */1.wav) echo morning ;;\n"
                                 "  */2.wav) echo 'fine day'; echo fine ;;\n"
                                 "  */4.wav) echo lighter ;;\n"
                                 "  *) echo 'cannot hear this' >&2; exit 4 ;;\n"
                                 "esac\n";
        ::chmod(script.c_str(), 0755);
        recogniser = script.string() + " {wav} {lang}";
        for (const char* n : {"1", "2", "4"}) fs::copy_file(kSpokenLine, recordings / (std::string(n) + ".wav"));
    }

    fs::path recordings = dir / "speak";
    std::string recogniser;
};

TEST_F(SpeakingCommands, PracticeBySpeakingScoresTheBestCandidateAndStoresTheRun) {
    auto r = ivra.run({"--json", "practice", "1", "--mode", "listen", "--speak", recordings.string(), "--recognizer",
                       recogniser});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    const auto doc = r.json();
    // The listen lines' answers: morning, fine, see, later.
    std::vector<int> scores;
    std::vector<std::string> inputs;
    for (const auto& line : doc["chunks"]) {
        scores.push_back(line["score"].get<int>());
        inputs.push_back(line["user_input"].get<std::string>());
    }
    EXPECT_EQ(scores, (std::vector<int>{100, 100, 0, 57}));  // lighter keeps 4 of 7 characters of later
    EXPECT_EQ(inputs, (std::vector<std::string>{"morning", "fine", "", "lighter"}));
    EXPECT_EQ(doc["total_score"], 257);
    ASSERT_EQ(doc["speech"].size(), 4u);
    EXPECT_EQ(doc["speech"][1]["candidates"], (nlohmann::json{"fine day", "fine"}));
    EXPECT_EQ(doc["speech"][2]["error"], "no recording");
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_zindra_record_headers"), 1);
    EXPECT_EQ(ivra.scalar("SELECT mrd_user_input = 'fine' FROM sr_zindra_record_details WHERE mrd_index = 1"), 1);

    // The same for a person: what was heard, the comparison, the total.
    auto text = ivra.run({"practice", "1", "--mode", "listen", "--speak", recordings.string(), "--recognizer", recogniser});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    for (const char* shown : {"Heard     morning", "No recording for this line.", "Total: 257/400", "Practice saved."})
        EXPECT_NE(text.out.find(shown), std::string::npos) << shown << "\n" << text.out;
}

TEST_F(SpeakingCommands, NothingIsStoredWhenNoRecordingIsThereOrNoneIsHeard) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    const fs::path empty = dir / "empty";
    fs::create_directories(empty);
    const fs::path garbage = dir / "garbage";
    fs::create_directories(garbage);
    std::ofstream(garbage / "1.wav") << "not a recording";
    for (const Case& c : std::vector<Case>{
             {"no recording", {"--speak", empty.string()}, 2, "No recording in"},
             {"not a folder", {"--speak", (dir / "none").string()}, 2, "is not a folder"},
             {"a language without a model", {"--speak", recordings.string(), "--speech-lang", "th"}, 1,
              "No recording was recognised (no speech model for language th)"},
             {"damaged audio", {"--speak", garbage.string()}, 1, "1.wav is not a WAV file"},
             {"with typed answers too", {"--speak", recordings.string(), "--answers", "x.txt"}, 2, "excludes"},
         }) {
        std::vector<std::string> args = {"practice", "1", "--mode", "listen"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = ivra.run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
    }
    EXPECT_EQ(ivra.scalar("SELECT COUNT(*) FROM sr_zindra_record_headers"), 0);
}

TEST_F(SpeakingCommands, RecognizePrintsTheCandidatesOrWhyThereAreNone) {
    auto command = ivra.run({"recognize", (recordings / "2.wav").string(), "--recognizer", recogniser});
    ASSERT_EQ(command.exitCode, 0) << command.err;
    EXPECT_EQ(command.out, "fine day\nfine\n");

    auto builtIn = ivra.run({"--json", "recognize", kSpokenLine.string()});
    ASSERT_EQ(builtIn.exitCode, 0) << builtIn.err;
    EXPECT_FALSE(builtIn.json()["candidates"].empty());
    EXPECT_EQ(builtIn.json()["recognizer"], "pocketsphinx en, general words");

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* cause;
    };
    for (const Case& c : std::vector<Case>{
             {{kSpokenLine.string(), "--lang", "th"}, 1, "no speech model for language th"},
             {{(recordings / "1.wav").string(), "--recognizer", recogniser, "--lang", "x"}, 0, ""},
             {{(dir / "recogniser.sh").string()}, 1, "recogniser.sh is not a WAV file"},
             {{(dir / "missing.wav").string()}, 2, "Cannot read the recording"},
         }) {
        std::vector<std::string> args = {"recognize"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = ivra.run(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << testing::PrintToString(c.args) << "\n" << r.err;
        EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    }
    // The environment names the recogniser as well as the flag.
    ivra.env["IVRA_RECOGNIZER"] = recogniser;
    auto fromEnv = ivra.run({"recognize", (recordings / "4.wav").string()});
    ASSERT_EQ(fromEnv.exitCode, 0) << fromEnv.err;
    EXPECT_EQ(fromEnv.out, "lighter\n");
}

}  // namespace
}  // namespace endtoend
