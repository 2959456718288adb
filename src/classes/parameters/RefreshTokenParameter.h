// RefreshTokenParameter: the request record of a token refresh
// (ServiceToken). Not a ServiceParameter: it carries no credentials, and its
// form is its three fields in this order. mac_address and platform are the
// installation identifier and the operating-system name (SystemData) unless
// non-empty values are passed.
#pragma once

#include <string>

#include "classes/parameters/ServiceParameter.h"

namespace corelib {

class RefreshTokenParameter : public ParameterRecord {
public:
    std::string refresh_token;
    std::string mac_address;
    std::string platform;

    explicit RefreshTokenParameter(std::string refresh_token, std::string mac_address = {}, std::string platform = {});

    ParameterFields fields() const override;
};

}  // namespace corelib
