/*
 * Lists three texts behind the credentials; with empty credentials form() leaves just these three.
 */
#include "classes/parameters/ServiceSignInByTokenParameter.h"

#include <utility>

namespace corelib {

ServiceSignInByTokenParameter::ServiceSignInByTokenParameter(std::string app_id, std::string app_secret,
                                                             std::string api_app_id, std::string mac_address,
                                                             std::string platform)
    : ServiceParameter(std::move(app_id), std::move(app_secret)),
      api_app_id(std::move(api_app_id)),
      mac_address(std::move(mac_address)),
      platform(std::move(platform)) {}

ParameterFields ServiceSignInByTokenParameter::fields() const {
    // api_app_id is separate from the inherited app_id: form() compares whole names when it
    // removes app_id, so api_app_id stays in the form.
    return withCredentials({{"api_app_id", api_app_id}, {"mac_address", mac_address}, {"platform", platform}});
}

}  // namespace corelib
