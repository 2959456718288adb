// The file system as the application core sees it.
//
// Two roots are set by the program (or a test): the device's documents
// directory and the application's private storage directory. safeJoin() is
// the only way to turn a name that comes from outside (a server, a user) into
// a path: it refuses anything that could leave the base folder.
//
// Owner only: every folder this module creates is 0700 and every file it
// creates or writes 0600, whatever the umask, so that no other user of the
// device reads a learner's databases, session or media.
//
// Durability: writeFile, writeFileAtomic and moveReplace return only once the
// bytes and the names are on the disk (the file flushed before it is moved,
// the folder that receives it flushed after), so a power cut after they
// return keeps the file, and a record written after them never names a file
// that a power cut takes away. appendFile does not flush: a file built by
// appends reaches the disk when it is moved into place.
//
// Failures of the write operations throw std::filesystem::filesystem_error
// (its code the system's error, ENOSPC on a full disk) unless the function
// says otherwise, and each is noted (writeFailures), so that a front end can
// tell why an operation that reports only "failed" failed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform::files {

using Path = std::filesystem::path;

// A write operation of this module that failed: what it did ("writeFile",
// "moveReplace", ...), the path and the system's error.
struct WriteFailure {
    std::string operation;
    Path path;
    std::error_code code;
    uint64_t number = 0;  // its place in the count of writeFailures(), from 1
};
// How many write operations have failed in this process. A caller notes the
// count before an operation and, when it fails, looks at the failures whose
// number is above it.
uint64_t writeFailures();
std::optional<WriteFailure> lastWriteFailure();
// The last failure for want of room (isNoSpace), whatever failed after it.
std::optional<WriteFailure> lastNoSpaceFailure();
// Notes a failed write made outside this module (the database's own files),
// so that one record tells of every write the local store refused.
void noteWriteFailure(std::string_view operation, const Path& path, const std::error_code& code);
// True for the errors of a disk or a quota with no room left and of a limit
// on the size of a file (ENOSPC, EDQUOT, EFBIG): the learner must free space.
bool isNoSpace(const std::error_code& code);

void setDocumentsDirectory(const Path& dir);
Path documentsDirectory();
void setStorageDirectory(const Path& dir);
Path storageDirectory();

// base joined with name, where name is one or more components separated by
// "/". Refused (nullopt): an empty name, an absolute name, a "\\", an empty
// component ("a//b", trailing "/"), "." or ".." components, and NUL bytes.
std::optional<Path> safeJoin(const Path& base, std::string_view name);

bool exists(const Path& p);
bool isDirectory(const Path& p);
// Size in bytes of a regular file, -1 when it does not exist.
int64_t fileSize(const Path& p);
// Creates the folder and its parents when missing, each 0700, and flushes
// each new folder's name into its parent.
void createDirectories(const Path& p);
// The data folder, the storage root and every folder the system owns: made
// as by createDirectories when missing; one that exists with rights for the
// group or others is narrowed to its owner's rights alone, with a line in the
// diagnostic log (a folder that cannot be narrowed is logged and kept).
// REQUIRES: a folder of the system's own, never one the user keeps other
// things in.
void ensurePrivateFolder(const Path& p);
// A file of the system's own that holds what others must not read (a
// database, the installation identifier): narrowed like a folder when it
// exists with rights for the group or others; nothing when it is missing.
void ensurePrivateFile(const Path& p);
// Flushes a folder's entries (a name just made in it) to the disk.
void flushFolder(const Path& dir);
// Names of the entries of a folder, sorted; empty when it does not exist.
std::vector<std::string> list(const Path& dir);

std::optional<std::string> readFile(const Path& p);
// Replaces the file's bytes in place and flushes them (and the new name,
// when it creates the file). Not atomic: a failure part-way leaves a part.
void writeFile(const Path& p, std::string_view bytes);
// Replaces the file as one step: the bytes go to a temporary file beside it
// (named after it, ending in ".partial") that is flushed, moved over it and
// its folder flushed, so a failure part-way (a full disk, the program killed,
// a power cut) leaves the old file or the new one, never a partial one. The
// temporary file is removed when the write fails.
void writeFileAtomic(const Path& p, std::string_view bytes);
// Many whole files replaced together, as durably as writeFileAtomic and at
// the cost of about one (a first sync writes thousands of pictures): add()
// writes each to its temporary file beside its target at once, unflushed;
// commit() flushes them all with one flush of their file system (syncfs),
// moves each over its target and flushes each folder once. A file is in
// place only after commit(). The destructor removes the temporary files of
// what was not committed.
class AtomicBatch {
public:
    AtomicBatch() = default;
    ~AtomicBatch();
    AtomicBatch(const AtomicBatch&) = delete;
    AtomicBatch& operator=(const AtomicBatch&) = delete;

    // Throws as writeFile does; the temporary file is then removed.
    void add(const Path& p, std::string_view bytes);
    // Throws at the first failure; the files not yet moved are then removed
    // (not placed), those moved before stay.
    void commit();
    size_t size() const { return entries_.size(); }

private:
    void discard();
    std::vector<std::pair<Path, Path>> entries_;  // temporary file, target
};

// Appends, creating the file when missing; not flushed.
void appendFile(const Path& p, std::string_view bytes);
// Removes a file or a whole folder; false when nothing was there or it failed.
bool remove(const Path& p);
// Moves from over to in one step, replacing an existing file at to (never a
// folder): from is flushed first, the folders of both names after. Across
// file systems the bytes are copied to a temporary file beside to, which is
// moved in the same way, and from is removed.
void moveReplace(const Path& from, const Path& to);

}  // namespace platform::files
