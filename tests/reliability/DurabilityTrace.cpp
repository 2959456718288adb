/*
 * Reads a system call trace into one ordered list of calls on paths, then judges moves, new
 * folders and commits by searching that list. All handling of trace text lies in parseTrace and
 * the helpers above it; analyseTrace and createdOpenToOthers each parse the trace afresh and work
 * on the records alone. A record's place in the list stands for time, so the durability rules are
 * searches forwards or backwards from one index. Paths are compared as text, so a flush of a file
 * or folder counts only when both calls name it alike.
 */
#include "DurabilityTrace.h"

#include <cstdio>
#include <map>
#include <optional>
#include <sstream>

namespace reliability {

namespace {

// Link is kept apart from Rename because a hard link leaves its source in place: in analyseTrace a
// Rename of a path ends the life of that file, a Link does not. FlushAll counts for a moved file
// whatever path it carries.
enum class Kind { OpenForWrite, Write, Flush, FlushAll, Rename, Link, Unlink, Mkdir };

struct Call {
    Kind kind;
    std::string path;    // the file written or flushed, the source of a move, the folder made
    std::string target;  // the destination of a move
    // Counted from 1 over all lines of the trace. A call that strace split in two gets the line of
    // its resumed half.
    size_t line = 0;
    bool commit = false;  // the removal of a database's rollback journal
    long mode = -1;       // the rights asked for by a call that may create (O_CREAT, mkdir)
};

// Needs no length check: compare clips the count to the text there is, so a string shorter than
// the prefix is simply unequal.
bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The size check comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Works on the text alone: "/d/f" gives "/d", "/f" gives "/", and a bare "f" gives ".".
std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A C string of strace's at `pos` (just past the opening quote): the text up
// to the closing quote, with its escapes undone.
std::string unquote(const std::string& s, size_t& pos) {
    // On return `pos` is past the closing quote, where the caller goes on. If the quote is
    // missing, `pos` ends beyond the text, which also ends the caller's loop.
    std::string out;
    while (pos < s.size() && s[pos] != '"') {
        char c = s[pos++];
        if (c != '\\' || pos >= s.size()) {
            out += c;
            continue;
        }
        char e = s[pos++];
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'x': {
            out += static_cast<char>(std::stoi(s.substr(pos, 2), nullptr, 16));
            pos += 2;
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                // One to three octal digits, the first already in `e`, hence the pos - 1 below.
                // For \012 n grows to 3, "012" is read as 10 (a newline) and pos moves on by the 2
                // digits left.
                size_t n = 1;
                while (n < 3 && pos + n - 1 < s.size() && s[pos + n - 1] >= '0' && s[pos + n - 1] <= '7') ++n;
                out += static_cast<char>(std::stoi(s.substr(pos - 1, n), nullptr, 8));
                pos += n - 1;
            } else {
                // An escaped quote or backslash stands for itself.
                out += e;
            }
        }
    }
    ++pos;  // the closing quote
    return out;
}

// The arguments of a call, split at the top-level commas; each keeps strace's
// text (a quoted string is unquoted; "7</a/b>" stays as it is).
struct Argument {
    std::string text;
    bool quoted = false;
};

std::vector<Argument> splitArguments(const std::string& args) {
    // Starts with one empty argument, so the list is never empty and parseTrace may read args[0]
    // even for a call without arguments.
    std::vector<Argument> out(1);
    // Commas inside brackets, as in the buffer list of a writev, must not start a new argument.
    int depth = 0;
    for (size_t i = 0; i < args.size();) {
        char c = args[i];
        if (c == '"') {
            ++i;
            out.back().text += unquote(args, i);
            out.back().quoted = true;
            if (i < args.size() && args[i] == '.') {  // a shortened string: "..."...
                while (i < args.size() && args[i] == '.') ++i;
            }
            continue;
        }
        // Taken whole, so that commas, brackets and quotes within a path split nothing.
        if (c == '<') {
            // An fd's path: everything up to the matching '>'.
            size_t end = args.find('>', i);
            if (end == std::string::npos) end = args.size();
            out.back().text += args.substr(i, end - i + 1);
            i = end + 1;
            continue;
        }
        if (c == '[' || c == '{' || c == '(') ++depth;
        if (c == ']' || c == '}' || c == ')') --depth;
        if (c == ',' && depth == 0) {
            out.emplace_back();
            i += 2;  // ", "
            continue;
        }
        out.back().text += c;
        ++i;
    }
    return out;
}

// The path of an annotated descriptor ("7</a/b>" or "AT_FDCWD</a>"), if any.
std::optional<std::string> annotatedPath(const std::string& text) {
    const size_t open = text.find('<');
    if (open == std::string::npos || text.back() != '>') return std::nullopt;
    // For "3</d/t>" open is 1 and the length 7 - 1 - 2 = 4, which leaves "/d/t".
    std::string path = text.substr(open + 1, text.size() - open - 2);
    // The mark strace adds for a file removed while open is 10 characters long; without it the
    // path matches that of the file's other calls.
    if (endsWith(path, " (deleted)")) path.resize(path.size() - 10);
    if (!startsWith(path, "/")) return std::nullopt;  // a socket, a pipe
    return path;
}

// A path argument of a *at call: absolute, or relative to its folder descriptor.
std::string atPath(const Argument& dir, const Argument& name) {
    if (startsWith(name.text, "/")) return name.text;
    // With "AT_FDCWD</d>" the name "t" becomes "/d/t". If the descriptor carries no path, the name
    // stays relative as it was given.
    const auto base = annotatedPath(dir.text);
    return base ? *base + "/" + name.text : name.text;
}

// Takes each line through the same steps: cut off the process id, join a split call, separate
// name, arguments and result, drop failures, then map the name to a Kind. Calls stand in the order
// in which they completed, and names it does not know leave no record.
std::vector<Call> parseTrace(const std::string& trace) {
    std::vector<Call> calls;
    std::map<std::string, std::string> unfinished;  // by process id
    std::istringstream in(trace);
    std::string raw;
    size_t lineNumber = 0;
    while (std::getline(in, raw)) {
        ++lineNumber;
        const size_t space = raw.find(' ');
        if (space == std::string::npos) continue;
        // strace pads the process id to five places.
        const std::string pid = raw.substr(0, space);
        const size_t call = raw.find_first_not_of(' ', space);
        if (call == std::string::npos) continue;
        std::string line = raw.substr(call);
        const std::string cut = " <unfinished ...>";
        if (endsWith(line, cut)) {
            // No record is made yet: a split call takes its place in the list only when its second
            // half shows that it has returned.
            unfinished[pid] = line.substr(0, line.size() - cut.size());
            continue;
        }
        if (startsWith(line, "<... ")) {
            const size_t resumed = line.find(" resumed>");
            if (resumed == std::string::npos) continue;
            // " resumed>" is 9 characters long. "fsync(3</d/t>" and the rest ") = 0" join to a
            // line that reads like an unsplit call.
            line = unfinished[pid] + line.substr(resumed + 9);
            unfinished.erase(pid);
        }
        // "name(arguments) = result", strace padding short calls before the "=".
        const size_t paren = line.find('(');
        // The last " = " is taken, since a quoted string among the arguments may hold one too.
        const size_t assign = line.rfind(" = ");
        if (paren == std::string::npos || assign == std::string::npos || assign < paren) continue;
        // Steps back over the padding, so that equals lands on the closing bracket of the
        // arguments.
        size_t equals = line.find_last_not_of(' ', assign);
        if (line[equals] != ')') continue;
        const std::string name = line.substr(0, paren);
        const std::string result = line.substr(assign + 3);
        // A failed call changed nothing on the disk, so a failed rename is no move and a failed
        // flush satisfies no rule.
        if (result.empty() || result[0] == '-' || result[0] == '?') continue;  // failed
        const std::vector<Argument> args = splitArguments(line.substr(paren + 1, equals - paren - 1));
        // Leaves commit and mode at their defaults; the branches that know them set them on
        // calls.back() straight afterwards.
        auto add = [&](Kind kind, std::string path, std::string target = {}) {
            Call c{kind, std::move(path), std::move(target), lineNumber};
            calls.push_back(std::move(c));
        };
        if (name == "open" || name == "openat" || name == "creat") {
            const std::string flags = name == "openat" ? (args.size() > 2 ? args[2].text : "")
                                                       : (args.size() > 1 ? args[1].text : "");
            const bool writes = name == "creat" || flags.find("O_WRONLY") != std::string::npos ||
                                flags.find("O_RDWR") != std::string::npos;
            // Taken from the returned descriptor, not from the argument, so that the open carries
            // the same path as the writes and flushes that annotate that descriptor.
            auto path = annotatedPath(result.substr(0, result.find(' ')));
            if (writes && path) {
                add(Kind::OpenForWrite, *path);
                // The position of the rights differs: openat has a folder before the path, creat
                // has no flags. They are read as octal, so "0600" is 384.
                const size_t modeAt = name == "openat" ? 3 : (name == "open" ? 2 : 1);
                if ((name == "creat" || flags.find("O_CREAT") != std::string::npos) && args.size() > modeAt)
                    calls.back().mode = std::stol(args[modeAt].text, nullptr, 8);
            }
        } else if (name == "write" || name == "pwrite64" || name == "writev" || name == "pwritev" ||
                   name == "pwritev2" || name == "ftruncate" || name == "fallocate" || name == "sendfile") {
            // A descriptor of a socket or pipe yields no path and so no record.
            if (auto path = annotatedPath(args[0].text)) add(Kind::Write, *path);
        } else if (name == "copy_file_range") {
            // The destination is the third argument, after the source descriptor and its offset.
            if (args.size() > 2)
                if (auto path = annotatedPath(args[2].text)) add(Kind::Write, *path);
        } else if (name == "fsync" || name == "fdatasync") {
            if (auto path = annotatedPath(args[0].text)) add(Kind::Flush, *path);
        } else if (name == "syncfs" || name == "sync") {
            // The record is kept even with an empty path, because analyseTrace lets a FlushAll
            // count for any moved file.
            add(Kind::FlushAll, name == "syncfs" ? annotatedPath(args[0].text).value_or("") : "");
        } else if (name == "rename" || name == "link") {
            if (args.size() >= 2) add(name == "rename" ? Kind::Rename : Kind::Link, args[0].text, args[1].text);
        } else if (name == "renameat" || name == "renameat2" || name == "linkat") {
            if (args.size() >= 4)
                add(name == "linkat" ? Kind::Link : Kind::Rename, atPath(args[0], args[1]), atPath(args[2], args[3]));
        } else if (name == "unlink" || name == "unlinkat") {
            std::string path = name == "unlink" ? args[0].text : (args.size() > 1 ? atPath(args[0], args[1]) : "");
            add(Kind::Unlink, path);
            // Only the ending of the name makes a removal a commit; other removals are kept
            // because they end the life of a file.
            calls.back().commit = endsWith(path, ".db-journal");
        } else if (name == "mkdir") {
            add(Kind::Mkdir, args[0].text);
            if (args.size() > 1) calls.back().mode = std::stol(args[1].text, nullptr, 8);
        } else if (name == "mkdirat") {
            if (args.size() > 2) {
                add(Kind::Mkdir, atPath(args[0], args[1]));
                calls.back().mode = std::stol(args[2].text, nullptr, 8);
            }
        }
    }
    return calls;
}

// The slash is added before comparing, so that "/data2" does not count as inside "/data".
bool inside(const std::string& path, const std::string& under) {
    return under.empty() || path == under || startsWith(path, under + "/");
}

}  // namespace

