/*
 * Runs an outside program on a WAV file and turns what it prints into a RecognitionOutcome.
 * recognize() takes the source's own file or drains its samples into a temporary one, writes the
 * vocabulary beside it, and builds the arguments and environment before it spawns the child. It
 * then reads both output pipes until they close, the attempt is stopped or a limit is passed, and
 * reaps the child before judging its exit status. The temporary files are locals of recognize(),
 * so they outlast the child and go on every way out.
 */
#include "extensions/desktop/CommandRecognizer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace extensions::desktop {

namespace {

// Applies to standard output and standard error separately; the chunk that would pass it is not
// kept.
constexpr size_t kMaxOutput = 1 << 20;

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, or the loop would never end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

// A file that is removed when the attempt ends.
struct TemporaryFile {
    std::filesystem::path path;
    explicit TemporaryFile(const std::string& suffix) {
        // mkstemps overwrites the six X in place, so the string must be writable and afterwards
        // holds the real name; the suffix length tells it where the X end.
        std::string pattern = (std::filesystem::temp_directory_path() / ("ivra-asr-XXXXXX" + suffix)).string();
        const int fd = ::mkstemps(pattern.data(), static_cast<int>(suffix.size()));
        if (fd < 0) throw std::runtime_error(std::string("cannot make a temporary file: ") + std::strerror(errno));
        ::close(fd);
        path = pattern;
    }
    ~TemporaryFile() {
        // The error_code form keeps the destructor from throwing, also while another exception
        // unwinds.
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    void write(const std::string& bytes) const {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        // Flushing here makes a failed write, such as a full disk, show up; the stream's
        // destructor would swallow it.
        if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
    }
};

}  // namespace

CommandRecognizer::CommandRecognizer(std::vector<std::string> command) : command_(std::move(command)) {}

std::string CommandRecognizer::name() const {
    return "command " + (command_.empty() ? std::string() : std::filesystem::path(command_[0]).filename().string());
}

std::vector<std::string> CommandRecognizer::splitCommandLine(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word.empty() so that a quoted empty argument still counts as a word.
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size() && quote != '\'') {
            word.push_back(text[++i]);
            inWord = true;
        } else if (quote) {
            if (c == quote) quote = 0;
            else word.push_back(c);
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word.push_back(c);
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

RecognitionOutcome CommandRecognizer::recognize(AudioSource& source, const RecognitionRequest& request) {
    if (command_.empty()) return RecognitionOutcome::failure("no recogniser command is set");

    // The WAV file: the one handed in, or the samples written out.
    std::unique_ptr<TemporaryFile> written;
    std::filesystem::path wav = source.file();
    if (wav.empty()) {
        std::vector<int16_t> samples;
        int16_t chunk[1600];
        for (;;) {
            // Asked before each read, so a live source that keeps giving 0 samples cannot hold the
            // loop past the deadline.
            if (request.stop()) return RecognitionOutcome::failure("stopped");
            const size_t n = source.read(chunk, 1600);
            if (n == 0 && source.ended()) break;
            samples.insert(samples.end(), chunk, chunk + n);
        }
        written = std::make_unique<TemporaryFile>(".wav");
        written->write(wavBytes(samples));
        wav = written->path;
    }
    TemporaryFile vocabulary(".txt");
    {
        std::string words;
        for (const auto& w : request.vocabulary) words += w + "\n";
        vocabulary.write(words);
    }

    std::vector<std::string> args;
    bool named = false;
    for (const auto& a : command_) {
        // Looks at the argument as configured, before the path is put in.
        named = named || a.find("{wav}") != std::string::npos;
        args.push_back(replaceAll(replaceAll(a, "{wav}", wav.string()), "{lang}", request.language));
    }
    if (!named) args.push_back(wav.string());
    // These pointers lead into the strings of args, which must not change or move until the spawn
    // is done.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    // Inherited variables with this 9-character prefix are left out, so the child sees only this
    // attempt's values and no duplicates.
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "IVRA_ASR_", 9) != 0) envStrings.emplace_back(*e);
    envStrings.push_back("IVRA_ASR_LANGUAGE=" + request.language);
    envStrings.push_back("IVRA_ASR_VOCABULARY=" + vocabulary.path.string());
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child; the dup2 copies made below as
    // descriptors 1 and 2 stay open in it.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // With group 0 the child leads a new process group numbered by its own pid, which lets the
    // kill below reach its helpers too.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = 0;
    // Gives the error number as its result, hence strerror(spawned) rather than errno.
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        return RecognitionOutcome::failure("the recogniser command " + command_[0] + " cannot be run: " +
                                           std::strerror(spawned));
    }

    std::string stdoutText, stderrText;
    bool tooMuch = false, stopped = false;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    // Both pipes are drained together: a child blocked on a full standard error pipe would never
    // finish its standard output. The 50 ms poll bounds how long a stop goes unnoticed.
    while (open > 0) {
        if (request.stop()) {
            stopped = true;
            break;
        }
        if (::poll(fds, 2, 50) < 0 && errno != EINTR) break;
        for (auto& f : fds) {
            // A hang-up must be read as well, since the read of 0 bytes is what closes the pipe
            // here. poll skips entries whose descriptor is -1.
            if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(f.fd);
                f.fd = -1;
                --open;
                continue;
            }
            std::string& into = f.fd == out[0] ? stdoutText : stderrText;
            if (into.size() + static_cast<size_t>(n) > kMaxOutput) tooMuch = true;
            else into.append(buffer, static_cast<size_t>(n));
        }
        if (tooMuch) break;
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    // Must come before waitpid, which would otherwise wait for as long as the program cares to
    // run.
    if (stopped || tooMuch) ::kill(-pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (stopped) return RecognitionOutcome::failure("stopped");
    if (tooMuch) return RecognitionOutcome::failure("the recogniser command printed more than 1 MB");

    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // Keeps the last non-blank line: "loading", "no model" and a blank line with status 2 end
        // as "(exit 2): no model".
        std::string last;
        std::istringstream lines(stderrText);
        for (std::string line; std::getline(lines, line);)
            if (!trim(line).empty()) last = trim(line);
        const std::string how = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                                  : "signal " + std::to_string(WTERMSIG(status));
        return RecognitionOutcome::failure("the recogniser command failed (" + how + ")" + (last.empty() ? "" : ": " + last));
    }
    std::vector<std::string> candidates;
    std::istringstream lines(stdoutText);
    for (std::string line; std::getline(lines, line);) {
        line = trim(line);
        // Keeping the first of equal lines preserves the best-first order: yes, no, yes gives yes,
        // no.
        if (!line.empty() && std::find(candidates.begin(), candidates.end(), line) == candidates.end())
            candidates.push_back(line);
    }
    if (candidates.empty()) return RecognitionOutcome::failure("nothing was recognised");
    return RecognitionOutcome::success(std::move(candidates), name());
}

}  // namespace extensions::desktop
