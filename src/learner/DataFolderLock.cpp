#include "learner/DataFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace learner {

DataFolderLock::~DataFolderLock() { unlock(); }

void DataFolderLock::unlock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
    fd_ = -1;
}

Result<DataFolderLock::Attempt> DataFolderLock::tryLock(const std::filesystem::path& folder) {
    if (fd_ >= 0) return Attempt::Taken;
    const std::filesystem::path file = folder / FILE_NAME;
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    int error = errno;
    // An existing lock file in a folder this user may only read still locks.
    if (fd < 0 && (error == EACCES || error == EROFS || error == EPERM)) {
        fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        // No lock file to fall back on: the folder's own refusal is the reason.
        if (fd < 0 && errno != ENOENT) error = errno;
    }
    if (fd < 0)
        return Error(ErrorKind::Store, "Cannot write in the data folder " + folder.string() + " (" + std::strerror(error) + ").",
                     Cause{error == ENOSPC ? CauseKind::StoreFull : CauseKind::StoreReadOnly, std::strerror(error)});
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int failure = errno;
        close(fd);
        if (failure == EWOULDBLOCK) return Attempt::HeldElsewhere;
        return Error(ErrorKind::Store, "Cannot lock the data folder " + folder.string() + " (" + std::strerror(failure) + ").",
                     Cause{CauseKind::Store, std::strerror(failure)});
    }
    fd_ = fd;
    return Attempt::Taken;
}

}  // namespace learner
