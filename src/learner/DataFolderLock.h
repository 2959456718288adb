// The exclusive lock of a data folder, so that two programs that write never
// work on one data folder at the same time (two downloads would both write
// its one temporary file).
//
// The lock is an advisory lock (flock) on the file "ivra.lock" in the data
// folder, held until the object is destroyed or the process ends (also when
// it is killed: the system releases it). Readers never take it and never
// wait for it. Waiting for it is the caller's (Learner::lockDataFolder
// retries on the run loop); tryLock never blocks.
//
// Thread: the event thread.
#pragma once

#include <filesystem>
#include <optional>

#include "learner/Outcome.h"

namespace learner {

class DataFolderLock {
public:
    static constexpr const char* FILE_NAME = "ivra.lock";

    DataFolderLock() = default;
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    enum class Attempt { Taken, HeldElsewhere };

    // Takes the lock of folder (which must exist) when nobody else holds it.
    // Fails (ErrorKind::Store) when the lock file can be neither opened nor
    // created, or the system cannot lock it.
    Result<Attempt> tryLock(const std::filesystem::path& folder);
    bool held() const { return fd_ >= 0; }
    // Releases the lock (the destructor does too).
    void unlock();

private:
    int fd_ = -1;
};

}  // namespace learner
