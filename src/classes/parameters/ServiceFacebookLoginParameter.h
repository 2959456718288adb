// ServiceFacebookLoginParameter: the request record of the sign-in with a
// Facebook identity (ServiceLogin::loginByFacebook). mac_address and platform
// as for the sign-in. Its form: app_id and app_secret when both are given, then
// the fields below in this order (see ServiceParameter).
#pragma once

#include <cstdint>
#include <string>

#include "classes/parameters/ServiceParameter.h"

namespace corelib {

class ServiceFacebookLoginParameter : public ServiceParameter {
public:
    std::string user_display_name;
    std::string facebook_id;
    std::string user_email;
    std::string mac_address;
    std::string platform;

    ServiceFacebookLoginParameter(std::string app_id, std::string app_secret, std::string user_display_name,
                                  std::string facebook_id, std::string user_email, std::string mac_address,
                                  std::string platform);

    ParameterFields fields() const override;
};

}  // namespace corelib
