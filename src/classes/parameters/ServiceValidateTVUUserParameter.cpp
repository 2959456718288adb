/*
 * Carries the user's two name texts, fac_id and the access token behind the credentials, for
 * ServiceParameter::form() to write out.
 */
#include "classes/parameters/ServiceValidateTVUUserParameter.h"

#include <utility>

namespace corelib {

ServiceValidateTVUUserParameter::ServiceValidateTVUUserParameter(std::string app_id, std::string app_secret,
                                                                 std::string username, std::string user_display_name,
                                                                 int32_t fac_id, std::string access_token)
    : ServiceParameter(std::move(app_id), std::move(app_secret)),
      username(std::move(username)),
      user_display_name(std::move(user_display_name)),
      fac_id(fac_id),
      access_token(std::move(access_token)) {}

ParameterFields ServiceValidateTVUUserParameter::fields() const {
    // fac_id keeps its int32_t type until form() writes it in decimal, so 0 is sent as "0" and not
    // left out.
    return withCredentials({{"username", username},
                            {"user_display_name", user_display_name},
                            {"fac_id", fac_id},
                            {"access_token", access_token}});
}

}  // namespace corelib
