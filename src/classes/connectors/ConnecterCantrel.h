// The Cantrel items of the lessons in the core database (table sr_cantrels):
// storing, listing, counting, and stepping to the next or previous item by
// title, or to a random one.
//
// Scopes: ByLesson, the items of one lesson; ByCourse, the items whose lesson
// is stored in sr_lessons for the course (an item whose lesson row is missing
// is not in it); ByAll, every item. Titles compare in the database's text
// order of cnl_title. Stepping:
//   - random true: one item of the scope chosen at random, each equally
//     likely (the current one included); none for an empty scope;
//   - cur_cnl_id 0: next gives the item with the smallest title, previous
//     the one with the largest (cur_cnl_title is not used);
//   - otherwise next gives, among the items whose title is strictly greater
//     than cur_cnl_title, one with the smallest title, and previous, among
//     those strictly smaller, one with the largest; none when there is none.
// There is no wrap-around, and items with the current title are never
// reached from it. Items come back with cnl_exist and subtitle_exist false.
//
// Failure values: false for writes, none, an empty list or 0 for reads (also
// when the core database is missing); see CoreConnecter.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "classes/connectors/CoreConnecter.h"
#include "classes/models/Cantrel.h"

namespace corelib {

class ConnecterCantrel : public CoreConnecter {
public:
    using CoreConnecter::CoreConnecter;

    bool clearCantrel();
    // Writes the fifteen stored fields of every item in one transaction.
    bool insertCantrel(const std::vector<Cantrel>& items);
    // The lesson's items by cnl_title ascending.
    std::vector<Cantrel> getCantrel(int32_t lss_id);
    int32_t countCantrelByCourse(int32_t crs_id);
    int32_t countCantrelByLesson(int32_t lss_id);

    std::optional<Cantrel> getNextCantrelByLesson(int32_t cur_cnl_id, const std::string& cur_cnl_title,
                                                  int32_t lss_id, bool random = false);
    std::optional<Cantrel> getPrevCantrelByLesson(int32_t cur_cnl_id, const std::string& cur_cnl_title,
                                                  int32_t lss_id, bool random = false);
    std::optional<Cantrel> getNextCantrelByCourse(int32_t cur_cnl_id, const std::string& cur_cnl_title,
                                                  int32_t crs_id, bool random = false);
    std::optional<Cantrel> getPrevCantrelByCourse(int32_t cur_cnl_id, const std::string& cur_cnl_title,
                                                  int32_t crs_id, bool random = false);
    std::optional<Cantrel> getNextCantrelByAll(int32_t cur_cnl_id, const std::string& cur_cnl_title,
                                               bool random = false);
    std::optional<Cantrel> getPrevCantrelByAll(int32_t cur_cnl_id, const std::string& cur_cnl_title,
                                               bool random = false);

private:
    enum class Scope { Lesson, Course, All };
    std::optional<Cantrel> step(bool next, int32_t cur_cnl_id, const std::string& cur_cnl_title, Scope scope,
                                int32_t scopeId, bool random);
};

}  // namespace corelib
