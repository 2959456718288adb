// Practice and the author's tools: practice (a practice run of one mode of a
// content item, stored as a practice record), compare (the sentence
// comparison) and script (the inspector of a subtitle script).
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "AnswerScorer.h"
#include "CliError.h"
#include "Commands.h"
#include "PracticeMode.h"
#include "Terminal.h"
#include "ivracore/classes/DiffStringer.h"
#include "ivracore/classes/IvraCoreConfig.h"
#include "ivracore/classes/IvraManager.h"
#include "ivracore/classes/IvraResultManager.h"
#include "ivracore/classes/KorSrt.h"
#include "ivracore/classes/SrtParser.h"
#include "ivracore/models/ChunkModel.h"
#include "platform/Files.h"

namespace ivracli {

namespace fs = std::filesystem;

namespace {

const Terminal& term() { return Terminal::instance(); }

// The line as written, without its exercise tags (any letter case).
std::string withoutTags(const std::string& text) {
    static const std::regex tags("</?(del|u|i|b)>", std::regex::icase);
    return std::regex_replace(text, tags, "");
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

void loadScript(ivracore::KorSrt& script, const fs::path& file) {
    auto text = platform::files::readFile(file);
    if (!text) throw CliError(EXIT_FAILED, "Cannot read the script " + file.string() + ".");
    script.parse(*text);
    if (script.length() == 0) throw CliError(EXIT_FAILED, "The script " + file.string() + " holds no subtitle line.");
}

const PracticeMode& modeNamed(const std::string& name) {
    const PracticeMode* mode = PracticeMode::find(name);
    if (!mode) throw CliError(EXIT_USAGE, "Unknown mode \"" + name + "\"; the modes are " + PracticeMode::names() + ".");
    return *mode;
}

// The local file of a mode's script of a downloaded item.
fs::path scriptOf(const ivracore::IvraModel& m, const PracticeMode& mode) {
    const std::string& file = m.*(mode.filename);
    if (!ivracore::IvraModel::hasFile(file))
        throw CliError(EXIT_FAILED, Session::tr("No script for this mode.") + " (" + m.mc_title + ", " + mode.name + ")");
    auto path = platform::files::safeJoin(ivracore::IvraCoreConfig::instance().CONTENT_DIR / std::to_string(m.mc_id),
                                          file.substr(0, file.find('.')));
    if (!path || !platform::files::exists(*path))
        throw CliError(EXIT_FAILED, Session::tr("Content is not downloaded.") + " (" + std::to_string(m.mc_id) + " " +
                                        m.mc_title + ": run `ivra download " + std::to_string(m.mc_id) + "`)");
    return *path;
}

// --- practice ---

// Asks the learner whose input ended after answered of total lines whether
// to keep the partial run; true for yes.
bool keepPartialRun(std::ostream& out, int answered, int total) {
    out << term().yellow(Session::tr("The input ended after") + " " + std::to_string(answered) + "/" +
                         std::to_string(total) + " " + Session::tr("lines."))
        << " " << Session::tr("Keep this partial run?") << " [y/N] " << std::flush;
    // A terminal reads again after Ctrl-D.
    std::cin.clear();
    std::clearerr(stdin);
    std::string reply;
    if (!std::getline(std::cin, reply)) {
        out << "\n";
        return false;
    }
    if (!reply.empty() && reply.back() == '\r') reply.pop_back();
    return reply == "y" || reply == "Y" || reply == "yes" || reply == "Yes";
}

struct PracticeOptions {
    int mc_id = 0;
    std::string mode = "lesson";
    std::string answers;
    int course = 0;
};

void runPractice(Session& session, const PracticeOptions& o) {
    // The learner may take minutes over the answers: the data folder is
    // locked only to save the run, so other commands go on meanwhile.
    session.startCoreToRead();
    const PracticeMode& mode = modeNamed(o.mode);
    ivracore::IvraManager contents;
    ivracore::IvraModel item = contents.getIvraById(o.mc_id);
    if (item.mc_id == 0) show::requireAbsent(session, "sr_zindra_contents", "mc_id", o.mc_id, Session::tr("Content not found."));
    if (item.mc_status == 0)
        throw CliError(EXIT_FAILED, Session::tr("Content is not downloaded.") + " (" + std::to_string(o.mc_id) + " " +
                                        item.mc_title + ": run `ivra download " + std::to_string(o.mc_id) + "`)");
    ivracore::KorSrt script;
    loadScript(script, scriptOf(item, mode));
    const int crs_id = o.course > 0 ? o.course : courseOf(session, o.mc_id);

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
    std::istream& answers = fromFile ? static_cast<std::istream&>(answerFile) : std::cin;
    const bool prompt = !fromFile && term().interactiveInput() && !session.json;
    // Lines answered before the input ended (all of them when it did not).
    int answered = 0;
    bool ended = false;

    auto& out = session.out();
    if (!session.json)
        out << term().bold(Session::tr("Mode") + " " + mode.name + ": " + item.mc_title) << "\n";

    const auto started = std::chrono::steady_clock::now();
    std::vector<ivracore::ChunkModel> chunks;
    nlohmann::json lines = nlohmann::json::array();
    for (int i = 0; i < script.length(); ++i) {
        const std::string tag = mode.tagOf(script, i);
        const bool has = script.tagExistByIndex(i, tag);
        const std::string display = has ? script.getDisplayTextByIndex(i) : withoutTags(script.getLineByIndex(i).text);
        std::vector<std::string> set = has ? script.getSampleSetByIndex(i, tag) : std::vector<std::string>{};
        std::vector<std::string> accepted = !set.empty() ? set
                                            : has        ? std::vector<std::string>{script.getSampleTextByIndex(i, tag)}
                                                         : std::vector<std::string>{script.getPlainText(i)};

        if (!session.json && !ended) {
            out << "\n" << term().cyan(Session::tr("Line") + " " + std::to_string(i + 1) + "/" + std::to_string(script.length()))
                << "  " << display << "\n";
            if (!has) out << "  " << term().dim(Session::tr("Say the whole line.")) << "\n";
            if (prompt) out << "  " << Session::tr("Your answer") << ": " << std::flush;
        }
        std::string answer;
        if (!ended) {
            if (std::getline(answers, answer)) {
                ++answered;
            } else {
                ended = true;
                answer.clear();
                if (prompt) out << "\n";
                if (answered == 0)
                    throw CliError(EXIT_FAILED, Session::tr("No answer given: the input ended before the first line.") +
                                                    " " + Session::tr("Nothing was stored."));
                if (prompt && !keepPartialRun(out, answered, script.length()))
                    throw CliError(EXIT_FAILED, Session::tr("Practice not saved.") + " " +
                                                    Session::tr("Nothing was stored."));
            }
        }
        if (!answer.empty() && answer.back() == '\r') answer.pop_back();

        AnswerScore s = AnswerScorer::score(accepted, answer);
        ivracore::ChunkModel chunk(i, i + 1, display, script.getBeginTag(i, tag), script.getAfterTag(i, tag),
                                   has ? script.getSampleTextByIndex(i, tag) : script.getPlainText(i),
                                   set.empty() ? std::nullopt : std::optional<std::vector<std::string>>(set),
                                   !answer.empty(), s.score, s.diff.original_sentence, s.diff.user_sentence, false,
                                   answer.empty() ? 0 : 1);
        chunk.tag_exist = has;
        chunk.user_input = answer;
        chunk.plain_text = script.getPlainText(i);
        chunks.push_back(chunk);

        lines.push_back({{"index", i},
                         {"number", i + 1},
                         {"label", display},
                         {"tag", tag},
                         {"tag_exist", has},
                         {"accepted", accepted},
                         {"user_input", answer},
                         {"expected", s.expected},
                         {"said", s.said},
                         {"score", s.score},
                         {"original_sentence", s.diff.original_sentence},
                         {"user_sentence", s.diff.user_sentence}});
        if (!session.json && !ended) {
            if (!prompt) out << "  " << Session::tr("Your answer") << ": " << (answer.empty() ? term().dim("-") : answer) << "\n";
            const std::string mark = s.score == AnswerScorer::FULL_SCORE ? term().green("✓ " + Session::tr("Correct"))
                                     : s.score > 0                     ? term().yellow("~ " + Session::tr("Almost"))
                                                                       : term().red("✗ " + Session::tr("Incorrect"));
            out << "  " << Terminal::pad(Session::tr("Expected"), 10) << term().fromMarkup(s.diff.original_sentence) << "\n";
            out << "  " << Terminal::pad(Session::tr("You said"), 10) << term().fromMarkup(s.diff.user_sentence) << "\n";
            out << "  " << Terminal::pad(Session::tr("Score"), 10) << s.score << "  " << mark << "\n";
        }
    }
    const int64_t timeUsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();

    // The practice record: a header, one detail per chunk, the best scores.
    int total = 0;
    for (const auto& c : chunks) total += c.score;
    const int full = AnswerScorer::FULL_SCORE * static_cast<int>(chunks.size());
    const int64_t created = show::now();
    // The best scores are read and the run stored under the lock, so that
    // a run saved meanwhile by another command is taken into account.
    try {
        session.lockDataFolderToSave();
    } catch (const CliError& e) {
        throw CliError(e.code(), Session::tr("Practice not saved.") + " " + e.what(), Cause{e.cause()});
    }
    ivracore::IvraResultManager results;
    // Each chunk's best score is this run's unless a better one is stored;
    // the run is then stored whole in one transaction.
    std::vector<common::QueryParams> details;
    std::vector<common::QueryParams> bests;
    for (size_t k = 0; k < chunks.size(); ++k) {
        const auto& c = chunks[k];
        details.push_back({{"mrd_title", c.label},
                           {"mrd_score", c.score},
                           {"mrd_index", c.index},
                           {"mrd_done", c.done},
                           {"mrd_record_count", c.record_count},
                           {"mrd_user_input", c.user_input}});
        common::QueryResult was = results.getMaxChunkScore(crs_id, o.mc_id, c.index);
        const int old = was.hasRows() ? static_cast<int>(show::integer(was.data->front(), "mrms_score")) : 0;
        int bestScore = c.score;
        if (was.hasRows() && old >= c.score)
            bestScore = old;
        else
            bests.push_back({{"crs_id", crs_id},         {"mc_id", o.mc_id},
                             {"mrms_index", c.index},    {"mrms_score", c.score},
                             {"mrms_modified_by", session.config.user_id}, {"mrms_modified", created}});
        lines[k]["best_score"] = bestScore;
    }
    common::QueryResult saved = results.saveResultRun({{"crs_id", crs_id},
                                                         {"mc_id", o.mc_id},
                                                         {"mrh_created", created},
                                                         {"mrh_created_by", session.config.user_id},
                                                         {"mrh_full_score", full},
                                                         {"mrh_total_score", total},
                                                         {"mrh_time_used", timeUsed},
                                                         {"mrh_mode", mode.number}},
                                                        details, bests);
    if (!saved.ok())
        throw CliError(EXIT_STORE, Session::tr("Cannot write the practice record."),
                       Cause{session.writeFault().value_or(saved.message)});
    const int64_t mrh_id = saved.data->front()["mrh_id"].integer();
    const int waiting = results.getResultNotSync();

    if (session.json) {
        session.printJson({{"mrh_id", mrh_id},
                           {"crs_id", crs_id},
                           {"mc_id", o.mc_id},
                           {"mode", mode.name},
                           {"mode_number", mode.number},
                           {"full_score", full},
                           {"total_score", total},
                           {"time_used", timeUsed},
                           {"chunks", lines},
                           {"lines_answered", answered},
                           {"partial", ended},
                           {"results_waiting", waiting}});
        return;
    }
    if (ended)
        out << "\n"
            << term().yellow(Session::tr("The answers ended after") + " " + std::to_string(answered) + "/" +
                             std::to_string(chunks.size()) + " " + Session::tr("lines;") + " " +
                             Session::tr("the run is kept with the lines answered."))
            << "\n";
    int right = 0;
    for (const auto& c : chunks) right += c.score == AnswerScorer::FULL_SCORE ? 1 : 0;
    out << "\n" << term().bold(Session::tr("Total") + ": " + std::to_string(total) + "/" + std::to_string(full)) << "  ("
        << right << "/" << chunks.size() << " " << term().green("✓") << ")  "
        << term().green(Session::tr("Practice saved.")) << "\n";
    out << Session::tr("Result number wait for sync") << ": " << waiting << "\n";
}

// --- compare ---

void runCompare(Session& session, const std::vector<std::string>& sentences, bool jsonl, bool pure) {
    auto prepare = [pure](const std::string& s) { return pure ? ivracore::KorSrt::getPureText(s) : s; };
    if (jsonl) {
        std::string line;
        int bad = 0, number = 0;
        while (std::getline(std::cin, line)) {
            ++number;
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            nlohmann::json in = nlohmann::json::parse(line, nullptr, false);
            if (!in.is_object() || !in.contains("expected") || !in.contains("said") || !in["expected"].is_string() ||
                !in["said"].is_string()) {
                // Bad input data, not a wrong command line: said, and the next line goes on.
                ++bad;
                const std::string problem = "line " + std::to_string(number) +
                                            ": expected {\"expected\": text, \"said\": text}";
                std::cout << nlohmann::json({{"error", problem}, {"line", number}}).dump() << "\n";
                std::cerr << "ivra: " << problem << "\n";
                continue;
            }
            auto d = ivracore::DiffStringer::getDiff(prepare(in["expected"].get<std::string>()),
                                                     prepare(in["said"].get<std::string>()));
            std::cout << nlohmann::json({{"original_sentence", d.original_sentence}, {"user_sentence", d.user_sentence}})
                             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                      << "\n";
        }
        std::cout << std::flush;
        if (bad > 0)
            throw CliError(EXIT_FAILED, std::to_string(bad) + " of " + std::to_string(number) +
                                            " input line(s) were not {\"expected\", \"said\"} objects.");
        return;
    }
    if (sentences.size() != 2) throw CliError(EXIT_USAGE, "compare takes two sentences: the expected one and the said one (or --jsonl).");
    const std::string expected = prepare(sentences[0]), said = prepare(sentences[1]);
    auto d = ivracore::DiffStringer::getDiff(expected, said);
    const int score = AnswerScorer::scoreOne(expected, said);
    if (session.json) {
        session.printJson({{"original_sentence", d.original_sentence}, {"user_sentence", d.user_sentence}, {"score", score}});
        return;
    }
    auto& out = session.out();
    out << Terminal::pad(Session::tr("Expected"), 10) << term().fromMarkup(d.original_sentence) << "\n";
    out << Terminal::pad(Session::tr("You said"), 10) << term().fromMarkup(d.user_sentence) << "\n";
    out << Terminal::pad(Session::tr("Score"), 10) << score << "\n";
}

// --- script ---

std::string clock(int64_t ms) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", static_cast<long long>(ms / 3600000),
                  static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                  static_cast<long long>(ms % 1000));
    return buf;
}

void runScript(Session& session, const std::string& file, int mc_id, const std::string& modeName) {
    const PracticeMode* mode = modeName.empty() ? nullptr : &modeNamed(modeName);
    fs::path path;
    if (!file.empty()) {
        // --json carries only UTF-8: a path it cannot carry exactly is refused.
        if (session.json && ivracore::toValidUtf8(file) != file)
            throw CliError(EXIT_USAGE, "The script's path is not valid UTF-8, which --json cannot carry exactly; "
                                       "name the file by a path that is.");
        path = file;
    } else {
        if (mc_id <= 0 || !mode) throw CliError(EXIT_USAGE, "script needs a file, or --content with --mode.");
        session.startCoreToRead();
        ivracore::IvraManager contents;
        ivracore::IvraModel item = contents.getIvraById(mc_id);
        if (item.mc_id == 0) show::requireAbsent(session, "sr_zindra_contents", "mc_id", mc_id, Session::tr("Content not found."));
        path = scriptOf(item, *mode);
    }
    ivracore::KorSrt script;
    loadScript(script, path);

    nlohmann::json lines = nlohmann::json::array();
    nlohmann::json lacking = nlohmann::json::array();
    auto& out = session.out();
    for (int i = 0; i < script.length(); ++i) {
        const auto& line = script.getLineByIndex(i);
        nlohmann::json tags = nlohmann::json::object();
        for (const auto& kind : PracticeMode::tagKinds()) {
            if (!script.tagExistByIndex(i, kind)) continue;
            tags[kind] = {{"sample", script.getSampleTextByIndex(i, kind)},
                          {"alternatives", script.getSampleSetByIndex(i, kind)},
                          {"begin", script.getBeginTag(i, kind)},
                          {"after", script.getAfterTag(i, kind)}};
        }
        bool lacks = false;
        if (mode) lacks = *mode->tag ? !tags.contains(mode->tag) : tags.empty();
        if (lacks) lacking.push_back(i);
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
        lines.push_back(entry);
        if (session.json) continue;

        out << term().bold("#" + std::to_string(i + 1)) << "  "
            << term().dim(clock(line.startTime) + " --> " + clock(line.endTime)) << "  " << line.text << "\n";
        auto row = [&](const std::string& label, const std::string& value) {
            out << "    " << Terminal::pad(label, 12) << value << "\n";
        };
        row("display", script.getDisplayTextByIndex(i));
        row("filled-in", script.getOriDisplayTextByIndex(i));
        row("pure", ivracore::KorSrt::getPureText(line.text));
        row("plain", script.getPlainText(i));
        for (const auto& [kind, t] : tags.items()) {
            std::string alts;
            for (const auto& a : t["alternatives"]) alts += (alts.empty() ? "" : " | ") + a.get<std::string>();
            out << "    " << term().cyan("<" + kind + ">") << "  sample " << quoted(t["sample"].get<std::string>())
                << "  alternatives [" << alts << "]  begin " << quoted(t["begin"].get<std::string>()) << "  after "
                << quoted(t["after"].get<std::string>()) << "\n";
        }
        if (lacks)
            out << "    " << term().yellow(std::string("! no <") + (*mode->tag ? mode->tag : "any") + "> tag for the " +
                                           mode->name + " mode")
                << "\n";
    }
    if (session.json) {
        nlohmann::json doc = {{"file", path.string()}, {"lines", lines}};
        if (mode) {
            doc["mode"] = mode->name;
            doc["tag"] = *mode->tag ? mode->tag : "any";
            doc["lacking"] = lacking;
        }
        session.printJson(doc);
        return;
    }
    out << "\n" << script.length() << " lines";
    if (mode) {
        std::string which;
        for (const auto& i : lacking) which += (which.empty() ? "" : ", ") + std::string("#") + std::to_string(i.get<int>() + 1);
        out << "; " << lacking.size() << " without the tag of the mode " << mode->name
            << (which.empty() ? "" : " (" + which + ")");
    }
    out << "\n";
}

}  // namespace

