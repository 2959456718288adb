// Practice and the author's tools: practice (a practice run of one mode of a
// content item, stored as a practice record), compare (the sentence
// comparison) and script (the inspector of a subtitle script).
#include <CLI/CLI.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>

#include "Arguments.h"
#include "SpeechCommands.h"
#include "Session.h"
#include "Show.h"
#include "Terminal.h"
#include "Tools.h"
#include "common/ValueConvert.h"
#include "ivracore/classes/SrtParser.h"
#include "learner/PracticeMode.h"
#include "learner/Practice.h"
#include "learner/Speech.h"
#include "platform/Files.h"

namespace ivracli {

namespace {

const Terminal& term() { return Terminal::instance(); }

std::string quoted(const std::string& s) { return "\"" + Terminal::visible(s) + "\""; }

// The learner's reply to a question just asked at the terminal; none at the
// end of the input.
std::optional<std::string> reply(std::ostream& out) {
    // A terminal reads again after Ctrl-D.
    std::cin.clear();
    // Both end-of-input marks have to go: clear resets the state of std::cin, while the C stream
    // keeps its own end-of-file flag, which could end the next read at once.
    std::clearerr(stdin);
    std::string line;
    if (!std::getline(std::cin, line)) {
        // The learner pressed no Enter here, so the cursor still stands behind the question; the
        // newline keeps later output off that line.
        out << "\n";
        return std::nullopt;
    }
    // A line that ends in CR LF would otherwise come back as "y\r" and match none of the replies
    // the callers compare with.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Asks the learner whose input ended after answered of total lines whether
// to keep the partial run; true for yes.
bool keepPartialRun(std::ostream& out, int answered, int total) {
    out << term().yellow(show::sentence("The input ended after {0}/{1} lines.",
                                        {std::to_string(answered), std::to_string(total)}))
        << " " << Session::tr("Keep this partial run?") << " [y/N] " << std::flush;
    const auto r = reply(out);
    // Only these four spellings keep the run. An empty line, any other text and the end of the
    // input all count as no, which is the default shown as N.
    return r && (*r == "y" || *r == "Y" || *r == "yes" || *r == "Yes");
}

// Tells the learner at a terminal that the run could not be stored for want
// of room and asks to try again; true to try again (Enter), false to give up
// (q, or the end of the input).
bool askToSaveAgain(std::ostream& out, const learner::Error& error) {
    out << "\n" << term().red(error.message) << "\n  " << Session::tr("cause") << ": " << Terminal::visible(error.cause.text)
        << "\n" << Session::tr("Free some space on the device, then press Enter to save the run again (q gives up).")
        << " " << std::flush;
    const auto r = reply(out);
    // An empty line means try again, and so does any text other than q or Q. The end of the input
    // has to give false, because runPractice keeps asking for as long as this returns true.
    return r && *r != "q" && *r != "Q";
}

// The values the command line fills in: declarePractice binds its options to these fields, so each
// initial value is what holds when the option is not given.
struct PracticeOptions {
    int mc_id = 0;
    std::string mode = "lesson";
    // Empty and "-" both mean standard input; anything else is the path of an answers file.
    std::string answers;
    // 0 stands for no course given; runPractice then leaves --course out of the command it prints
    // for storing the answers later.
    int course = 0;
    std::string speak;               // a folder of recordings, <line number>.wav
    std::string speechLanguage = "en";
    std::string recognizer;
};

void printLine(std::ostream& out, const learner::Exercise& e, int total) {
    out << "\n" << term().cyan(Session::tr("Line") + " " + std::to_string(e.index + 1) + "/" + std::to_string(total))
        << "  " << Terminal::visible(e.label) << "\n";
    if (!e.tag_exist) out << "  " << term().dim(Session::tr("Say the whole line.")) << "\n";
}

// Prints the two sentences of the comparison and the score. Full marks are green, any other score
// above 0 is yellow and the rest is red, so the test for FULL_SCORE has to come before the test
// for more than 0.
void printScore(std::ostream& out, const learner::AnswerScore& s) {
    const std::string mark = s.score == learner::AnswerScorer::FULL_SCORE ? term().green("✓ " + Session::tr("Correct"))
                             : s.score > 0                              ? term().yellow("~ " + Session::tr("Almost"))
                                                                        : term().red("✗ " + Session::tr("Incorrect"));
    // visible runs on the text first and fromMarkup on its result, so whatever fromMarkup puts in
    // is not altered by visible.
    out << "  " << Terminal::pad(Session::tr("Expected"), 10) << term().fromMarkup(Terminal::visible(s.diff.original_sentence))
        << "\n";
    out << "  " << Terminal::pad(Session::tr("You said"), 10) << term().fromMarkup(Terminal::visible(s.diff.user_sentence))
        << "\n";
    out << "  " << Terminal::pad(Session::tr("Score"), 10) << s.score << "  " << mark << "\n";
}

// The answers spoken in the recordings of a folder, one per line
// (DIR/<line number>.wav): each recognised, the candidate that scores best
// counts; a missing recording, or one not recognised, is no answer. Shows
// what was heard for every line; with --json the details go to speech.
std::vector<std::string> spokenAnswers(Session& session, const PracticeOptions& o, const learner::PracticeScript& script,
                                       nlohmann::json& speech) {
    if (!platform::files::isDirectory(o.speak))
        throw CliError(EXIT_USAGE, "Cannot read the recordings: " + o.speak + " is not a folder.");
    // The recogniser has to be in place before the loop makes its first call to recognizeSpeech.
    installSpeechRecognizer(o.recognizer);
    auto& out = session.out();
    const int total = static_cast<int>(script.exercises.size());
    // Taken once from the whole script and handed over with each recording, so every line is
    // recognised with the same vocabulary.
    const auto vocabulary = learner::vocabularyOf(script);
    std::vector<std::string> answers;
    // found counts the recordings that exist and heard those that were recognised; after the loop
    // they tell an empty folder from a recogniser that failed on everything.
    int found = 0, heard = 0;
    std::string lastFailure;
    for (const auto& e : script.exercises) {
        // File names count from 1 and the index from 0: the exercise with index 0 is looked up as
        // 1.wav.
        const std::string file = (std::filesystem::path(o.speak) / (std::to_string(e.index + 1) + ".wav")).string();
        nlohmann::json line = {{"index", e.index}, {"file", file}};
        if (!session.json) printLine(out, e, total);
        // Stays empty when the recording is missing or not recognised, and is still added below,
        // so that later answers do not move up to the wrong exercise.
        std::string answer;
        if (!platform::files::exists(file)) {
            line["candidates"] = nlohmann::json::array();
            line["error"] = "no recording";
            if (!session.json) out << "  " << term().dim(Session::tr("No recording for this line.")) << "\n";
        } else {
            ++found;
            learner::SpeechOptions so;
            so.wav = file;
            so.language = o.speechLanguage;
            so.vocabulary = vocabulary;
            // wait turns the call with a callback into a plain result, so the recordings are
            // recognised one after another and the output follows the order of the script.
            auto r = session.wait<learner::Recognition>(
                [&](learner::Done<learner::Recognition> done) { learner::recognizeSpeech(session.learner(), so, done); });
            if (r.ok()) {
                ++heard;
                // The exercise takes part in the choice among the candidates. The text that comes
                // back is the answer that gets stored, and its score is the one printed below.
                const auto best = learner::spokenAnswer(e, r->candidates);
                answer = best.text;
                line["candidates"] = r->candidates;
                line["recognizer"] = r->recognizer;
                line["answer"] = answer;
                if (!session.json) {
                    out << "  " << Terminal::pad(Session::tr("Heard"), 10) << Terminal::visible(answer) << "\n";
                    // The remaining candidates are listed dimmed under the chosen one. They are
                    // compared by text, so a candidate equal to the answer is not repeated.
                    for (const auto& c : r->candidates)
                        if (c != answer) out << "  " << Terminal::pad("", 10) << term().dim(Terminal::visible(c)) << "\n";
                    printScore(out, best.score);
                }
            } else {
                // The text of the cause is preferred and the general message fills in when there
                // is none. The last failure is kept for the error thrown when no recording was
                // recognised.
                lastFailure = r.error().cause.text.empty() ? r.error().message : r.error().cause.text;
                line["candidates"] = nlohmann::json::array();
                line["error"] = lastFailure;
                if (!session.json)
                    out << "  " << term().yellow(Session::tr("The speech was not recognised.")) << " "
                        << term().dim(Terminal::visible(lastFailure)) << "\n";
            }
        }
        // Runs for every exercise, whatever happened to its recording, so speech and answers both
        // end up with one entry per exercise in script order.
        speech.push_back(line);
        answers.push_back(answer);
    }
    // This test has to come first: without any recording heard is 0 as well, and the learner would
    // be told that recognition failed instead of how to name the files.
    if (found == 0)
        throw CliError(EXIT_USAGE, "No recording in " + o.speak + " (1.wav for the first line, 2.wav for the second, ...). Nothing was stored.");
    // A single recognised recording is enough to go on; the other lines then count as empty
    // answers. When this throws, each recording found has failed, so lastFailure has been set.
    if (heard == 0)
        throw CliError(EXIT_FAILED, "No recording was recognised (" + lastFailure + "). Nothing was stored.");
    return answers;
}

// The typed answers, one per line, from the answers file or the terminal;
// none (nothing stored) when the learner declines to keep a partial run.
std::optional<std::vector<std::string>> typedAnswers(Session& session, const PracticeOptions& o,
                                                     const learner::PracticeScript& script) {
    // An answers file is read whole first: one that cannot be read (a
    // folder, no permission) stores nothing.
    std::istringstream answerFile;
    const bool fromFile = !o.answers.empty() && o.answers != "-";
    if (fromFile) {
        if (platform::files::isDirectory(o.answers))
            throw CliError(EXIT_USAGE, "Cannot read the answers file " + o.answers + ": it is a folder.");
        auto text = platform::files::readFile(o.answers);
        if (!text) throw CliError(EXIT_USAGE, "Cannot read the answers file " + o.answers + ".");
        answerFile.str(*text);
    }
    // One reference for both sources lets the loop below read a file and standard input in the
    // same way.
    std::istream& input = fromFile ? static_cast<std::istream&>(answerFile) : std::cin;
    // True only when somebody types at a terminal. It decides whether a prompt is shown, whether
    // the answer has to be printed back, and whether a partial run is asked about.
    const bool prompt = !fromFile && term().interactiveInput() && !session.json;
    auto& out = session.out();
    const int total = static_cast<int>(script.exercises.size());
    std::vector<std::string> answers;
    for (const auto& e : script.exercises) {
        if (!session.json) {
            printLine(out, e, total);
            if (prompt) out << "  " << Session::tr("Your answer") << ": " << std::flush;
        }
        std::string answer;
        // An empty line is an answer, while the end of the input stops the run. With three
        // exercises, the lines "a", "" and "b" give three answers, and "a" alone gives one. Lines
        // beyond the last exercise are not read.
        if (!std::getline(input, answer)) {
            if (prompt) out << "\n";
            break;
        }
        // Drops the carriage return of a CR LF line, so it does not become part of the answer that
        // is scored and stored.
        if (!answer.empty() && answer.back() == '\r') answer.pop_back();
        answers.push_back(answer);
        if (!session.json) {
            // Answers from a file or a pipe do not appear on the screen by themselves, so they are
            // printed here, with a dash for an empty one. At the prompt the learner has already
            // seen what was typed.
            if (!prompt) out << "  " << Session::tr("Your answer") << ": " << (answer.empty() ? term().dim("-") : Terminal::visible(answer)) << "\n";
            printScore(out, learner::scoreAnswer(e, answer));
        }
    }
    const int answered = static_cast<int>(answers.size());
    // Asked only at the prompt, and only when some but not all lines have an answer, such as 5 of
    // 12. A file or a pipe that ends early goes on to be saved without a question.
    if (answered > 0 && answered < total && prompt && !keepPartialRun(out, answered, total)) {
        // The learner's own choice: nothing is stored, and that is no failure.
        std::cerr << Session::tr("Practice not saved.") << " " << Session::tr("Nothing was stored.") << "\n";
        if (session.json) session.printJson({{"saved", false}, {"lines_answered", answered}, {"partial", true}});
        // No value is different from an empty list: runPractice stops without saving on the former
        // and goes on to save with the latter.
        return std::nullopt;
    }
    return answers;
}

// Loads the script, collects the answers from recordings or typed text, saves them and prints the
// stored run. Answers are gathered completely before the first save, so an error or a refusal
// while answering leaves nothing half stored.
void runPractice(Session& session, const PracticeOptions& o) {
    // The learner may take minutes over the answers: the data folder is
    // locked only to save the run, so other commands go on meanwhile.
    auto script = session.take(learner::loadPractice(session.learner(), {o.mc_id, o.mode, o.course}));
    auto& out = session.out();
    if (!session.json) out << term().bold(Session::tr("Mode") + " " + script.mode + ": " + Terminal::visible(script.mc_title)) << "\n";

    // A steady clock is used because a change of the system time during the run would otherwise
    // distort the time used.
    const auto started = std::chrono::steady_clock::now();
    const int total = static_cast<int>(script.exercises.size());
    nlohmann::json speech = nlohmann::json::array();
    std::vector<std::string> answers;
    // A folder of recordings takes the place of typed answers; declarePractice lets --speak and
    // --answers not be given together.
    if (!o.speak.empty()) {
        answers = spokenAnswers(session, o, script, speech);
    } else if (auto typed = typedAnswers(session, o, script)) {
        answers = std::move(*typed);
    } else {
        return;
    }
    const int answered = static_cast<int>(answers.size());
    // Measured once, before the first save, so the time spent freeing space and trying again is
    // not counted. Fractions of a second are cut off: 59.9 seconds count as 59.
    const int64_t timeUsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    // Works by reference on the same script, answers and time, so it can be called again after a
    // failure and saves the identical run. It must not change or move the answers, which are still
    // needed if every attempt fails.
    auto save = [&] {
        return session.wait<learner::SavedRun>([&](learner::Done<learner::SavedRun> done) {
            learner::savePractice(session.learner(), script, answers, timeUsed, session.waitingNote(), done);
        });
    };
    auto saved = save();
    // A full disk never takes the typed run: at a terminal it waits in memory
    // until there is room again; otherwise the answers are shown with the
    // command that stores them.
    const bool fromFile = !o.answers.empty() && o.answers != "-";
    // Spoken runs can get the question too: they have no answers file, so at a terminal without
    // --json the learner may free space and try again instead of repeating the recognition.
    const bool prompt = !fromFile && term().interactiveInput() && !session.json;
    // Looks at the current value of saved each time it is called, so the loop below sees the
    // outcome of the latest attempt. Only a full store is retried; other failures go on to take.
    auto noRoom = [&] { return !saved.ok() && saved.error().cause.kind == learner::CauseKind::StoreFull; };
    while (noRoom() && prompt && askToSaveAgain(out, saved.error())) saved = save();
    // Reached with a full store only when nobody could be asked or the learner gave up. A retry
    // that succeeded or failed for another reason passes by.
    if (noRoom()) {
        // Builds the command that repeats the run from a file. Item 42 in lesson mode with typed
        // answers and no course gives "ivra practice 42 --mode lesson --answers FILE"; a run that
        // came from an answers file names that file again.
        const std::string command = "ivra practice " + std::to_string(o.mc_id) + " --mode " + o.mode +
                                    (o.course > 0 ? " --course " + std::to_string(o.course) : "") + " --answers " +
                                    (fromFile ? o.answers : "FILE");
        if (!session.json) {
            std::cerr << Session::tr("The answers are not lost: once there is room, store them with") << "\n  "
                      << command << "\n";
            // An answers file still holds its lines, so only typed and spoken answers need to be
            // printed.
            if (!fromFile) {
                std::cerr << Session::tr("where FILE holds these lines:") << "\n";
                // One line for each answer, empty ones included, because an answers file is
                // matched to the exercises by position alone.
                for (const auto& a : answers) std::cerr << a << "\n";
            }
        }
        // The error carries the answers and the command as well, which is how they reach a caller
        // using --json, for whom nothing was printed above.
        throw Session::failure(saved.error(), {{"answers", answers}, {"save_with", command}});
    }
    auto run = session.take(std::move(saved));
    if (session.json) {
        auto doc = toJson(run);
        // What was heard for each line is added only for a spoken run, so a typed run has no
        // speech entry at all.
        if (!o.speak.empty()) doc["speech"] = speech;
        return session.printJson(doc);
    }
    if (run.partial)
        out << "\n"
            << term().yellow(show::sentence("The answers ended after {0}/{1} lines; the run is kept with the lines answered.",
                                            {std::to_string(answered), std::to_string(total)}))
            << "\n";
    // Counts the lines with full marks. It is shown against the number of lines in the stored run,
    // next to the total in points.
    int right = 0;
    for (const auto& l : run.lines) right += l.score.score == learner::AnswerScorer::FULL_SCORE ? 1 : 0;
    out << "\n" << term().bold(Session::tr("Total") + ": " + std::to_string(run.total_score) + "/" + std::to_string(run.full_score))
        << "  (" << right << "/" << run.lines.size() << " " << term().green("✓") << ")  "
        << term().green(Session::tr("Practice saved.")) << "\n";
    out << Session::tr("Result number wait for sync") << ": " << run.results_waiting << "\n";
}

// --- compare ---

void runCompare(Session& session, const std::vector<std::string>& sentences, bool jsonl, bool pure) {
    // With --jsonl the pairs come from standard input and any sentences on the command line are
    // not looked at. Each line that is not blank gives exactly one line of output, so a caller can
    // match results to its input in order.
    if (jsonl) {
        std::string line;
        int bad = 0, number = 0;
        while (std::getline(std::cin, line)) {
            // Blank lines are counted before they are skipped, so the number in an error message
            // is the real position in the input.
            ++number;
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            // With exceptions turned off, a line that is not JSON gives a discarded value. That is
            // not an object, so the check below catches it together with objects of the wrong
            // shape.
            nlohmann::json in = nlohmann::json::parse(line, nullptr, false);
            // The order matters: contains is asked before the square brackets, which would add a
            // null entry for a missing key.
            if (!in.is_object() || !in.contains("expected") || !in.contains("said") || !in["expected"].is_string() ||
                !in["said"].is_string()) {
                // Bad input data, not a wrong command line: said, and the next line goes on.
                ++bad;
                const std::string problem =
                    "line " + std::to_string(number) + ": expected {\"expected\": text, \"said\": text}";
                // The error object goes to standard output in place of a result, which keeps the
                // output in step with the input; the same message goes to standard error for a
                // person.
                std::cout << nlohmann::json({{"error", problem}, {"line", number}}).dump() << "\n";
                std::cerr << "ivra: " << problem << "\n";
                continue;
            }
            auto c = learner::compareSentences(in["expected"].get<std::string>(), in["said"].get<std::string>(), pure);
            // The indent of -1 keeps the object on one line, as the format needs. The replace
            // handler writes a substitute character for bytes that are not UTF-8, where the
            // default would throw and end the whole batch.
            std::cout << nlohmann::json({{"original_sentence", c.original_sentence}, {"user_sentence", c.user_sentence}})
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                      << "\n";
        }
        std::cout << std::flush;
        // Thrown only after all lines are handled and flushed, so good results are out before the
        // command fails. The total includes blank lines.
        if (bad > 0)
            throw CliError(EXIT_FAILED, std::to_string(bad) + " of " + std::to_string(number) +
                                            " input line(s) were not {\"expected\", \"said\"} objects.");
        return;
    }
    // The count is checked here and not by the option, because --jsonl needs no sentences.
    if (sentences.size() != 2)
        throw CliError(EXIT_USAGE, "compare takes two sentences: the expected one and the said one (or --jsonl).");
    auto c = learner::compareSentences(sentences[0], sentences[1], pure);
    if (session.json) return session.printJson(toJson(c));
    auto& out = session.out();
    out << Terminal::pad(Session::tr("Expected"), 10) << term().fromMarkup(Terminal::visible(c.original_sentence)) << "\n";
    out << Terminal::pad(Session::tr("You said"), 10) << term().fromMarkup(Terminal::visible(c.user_sentence)) << "\n";
    out << Terminal::pad(Session::tr("Score"), 10) << c.score << "\n";
}

// --- script ---

std::string clock(int64_t ms) {
    char buf[48];
    // The hours are not wrapped, while minutes and seconds are taken modulo 60. 3723045 ms gives 1
    // hour, 2 minutes, 3 seconds and 45 ms, printed as "01:02:03,045". The casts match %lld
    // whatever type int64_t is.
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return buf;
}

// Names the script either by a file or by a content item. An empty file, an mc_id of 0 and an
// empty mode are the values of options not given.
struct ScriptOptions {
    std::string file;
    int mc_id = 0;
    std::string mode;
};

// Prints each subtitle line with its derived texts and tags, then a summary. With a mode, lines
// lacking its tag are marked where they stand and listed again at the end.
void runScript(Session& session, const ScriptOptions& o) {
    // --json carries only UTF-8: a path it cannot carry exactly is refused.
    if (session.json && !o.file.empty() && ivracore::toValidUtf8(o.file) != o.file)
        throw CliError(EXIT_USAGE, "The script's path is not valid UTF-8, which --json cannot carry exactly; "
                                   "name the file by a path that is.");
    auto r = session.take(learner::inspectScript(session.learner(), {o.file, o.mc_id, o.mode}));
    if (session.json) return session.printJson(toJson(r));
    auto& out = session.out();
    auto text = [](const nlohmann::json& j) { return Terminal::visible(j.get<std::string>()); };
    for (const auto& line : r.lines) {
        const int i = line["index"].get<int>();
        out << term().bold("#" + std::to_string(i + 1)) << "  "
            << term().dim(clock(line["start"].get<int64_t>()) + " --> " + clock(line["end"].get<int64_t>())) << "  "
            << text(line["text"]) << "\n";
        auto row = [&](const std::string& label, const std::string& value) {
            out << "    " << Terminal::pad(label, 12) << value << "\n";
        };
        row("display", text(line["display"]));
        row("filled-in", text(line["filled_in"]));
        row("pure", text(line["pure"]));
        row("plain", text(line["plain"]));
        // The tags are an object keyed by kind, so each pass gives the name of the tag and the
        // object with its parts.
        for (const auto& [kind, t] : line["tags"].items()) {
            std::string alts;
            // Joins the alternatives with a separator only between them: "a" and "b" become "a |
            // b", and an empty list leaves the brackets empty.
            for (const auto& a : t["alternatives"]) alts += (alts.empty() ? "" : " | ") + text(a);
            out << "    " << term().cyan("<" + kind + ">") << "  sample " << quoted(t["sample"].get<std::string>())
                << "  alternatives [" << alts << "]  begin " << quoted(t["begin"].get<std::string>()) << "  after "
                << quoted(t["after"].get<std::string>()) << "\n";
        }
        // A line without this field counts as not lacking the tag.
        if (line.value("lacks_mode_tag", false))
            out << "    " << term().yellow("! no <" + r.tag + "> tag for the " + r.mode + " mode") << "\n";
    }
    out << "\n" << r.lines.size() << " lines";
    if (!r.mode.empty()) {
        std::string which;
        // The list holds indexes from 0 and shows them from 1, so 0 and 4 read "#1, #5". The
        // std::string around "#" is needed because two character literals cannot be joined with a
        // plus.
        for (int i : r.lacking) which += (which.empty() ? "" : ", ") + std::string("#") + std::to_string(i + 1);
        out << "; " << r.lacking.size() << " without the tag of the mode " << r.mode << (which.empty() ? "" : " (" + which + ")");
    }
    out << "\n";
}

}  // namespace

// The options live in shared storage that the returned function also holds. CLI11 writes into it
// while parsing, after this function has returned, and the run reads it later. The session is held
// by reference and has to outlive the returned function.
Tool::Run declarePractice(CLI::App& practice, Session& session) {
    auto po = std::make_shared<PracticeOptions>();
    practice.add_option("CONTENT_ID", po->mc_id, "Content item id")->required()->check(wholeNumber());
    practice.add_option("--mode,-m", po->mode, "Practice mode: " + learner::PracticeMode::names() + " (default lesson)");
    practice.add_option("--answers,-a", po->answers, "A file with one answer per line (default: type them)");
    practice.add_option("--course", po->course, "Course of the practice record (default: the item's course)")
        ->check(wholeNumber());
    auto* speak = practice.add_option("--speak", po->speak,
                                      "Answer by speaking: a folder with one recording per line, <line number>.wav "
                                      "(a missing file is no answer)");
    // get_option looks up an option that already exists, so --answers has to be declared before
    // this line.
    speak->excludes(practice.get_option("--answers"));
    practice.add_option("--speech-lang", po->speechLanguage, "Language of the recordings (default en)")->needs(speak);
    practice.add_option("--recognizer", po->recognizer,
                        "A recogniser command instead of the built-in one (or IVRA_RECOGNIZER)")
        ->needs(speak);
    return [&session, po] { runPractice(session, *po); };
}

Tool::Run declareCompare(CLI::App& compare, Session& session) {
    // The three parts are the sentences, the --jsonl flag and the --pure flag, in that order. The
    // tuple starts with an empty list and both flags false.
    auto co = std::make_shared<std::tuple<std::vector<std::string>, bool, bool>>();
    compare.add_option("sentences", std::get<0>(*co), "The expected sentence and the said sentence");
    compare.add_flag("--jsonl", std::get<1>(*co), "Read {\"expected\", \"said\"} objects, one per line, from standard input");
    compare.add_flag("--pure", std::get<2>(*co), "Compare the pure texts (no punctuation, lower case)");
    return [&session, co] { runCompare(session, std::get<0>(*co), std::get<1>(*co), std::get<2>(*co)); };
}

Tool::Run declareScript(CLI::App& script, Session& session) {
    // None of the options is marked as required, so what combination was given is left for
    // runScript to pass on to inspectScript.
    auto so = std::make_shared<ScriptOptions>();
    script.add_option("file", so->file, "The script file (.srt)");
    script.add_option("--content", so->mc_id, "The script of this downloaded content item (with --mode)")
        ->check(wholeNumber());
    script.add_option("--mode,-m", so->mode, "Report the lines that lack this mode's tag");
    return [&session, so] { runScript(session, *so); };
}

}  // namespace ivracli
