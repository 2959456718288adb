// The file system on POSIX calls and std::filesystem, with the two roots set
// by the program.
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "platform/Log.h"

namespace platform::files {

namespace {

// Both modes are compared with st_mode & 07777, so a setuid, setgid or sticky bit also counts as a
// difference and is corrected.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// A static inside a function is built on first use, so a setter that runs during another file's
// static initialisation still finds a constructed Path.
Path& documentsRoot() {
    static Path p;
    return p;
}

Path& storageRoot() {
    static Path p;
    return p;
}

uint64_t& failureCount() {
    static uint64_t n = 0;
    return n;
}

std::optional<WriteFailure>& lastFailure() {
    static std::optional<WriteFailure> f;
    return f;
}

std::optional<WriteFailure>& lastNoSpace() {
    static std::optional<WriteFailure> f;
    return f;
}

// The error comes in by value, so callers' errno is read before the allocations and copies in here
// can change it. The failure is noted before the throw: whoever catches the exception already sees
// the raised count.
[[noreturn]] void fail(const char* what, const Path& p, int error) {
    const std::error_code code(error, std::generic_category());
    noteWriteFailure(what, p, code);
    throw std::filesystem::filesystem_error(what, p, code);
}

// A descriptor closed on every path; close() reports the error of a last
// write that only the close returns.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // fd_ is given up even when the close fails: Linux has released the number by then, and a
    // second close from the destructor could hit a descriptor opened meanwhile by another thread.
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// "a.db" has no parent and gives ".", "data/a.db" gives "data", and "data/." also gives "data".
// flushFolder and commit use that last case to name the folder itself.
Path folderOf(const Path& p) {
    Path parent = p.parent_path();
    return parent.empty() ? Path(".") : parent;
}

// Opens for writing with the file's rights owner-only: a new file is made
// 0600 whatever the umask, an older file of ours with wider rights narrowed.
// *created tells whether the name is new.
int openForWrite(const Path& p, int flags, const char* what, bool* created) {
    // With O_EXCL the open succeeds only if this call made the file, which is how *created is
    // known without a separate check that another writer could overtake.
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | flags, kFileMode);
    *created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, kFileMode);
    if (fd < 0) fail(what, p, errno);
    struct stat st {};
    // The rights are changed only where they differ: a umask of 0277 turns 0600 into 0400, and
    // fchmod restores it. A refusal is fatal for a new file only; an older file whose rights
    // cannot be changed is still written.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != kFileMode && ::fchmod(fd, kFileMode) != 0 && *created) {
        // Kept aside because close() may overwrite errno.
        int error = errno;
        ::close(fd);
        fail(what, p, error);
    }
    return fd;
}

// write() may take fewer bytes than offered: if it takes 4 of 10, the view shrinks to the
// remaining 6 and the loop goes on. Empty input makes no system call.
void writeAll(int fd, std::string_view bytes, const Path& p, const char* what) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(what, p, errno);
        // A return of 0 sets no errno, so EIO stands for it; without this line the loop would
        // repeat with nothing consumed.
        if (n == 0) fail(what, p, EIO);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void flushDescriptor(int fd, const Path& p, const char* what) {
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        fail(what, p, errno);
    }
}

// Writes the whole file (flags: O_TRUNC or O_APPEND); flushed when asked.
// Gives whether the file was created.
bool writeBytes(const Path& p, std::string_view bytes, int flags, bool flush, const char* what) {
    bool created = false;
    // Descriptor owns the number from here on, so an exception from writing or flushing still
    // closes the file.
    Descriptor fd(openForWrite(p, flags, what, &created));
    writeAll(fd.get(), bytes, p, what);
    if (flush) flushDescriptor(fd.get(), p, what);
    if (fd.close() != 0) fail(what, p, errno);
    return created;
}

void flushFile(const Path& p, const char* what) {
    // A read-only descriptor is enough: fsync covers the file's data whichever descriptor wrote
    // it, including earlier unflushed appends.
    Descriptor fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail(what, p, errno);
    flushDescriptor(fd.get(), p, what);
}

