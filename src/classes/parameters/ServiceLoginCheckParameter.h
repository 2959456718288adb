// ServiceLoginCheckParameter: the request record of the check of a signed-in
// user (ServiceLogin::checkLogin). mac_address and platform as for the sign-in.
// Its form: app_id and app_secret when both are given, then the fields below in
// this order (see ServiceParameter).
#pragma once

#include <cstdint>
#include <string>

#include "classes/parameters/ServiceParameter.h"

namespace corelib {

class ServiceLoginCheckParameter : public ServiceParameter {
public:
    int32_t user_id = 0;
    std::string mac_address;
    std::string platform;

    ServiceLoginCheckParameter(std::string app_id, std::string app_secret, int32_t user_id, std::string mac_address,
                               std::string platform);

    ParameterFields fields() const override;
};

}  // namespace corelib
