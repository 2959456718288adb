#include "classes/services/ServiceZindraComment.h"

#include <memory>
#include <utility>

#include "classes/connectors/ConnecterZindraComment.h"
#include "classes/events/ZindraGetCommentEvent.h"
#include "classes/events/ZindraUpdateCommentEvent.h"
#include "classes/parameters/ServiceZindraCommentParameter.h"
#include "classes/parameters/ServiceZindraUpdateCommentParameter.h"
#include "classes/services/ServiceZindraNotification.h"
#include "classes/services/ZindraReply.h"
#include "common/ValueConvert.h"
#include "platform/Log.h"

namespace corelib {

namespace convert = common::convert;

namespace {

// One result handler and one own fault handler at a time, whichever call
// attached them last.
constexpr const char* kResultHandler = "zindraCommentResult";
// A name apart from FAULT_HANDLER, so that each call can detach the fault handler of the other
// kind.
constexpr const char* kMarkReadFaultHandler = "markReadFault";

ZindraComment fromJson(const nlohmann::json& v) {
    // The explicit return type matters: with a deduced one the lambda would return a copy of each
    // JSON value instead of a reference into v.
    auto m = [&](const char* name) -> const nlohmann::json& { return convert::member(v, name); };
    return ZindraComment(convert::toInt(m("mrc_id")), convert::toInt(m("user_id")), convert::toInt(m("crs_id")),
                         convert::toInt(m("mc_id")), convert::toFieldText(m("mrc_comment")),
                         convert::toInt(m("mrc_status")), convert::toNumber(m("mrc_created")),
                         convert::toFieldText(m("mrc_created_by")), convert::toFieldText(m("mrc_creator_thumbnail")));
}

}  // namespace

ServiceZindraComment::ServiceZindraComment(std::string databasePrefix, std::string refreshTokenUrl)
    : CoreService(std::move(databasePrefix), std::move(refreshTokenUrl)) {}

void ServiceZindraComment::getOnlineAllResultComments(const std::string& p_app_id, const std::string& p_app_secret,
                                                      int32_t p_user_id, int32_t p_crs_id, int32_t p_mc_id,
                                                      const std::string& p_url) {
    ConnecterZindraComment store(databasePrefix());
    const double latest = store.getLatestUpdateDate(p_user_id, p_crs_id, p_mc_id);
    if (!store.lastError().empty()) {
        // Asking from 0 would bring every comment back as new.
        platform::log("Error : the time of the newest stored comment cannot be read: " + store.lastError());
        announceFault(LOCAL_WRITE_ERROR_TEXT);
        return;
    }
    httpService().url = p_url.empty() ? ServiceZindraNotification::builtInUrl(COMMENTS_PATH) : p_url;
    attachInvokeHandler();
    httpService().attach<HttpServiceResultEvent>(HttpServiceResultEvent::RESULT, kResultHandler,
                                                 [this](const HttpServiceResultEvent& e) { commentsResult(e); });
    httpService().detach(HttpServiceFaultEvent::FAULT, kMarkReadFaultHandler);
    attachFaultHandler();
    setServiceParameter(std::make_shared<ServiceZindraCommentParameter>(p_app_id, p_app_secret, p_user_id, p_crs_id,
                                                                        p_mc_id, latest));
    send();
}

void ServiceZindraComment::commentsResult(const HttpServiceResultEvent& event) {
    httpService().detach(HttpServiceResultEvent::RESULT, kResultHandler);
    setLoading(false);
    std::vector<ZindraComment> comments;
    int32_t unreadBadge = 0;
    auto fault = ZindraReply::settle(event.body, [&](const ZindraReply& reply) -> std::optional<std::string> {
        const auto& list = reply.list("comment_list");
        comments.reserve(list.size());
        for (const auto& v : list) {
            comments.push_back(fromJson(v));
            // The badge counts a status of 0 given as a number or a numeric
            // text; a missing status, or one that is not a number, is no 0.
            const auto status = convert::numberOf(convert::member(v, "mrc_status"));
            if (status && *status == ZindraComment::STATUS_UNREAD) ++unreadBadge;
        }
        if (!ConnecterZindraComment(databasePrefix()).insertComment(comments)) return LOCAL_WRITE_ERROR_TEXT;
        return std::nullopt;
    });
    if (fault) {
        announceFault(*fault);
        return;
    }
    dispatchEvent(ZindraGetCommentEvent(std::move(comments), unreadBadge));
}

// Answers from the database alone: no request is sent and no event is announced.
std::vector<ZindraComment> ServiceZindraComment::getOfflineComments(int32_t p_user_id, int32_t p_crs_id,
                                                                    int32_t p_mc_id) {
    return ConnecterZindraComment(databasePrefix()).getOfflineComments(p_user_id, p_crs_id, p_mc_id);
}

void ServiceZindraComment::markAllCommentAsRead(const std::string& p_app_id, const std::string& p_app_secret,
                                                int32_t p_user_id, int32_t p_crs_id, int32_t p_mc_id,
                                                const std::string& p_url) {
    ConnecterZindraComment store(databasePrefix());
    // The ascending query gives the oldest date and the descending one the newest: unacknowledged
    // comments created at 1000, 2000 and 3000 give first = 1000 and last = 3000. A single comment
    // gives the same date twice.
    const double first =
        store.getCreatedDateOfUnread(p_user_id, p_crs_id, p_mc_id, ConnecterZindraComment::ORDER_DIRECTION_ASC);
    // Kept before the second query runs on the same store, since that query may replace the error
    // text of the first.
    const bool firstRead = store.lastError().empty();
    const double last =
        store.getCreatedDateOfUnread(p_user_id, p_crs_id, p_mc_id, ConnecterZindraComment::ORDER_DIRECTION_DESC);
    if (!firstRead || !store.lastError().empty()) {
        // Unknown what is unread: neither "nothing to do" nor a span to send.
        announceFault(LOCAL_WRITE_ERROR_TEXT);
        return;
    }
    httpService().url = p_url.empty() ? ServiceZindraNotification::builtInUrl(UPDATE_COMMENTS_PATH) : p_url;
    // The reply handlers receive only the event, so settleMarkRead takes the triple from these
    // fields.
    user_id_ = p_user_id;
    crs_id_ = p_crs_id;
    mc_id_ = p_mc_id;
    // Failed reads have been ruled out above, so two zeros mean that no comment is waiting to be
    // acknowledged.
    if (first == 0 && last == 0) {
        dispatchEvent(ZindraUpdateCommentEvent());
        return;
    }
    attachInvokeHandler();
    httpService().attach<HttpServiceResultEvent>(HttpServiceResultEvent::RESULT, kResultHandler,
                                                 [this](const HttpServiceResultEvent& e) { markReadResult(e); });
    // The faults of this request are its own: no refresh, no sign-out.
    httpService().detach(HttpServiceFaultEvent::FAULT, FAULT_HANDLER);
    httpService().attach<HttpServiceFaultEvent>(HttpServiceFaultEvent::FAULT, kMarkReadFaultHandler,
                                                [this](const HttpServiceFaultEvent& e) { markReadFault(e); });
    // Only the two ends of the span are sent, not the identifiers of the comments in between.
    setServiceParameter(std::make_shared<ServiceZindraUpdateCommentParameter>(p_app_id, p_app_secret, p_user_id,
                                                                              p_crs_id, p_mc_id, first, last));
    send();
}

void ServiceZindraComment::markReadResult(const HttpServiceResultEvent& event) {
    httpService().detach(HttpServiceResultEvent::RESULT, kResultHandler);
    // The request has ended with a result, so its fault handler goes as well; both are removed
    // before settleMarkRead announces anything, because a listener may start the next call at
    // once.
    httpService().detach(HttpServiceFaultEvent::FAULT, kMarkReadFaultHandler);
    setLoading(false);
    // A body that says the report was not taken (a code other than 200) is a
    // failed report; a body without code (also one that is not JSON) counts
    // as taken.
    const ServiceReply reply(event.body);
    // {"code":419} is refused and gives STATUS_UNREPORTED; {"code":200}, plain text and {"code":0}
    // give STATUS_READ, the last because hasCode() treats 0 as no code.
    const bool refused = reply.hasCode() && !reply.codeIs(200);
    settleMarkRead(refused ? ZindraComment::STATUS_UNREPORTED : ZindraComment::STATUS_READ);
}

// The event is not looked at: whatever the HTTP status or body, the report counts as not
// delivered.
void ServiceZindraComment::markReadFault(const HttpServiceFaultEvent&) {
    httpService().detach(HttpServiceResultEvent::RESULT, kResultHandler);
    httpService().detach(HttpServiceFaultEvent::FAULT, kMarkReadFaultHandler);
    setLoading(false);
    settleMarkRead(ZindraComment::STATUS_UNREPORTED);
}

// Both statuses lead to the same update event, so a listener cannot tell from it whether the
// server took the report. The difference stays in the database, where STATUS_UNREPORTED keeps the
// comments in the span of the next markAllCommentAsRead.
void ServiceZindraComment::settleMarkRead(int32_t status) {
    if (!ConnecterZindraComment(databasePrefix()).markAllCommentAsRead(user_id_, crs_id_, mc_id_, status)) {
        announceFault(LOCAL_WRITE_ERROR_TEXT);
        return;
    }
    dispatchEvent(ZindraUpdateCommentEvent());
}

}  // namespace corelib
