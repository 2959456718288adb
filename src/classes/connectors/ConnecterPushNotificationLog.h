// The log of received push notifications (table sr_push_notification_log),
// kept for offline reading. The user interface supplies the entries.
//
// insertLog stores each entry of the list in one transaction unless one
// with its pnl_id is stored already, which is then left as it was (read flag
// included); a new entry starts unread, whatever the record passed in says.
// updateLogReadStatus of an id that is not stored changes nothing and
// succeeds. countLog, hasLog and the count of insertLog are answered by the
// database itself: a command that only needs a count never reads the log. Failure values: false for writes, 0 or an empty list for reads
// (also when the core database is missing); see CoreConnecter.
#pragma once

#include <vector>

#include "classes/connectors/CoreConnecter.h"
#include "classes/models/PushNotificationLog.h"

namespace corelib {

class ConnecterPushNotificationLog : public CoreConnecter {
public:
    using CoreConnecter::CoreConnecter;

    bool insertLog(const std::vector<PushNotificationLog>& entries);
    // As insertLog; on success *added is the number of entries that were not
    // stored before (each id once).
    bool insertLog(const std::vector<PushNotificationLog>& entries, size_t* added);

    struct Counts {
        size_t entries = 0;
        size_t unread = 0;
    };
    // The number of stored entries and (with unread, which reads every entry's
    // flag) of those unread; zeros and lastError() when the log cannot be read.
    Counts countLog(bool unread = true);
    // Whether an entry with this id is stored; false and lastError() when the
    // log cannot be read.
    bool hasLog(int32_t pnl_id);
    // The largest stored pnl_created, 0 when there is none.
    double getLatestUpdateDate();
    bool updateLogReadStatus(int32_t pnl_id, bool pnl_readed);
    bool updateAllLogReadStatus(bool pnl_readed);
    // Every entry with its stored read flag, newest pnl_created first.
    std::vector<PushNotificationLog> getOfflinePushNotificationLog();
    bool clearPushNotificationLog();
};

}  // namespace corelib
