/*
 * Carries a comment triple and two creation times behind the credentials, for form() to write as
 * text.
 */
#include "classes/parameters/ServiceZindraUpdateCommentParameter.h"

#include <utility>

namespace corelib {

// The times are stored as passed, with no comparison of the two, so the caller keeps their order;
// the three numbers share one type as well, and the compiler cannot tell a swap.
ServiceZindraUpdateCommentParameter::ServiceZindraUpdateCommentParameter(std::string app_id, std::string app_secret,
                                                                         int32_t user_id, int32_t crs_id,
                                                                         int32_t mc_id, double first_unread_created,
                                                                         double last_unread_created)
    : ServiceParameter(std::move(app_id), std::move(app_secret)),
      user_id(user_id),
      crs_id(crs_id),
      mc_id(mc_id),
      first_unread_created(first_unread_created),
      last_unread_created(last_unread_created) {}

ParameterFields ServiceZindraUpdateCommentParameter::fields() const {
    // When both times are equal, both fields are still sent.
    return withCredentials({{"user_id", user_id},
                            {"crs_id", crs_id},
                            {"mc_id", mc_id},
                            {"first_unread_created", first_unread_created},
                            {"last_unread_created", last_unread_created}});
}

}  // namespace corelib
