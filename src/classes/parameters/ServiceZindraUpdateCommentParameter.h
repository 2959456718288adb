// ServiceZindraUpdateCommentParameter: the request record that tells the
// server which span of a triple's comments the learner has read
// (ServiceZindraComment::markAllCommentAsRead): the mrc_created of the oldest
// and of the newest comment not yet acknowledged. Its form: app_id and
// app_secret when both are given, then user_id, crs_id, mc_id,
// first_unread_created and last_unread_created (see ServiceParameter).
#pragma once

#include <cstdint>
#include <string>

#include "classes/parameters/ServiceParameter.h"

namespace corelib {

class ServiceZindraUpdateCommentParameter : public ServiceParameter {
public:
    int32_t user_id = 0;
    int32_t crs_id = 0;
    int32_t mc_id = 0;
    double first_unread_created = 0;
    double last_unread_created = 0;

    explicit ServiceZindraUpdateCommentParameter(std::string app_id = {}, std::string app_secret = {},
                                                 int32_t user_id = 0, int32_t crs_id = 0, int32_t mc_id = 0,
                                                 double first_unread_created = 0, double last_unread_created = 0);

    ParameterFields fields() const override;
};

}  // namespace corelib
