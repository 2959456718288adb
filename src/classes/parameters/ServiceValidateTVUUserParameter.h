// ServiceValidateTVUUserParameter: the request record of the validation of a
// TVU university user (ServiceExternalAuthenication::validateTVUUser): the user
// and the access token the caller obtained for it; no device fields. Its form:
// app_id and app_secret when both are given, then the fields below in this
// order (see ServiceParameter).
#pragma once

#include <cstdint>
#include <string>

#include "classes/parameters/ServiceParameter.h"

namespace corelib {

class ServiceValidateTVUUserParameter : public ServiceParameter {
public:
    std::string username;
    std::string user_display_name;
    int32_t fac_id = 0;
    std::string access_token;

    ServiceValidateTVUUserParameter(std::string app_id, std::string app_secret, std::string username,
                                    std::string user_display_name, int32_t fac_id, std::string access_token);

    ParameterFields fields() const override;
};

}  // namespace corelib