int DurabilityReport::durableReplaces() const {
    int n = 0;
    for (const auto& r : replaces) n += r.durable();
    return n;
}

int DurabilityReport::flushedFolders() const {
    int n = 0;
    for (const auto& f : folders) n += f.parentFlushed;
    return n;
}

std::string DurabilityReport::summary() const {
    std::ostringstream s;
    s << "replaces durable " << durableReplaces() << "/" << replaces.size() << ", new folders flushed "
      << flushedFolders() << "/" << folders.size() << ", commits " << commits;
    for (const auto& p : problems) s << "\n  " << p;
    return s.str();
}

// `under` chooses which moves, folders and counts are reported, not which calls are looked at:
// flushes and commits anywhere in the trace take part in judging a move.
DurabilityReport analyseTrace(const std::string& trace, const std::string& under) {
    const std::vector<Call> calls = parseTrace(trace);
    DurabilityReport report;
    auto lineOf = [&](size_t i) { return "line " + std::to_string(calls[i].line); };
    for (const auto& c : calls) {
        report.commits += c.commit && inside(c.path, under);
        // Counts by the first path of a call, so a move counts by its source. A caller can tell
        // from 0 that the trace held nothing of its folder.
        report.calls += inside(c.path, under);
    }

    for (size_t i = 0; i < calls.size(); ++i) {
        const Call& move = calls[i];
        if (move.kind == Kind::Mkdir && inside(move.path, under)) {
            TracedFolder folder{move.path};
            const std::string parent = parentOf(move.path);
            // Looks on to the end of the trace, past any commit. Only a flush of the parent itself
            // counts here, not a FlushAll.
            for (size_t j = i + 1; j < calls.size() && !folder.parentFlushed; ++j)
                folder.parentFlushed = calls[j].kind == Kind::Flush && calls[j].path == parent;
            if (!folder.parentFlushed)
                report.problems.push_back("folder " + move.path + " was made but its parent never flushed (" +
                                          lineOf(i) + ")");
            report.folders.push_back(folder);
            continue;
        }
        // A move is judged by where it lands; its source may lie outside `under`.
        if ((move.kind != Kind::Rename && move.kind != Kind::Link) || !inside(move.target, under)) continue;
        TracedReplace replace{move.path, move.target};

        // This incarnation of the source: from its first write-open since it
        // last disappeared (moved away or removed).
        size_t start = 0, lastWrite = 0;
        bool written = false;
        // Tests j before lowering it, so the unsigned index visits i - 1 down to 0 and stops
        // without wrapping.
        for (size_t j = i; j-- > 0;) {
            const Call& c = calls[j];
            if ((c.kind == Kind::Rename || c.kind == Kind::Unlink) && c.path == move.path) break;
            if ((c.kind == Kind::OpenForWrite || c.kind == Kind::Write) && c.path == move.path) {
                // Going backwards, the first hit is the last write, while start keeps moving to
                // the earliest one. An open for writing counts as a write, so a file opened and
                // left empty needs its flush too.
                if (!written) lastWrite = j;
                written = true;
                start = j;
            }
        }
        // For open, write, fsync, rename at 0 to 3, lastWrite is 1 and the search from 2 finds the
        // fsync. A file whose writes the trace does not show may have been flushed at any time
        // before the move.
        for (size_t j = written ? lastWrite + 1 : 0; j < i && !replace.fileFlushed; ++j)
            replace.fileFlushed = (calls[j].kind == Kind::Flush && calls[j].path == move.path) ||
                                  calls[j].kind == Kind::FlushAll;

        size_t nextCommit = calls.size();
        for (size_t j = i + 1; j < calls.size(); ++j)
            if (calls[j].commit) {
                nextCommit = j;
                break;
            }
        const std::string folder = parentOf(move.target);
        // Stays at the move when no flush is found: the missing flush is reported below, and the
        // commit after the move is not reported a second time.
        size_t folderFlush = i;
        for (size_t j = i + 1; j < nextCommit && !replace.folderFlushed; ++j)
            if (calls[j].kind == Kind::Flush && calls[j].path == folder) {
                replace.folderFlushed = true;
                folderFlush = j;
            }

        if (!replace.fileFlushed)
            report.problems.push_back(move.path + " was moved to " + move.target + " without being flushed first (" +
                                      lineOf(i) + ")");
        if (!replace.folderFlushed)
            report.problems.push_back("the folder of " + move.target + " was not flushed after the move (" +
                                      lineOf(i) + ")" + (nextCommit < calls.size() ? " before the next commit" : ""));
        // For open, write, fsync, commit, rename, folder fsync at 0 to 5 this looks at 1 to 4 and
        // reports the commit at 3, though both flushes of the move are in order and it still
        // counts as durable. The 8 characters cut off are "-journal", which leaves the database's
        // name.
        for (size_t j = written ? start + 1 : i; j < folderFlush; ++j)
            if (calls[j].commit)
                report.problems.push_back("a commit of " + calls[j].path.substr(0, calls[j].path.size() - 8) + " (" +
                                          lineOf(j) + ") came while " + move.target + " was not yet durable");
        report.replaces.push_back(replace);
    }
    return report;
}

std::vector<std::string> createdOpenToOthers(const std::string& trace, const std::string& under) {
    std::vector<std::string> out;
    for (const Call& c : parseTrace(trace)) {
        // 077 masks the bits of the group and others: 0600 leaves 0 and passes, 0644 leaves 044
        // and is listed. A negative mode means that no rights were asked for.
        if (c.mode < 0 || (c.mode & 077) == 0 || !inside(c.path, under)) continue;
        char rights[8];
        std::snprintf(rights, sizeof rights, "%04lo", c.mode);
        out.push_back(c.path + " (" + rights + ", line " + std::to_string(c.line) + ")");
    }
    return out;
}

// Must name every call that parseTrace handles. One left out here would never appear in a trace,
// and a flush or write made with it would go unseen.
const char* tracedCalls() {
    return "trace=open,openat,creat,write,pwrite64,writev,pwritev,pwritev2,ftruncate,fallocate,sendfile,"
           "copy_file_range,fsync,fdatasync,syncfs,sync,rename,renameat,renameat2,link,linkat,unlink,unlinkat,mkdir,mkdirat";
}

}  // namespace reliability
