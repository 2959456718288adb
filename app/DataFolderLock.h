// The exclusive lock of a data folder, so that two `ivra` commands that
// write never work on one data folder at the same time (two downloads would
// both write its one temporary file).
//
// The lock is an advisory lock (flock) on the file "ivra.lock" in the data
// folder, held until the object is destroyed or the process ends (also when
// it is killed: the system releases it). Commands that only read never take
// it and never wait for it.
//
// Thread: the event thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

namespace ivracli {

class DataFolderLock {
public:
    static constexpr const char* FILE_NAME = "ivra.lock";

    DataFolderLock() = default;
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // Takes the lock of folder (which must exist). While another process
    // holds it, calls waiting() once and tries again until waitMs have
    // passed. Returns false when it is still held then. Throws CliError
    // (EXIT_STORE) when the lock file can be neither opened nor created, or
    // the system cannot lock it.
    bool acquire(const std::filesystem::path& folder, int64_t waitMs, const std::function<void()>& waiting);
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace ivracli
