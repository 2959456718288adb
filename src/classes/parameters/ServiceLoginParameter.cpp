/*
 * Holds a name, a password and the device values, and lists them for ServiceParameter::form() to
 * write out.
 */
#include "classes/parameters/ServiceLoginParameter.h"

#include <utility>

namespace corelib {

ServiceLoginParameter::ServiceLoginParameter(std::string app_id, std::string app_secret, std::string username,
                                             std::string password, std::string mac_address, std::string platform)
    : ServiceParameter(std::move(app_id), std::move(app_secret)),
      username(std::move(username)),
      password(std::move(password)),
      mac_address(std::move(mac_address)),
      platform(std::move(platform)) {}

ParameterFields ServiceLoginParameter::fields() const {
    // The list gets copies and the record keeps its own texts, so form() can be called again with
    // the same result.
    return withCredentials(
        {{"username", username}, {"password", password}, {"mac_address", mac_address}, {"platform", platform}});
}

}  // namespace corelib
