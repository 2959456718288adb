// One comment written on the server about a learner's practice results for
// one content item of a course (table sr_zindra_result_comments), kept for
// reading offline.
//
// A comment belongs to the triple user_id (the learner), crs_id and mc_id
// (the content item). A plain record built from its nine values in the order
// below. mrc_created is the server's creation time, in the server's unit; the
// device only stores, compares and sends it back. mrc_status:
//   0 STATUS_UNREAD     unread, as the server delivers a comment not yet seen
//   1 STATUS_READ       read, and the server has acknowledged it
//   2 STATUS_UNREPORTED read on the device; telling the server failed, so
//                       the next mark-read reports it again
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace corelib {

struct ZindraComment {
    static constexpr int32_t STATUS_UNREAD = 0;
    static constexpr int32_t STATUS_READ = 1;
    static constexpr int32_t STATUS_UNREPORTED = 2;

    int32_t mrc_id = 0;
    int32_t user_id = 0;
    int32_t crs_id = 0;
    int32_t mc_id = 0;
    std::string mrc_comment;
    int32_t mrc_status = 0;
    double mrc_created = 0;
    std::string mrc_created_by;
    std::string mrc_creator_thumbnail;

    ZindraComment() = default;
    ZindraComment(int32_t mrc_id_, int32_t user_id_, int32_t crs_id_, int32_t mc_id_, std::string mrc_comment_,
                  int32_t mrc_status_, double mrc_created_, std::string mrc_created_by_,
                  std::string mrc_creator_thumbnail_)
        : mrc_id(mrc_id_),
          user_id(user_id_),
          crs_id(crs_id_),
          mc_id(mc_id_),
          mrc_comment(std::move(mrc_comment_)),
          mrc_status(mrc_status_),
          mrc_created(mrc_created_),
          mrc_created_by(std::move(mrc_created_by_)),
          mrc_creator_thumbnail(std::move(mrc_creator_thumbnail_)) {}

    bool operator==(const ZindraComment&) const = default;
};

}  // namespace corelib
