// Practice: a mode's script of a downloaded content item as exercises, the
// score of an answer, and the run stored as a practice record.
//
// The score rule (scoreAnswer; AnswerScorer holds the arithmetic): the answer
// and each accepted answer are reduced to their pure text (no punctuation,
// lower case); against one accepted answer the score is 100 x the
// characters the comparison keeps / the length of the longer of the two,
// rounded down (equal texts 100, no answer 0); the alternative that scores
// best counts (the first on a tie). A run scores 100 per line in full. A
// line without the mode's tag asks for the whole line.
//
// The partial-run rule (savePractice): answers that end before the last
// line keep the run with the lines answered (the others score 0); answers
// that end before the first line store nothing. Each line's best score is
// the run's unless a better one is stored, read and written under the data
// folder's lock in the run's one transaction.
//
// Thread: the event thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivracore/classes/SrtParser.h"
#include "learner/AnswerScorer.h"
#include "learner/Learner.h"

namespace learner {

struct Exercise {
    int index = 0;                     // from 0
    int64_t start_ms = 0;              // when the line is shown in the video, in milliseconds
    int64_t end_ms = 0;                // when it ends
    std::string label;                 // the line as shown: the blank in place of the words to supply
    std::string tag;                   // the tag the line practises ("del", "u", "i", "b")
    bool tag_exist = false;            // false: the line has no such tag; the learner says the whole line
    std::vector<std::string> accepted; // the accepted answers
    std::vector<std::string> alternatives;  // the tag's alternatives (may be empty)
    std::string begin_text;            // the line before the tag
    std::string after_text;            // the line after the tag
    std::string sample;                // the expected answer
    std::string plain;                 // the whole line without tags
};

struct PracticeOptions {
    int mc_id = 0;
    std::string mode = "lesson";       // a mode's name or number
    int course = 0;                    // the course of the record (default: the item's course)
};

struct PracticeScript {
    int mc_id = 0;
    std::string mc_title;
    int crs_id = 0;
    std::string mode;                  // its name
    int mode_number = 0;
    std::string file;                  // the script on the device
    std::vector<Exercise> exercises;
};
nlohmann::json toJson(const PracticeScript& s);

// Loads a mode's script of a downloaded item as exercises (reads only).
// Failures: BadInput for an unknown mode, NotFound for an unknown item,
// Failed for an item not downloaded, a mode without a script, or a script
// that cannot be read or holds no line.
Result<PracticeScript> loadPractice(Learner& learner, const PracticeOptions& options);

// --- the player ---

// The subtitles of a mode's script for the player, as a WebVTT track:
// "WEBVTT", then one cue per line of the script in its order, numbered from
// 1, with the line's start and end ("00:00:01.000 --> 00:00:04.000") and its
// text as shownText gives each row (a row left empty is dropped), "&", "<"
// and ">" written as character references.
struct SubtitleTrack {
    int mc_id = 0;
    std::string mode;                  // its name
    int cues = 0;
    std::string vtt;                   // the track's text
};
nlohmann::json toJson(const SubtitleTrack& track);
// The failures of loadPractice (reads only).
Result<SubtitleTrack> subtitleTrack(Learner& learner, int mc_id, const std::string& mode);

// A script row as the player shows it: each exercise tag pair (any kind,
// any letter case) replaced by its first alternative ("See you
// <u>later|soon</u>" shows "See you later"), as the item's sound says it,
// and stray tags removed.
std::string shownText(std::string_view row);
// The WebVTT text of a parsed script (see SubtitleTrack).
std::string webVtt(const ivracore::SrtParser& script);

// The score of said as the answer to one exercise.
AnswerScore scoreAnswer(const Exercise& exercise, const std::string& said);

struct PracticeLine {
    Exercise exercise;
    std::string user_input;
    AnswerScore score;
    int best_score = 0;                // the line's best score after the run
};

struct SavedRun {
    int64_t mrh_id = 0;
    int crs_id = 0;
    int mc_id = 0;
    std::string mode;
    int mode_number = 0;
    int full_score = 0;
    int total_score = 0;
    int64_t time_used = 0;
    std::vector<PracticeLine> lines;
    int lines_answered = 0;
    bool partial = false;
    int results_waiting = 0;
};
nlohmann::json toJson(const SavedRun& r);

// Scores and stores a run (writes: waits for the data folder as long as
// another program keeps it, unless a lock wait was set, so that typed
// answers are never lost). answers: one per line answered, in order; fewer
// than the lines is a partial run. timeUsed: seconds. Failures: Failed when
// no line was answered (nothing stored), Store when the record could not be
// written, Busy when the lock wait that was set passed.
void savePractice(Learner& learner, const PracticeScript& script, const std::vector<std::string>& answers,
                  int64_t timeUsed, const ProgressFn& progress, Done<SavedRun> done);

// --- the author's tools ---

struct Comparison {
    std::string original_sentence;  // the expected sentence with the colour markup of the comparison
    std::string user_sentence;
    int score = 0;
};
nlohmann::json toJson(const Comparison& c);
// Compares an expected sentence with a said one (pure: their pure texts).
Comparison compareSentences(const std::string& expected, const std::string& said, bool pure);

struct ScriptQuery {
    std::string file;   // a script file, or
    int mc_id = 0;      // the script of this downloaded item (with mode)
    std::string mode;   // report the lines that lack this mode's tag ("" for none)
};
struct ScriptReport {
    std::string file;
    std::string mode;   // "" when none was asked
    std::string tag;    // the mode's tag ("any" for the experiment mode)
    nlohmann::json lines = nlohmann::json::array();  // index, start, end, text, display, filled_in, pure, plain, tags
    std::vector<int> lacking;  // lines without the mode's tag
};
nlohmann::json toJson(const ScriptReport& r);
// Reads a subtitle script and gives, per line and tag, what the exercise
// operations make of it. BadInput for a file that cannot be read and an
// unknown mode; for an item, the failures of loadPractice.
Result<ScriptReport> inspectScript(Learner& learner, const ScriptQuery& query);

// The course of a content item in the catalogue (its course map, else the
// first lesson that holds it); 0 when it is in none. Throws Failure (Store).
int courseOf(int mc_id);

}  // namespace learner
