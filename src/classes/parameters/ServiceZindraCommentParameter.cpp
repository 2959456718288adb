/*
 * Lists the three numbers of a comment triple and a time behind the credentials.
 */
#include "classes/parameters/ServiceZindraCommentParameter.h"

#include <utility>

namespace corelib {

ServiceZindraCommentParameter::ServiceZindraCommentParameter(std::string app_id, std::string app_secret,
                                                             int32_t user_id, int32_t crs_id, int32_t mc_id,
                                                             double latest_update)
    : ServiceParameter(std::move(app_id), std::move(app_secret)),
      user_id(user_id),
      crs_id(crs_id),
      mc_id(mc_id),
      latest_update(latest_update) {}

ParameterFields ServiceZindraCommentParameter::fields() const {
    // latest_update is a double, and with no comment stored its 0 is sent as "0" rather than left
    // out.
    return withCredentials({{"user_id", user_id}, {"crs_id", crs_id}, {"mc_id", mc_id}, {"latest_update", latest_update}});
}

}  // namespace corelib
