/*
 * Turns a downloaded item's subtitle script into exercises, a WebVTT track or a line-by-line
 * report, and scores and stores the learner's answers. readScript is the shared way in: it
 * resolves the mode and the item and gives a parsed script to loadPractice and subtitleTrack, and
 * inspectScript goes through loadPractice when no file is named. savePractice takes the
 * PracticeScript that loadPractice built, pairs its exercises with the answers by position, and
 * writes the run, its lines and the raised best scores in one call. Foreseen failures travel as
 * Error values in a Result.
 */
#include "learner/Practice.h"

#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <regex>
#include <string_view>

#include "common/ValueConvert.h"
#include "ivracore/classes/CourseManager.h"
#include "ivracore/classes/DiffStringer.h"
#include "ivracore/classes/IvraManager.h"
#include "ivracore/classes/IvraResultManager.h"
#include "ivracore/classes/KorSrt.h"
#include "ivracore/classes/LessonManager.h"
#include "learner/Browse.h"
#include "learner/PracticeMode.h"
#include "learner/StoreFaults.h"
#include "platform/Files.h"
#include "platform/WallClock.h"

namespace learner {

namespace fs = std::filesystem;

namespace {

// The line as written, without its exercise tags (any letter case).
std::string withoutTags(const std::string& text) {
    // Compiled once and kept, as loadPractice may call this for many lines. The ">" right after
    // the name leaves other markup alone: "<br>" stays while "</DEL>" goes. The text between the
    // tags is kept whole, so "a <u>b|c</u>" gives "a b|c".
    static const std::regex tags("</?(del|u|i|b)>", std::regex::icase);
    return std::regex_replace(text, tags, "");
}

}  // namespace

int courseOf(int mc_id) {
    ivracore::CourseManager courses;
    int crs = courses.getLocalCoursebyIdfromContents(mc_id);
    if (crs != 0) return crs;
    ivracore::LessonManager lessons;
    common::QueryResult r = lessons.queryCourseOfContent(mc_id);
    // A failed query must not pass for "in no course": the 0 would end up as the course of a
    // stored run. The plain int result has no room for an error, so it is thrown.
    if (!r.ok()) throw Failure(ErrorKind::Store, Learner::tr("Cannot read the database."), queryCause(r));
    return r.hasRows() ? static_cast<int>(columnInt(r.data->front(), "crs_id")) : 0;
}

nlohmann::json toJson(const PracticeScript& s) {
    // A default-constructed script has mc_id 0 and gives an empty object, not a record full of
    // zeros.
    if (s.mc_id == 0) return nlohmann::json::object();
    nlohmann::json lines = nlohmann::json::array();
    // index counts from 0 and is the key that results are stored under; number is the same line
    // counted from 1, so index 4 is number 5.
    for (const auto& e : s.exercises)
        lines.push_back({{"index", e.index},
                         {"number", e.index + 1},
                         {"start_ms", e.start_ms},
                         {"end_ms", e.end_ms},
                         {"label", e.label},
                         {"tag", e.tag},
                         {"tag_exist", e.tag_exist},
                         {"accepted", e.accepted},
                         {"begin", e.begin_text},
                         {"after", e.after_text}});
    return {{"mc_id", s.mc_id}, {"mc_title", s.mc_title}, {"crs_id", s.crs_id}, {"mode", s.mode},
            {"mode_number", s.mode_number}, {"exercises", lines}};
}

namespace {

// A mode's script of a downloaded item, read and parsed.
struct Script {
    ivracore::IvraModel item;
    // Borrowed from PracticeMode::find, not owned. In a Script that readScript returned it is not
    // null, and srt holds at least one line.
    const PracticeMode* mode = nullptr;
    fs::path path;
    std::shared_ptr<ivracore::KorSrt> srt;
};

// The failures of loadPractice; throws Failure for a store that cannot be used.
Result<Script> readScript(Learner& learner, int mc_id, const std::string& modeName) {
    // Comes before the managers are used. The checks after it go from cheap to costly: the mode's
    // name, the item's row, its download state, the file, the parse.
    learner.startCore();
    const PracticeMode* mode = PracticeMode::find(modeName);
    if (!mode)
        return Error(ErrorKind::BadInput, "Unknown mode \"" + modeName + "\"; the modes are " + PracticeMode::names() + ".");
    ivracore::IvraManager contents;
    common::QueryResult found = contents.queryIvraById(mc_id);
    if (!found.ok()) return Error(ErrorKind::Store, Learner::tr("Cannot read the database."), queryCause(found));
    if (!found.hasRows())
        return Error(ErrorKind::NotFound, Learner::tr("Content not found.") + " (" + std::to_string(mc_id) + ")");
    Script s;
    s.item = ivracore::IvraModel(found.data->front());
    s.mode = mode;
    const ivracore::IvraModel& item = s.item;
    // Serves two cases: the row's status says the item was not fetched, and the row names a script
    // for which mediaFile gives no path. The same download command is the remedy for both.
    const auto notDownloaded = [&] {
        return Error(ErrorKind::Failed, Learner::tr("Content is not downloaded.") + " (" + std::to_string(mc_id) + " " +
                                            item.mc_title + ": run `ivra download " + std::to_string(mc_id) + "`)");
    };
    if (item.mc_status == 0) return notDownloaded();
    // filename is a pointer to member: the mode itself says which field of the item names its
    // script, so a further mode needs no branch here.
    const std::string& file = item.*(mode->filename);
    if (!ivracore::IvraModel::hasFile(file))
        return Error(ErrorKind::Failed,
                     Learner::tr("No script for this mode.") + " (" + item.mc_title + ", " + mode->name + ")");
    auto path = contents.mediaFile(item.mc_id, file);
    if (!path) return notDownloaded();
    s.path = *path;
    auto text = platform::files::readFile(*path);
    if (!text) return Error(ErrorKind::Failed, "Cannot read the script " + path->string() + ".");
    s.srt = std::make_shared<ivracore::KorSrt>();
    s.srt->parse(*text);
    // Text that parses to nothing is a failure, so callers can count on at least one line.
    if (s.srt->length() == 0) return Error(ErrorKind::Failed, "The script " + path->string() + " holds no subtitle line.");
    return s;
}

}  // namespace

Result<PracticeScript> loadPractice(Learner& learner, const PracticeOptions& o) {
    try {
        Result<Script> read = readScript(learner, o.mc_id, o.mode);
        if (!read.ok()) return read.error();
        const ivracore::IvraModel& item = read->item;
        const PracticeMode* mode = read->mode;
        const ivracore::KorSrt& script = *read->srt;

        PracticeScript s;
        s.mc_id = item.mc_id;
        s.mc_title = item.mc_title;
        // A course given by the caller wins and spares the lookup. The value matters beyond
        // display: savePractice looks up and stores best scores by course, item and line, so
        // another course means another set of bests. It is 0 when the item is in no course.
        s.crs_id = o.course > 0 ? o.course : courseOf(o.mc_id);
        s.mode = mode->name;
        s.mode_number = mode->number;
        s.file = read->path.string();
        for (int i = 0; i < script.length(); ++i) {
            Exercise e;
            e.index = i;
            e.start_ms = script.getStartTimeByIndex(i);
            e.end_ms = script.getEndTimeByIndex(i);
            // Asked for each line, since a mode need not have one fixed tag. It has to be set
            // first: the calls below look the line up by e.tag.
            e.tag = mode->tagOf(script, i);
            e.tag_exist = script.tagExistByIndex(i, e.tag);
            // With the tag, the label shows the blank; without it there is nothing to hide, so the
            // learner sees the whole line less its markup.
            e.label = e.tag_exist ? script.getDisplayTextByIndex(i) : withoutTags(script.getLineByIndex(i).text);
            if (e.tag_exist) e.alternatives = script.getSampleSetByIndex(i, e.tag);
            e.sample = e.tag_exist ? script.getSampleTextByIndex(i, e.tag) : script.getPlainText(i);
            e.plain = script.getPlainText(i);
            // Never empty, so the scorer has a text to compare with. A line without the tag has no
            // alternatives, and its sample is the plain text, which makes the whole line the one
            // accepted answer.
            e.accepted = !e.alternatives.empty() ? e.alternatives : std::vector<std::string>{e.sample};
            e.begin_text = script.getBeginTag(i, e.tag);
            e.after_text = script.getAfterTag(i, e.tag);
            s.exercises.push_back(std::move(e));
        }
        return s;
    } catch (const std::exception& e) {
        return failureOf(e);
    }
}

// --- the player's subtitles ---

namespace {

// Only text is folded to lower case, so word must already be lower case. at must not exceed
// text.size(), or the unsigned subtraction wraps round. The cast to unsigned char is needed
// because tolower is undefined for the negative values that bytes of non-ASCII text can have.
bool startsWithNoCase(std::string_view text, size_t at, std::string_view word) {
    if (text.size() - at < word.size()) return false;
    for (size_t k = 0; k < word.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(text[at + k])) != word[k]) return false;
    return true;
}

// The exercise tag that starts at text[at] ("<u>", "</DEL>", ...): its kind
// and its length; none when there is none.
std::optional<std::pair<std::string, size_t>> tagAt(std::string_view text, size_t at, bool closing) {
    // A "<" also matches the start of "</u>", but the kind is then compared with "/u" and fails,
    // so a search for opening tags does not take closing ones.
    const std::string_view open = closing ? "</" : "<";
    if (!startsWithNoCase(text, at, open)) return std::nullopt;
    for (const std::string& kind : PracticeMode::tagKinds()) {
        const size_t from = at + open.size();
        // The size test has to come before text is indexed. Asking for ">" straight after the kind
        // keeps "u" from matching "<ul>". The length covers the whole tag: "</del>" is 2 + 3 + 1 =
        // 6.
        if (startsWithNoCase(text, from, kind) && from + kind.size() < text.size() && text[from + kind.size()] == '>')
            return std::make_pair(kind, open.size() + kind.size() + 1);
    }
    return std::nullopt;
}

}  // namespace

