// One lesson of a course in the core library's catalogue (table sr_lessons).
//
// Observable like Course: each setter that changes a field tells the
// listeners its name with the old and the new value. countCantrel is set by
// callers; the constructor takes the first five fields in order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/Observable.h"

namespace corelib {

class Lesson : public common::Observable {
public:
    Lesson() = default;
    Lesson(int32_t lss_id, int32_t crs_id, std::string lss_title, std::string lss_description, int32_t lss_ordering)
        : lss_id_(lss_id),
          crs_id_(crs_id),
          lss_title_(std::move(lss_title)),
          lss_description_(std::move(lss_description)),
          lss_ordering_(lss_ordering) {}

    int32_t lss_id() const { return lss_id_; }
    int32_t crs_id() const { return crs_id_; }
    const std::string& lss_title() const { return lss_title_; }
    const std::string& lss_description() const { return lss_description_; }
    int32_t lss_ordering() const { return lss_ordering_; }
    int32_t countCantrel() const { return countCantrel_; }

    void set_lss_id(int32_t v) { change("lss_id", lss_id_, v); }
    void set_crs_id(int32_t v) { change("crs_id", crs_id_, v); }
    void set_lss_title(std::string v) { change("lss_title", lss_title_, std::move(v)); }
    void set_lss_description(std::string v) { change("lss_description", lss_description_, std::move(v)); }
    void set_lss_ordering(int32_t v) { change("lss_ordering", lss_ordering_, v); }
    void set_countCantrel(int32_t v) { change("countCantrel", countCantrel_, v); }

private:
    int32_t lss_id_ = 0;
    int32_t crs_id_ = 0;
    std::string lss_title_;
    std::string lss_description_;
    int32_t lss_ordering_ = 0;
    int32_t countCantrel_ = 0;
};

}  // namespace corelib
