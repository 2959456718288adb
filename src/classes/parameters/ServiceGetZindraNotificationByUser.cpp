/*
 * Keeps a learner's number and a time, and lists them after the credentials for form() to write as
 * text.
 */
#include "classes/parameters/ServiceGetZindraNotificationByUser.h"

#include <utility>

namespace corelib {

ServiceGetZindraNotificationByUser::ServiceGetZindraNotificationByUser(std::string app_id, std::string app_secret,
                                                                       int32_t user_id, double latest_timestamp)
    : ServiceParameter(std::move(app_id), std::move(app_secret)), user_id(user_id), latest_timestamp(latest_timestamp) {}

ParameterFields ServiceGetZindraNotificationByUser::fields() const {
    // latest_timestamp stays a double here, so its fraction reaches the text: 1700000000.5 goes
    // out as "1700000000.5".
    return withCredentials({{"user_id", user_id}, {"latest_timestamp", latest_timestamp}});
}

}  // namespace corelib
