// The core library's test list (table sr_tests), apart from the
// application's own tests.
//
// insertTests files every test under the given course (0 when none is
// given) as a new row with status 0; updateTestLoadCompleted sets status 1 on
// every row of that test. Failure values: false for writes, an empty list
// for reads (also when the core database is missing); see CoreConnecter.
#pragma once

#include <vector>

#include "classes/connectors/CoreConnecter.h"
#include "classes/models/Test.h"

namespace corelib {

class ConnecterTest : public CoreConnecter {
public:
    using CoreConnecter::CoreConnecter;

    bool clearTests();
    bool clearTestsByCourseId(int32_t crs_id);
    bool insertTests(const std::vector<Test>& tests, int32_t crs_id = 0);
    // Every row of the course, in the order the database returns them.
    std::vector<Test> getTests(int32_t crs_id = 0);
    bool updateTestLoadCompleted(int32_t tst_id);
};

}  // namespace corelib
