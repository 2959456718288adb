/*
 * Puts one notice number behind the credentials; without both of those the form is mn_id alone, so
 * 7 gives the single field mn_id=7.
 */
#include "classes/parameters/ServiceZindraNotificationParameter.h"

#include <utility>

namespace corelib {

ServiceZindraNotificationParameter::ServiceZindraNotificationParameter(std::string app_id, std::string app_secret,
                                                                       int32_t mn_id)
    : ServiceParameter(std::move(app_id), std::move(app_secret)), mn_id(mn_id) {}

ParameterFields ServiceZindraNotificationParameter::fields() const { return withCredentials({{"mn_id", mn_id}}); }

}  // namespace corelib