// fsync on a file does not promise that its name in the folder is on the disk, so the folder needs
// a flush of its own after a create or rename.
void flushFolderOf(const Path& p, const char* what) {
    const Path dir = folderOf(p);
    Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) fail(what, dir, errno);
    while (::fsync(fd.get()) != 0) {
        if (errno == EINTR) continue;
        // A file system that cannot flush a folder keeps its names by other means.
        if (errno == EINVAL || errno == ENOTSUP) return;
        fail(what, dir, errno);
    }
}

// Unique among the writers of this machine: the process and a count.
Path temporaryBeside(const Path& p) {
    // The first name made for "a.db" in process 4711 is "a.db.4711.0.partial". It lies in the
    // target's folder because rename() cannot cross file systems, and the atomic count keeps
    // threads apart.
    static std::atomic<unsigned> made{0};
    Path partial = p;
    partial += "." + std::to_string(getpid()) + "." + std::to_string(made++) + ".partial";
    return partial;
}

// The bytes of from into a new file to, flushed (a move across file systems).
void copyFlushed(const Path& from, const Path& to) {
    const char* what = "moveReplace";
    Descriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) fail(what, from, errno);
    bool created = false;
    Descriptor out(openForWrite(to, O_TRUNC, what, &created));
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    for (;;) {
        ssize_t n = ::read(in.get(), buffer.get(), 1 << 16);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(what, from, errno);
        // A read of 0 bytes is the end of the file; an empty source therefore leaves an empty,
        // flushed copy.
        if (n == 0) break;
        writeAll(out.get(), std::string_view(buffer.get(), static_cast<size_t>(n)), to, what);
    }
    flushDescriptor(out.get(), to, what);
    if (out.close() != 0) fail(what, to, errno);
}

// Narrows a folder or file of ours to its owner's rights, with a log line.
void narrow(const Path& p, const char* kind) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return;
    const mode_t rights = st.st_mode & 07777;
    // Only rights of the group and others trigger a change. Once they do, the mask 0700 also drops
    // the special bits: 0755 becomes 0700, 0644 becomes 0600, 02750 becomes 0700.
    if ((rights & 077) == 0) return;
    char was[8], now[8];
    std::snprintf(was, sizeof was, "%04o", static_cast<unsigned>(rights));
    std::snprintf(now, sizeof now, "%04o", static_cast<unsigned>(rights & 0700));
    if (::chmod(p.c_str(), rights & 0700) == 0)
        platform::log(std::string("[Files] ") + kind + " " + p.string() + " was open to others (" + was +
                      "); narrowed to " + now);
    else
        platform::log(std::string("[Files] ") + kind + " " + p.string() + " is open to others (" + was +
                      ") and cannot be narrowed: " + std::strerror(errno));
}

}  // namespace

uint64_t writeFailures() { return failureCount(); }

std::optional<WriteFailure> lastWriteFailure() { return lastFailure(); }

std::optional<WriteFailure> lastNoSpaceFailure() { return lastNoSpace(); }

void noteWriteFailure(std::string_view operation, const Path& path, const std::error_code& code) {
    // The count is raised first and then stored: after three failures the next record gets number
    // 4, above the 3 a caller noted beforehand.
    lastFailure() = WriteFailure{std::string(operation), path, code, ++failureCount()};
    if (isNoSpace(code)) lastNoSpace() = lastFailure();
}

bool isNoSpace(const std::error_code& code) {
    // The std::errc comparisons go by meaning, across categories. EDQUOT has no std::errc name, so
    // it is compared as a code of the generic category, the one fail() uses.
    return code == std::errc::no_space_on_device || code == std::errc::file_too_large ||
           code == std::error_code(EDQUOT, std::generic_category());
}

void setDocumentsDirectory(const Path& dir) { documentsRoot() = dir; }
Path documentsDirectory() { return documentsRoot(); }
void setStorageDirectory(const Path& dir) { storageRoot() = dir; }
Path storageDirectory() { return storageRoot(); }

