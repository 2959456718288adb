// One link between a course and a category.
//
// Observable in the same way as CourseCategoriesModel: a setter that changes
// a field tells the listeners its name, the old and the new value.
#pragma once

#include "common/Observable.h"

namespace ivracore {

class CourseCategoriesMapModel : public common::Observable {
public:
    CourseCategoriesMapModel() = default;
    CourseCategoriesMapModel(int crs_id, int crs_cat_id) : crs_id_(crs_id), crs_cat_id_(crs_cat_id) {}

    int crs_id() const { return crs_id_; }
    int crs_cat_id() const { return crs_cat_id_; }

    void set_crs_id(int v) { change("crs_id", crs_id_, v); }
    void set_crs_cat_id(int v) { change("crs_cat_id", crs_cat_id_, v); }

private:
    int crs_id_ = 0;
    int crs_cat_id_ = 0;
};

}  // namespace ivracore
