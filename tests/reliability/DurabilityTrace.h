// What a program's system calls say about the durability of its writes, read
// from a trace of `strace -f -y` (file descriptors annotated with their
// paths), as the crash-consistency checkers do it:
//
// - a file moved into place (rename, or a hard link that places a new file)
//   must have been flushed (fsync or fdatasync of the file, or syncfs of its
//   file system, as for a batch of files) after its last write and before the
//   move, and the folder that receives it must be flushed after the move,
//   before the next database commit;
// - no database commit may happen between the creation of a file that is
//   later moved into place and the flush of its folder after the move: a
//   commit there could record a file that a power cut then takes away;
// - a folder created (mkdir) must have its parent flushed afterwards.
//
// A commit of an SQLite database in rollback-journal mode is the removal of
// its "-journal" file.
//
//   DurabilityReport r = analyseTrace(readFile("trace.txt"));
//   EXPECT_TRUE(r.problems.empty()) << r.summary();
#pragma once

#include <string>
#include <vector>

namespace reliability {

// One move into place and what the trace shows about it.
struct TracedReplace {
    std::string from, to;
    bool fileFlushed = false;    // the moved file was flushed after its last write, before the move
    bool folderFlushed = false;  // the receiving folder was flushed after the move (before the next commit)
    bool durable() const { return fileFlushed && folderFlushed; }
};

struct TracedFolder {
    std::string path;
    bool parentFlushed = false;
};

struct DurabilityReport {
    std::vector<TracedReplace> replaces;
    std::vector<TracedFolder> folders;
    int commits = 0;
    int calls = 0;  // the calls read on files under the folder looked at
    // Every broken rule, one line each, naming the files.
    std::vector<std::string> problems;

    int durableReplaces() const;
    int flushedFolders() const;
    // "replaces durable 7/7, new folders flushed 2/2, commits 9"
    std::string summary() const;
};

// The lines of an `strace -f -y -o FILE` trace; paths outside `under` (a
// folder; empty for all) are ignored, so that the loader's and the
// libraries' own files do not count.
DurabilityReport analyseTrace(const std::string& trace, const std::string& under = {});

// The files and folders under `under` whose creation asked for rights of the
// group or others (an open with O_CREAT, a mkdir), each with the rights
// asked for: the umask, not the program, would then decide who reads them.
// SQLite asks for the rights of its database when it makes a journal.
std::vector<std::string> createdOpenToOthers(const std::string& trace, const std::string& under = {});

// The system calls the analysis needs, for strace's -e trace=.
const char* tracedCalls();

}  // namespace reliability
