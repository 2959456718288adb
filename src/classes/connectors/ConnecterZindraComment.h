// The result comments of the core database (table sr_zindra_result_comments).
// Every operation but the clearing is scoped to one triple of learner
// (user_id), course (crs_id) and content item (mc_id).
//
//   insertComment          the list in one transaction: each comment with
//                          all nine fields, unless its mrc_id is stored
//                          already, whose row (local status included) is then
//                          left as it was; true after commit
//   getLatestUpdateDate    the largest stored mrc_created, 0 when none
//   getOfflineComments     every comment, in the database's order
//   markAllCommentAsRead   mrc_status of every comment set to the value
//   getCreatedDateOfUnread the smallest ("ASC") or largest ("DESC")
//                          mrc_created of the comments whose status is not
//                          1, 0 when none. Any other direction (also "asc")
//                          throws std::invalid_argument "Order direction are
//                          wrong" before the database is touched.
//   clearZindraComments    every comment of every triple deleted
//
// Failure values: false for writes, 0 or an empty list for reads (also when
// the core database is missing); lastError() tells a failure from "none".
// See CoreConnecter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classes/connectors/CoreConnecter.h"
#include "classes/models/ZindraComment.h"

namespace corelib {

class ConnecterZindraComment : public CoreConnecter {
public:
    static constexpr const char* ORDER_DIRECTION_ASC = "ASC";
    static constexpr const char* ORDER_DIRECTION_DESC = "DESC";

    using CoreConnecter::CoreConnecter;

    bool insertComment(const std::vector<ZindraComment>& comments);
    double getLatestUpdateDate(int32_t user_id, int32_t crs_id, int32_t mc_id);
    std::vector<ZindraComment> getOfflineComments(int32_t user_id, int32_t crs_id, int32_t mc_id);
    bool markAllCommentAsRead(int32_t user_id, int32_t crs_id, int32_t mc_id, int32_t status);
    double getCreatedDateOfUnread(int32_t user_id, int32_t crs_id, int32_t mc_id, const std::string& direction);
    bool clearZindraComments();
};

}  // namespace corelib
