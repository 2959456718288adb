// ServiceZindraNotificationParameter: the request record of the fetch of one
// notice by its id (ServiceZindraNotification::getOnlineZindraNotificationById).
// Its form: app_id and app_secret when both are given, then mn_id (see
// ServiceParameter).
#pragma once

#include <cstdint>
#include <string>

#include "classes/parameters/ServiceParameter.h"

namespace corelib {

class ServiceZindraNotificationParameter : public ServiceParameter {
public:
    int32_t mn_id = 0;

    explicit ServiceZindraNotificationParameter(std::string app_id = {}, std::string app_secret = {},
                                                int32_t mn_id = 0);

    ParameterFields fields() const override;
};

}  // namespace corelib
