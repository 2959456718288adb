// The lessons of the courses in the core database (table sr_lessons).
//
// Storing is a plain insert: a lesson stored twice has two rows, which
// countLessonsByCourse counts and getLessons lists once. Failure values:
// false for writes, an empty list or 0 for reads (also when the core
// database is missing); see CoreConnecter.
#pragma once

#include <vector>

#include "classes/connectors/CoreConnecter.h"
#include "classes/models/Lesson.h"

namespace corelib {

class ConnecterLesson : public CoreConnecter {
public:
    using CoreConnecter::CoreConnecter;

    bool clearLessons();
    bool insertLessons(const std::vector<Lesson>& lessons);
    // The course's lessons, one per lss_id, by lss_ordering ascending.
    std::vector<Lesson> getLessons(int32_t crs_id);
    // Every lesson row of the course, duplicates included.
    int32_t countLessonsByCourse(int32_t crs_id);
};

}  // namespace corelib
