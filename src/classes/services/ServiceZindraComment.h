// ServiceZindraComment: the comments written on the server about the
// learner's practice results for one content item of a course, fetched from
// the account server and kept in the core database for reading offline (a
// CoreService). Every call is scoped to one triple of learner, course and
// content item.
//
//   getOnlineAllResultComments(app id, secret, user, course, item, url)
//       asks for the comments from the newest stored one on (latest_update:
//       its mrc_created, 0 when none is stored) and stores those of the
//       reply; a comment already stored keeps its stored text and status.
//       "invoke", then exactly one of "result" (ZindraGetCommentEvent: the
//       comments of the reply and unreadBadge, how many of them the server
//       delivered unread), "fault" ("Error <code> : <message>" for a reply
//       whose code is not 200; the connection-error text for a reply that is
//       empty, not JSON or without code; "Error : Cannot write local
//       content." when the comments could not be read or stored; the texts of
//       CoreService for a failed request, which goes through its token
//       handling), or "tokenExpired" on CoreModelLocator.
//   markAllCommentAsRead(app id, secret, user, course, item, url)
//       tells the server the span of comments not yet acknowledged (status
//       other than 1): the mrc_created of the oldest and of the newest. With
//       nothing to report "updated" is announced at once (inside the call)
//       and nothing is sent. Otherwise "invoke", then:
//         a reply with an HTTP success status: every comment of the triple
//           gets status 1, or 2 when the body is JSON with a code other than
//           200 (the server said it did not take the report); a body
//           without code (also one that is not JSON) counts as taken;
//           "updated";
//         a failed request (no reply, an HTTP error status, also the statuses
//           of token errors, which get no refresh or sign-out here): every
//           comment of the triple gets status 2, so that the span is sent
//           again next time; "updated";
//         a status that cannot be written: "fault" "Error : Cannot write
//           local content." instead of "updated".
//       The token check before sending is CoreService's (a refresh first, or
//       a forced sign-out).
//   getOfflineComments(user, course, item)
//       the stored comments, from a fresh ConnecterZindraComment.
//
// Built-in addresses when url is empty: http://ACCOUNT_SERVER_HOST:8080/
// zindra/zindra_api/get_zindra_result_comments and .../
// update_zindra_result_comments.
//
// Thread: the event thread, with a current RunLoop. One request at a time: a
// new call cancels the one in flight.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "classes/models/ZindraComment.h"
#include "classes/services/CoreService.h"

namespace corelib {

class ServiceZindraComment : public CoreService {
public:
    static constexpr const char* COMMENTS_PATH = "zindra/zindra_api/get_zindra_result_comments";
    static constexpr const char* UPDATE_COMMENTS_PATH = "zindra/zindra_api/update_zindra_result_comments";

    explicit ServiceZindraComment(std::string databasePrefix = {}, std::string refreshTokenUrl = {});

    void getOnlineAllResultComments(const std::string& p_app_id, const std::string& p_app_secret, int32_t p_user_id,
                                    int32_t p_crs_id, int32_t p_mc_id, const std::string& p_url = {});
    std::vector<ZindraComment> getOfflineComments(int32_t p_user_id, int32_t p_crs_id, int32_t p_mc_id);
    void markAllCommentAsRead(const std::string& p_app_id, const std::string& p_app_secret, int32_t p_user_id,
                              int32_t p_crs_id, int32_t p_mc_id, const std::string& p_url = {});

private:
    void commentsResult(const HttpServiceResultEvent& event);
    void markReadResult(const HttpServiceResultEvent& event);
    void markReadFault(const HttpServiceFaultEvent& event);
    // Sets the status of the remembered triple and announces the outcome.
    void settleMarkRead(int32_t status);

    // The triple of the last mark-read request.
    int32_t user_id_ = 0;
    int32_t crs_id_ = 0;
    int32_t mc_id_ = 0;
};

}  // namespace corelib
