// Upgrade step from version 2.2: creates the tables sr_push_notification_users
// and settings, each only when absent.
#pragma once

#include "classes/updatestep/CoreUpdateStep.h"

namespace corelib {

class UpdateStep_2_2 : public CoreUpdateStep {
public:
    using CoreUpdateStep::CoreUpdateStep;
    bool update() override;
};

}  // namespace corelib
