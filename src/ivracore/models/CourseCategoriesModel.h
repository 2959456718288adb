// One course category (a group of courses the user interface filters by).
//
// Observable: each setter that changes a field tells the record's listeners
// the field name with the old and the new value. Read the fields through the
// getters of the same name.
#pragma once

#include <string>
#include <utility>

#include "common/Observable.h"

namespace ivracore {

class CourseCategoriesModel : public common::Observable {
public:
    CourseCategoriesModel() = default;
    CourseCategoriesModel(int crs_cat_id, std::string crs_cat_title, std::string crs_cat_code,
                          int crs_cat_ordering_number)
        : crs_cat_id_(crs_cat_id),
          crs_cat_title_(std::move(crs_cat_title)),
          crs_cat_code_(std::move(crs_cat_code)),
          crs_cat_ordering_number_(crs_cat_ordering_number) {}

    int crs_cat_id() const { return crs_cat_id_; }
    const std::string& crs_cat_title() const { return crs_cat_title_; }
    const std::string& crs_cat_code() const { return crs_cat_code_; }
    int crs_cat_ordering_number() const { return crs_cat_ordering_number_; }

    void set_crs_cat_id(int v) { change("crs_cat_id", crs_cat_id_, v); }
    void set_crs_cat_title(std::string v) { change("crs_cat_title", crs_cat_title_, std::move(v)); }
    void set_crs_cat_code(std::string v) { change("crs_cat_code", crs_cat_code_, std::move(v)); }
    void set_crs_cat_ordering_number(int v) { change("crs_cat_ordering_number", crs_cat_ordering_number_, v); }

private:
    int crs_cat_id_ = 0;
    std::string crs_cat_title_;
    std::string crs_cat_code_;
    int crs_cat_ordering_number_ = 0;
};

}  // namespace ivracore
