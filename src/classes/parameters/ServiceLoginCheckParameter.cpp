/*
 * Carries the user number and the two device values into the form, behind the credentials.
 */
#include "classes/parameters/ServiceLoginCheckParameter.h"

#include <utility>

namespace corelib {

// Nothing is filled in for an empty mac_address or platform, unlike in RefreshTokenParameter; the
// caller passes the values to send.
ServiceLoginCheckParameter::ServiceLoginCheckParameter(std::string app_id, std::string app_secret, int32_t user_id,
                                                       std::string mac_address, std::string platform)
    : ServiceParameter(std::move(app_id), std::move(app_secret)),
      user_id(user_id),
      mac_address(std::move(mac_address)),
      platform(std::move(platform)) {}

ParameterFields ServiceLoginCheckParameter::fields() const {
    return withCredentials({{"user_id", user_id}, {"mac_address", mac_address}, {"platform", platform}});
}

}  // namespace corelib
