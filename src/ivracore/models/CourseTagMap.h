// One link between a course and a tag; constructed with the tag id first.
#pragma once

namespace ivracore {

struct CourseTagMap {
    int tag_id = 0;
    int crs_id = 0;

    CourseTagMap() = default;
    CourseTagMap(int tag, int course) : tag_id(tag), crs_id(course) {}
    bool operator==(const CourseTagMap&) const = default;
};

}  // namespace ivracore
