// A short busy timeout for the database connections opened while the object
// lives (Database::setBusyTimeoutMs), so that a test of a lock another
// connection holds waits milliseconds instead of the default seconds.
//
//   { testing_support::BusyTimeout quick(50); lock->exec("BEGIN IMMEDIATE"); ... }
#pragma once

#include "platform/Database.h"

namespace testing_support {

class BusyTimeout {
public:
    explicit BusyTimeout(int ms) : old_(platform::Database::busyTimeoutMs()) { platform::Database::setBusyTimeoutMs(ms); }
    ~BusyTimeout() { platform::Database::setBusyTimeoutMs(old_); }
    BusyTimeout(const BusyTimeout&) = delete;
    BusyTimeout& operator=(const BusyTimeout&) = delete;

private:
    int old_;
};

}  // namespace testing_support
