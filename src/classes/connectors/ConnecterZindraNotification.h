// The notices of the core database (table sr_zindra_notification) and the
// time of the last fetch of the latest notices (the settings row
// "zindra_notification_latest_get_timestamp", in milliseconds since 1970 UTC
// as decimal text).
//
//   insertNotification      every notice of the list in one transaction, each
//                           replacing the whole row of its mn_id (so a notice
//                           stored again is unread again); true after commit
//   getLatestTimestamp      the stored time as a number (not-a-number when its
//                           text is not one); when there is no row yet, one is
//                           made with the present time, which is returned;
//                           not-a-number when that fails or the database
//                           cannot be read
//   setTimestamp            the present time into that row; true when the
//                           statement commits, also when there is no row (none
//                           is made)
//   getZindraNotificationById   the notice, or none
//   getZindraNotifications  every notice with its stored read mark, newest
//                           mn_created first (equal times in the database's
//                           order); each message is written to the diagnostic log
//   getNumberOfUnreadNotification  the notices not read yet
//   markAllAsRead           every notice read
//   deleteZindraNotification  the notices of the list's ids, in one transaction
//                           (ids not stored are no error)
//   clearZindraNotification every notice deleted (the time stays; the clearing
//                           of the local data empties the settings on its own)
//
// Failure values: false for writes, none, an empty list or 0 for reads (also
// when the core database is missing); lastError() tells a failure from an
// empty table. See CoreConnecter.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "classes/connectors/CoreConnecter.h"
#include "classes/models/ZindraNotification.h"

namespace corelib {

class ConnecterZindraNotification : public CoreConnecter {
public:
    static constexpr const char* LATEST_GET_TIMESTAMP_KEY = "zindra_notification_latest_get_timestamp";

    using CoreConnecter::CoreConnecter;

    bool insertNotification(const std::vector<ZindraNotification>& notifications);
    double getLatestTimestamp();
    bool setTimestamp();
    std::optional<ZindraNotification> getZindraNotificationById(int32_t mn_id);
    std::vector<ZindraNotification> getZindraNotifications();
    int32_t getNumberOfUnreadNotification();
    bool markAllAsRead();
    bool deleteZindraNotification(const std::vector<ZindraNotification>& notifications);
    bool clearZindraNotification();
};

}  // namespace corelib