std::optional<Path> safeJoin(const Path& base, std::string_view name) {
    // The empty test must come first, since front() on an empty view is undefined.
    if (name.empty() || name.front() == '/') return std::nullopt;
    // A NUL would end the name early when the path reaches a system call as a C string, so the
    // file opened would differ from the one checked.
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return std::nullopt;
    Path out = base;
    size_t start = 0;
    for (;;) {
        size_t end = name.find('/', start);
        // For "a//b" the first round takes "a" and sets start to 2, where the next "/" stands, so
        // the second component is empty and refused. For "a/" start equals the length; substr
        // allows that and again gives an empty component.
        std::string_view component = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (component.empty() || component == "." || component == "..") return std::nullopt;
        // Appending an absolute path with /= would replace the base; a component holds no "/"
        // here, so it can only extend it.
        out /= Path(std::string(component));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

bool exists(const Path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec);
}

bool isDirectory(const Path& p) {
    std::error_code ec;
    return std::filesystem::is_directory(p, ec);
}

int64_t fileSize(const Path& p) {
    std::error_code ec;
    // A folder or an unreadable path also gives -1, not just a missing file.
    if (!std::filesystem::is_regular_file(p, ec)) return -1;
    auto size = std::filesystem::file_size(p, ec);
    return ec ? -1 : static_cast<int64_t>(size);
}

void createDirectories(const Path& p) {
    // The missing folders, from the outermost in.
    std::vector<Path> missing;
    // Walks upwards until something exists. A relative "a/b" goes through "a/b" and "a" and ends
    // at the empty path.
    for (Path q = p; !q.empty(); q = q.parent_path()) {
        struct stat st {};
        if (::stat(q.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) fail("createDirectories", q, ENOTDIR);
            break;
        }
        // Only ENOENT means missing. Anything else, such as a parent that may not be searched, is
        // reported instead of being answered with mkdir.
        if (errno != ENOENT) fail("createDirectories", q, errno);
        missing.push_back(q);
        // The root is its own parent, so without this test the walk could go round for ever.
        if (q == q.parent_path()) break;
    }
    std::reverse(missing.begin(), missing.end());
    std::vector<Path> made;
    for (const Path& q : missing) {
        if (::mkdir(q.c_str(), kFolderMode) != 0) {
            // This also covers a trailing slash: "a/b/" puts both "a/b/" and "a/b" on the list,
            // and the second mkdir finds the folder the first one made.
            if (errno == EEXIST && isDirectory(q)) continue;  // another writer made it first
            fail("createDirectories", q, errno);
        }
        // The umask may have taken away rights of the owner's own.
        struct stat st {};
        if (::stat(q.c_str(), &st) == 0 && (st.st_mode & 07777) != kFolderMode && ::chmod(q.c_str(), kFolderMode) != 0)
            fail("createDirectories", q, errno);
        made.push_back(q);
    }
    // Flushes the parent of each folder made by this call; folders found existing are left out.
    for (const Path& q : made) flushFolderOf(q, "createDirectories");
}

void ensurePrivateFolder(const Path& p) {
    createDirectories(p);
    narrow(p, "folder");
}

void ensurePrivateFile(const Path& p) { narrow(p, "file"); }

// The added "." makes folderOf give dir itself; with plain dir its parent would be flushed.
void flushFolder(const Path& dir) { flushFolderOf(dir / ".", "flushFolder"); }

std::vector<std::string> list(const Path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing; a failure part-way
    // ends the loop with the names read so far.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> readFile(const Path& p) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(p.c_str(), "rb"), &std::fclose);
    // On Linux fopen can open a folder for reading, so folders are turned away here. An empty file
    // is different: it gives an empty string, not nullopt.
    if (!f || isDirectory(p)) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0) bytes.append(buffer, n);
    // fread returns 0 at the end and on an error alike; only ferror tells a cut-off read from a
    // whole file.
    if (std::ferror(f.get())) return std::nullopt;
    return bytes;
}

void writeFile(const Path& p, std::string_view bytes) {
    // An existing file keeps its name, so the folder is flushed only when the name is new.
    if (writeBytes(p, bytes, O_TRUNC, true, "writeFile")) flushFolderOf(p, "writeFile");
}

void writeFileAtomic(const Path& p, std::string_view bytes) {
    const Path partial = temporaryBeside(p);
    try {
        // The flush has to precede the rename; otherwise a power cut could leave the target's name
        // on a file whose bytes never reached the disk.
        writeBytes(partial, bytes, O_TRUNC, true, "writeFileAtomic");
        if (::rename(partial.c_str(), p.c_str()) != 0) fail("writeFileAtomic", p, errno);
    } catch (...) {
        ::unlink(partial.c_str());
        throw;
    }
    // Stands outside the try because the temporary name is gone after the rename. If this flush
    // throws, the new file is already in place.
    flushFolderOf(p, "writeFileAtomic");
}

