// ServiceSignInByTokenParameter: the request record of the sign-in by token
// (ServiceExternalAuthenication::signInByToken). It is always built with empty
// credentials, so its form carries only its own three fields; the caller's
// token travels in the Authorization header. Its form: app_id and app_secret
// when both are given, then the fields below in this order (see
// ServiceParameter).
#pragma once

#include <cstdint>
#include <string>

#include "classes/parameters/ServiceParameter.h"

namespace corelib {

class ServiceSignInByTokenParameter : public ServiceParameter {
public:
    std::string api_app_id;
    std::string mac_address;
    std::string platform;

    ServiceSignInByTokenParameter(std::string app_id, std::string app_secret, std::string api_app_id,
                                  std::string mac_address, std::string platform);

    ParameterFields fields() const override;
};

}  // namespace corelib