std::string shownText(std::string_view row) {
    std::string out;
    for (size_t i = 0; i < row.size();) {
        if (auto open = tagAt(row, i, false)) {
            // Its pair: the next closing tag of the same kind on the row.
            const size_t inner = i + open->second;
            // Nesting of one kind is not counted. In "<u>a<u>b</u>c</u>" the outer tag pairs with
            // the first "</u>"; its content "a<u>b" becomes "ab", "c" is copied, and the last
            // "</u>" goes as a stray, which gives "abc".
            size_t close = inner;
            std::optional<std::pair<std::string, size_t>> closing;
            // closing is assigned inside the condition: after the break it holds the matched tag,
            // whose length carries i past it. A search that found nothing is told by close
            // reaching the end of the row.
            for (; close < row.size(); ++close)
                if ((closing = tagAt(row, close, true)) && closing->first == open->first) break;
            if (close >= row.size()) {  // no pair: the stray tag goes
                i = inner;
                continue;
            }
            // Inner tags are resolved before the cut at "|", so that an inner bar cannot end the
            // outer alternative. "<b>go <u>x|y</u>|stay</b>" has the content "go x|stay" after the
            // recursion, and shows "go x". Without a bar, find gives npos and substr keeps
            // everything.
            const std::string content = shownText(row.substr(inner, close - inner));
            out += content.substr(0, content.find('|'));
            i = close + closing->second;
            continue;
        }
        if (auto stray = tagAt(row, i, true)) {
            i += stray->second;
            continue;
        }
        // Copying byte by byte leaves UTF-8 text intact, as tags are plain ASCII. A "|" outside a
        // tag pair is kept as written.
        out += row[i++];
    }
    return out;
}

