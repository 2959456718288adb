#include "classes/connectors/ConnecterZindraComment.h"

#include <stdexcept>

#include "common/ValueConvert.h"

namespace corelib {

namespace convert = common::convert;

namespace {

// setValues in insertComment fills the row by position, so its arguments must keep this order,
// which differs from the constructor's order used in getOfflineComments.
const std::vector<std::string> kColumns = {"mrc_id",         "crs_id",         "mc_id",
                                           "mrc_comment",    "mrc_created",    "mrc_created_by",
                                           "mrc_creator_thumbnail", "mrc_status", "user_id"};
// The leading space separates it from the table name, and as it ends in a condition, more can be
// appended with AND, as getCreatedDateOfUnread does.
constexpr const char* kTriple = " WHERE user_id = :user_id AND crs_id = :crs_id AND mc_id = :mc_id";

Parameters triple(int32_t user_id, int32_t crs_id, int32_t mc_id) {
    return {{"user_id", user_id}, {"crs_id", crs_id}, {"mc_id", mc_id}};
}

}  // namespace

bool ConnecterZindraComment::insertComment(const std::vector<ZindraComment>& comments) {
    return change([&] {
        // OR IGNORE skips a row that breaks a uniqueness rule and goes on, so a list holding known
        // comments still commits with the new ones stored.
        executeRows(insertText("INSERT OR IGNORE", "sr_zindra_result_comments", kColumns), kColumns, comments.size(),
                    [&](size_t i, std::vector<platform::Value>& v) {
                        const ZindraComment& c = comments[i];
                        setValues(v, c.mrc_id, c.crs_id, c.mc_id, c.mrc_comment, c.mrc_created, c.mrc_created_by,
                                  c.mrc_creator_thumbnail, c.mrc_status, c.user_id);
                    });
    });
}

double ConnecterZindraComment::getLatestUpdateDate(int32_t user_id, int32_t crs_id, int32_t mc_id) {
    auto r = query(std::string("SELECT MAX(mrc_created) AS latest FROM sr_zindra_result_comments") + kTriple,
                   triple(user_id, crs_id, mc_id));
    // MAX over no rows still yields one row, holding NULL; the conversion turns that into 0.
    return r.hasRows() ? convert::toNumber(r.data->front()["latest"]) : 0;
}

std::vector<ZindraComment> ConnecterZindraComment::getOfflineComments(int32_t user_id, int32_t crs_id, int32_t mc_id) {
    auto r = query(std::string("SELECT mrc_id, user_id, crs_id, mc_id, mrc_comment, mrc_status, mrc_created, "
                               "mrc_created_by, mrc_creator_thumbnail FROM sr_zindra_result_comments") +
                       kTriple,
                   triple(user_id, crs_id, mc_id));
    return records<ZindraComment>(r, [](const platform::Row& row) {
        return ZindraComment(convert::toInt(row["mrc_id"]), convert::toInt(row["user_id"]),
                             convert::toInt(row["crs_id"]), convert::toInt(row["mc_id"]),
                             convert::toFieldText(row["mrc_comment"]), convert::toInt(row["mrc_status"]),
                             convert::toNumber(row["mrc_created"]), convert::toFieldText(row["mrc_created_by"]),
                             convert::toFieldText(row["mrc_creator_thumbnail"]));
    });
}

bool ConnecterZindraComment::markAllCommentAsRead(int32_t user_id, int32_t crs_id, int32_t mc_id, int32_t status) {
    Parameters p = triple(user_id, crs_id, mc_id);
    p.emplace("mrc_status", status);
    return change([&] { execute(std::string("UPDATE sr_zindra_result_comments SET mrc_status = :mrc_status") + kTriple, p); });
}

double ConnecterZindraComment::getCreatedDateOfUnread(int32_t user_id, int32_t crs_id, int32_t mc_id,
                                                      const std::string& direction) {
    const char* aggregate = nullptr;
    // A function name cannot be bound as a parameter, so the SQL text takes one of two fixed words
    // and never the caller's string.
    if (direction == ORDER_DIRECTION_ASC)
        aggregate = "MIN";
    else if (direction == ORDER_DIRECTION_DESC)
        aggregate = "MAX";
    else
        throw std::invalid_argument("Order direction are wrong");
    // A NULL status counts as unread; it needs its own test because NULL <> 1 is NULL in SQL, not
    // true.
    auto r = query(std::string("SELECT ") + aggregate + "(mrc_created) AS created FROM sr_zindra_result_comments" +
                       kTriple + " AND (mrc_status IS NULL OR mrc_status <> 1)",
                   triple(user_id, crs_id, mc_id));
    return r.hasRows() ? convert::toNumber(r.data->front()["created"]) : 0;
}

bool ConnecterZindraComment::clearZindraComments() {
    return change([&] { execute("DELETE FROM sr_zindra_result_comments"); });
}

}  // namespace corelib
