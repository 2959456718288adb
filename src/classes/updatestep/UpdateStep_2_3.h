// Upgrade step from version 2.3: adds the read mark mn_readed (BOOLEAN
// DEFAULT 0 NOT NULL) to sr_zindra_notification. A table that already has the
// column is left as it is and the step succeeds; a missing notice table
// fails the step.
#pragma once

#include "classes/updatestep/CoreUpdateStep.h"

namespace corelib {

class UpdateStep_2_3 : public CoreUpdateStep {
public:
    using CoreUpdateStep::CoreUpdateStep;
    bool update() override;
};

}  // namespace corelib
