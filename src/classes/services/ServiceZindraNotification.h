// ServiceZindraNotification: the notices of the signed-in learner, fetched
// from the account server and kept in the core database for reading offline
// (a CoreService).
//
//   getOnlineZindraNotificationById(app id, secret, mn_id, url)
//       fetches one notice and stores it (replacing a stored one, which is
//       then unread again); the last fetch time is not touched. A success
//       reply without a notice stores nothing and gives "result" with an
//       empty list.
//   getLatestZindraNotificationByUser(app id, secret, user_id, url)
//       sends the last fetch time (ConnecterZindraNotification::
//       getLatestTimestamp, in seconds with the fraction; the first fetch
//       sends the moment its time was made), stores every notice of the reply
//       and then sets the last fetch time to the present. When storing the
//       notices fails the time stays as it was. A stored time that is not a
//       number gives "result" with an empty list at once and no request; the
//       time is set to the present (logged), so that the next call asks
//       again. A time that cannot be read at all is the fault below.
//   getZindraNotificationOfflineById, getOfflineZindraNotificationList (newest
//   first), numberOfUnreadNotification, markAllAsRead, deleteZindraNotification
//       forward to a fresh ConnecterZindraNotification of the service's prefix.
//
// Each online call posts its record through CoreService (token check, bearer
// header, refresh, forced sign-out) to url, or to the built-in address when
// url is empty (http://ACCOUNT_SERVER_HOST:8080/zindra/zindra_api/...). It
// announces "invoke" when the request leaves, then exactly one of:
//   "result" (ZindraGetNotificationEvent)  the notices of the reply (not the
//                                          whole stored list)
//   "fault" (ServiceFaultEvent)            "Error <code> : <message>" for a
//       reply whose code is not 200; the connection-error text for a reply
//       that is empty, not JSON or without code; "Error : Cannot write local
//       content." when the notices, or the last fetch time, could not be
//       stored or read; the texts of CoreService for a failed request
//   or "tokenExpired" on CoreModelLocator (the learner was signed out).
// A code 200 and "200" are alike; numeric members may be numbers or numeric
// texts.
//
// Thread: the event thread, with a current RunLoop. One request at a time: a
// new call cancels the one in flight.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "classes/models/ZindraNotification.h"
#include "classes/services/CoreService.h"

namespace corelib {

class ServiceZindraNotification : public CoreService {
public:
    static constexpr const char* NOTIFICATION_BY_ID_PATH = "zindra/zindra_api/get_zindra_notification_by_id";
    static constexpr const char* LATEST_NOTIFICATION_PATH = "zindra/zindra_api/get_latest_zindra_notification_by_user";

    explicit ServiceZindraNotification(std::string databasePrefix = {}, std::string refreshTokenUrl = {});

    void getOnlineZindraNotificationById(const std::string& p_app_id, const std::string& p_app_secret,
                                         int32_t p_mn_id, const std::string& p_url = {});
    void getLatestZindraNotificationByUser(const std::string& p_app_id, const std::string& p_app_secret,
                                           int32_t p_user_id, const std::string& p_url = {});

    std::optional<ZindraNotification> getZindraNotificationOfflineById(int32_t mn_id);
    std::vector<ZindraNotification> getOfflineZindraNotificationList();
    int32_t numberOfUnreadNotification();
    bool markAllAsRead();
    bool deleteZindraNotification(const std::vector<ZindraNotification>& notifications);

    // http://ACCOUNT_SERVER_HOST:8080/<path>
    static std::string builtInUrl(const char* path);

private:
    enum class Fetch { ById, Latest };
    void startRequest(Fetch fetch, const std::string& url);
    void fetchResult(Fetch fetch, const HttpServiceResultEvent& event);
};

}  // namespace corelib