namespace {

// "HH:MM:SS.mmm" (at least two digits of hours).
std::string vttTime(int64_t ms) {
    // WebVTT times have no sign, and the remainders of a negative value would be negative too. For
    // example, 3725042 gives "01:02:05.042".
    if (ms < 0) ms = 0;
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return buffer;
}

// Cue text: "&", "<" and ">" as character references, so that nothing of
// the script is read as WebVTT markup (whose <b>, <i> and <u> would style it).
std::string vttEscaped(std::string_view text) {
    // Escaping ">" also keeps a "-->" in the script's text from being taken for a cue's timing
    // line.
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

}  // namespace

std::string webVtt(const ivracore::SrtParser& script) {
    std::string out = "WEBVTT\n";
    for (int i = 0; i < script.length(); ++i) {
        const ivracore::SrtLine& line = script.getLineByIndex(i);
        // The leading newline is the blank line that WebVTT needs after the header and between
        // cues.
        out += "\n" + std::to_string(i + 1) + "\n" + vttTime(line.startTime) + " --> " + vttTime(line.endTime) + "\n";
        // A row left empty would end the cue: it goes.
        std::string_view text = line.text;
        // Without a newline left, substr takes the rest and the loop ends; a trailing newline
        // leaves text empty and adds no row.
        while (!text.empty()) {
            const size_t end = text.find('\n');
            // shownText has to run first: once "<" is escaped, the exercise tags could no longer
            // be found.
            const std::string row = vttEscaped(shownText(text.substr(0, end)));
            if (!row.empty()) out += row + "\n";
            if (end == std::string_view::npos) break;
            text.remove_prefix(end + 1);
        }
    }
    return out;
}

nlohmann::json toJson(const SubtitleTrack& t) {
    if (t.mc_id == 0) return nlohmann::json::object();
    return {{"mc_id", t.mc_id}, {"mode", t.mode}, {"cues", t.cues}, {"vtt", t.vtt}};
}

Result<SubtitleTrack> subtitleTrack(Learner& learner, int mc_id, const std::string& mode) {
    return reading<SubtitleTrack>([&]() -> Result<SubtitleTrack> {
        Result<Script> read = readScript(learner, mc_id, mode);
        if (!read.ok()) return read.error();
        SubtitleTrack t;
        t.mc_id = mc_id;
        t.mode = read->mode->name;
        // Agrees with the track, as webVtt writes a number and a time for each line, even one
        // whose rows are all dropped.
        t.cues = read->srt->length();
        t.vtt = webVtt(*read->srt);
        return t;
    });
}

AnswerScore scoreAnswer(const Exercise& exercise, const std::string& said) {
    std::string answer = said;
    // Input with CRLF line ends leaves a carriage return on the answer. savePractice strips it for
    // storage as well; this one serves direct callers.
    if (!answer.empty() && answer.back() == '\r') answer.pop_back();
    return AnswerScorer::score(exercise.accepted, answer);
}

nlohmann::json toJson(const SavedRun& r) {
    if (r.mc_id == 0) return nlohmann::json::object();
    nlohmann::json lines = nlohmann::json::array();
    for (const auto& l : r.lines)
        lines.push_back({{"index", l.exercise.index},
                         {"number", l.exercise.index + 1},
                         {"label", l.exercise.label},
                         {"tag", l.exercise.tag},
                         {"tag_exist", l.exercise.tag_exist},
                         {"accepted", l.exercise.accepted},
                         {"user_input", l.user_input},
                         {"expected", l.score.expected},
                         {"said", l.score.said},
                         {"score", l.score.score},
                         {"original_sentence", l.score.diff.original_sentence},
                         {"user_sentence", l.score.diff.user_sentence},
                         {"best_score", l.best_score}});
    return {{"mrh_id", r.mrh_id},         {"crs_id", r.crs_id},           {"mc_id", r.mc_id},
            {"mode", r.mode},             {"mode_number", r.mode_number}, {"full_score", r.full_score},
            {"total_score", r.total_score}, {"time_used", r.time_used},   {"chunks", lines},
            {"lines_answered", r.lines_answered}, {"partial", r.partial}, {"results_waiting", r.results_waiting}};
}

// The work is handed to learner.run as a function, so script and answers are captured by copy and
// need not outlive this call. learner is captured by reference and has to live until done has been
// called.
void savePractice(Learner& learner, const PracticeScript& script, const std::vector<std::string>& answers,
                  int64_t timeUsed, const ProgressFn& progress, Done<SavedRun> done) {
    if (answers.empty()) {
        // Nothing to store: no lock, no write.
        learner.run<SavedRun>({}, progress, [](Completion<SavedRun> finish) {
            finish(Error(ErrorKind::Failed, Learner::tr("No answer given: the input ended before the first line.") + " " +
                                                Learner::tr("Nothing was stored.")));
        }, std::move(done));
        // done has been moved into the call above and must not be used again.
        return;
    }
    // The lock spans the reading of the old best scores and the writing of the new ones. Without
    // it, two programs could both read a best of 60, and the one that writes 70 last would replace
    // the other's 90.
    learner.run<SavedRun>({true, Learner::LockWait::UntilFree}, progress,
                          [&learner, script, answers, timeUsed](Completion<SavedRun> finish) {
        learner.startCore();
        SavedRun run;
        run.crs_id = script.crs_id;
        run.mc_id = script.mc_id;
        run.mode = script.mode;
        run.mode_number = script.mode_number;
        run.time_used = timeUsed;
        // With 10 lines, 4 answers count as 4 and make the run partial; 12 answers count as 10,
        // and the extra two are ignored. An empty answer counts here, though its detail row is
        // marked as not done.
        run.lines_answered = static_cast<int>(std::min(answers.size(), script.exercises.size()));
        run.partial = answers.size() < script.exercises.size();
        const int user_id = learner.learnerId();
        // Whole seconds, with the fraction cut off. The one stamp is used for the run and for its
        // best scores.
        const int64_t created = static_cast<int64_t>(platform::WallClock::nowMs() / 1000.0);

        ivracore::IvraResultManager results;
        // Rows are gathered first and written after the loop, so a failure on the way leaves
        // nothing stored.
        std::vector<common::QueryParams> details;
        std::vector<common::QueryParams> bests;
        // Runs over the exercises, not the answers, so a partial run still has a detail row for
        // each line.
        for (size_t k = 0; k < script.exercises.size(); ++k) {
            PracticeLine line;
            line.exercise = script.exercises[k];
            line.user_input = k < answers.size() ? answers[k] : std::string();
            // Stripped before the tests for emptiness below; otherwise a lone carriage return
            // would be stored as a done line.
            if (!line.user_input.empty() && line.user_input.back() == '\r') line.user_input.pop_back();
            line.score = scoreAnswer(line.exercise, line.user_input);
            run.total_score += line.score.score;
            details.push_back({{"mrd_title", line.exercise.label},
                               {"mrd_score", line.score.score},
                               {"mrd_index", line.exercise.index},
                               {"mrd_done", !line.user_input.empty()},
                               {"mrd_record_count", line.user_input.empty() ? 0 : 1},
                               {"mrd_user_input", line.user_input}});
            // The best score is the run's unless a better one is stored.
            common::QueryResult was = results.getMaxChunkScore(script.crs_id, script.mc_id, line.exercise.index);
            // Taking a failed read for "no best yet" would let a low score replace a better one.
            if (!was.ok())
                return finish(Error(ErrorKind::Store, Learner::tr("Cannot write the practice record."),
                                    queryCause(was)));
            const int old = was.hasRows() ? static_cast<int>(columnInt(was.data->front(), "mrms_score")) : 0;
            // With 80 stored, a score of 70 or 80 writes nothing and 85 writes a new best. Where
            // no row exists, one is written even for a score of 0, which is why hasRows is tested
            // besides the value.
            if (was.hasRows() && old >= line.score.score) {
                line.best_score = old;
            } else {
                line.best_score = line.score.score;
                bests.push_back({{"crs_id", script.crs_id},      {"mc_id", script.mc_id},
                                 {"mrms_index", line.exercise.index}, {"mrms_score", line.score.score},
                                 {"mrms_modified_by", user_id},  {"mrms_modified", created}});
            }
            run.lines.push_back(std::move(line));
        }
        // Counts unanswered lines too: 4 perfect answers out of 10 lines make 400 of 1000.
        run.full_score = AnswerScorer::FULL_SCORE * static_cast<int>(script.exercises.size());
        common::QueryResult saved = results.saveResultRun({{"crs_id", script.crs_id},
                                                           {"mc_id", script.mc_id},
                                                           {"mrh_created", created},
                                                           {"mrh_created_by", user_id},
                                                           {"mrh_full_score", run.full_score},
                                                           {"mrh_total_score", run.total_score},
                                                           {"mrh_time_used", timeUsed},
                                                           {"mrh_mode", script.mode_number}},
                                                          details, bests);
        if (!saved.ok())
            return finish(Error(ErrorKind::Store, Learner::tr("Cannot write the practice record."),
                                writeFault().value_or(queryCause(saved))));
        run.mrh_id = saved.data->front()["mrh_id"].integer();
        // Asked after the save, so that the run just stored can be part of the count.
        run.results_waiting = results.getResultNotSync();
        finish(run);
    }, [done = std::move(done)](Result<SavedRun> r) {
        // A lock that was not had: the run is in hand but not stored.
        if (!r.ok() && r.error().kind == ErrorKind::Busy) {
            // Only the message changes. The kind stays Busy, so the caller can still tell a lock
            // that was not had from a failed write.
            Error e = r.error();
            e.message = Learner::tr("Practice not saved.") + " " + e.message;
            return done(std::move(e));
        }
        done(std::move(r));
    });
}

// --- the author's tools ---

nlohmann::json toJson(const Comparison& c) {
    return {{"original_sentence", c.original_sentence}, {"user_sentence", c.user_sentence}, {"score", c.score}};
}

Comparison compareSentences(const std::string& expected, const std::string& said, bool pure) {
    // Both texts are reduced before either use, so the marked differences and the score come from
    // the same pair.
    const std::string a = pure ? ivracore::KorSrt::getPureText(expected) : expected;
    const std::string b = pure ? ivracore::KorSrt::getPureText(said) : said;
    auto d = ivracore::DiffStringer::getDiff(a, b);
    return {d.original_sentence, d.user_sentence, AnswerScorer::scoreOne(a, b)};
}

nlohmann::json toJson(const ScriptReport& r) {
    if (r.file.empty()) return nlohmann::json::object();
    nlohmann::json doc = {{"file", r.file}, {"lines", r.lines}};
    // These keys appear only when a mode was asked for: an empty "lacking" means that no line
    // lacks the tag, a missing one that it was not checked.
    if (!r.mode.empty()) {
        doc["mode"] = r.mode;
        doc["tag"] = r.tag;
        doc["lacking"] = r.lacking;
    }
    return doc;
}

Result<ScriptReport> inspectScript(Learner& learner, const ScriptQuery& q) {
    try {
        const PracticeMode* mode = nullptr;
        if (!q.mode.empty()) {
            mode = PracticeMode::find(q.mode);
            if (!mode)
                return Error(ErrorKind::BadInput, "Unknown mode \"" + q.mode + "\"; the modes are " + PracticeMode::names() + ".");
        }
        ScriptReport r;
        // A file wins over an item when both are given; the mode then only serves the check for
        // its tag.
        if (!q.file.empty()) {
            r.file = q.file;
        } else {
            if (q.mc_id <= 0 || !mode) return Error(ErrorKind::BadInput, "script needs a file, or --content with --mode.");
            // Only the path is taken from the loaded script. The file is read and parsed again
            // below, so a file and an item share one route to the report. The 0 leaves the course
            // to be looked up.
            Result<PracticeScript> loaded = loadPractice(learner, {q.mc_id, q.mode, 0});
            if (!loaded.ok()) return loaded.error();
            r.file = loaded->file;
        }
        // Tested before the read, so that a folder gets a message of its own.
        if (platform::files::isDirectory(r.file))
            return Error(ErrorKind::BadInput, "Cannot read the script " + r.file + ": it is a folder.");
        auto text = platform::files::readFile(r.file);
        if (!text) return Error(ErrorKind::BadInput, "Cannot read the script " + r.file + ".");
        ivracore::KorSrt script;
        script.parse(*text);
        if (script.length() == 0) return Error(ErrorKind::BadInput, "The script " + r.file + " holds no subtitle line.");
        if (mode) {
            r.mode = mode->name;
            // Reads the first character of the tag: an empty string stands for a mode that accepts
            // any kind.
            r.tag = *mode->tag ? mode->tag : "any";
        }
        for (int i = 0; i < script.length(); ++i) {
            const auto& line = script.getLineByIndex(i);
            nlohmann::json tags = nlohmann::json::object();
            for (const auto& kind : PracticeMode::tagKinds()) {
                // Kinds that the line does not have are left out, and the test for lacks below
                // depends on that.
                if (!script.tagExistByIndex(i, kind)) continue;
                tags[kind] = {{"sample", script.getSampleTextByIndex(i, kind)},
                              {"alternatives", script.getSampleSetByIndex(i, kind)},
                              {"begin", script.getBeginTag(i, kind)},
                              {"after", script.getAfterTag(i, kind)}};
            }
            bool lacks = false;
            // For a mode with the tag "u", a line with only a "<b>" pair lacks it. For a mode
            // without a fixed tag, a line lacks only when it has no tag at all. Without a mode the
            // value stays false and is not written to the entry.
            if (mode) lacks = *mode->tag ? !tags.contains(mode->tag) : tags.empty();
            if (lacks) r.lacking.push_back(i);
            nlohmann::json entry = {{"index", i},
                                    {"start", script.getStartTimeByIndex(i)},
                                    {"end", script.getEndTimeByIndex(i)},
                                    {"text", line.text},
                                    {"display", script.getDisplayTextByIndex(i)},
                                    {"filled_in", script.getOriDisplayTextByIndex(i)},
                                    {"pure", ivracore::KorSrt::getPureText(line.text)},
                                    {"plain", script.getPlainText(i)},
                                    {"tags", tags}};
            if (mode) entry["lacks_mode_tag"] = lacks;
            r.lines.push_back(entry);
        }
        return r;
    } catch (const std::exception& e) {
        return failureOf(e);
    }
}

}  // namespace learner
