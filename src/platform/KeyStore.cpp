// The key store as owner-only files of the private storage (POSIX).
#include "platform/KeyStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "platform/Crypto.h"
#include "platform/Files.h"

namespace platform::keystore {

namespace {

namespace fs = std::filesystem;

// Each call works out the entry's path afresh from its name, so nothing is kept in memory between
// calls. setItem prepares the folder, writes a sibling file and renames it over the entry, while
// getItem and removeItem create nothing and take a missing path as an absent entry. System errors
// that must reach the caller go through fail, which throws with the errno text.
[[noreturn]] void fail(const std::string& what, int error) {
    throw std::runtime_error("key store: " + what + ": " + std::strerror(error));
}

fs::path folder() { return files::storageDirectory() / ".keystore"; }

fs::path entryFile(const std::string& name) { return folder() / crypto::toHex(crypto::sha256(name)); }

// Creates the folder owner-only, and narrows one that is wider.
void prepareFolder() {
    const fs::path dir = folder();
    std::error_code ec;
    // The error code needs no check: without the parent, the mkdir below fails and reports it.
    fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create " + dir.string(), errno);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) fail("cannot read " + dir.string(), errno);
    if (!S_ISDIR(st.st_mode)) throw std::runtime_error("key store: " + dir.string() + " is not a folder");
    // An existing folder can have any mode, so 0755, for example, is reset to 0700.
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) fail("cannot protect " + dir.string(), errno);
}

// write may accept fewer bytes than offered: of 10000 bytes with 4096 taken, 5904 stay in the view
// for the next turn. An empty value writes nothing.
void writeAll(int fd, std::string_view bytes, const fs::path& file) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("cannot write " + file.string(), errno);
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

std::optional<std::string> getItem(const std::string& name) {
    const fs::path file = entryFile(name);
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        fail("cannot read " + file.string(), errno);
    }
    std::string value;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first because close may overwrite errno.
            int error = errno;
            ::close(fd);
            fail("cannot read " + file.string(), error);
        }
        if (n == 0) break;
        value.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return value;
}

void setItem(const std::string& name, std::string_view value) {
    prepareFolder();
    const fs::path file = entryFile(name);
    // Placed beside the entry so that the rename stays within one file system, where it replaces
    // the target in one step.
    const fs::path partial = file.string() + "." + crypto::toHex(crypto::randomBytes(6)) + ".partial";
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot create " + partial.string(), errno);
    try {
        writeAll(fd, value, partial);
        // The bytes must be on disk before the rename, or a crash could leave the entry's name on
        // incomplete data.
        if (::fsync(fd) != 0) fail("cannot flush " + partial.string(), errno);
        if (::close(fd) != 0) {
            // Keeps the handler below from closing the same number again, which by then could
            // belong to another open file.
            fd = -1;
            fail("cannot close " + partial.string(), errno);
        }
        fd = -1;
        if (::rename(partial.c_str(), file.c_str()) != 0) fail("cannot store " + file.string(), errno);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(partial.c_str());
        throw;
    }
    // The new name itself reaches the disk with the folder.
    int dir = ::open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

bool removeItem(const std::string& name) {
    const fs::path file = entryFile(name);
    if (::unlink(file.c_str()) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    fail("cannot remove " + file.string(), errno);
}

}  // namespace platform::keystore
