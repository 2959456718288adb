// ServiceLoginParameter: the request record of the name-and-password sign-in
// (ServiceLogin::login). mac_address is the installation identifier and
// platform the operating-system name (SystemData). Its form: app_id and
// app_secret when both are given, then the fields below in this order (see
// ServiceParameter).
#pragma once

#include <cstdint>
#include <string>

#include "classes/parameters/ServiceParameter.h"

namespace corelib {

class ServiceLoginParameter : public ServiceParameter {
public:
    std::string username;
    std::string password;
    std::string mac_address;
    std::string platform;

    ServiceLoginParameter(std::string app_id, std::string app_secret, std::string username, std::string password,
                          std::string mac_address, std::string platform);

    ParameterFields fields() const override;
};

}  // namespace corelib
