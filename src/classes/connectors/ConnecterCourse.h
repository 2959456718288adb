// The learner's courses in the core database (table sr_courses).
//
// Storing is a plain insert: a course stored twice has two rows, and
// getCourses lists it once (any one of its rows). expiry_date is kept as a
// date-time text in UTC to the whole second; a missing or unreadable stored
// date reads back as none. Failure values: false for writes, an empty list
// for reads (also when the core database is missing); see CoreConnecter.
#pragma once

#include <string>
#include <vector>

#include "classes/connectors/CoreConnecter.h"
#include "classes/models/Course.h"

namespace corelib {

class ConnecterCourse : public CoreConnecter {
public:
    using CoreConnecter::CoreConnecter;

    // Deletes every course row.
    bool clearCourses();
    // Writes every course with user_id in one transaction (crs_active_package
    // is not written); true after the commit.
    bool insertCourses(const std::vector<Course>& courses, int32_t user_id);
    // The user's courses, one per crs_id, by crs_title ascending.
    std::vector<Course> getCourses(int32_t user_id);
};

}  // namespace corelib
