// ServiceZindraCommentParameter: the request record of the fetch of the
// result comments of one triple (learner, course, content item) from the
// newest stored one on (ServiceZindraComment::getOnlineAllResultComments).
// latest_update is the mrc_created of that comment, 0 when none is stored.
// Its form: app_id and app_secret when both are given, then user_id, crs_id,
// mc_id and latest_update (see ServiceParameter).
#pragma once

#include <cstdint>
#include <string>

#include "classes/parameters/ServiceParameter.h"

namespace corelib {

class ServiceZindraCommentParameter : public ServiceParameter {
public:
    int32_t user_id = 0;
    int32_t crs_id = 0;
    int32_t mc_id = 0;
    double latest_update = 0;

    explicit ServiceZindraCommentParameter(std::string app_id = {}, std::string app_secret = {}, int32_t user_id = 0,
                                           int32_t crs_id = 0, int32_t mc_id = 0, double latest_update = 0);

    ParameterFields fields() const override;
};

}  // namespace corelib
