// ServiceGetZindraNotificationByUser: the request record of the fetch of the
// notices of a learner that are newer than the last fetch
// (ServiceZindraNotification::getLatestZindraNotificationByUser).
// latest_timestamp is in seconds since 1970-01-01 UTC, with its fraction.
// Its form: app_id and app_secret when both are given, then user_id and
// latest_timestamp (see ServiceParameter).
#pragma once

#include <cstdint>
#include <string>

#include "classes/parameters/ServiceParameter.h"

namespace corelib {

class ServiceGetZindraNotificationByUser : public ServiceParameter {
public:
    int32_t user_id = 0;
    double latest_timestamp = 0;

    explicit ServiceGetZindraNotificationByUser(std::string app_id = {}, std::string app_secret = {},
                                                int32_t user_id = 0, double latest_timestamp = 0);

    ParameterFields fields() const override;
};

}  // namespace corelib