void appendFile(const Path& p, std::string_view bytes) { writeBytes(p, bytes, O_APPEND, false, "appendFile"); }

AtomicBatch::~AtomicBatch() { discard(); }

void AtomicBatch::discard() {
    for (const auto& [partial, target] : entries_) ::unlink(partial.c_str());
    entries_.clear();
}

void AtomicBatch::add(const Path& p, std::string_view bytes) {
    const Path partial = temporaryBeside(p);
    try {
        // Left unflushed, since commit() flushes the whole file system before it moves anything.
        writeBytes(partial, bytes, O_TRUNC, false, "writeFileAtomic");
    } catch (...) {
        ::unlink(partial.c_str());
        throw;
    }
    entries_.emplace_back(partial, p);
}

// Works in three steps that must keep their order: the bytes to the disk, the renames, the
// folders' flushes. Three files in one folder and one in another on the same device cost one
// syncfs and two folder flushes.
void AtomicBatch::commit() {
    const char* what = "writeFileAtomic";
    try {
        // One flush of each file system puts every file's bytes on the disk.
        std::vector<Path> folders;
        std::vector<dev_t> devices;
        for (const auto& [partial, target] : entries_) {
            const Path dir = folderOf(target);
            if (std::find(folders.begin(), folders.end(), dir) != folders.end()) continue;
            folders.push_back(dir);
            struct stat st {};
            if (::stat(dir.c_str(), &st) != 0) fail(what, dir, errno);
            if (std::find(devices.begin(), devices.end(), st.st_dev) != devices.end()) continue;
            devices.push_back(st.st_dev);
            Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (fd.get() < 0 || ::syncfs(fd.get()) != 0) fail(what, dir, errno);
        }
        // An entry is dropped only after its rename succeeded, so entries_ holds exactly the files
        // not yet moved, and discard() in the handler leaves the placed ones alone. The names
        // refer into the last entry and end with pop_back().
        while (!entries_.empty()) {
            const auto& [partial, target] = entries_.back();
            if (::rename(partial.c_str(), target.c_str()) != 0) fail(what, target, errno);
            entries_.pop_back();
        }
        for (const Path& dir : folders) flushFolderOf(dir / ".", what);
    } catch (...) {
        discard();
        throw;
    }
}

bool remove(const Path& p) {
    std::error_code ec;
    auto count = std::filesystem::remove_all(p, ec);
    // remove_all answers 0 when nothing was there and the largest value on an error; both become
    // false.
    return !ec && count != static_cast<std::uintmax_t>(-1) && count > 0;
}

void moveReplace(const Path& from, const Path& to) {
    const char* what = "moveReplace";
    // A missing source fails here, before the target is touched.
    flushFile(from, what);
    if (::rename(from.c_str(), to.c_str()) == 0) {
        // The receiving folder is flushed first, so the new name is on the disk before the loss of
        // the old one is forced there.
        flushFolderOf(to, what);
        if (folderOf(from) != folderOf(to)) flushFolderOf(from, what);
        return;
    }
    // EXDEV means the two names lie on different file systems. Other errors are noted by hand
    // instead of through fail(), so that the exception carries both paths.
    if (errno != EXDEV) {
        const std::error_code code(errno, std::generic_category());
        noteWriteFailure(what, to, code);
        throw std::filesystem::filesystem_error(what, from, to, code);
    }
    // Another file system: a flushed copy beside the target takes its place,
    // then the source goes.
    const Path partial = temporaryBeside(to);
    try {
        copyFlushed(from, partial);
        if (::rename(partial.c_str(), to.c_str()) != 0) fail(what, to, errno);
    } catch (...) {
        ::unlink(partial.c_str());
        throw;
    }
    // The copy's name must be on the disk before the source is unlinked, or a power cut between
    // could lose both. The result of that unlink is not checked: a source that cannot be removed
    // stays, and the move still counts as done.
    flushFolderOf(to, what);
    ::unlink(from.c_str());
}

}  // namespace platform::files
