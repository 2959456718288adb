/*
 * Takes over the sign-in values and lists them behind the credentials; ServiceParameter::form()
 * turns that list into request text.
 */
#include "classes/parameters/ServiceFacebookLoginParameter.h"

#include <utility>

namespace corelib {

// In each initializer the name inside the parentheses is the parameter, which hides the member, so
// the value moves into the field.
ServiceFacebookLoginParameter::ServiceFacebookLoginParameter(std::string app_id, std::string app_secret,
                                                             std::string user_display_name, std::string facebook_id,
                                                             std::string user_email, std::string mac_address,
                                                             std::string platform)
    : ServiceParameter(std::move(app_id), std::move(app_secret)),
      user_display_name(std::move(user_display_name)),
      facebook_id(std::move(facebook_id)),
      user_email(std::move(user_email)),
      mac_address(std::move(mac_address)),
      platform(std::move(platform)) {}

ParameterFields ServiceFacebookLoginParameter::fields() const {
    // An empty user_email is still listed and goes out as an empty field, since form() drops
    // credentials only.
    return withCredentials({{"user_display_name", user_display_name},
                            {"facebook_id", facebook_id},
                            {"user_email", user_email},
                            {"mac_address", mac_address},
                            {"platform", platform}});
}

}  // namespace corelib
