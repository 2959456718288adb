#include "DataFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "CliError.h"

namespace ivracli {

namespace {

constexpr int64_t kRetryMs = 50;

}  // namespace

DataFolderLock::~DataFolderLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
}

bool DataFolderLock::acquire(const std::filesystem::path& folder, int64_t waitMs,
                             const std::function<void()>& waiting) {
    if (fd_ >= 0) return true;
    const std::filesystem::path file = folder / FILE_NAME;
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    int error = errno;
    // An existing lock file in a folder this user may only read still locks.
    if (fd < 0 && (error == EACCES || error == EROFS || error == EPERM)) {
        fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        // No lock file to fall back on: the folder's own refusal is the reason.
        if (fd < 0 && errno != ENOENT) error = errno;
    }
    if (fd < 0)
        throw CliError(EXIT_STORE, "Cannot write in the data folder " + folder.string() + " (" + std::strerror(error) + ").");

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    bool told = false;
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            const int error = errno;
            close(fd);
            throw CliError(EXIT_STORE, "Cannot lock the data folder " + folder.string() + " (" + std::strerror(error) + ").");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            close(fd);
            return false;
        }
        if (!told && waiting) waiting();
        told = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
    fd_ = fd;
    return true;
}

}  // namespace ivracli