void addPracticeCommands(CLI::App& app, Session& session, CommandRegistry& registry) {
    auto po = std::make_shared<PracticeOptions>();
    auto* practice = app.add_subcommand("practice", "Practise one mode of a downloaded content item");
    practice->add_option("mc_id", po->mc_id, "Content item id")->required();
    practice->add_option("--mode,-m", po->mode, "Practice mode: " + PracticeMode::names() + " (default lesson)");
    practice->add_option("--answers,-a", po->answers, "A file with one answer per line (default: type them)");
    practice->add_option("--course", po->course, "Course of the practice record (default: the item's course)");
    registry.add(practice, [&session, po] { runPractice(session, *po); });

    auto co = std::make_shared<std::tuple<std::vector<std::string>, bool, bool>>();
    auto* compare = app.add_subcommand("compare", "Compare an expected sentence with a said one, in colour");
    compare->add_option("sentences", std::get<0>(*co), "The expected sentence and the said sentence");
    compare->add_flag("--jsonl", std::get<1>(*co),
                      "Read {\"expected\", \"said\"} objects, one per line, from standard input");
    compare->add_flag("--pure", std::get<2>(*co), "Compare the pure texts (no punctuation, lower case)");
    registry.add(compare, [&session, co] { runCompare(session, std::get<0>(*co), std::get<1>(*co), std::get<2>(*co)); });

    auto so = std::make_shared<std::tuple<std::string, int, std::string>>();
    auto* script = app.add_subcommand("script", "Inspect a subtitle script with exercise tags");
    script->add_option("file", std::get<0>(*so), "The script file (.srt)");
    script->add_option("--content", std::get<1>(*so), "The script of this downloaded content item (with --mode)");
    script->add_option("--mode,-m", std::get<2>(*so), "Report the lines that lack this mode's tag");
    registry.add(script, [&session, so] { runScript(session, std::get<0>(*so), std::get<1>(*so), std::get<2>(*so)); });
}

}  // namespace ivracli
