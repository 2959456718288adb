// One course as the course lists of the user interface show it: the stored
// course columns together with the comma-joined titles of its tags.
//
// A plain value with public fields, constructed with all eleven values in
// the order of the fields.
#pragma once

#include <string>
#include <utility>

namespace ivracore {

struct CourseModel {
    int crs_id = 0;
    std::string crs_title;
    double crs_modified = 0;  // the server's change stamp
    double crs_expiry = 0;    // end of access, Unix time in seconds
    std::string crs_thumbnail;
    std::string tag_title;
    std::string crs_description;
    int sbj_id = 0;
    std::string sbj_title;
    std::string sbj_description;
    int crs_recognition_activation = 0;

    CourseModel() = default;
    CourseModel(int crs_id_, std::string crs_title_, double crs_modified_, double crs_expiry_,
                std::string crs_thumbnail_, std::string tag_title_, std::string crs_description_, int sbj_id_,
                std::string sbj_title_, std::string sbj_description_, int crs_recognition_activation_)
        : crs_id(crs_id_),
          crs_title(std::move(crs_title_)),
          crs_modified(crs_modified_),
          crs_expiry(crs_expiry_),
          crs_thumbnail(std::move(crs_thumbnail_)),
          tag_title(std::move(tag_title_)),
          crs_description(std::move(crs_description_)),
          sbj_id(sbj_id_),
          sbj_title(std::move(sbj_title_)),
          sbj_description(std::move(sbj_description_)),
          crs_recognition_activation(crs_recognition_activation_) {}

    bool operator==(const CourseModel&) const = default;
};

}  // namespace ivracore
