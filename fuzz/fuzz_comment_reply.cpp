// Any reply body of the account server's comment requests (ServiceZindra-
// Comment getOnlineAllResultComments and markAllCommentAsRead), as a success
// reply (HTTP 200) and as the body of an HTTP error (500; for the mark-read
// also 419 and 401, which it handles as plain failures), with an alive token
// pair stored and four comments stored: three of the triple 1/1/1 (status 1,
// 0 and 2) and one of the triple 2/2/2.
//
// What must hold for every call:
//   - exactly one outcome: "result" (fetch) or "updated" (mark-read),
//     "fault", or "tokenExpired";
//   - the fetch never changes a stored comment; a fault of it stores
//     nothing; its result announces an unread count that matches the
//     comments it announced, each of them stored under its id;
//   - the mark-read ends with every comment of the triple at status 1 (a
//     success reply that was taken) or 2 (anything else), never touches the
//     other triple, and never refreshes nor signs out;
//   - the core database stays sound.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "classes/events/ServiceFaultEvent.h"
#include "classes/events/ZindraGetCommentEvent.h"
#include "classes/events/ZindraUpdateCommentEvent.h"
#include "classes/services/ServiceZindraComment.h"
#include "ivracore/classes/ValueConvert.h"
#include "support/FuzzApp.h"

using namespace corelib;
using fuzzing::FuzzApp;

namespace {

constexpr const char* kUrl = "http://account.fuzz/zindra/zindra_api/";
constexpr const char* kStored =
    "DELETE FROM sr_zindra_result_comments; "
    "INSERT INTO sr_zindra_result_comments (mrc_id, user_id, crs_id, mc_id, mrc_comment, mrc_created, mrc_created_by, "
    "mrc_creator_thumbnail, mrc_status) VALUES "
    "(1, 1, 1, 1, 'read', 1717300000, 'Ajarn Malee', 'teachers/malee.png', 1), "
    "(2, 1, 1, 1, 'unread', 1717400000, 'Ajarn Malee', 'teachers/malee.png', 0), "
    "(3, 1, 1, 1, 'unreported', 1717500000, 'Khun Dao', '', 2), "
    "(50, 2, 2, 2, 'another triple', 1717600000, 'Khun Dao', '', 0)";

std::string rowsOf(FuzzApp& app, const std::string& where) {
    std::string out;
    for (const auto& row : app.coreRows("SELECT * FROM sr_zindra_result_comments WHERE " + where + " ORDER BY mrc_id")) {
        for (const auto& [name, value] : row.columns) out += name + "=" + ivracore::convert::toText(value) + ";";
        out += "\n";
    }
    return out;
}

std::set<int64_t> statusesOfTriple(FuzzApp& app) {
    std::set<int64_t> statuses;
    for (const auto& row : app.coreRows(
             "SELECT mrc_status FROM sr_zindra_result_comments WHERE user_id = 1 AND crs_id = 1 AND mc_id = 1"))
        statuses.insert(row["mrc_status"].integer());
    return statuses;
}

void fetch(FuzzApp& app, const std::string& body, long status) {
    app.coreExec(kStored);
    const std::string before = app.coreTable("sr_zindra_result_comments");
    const std::string storedBefore = rowsOf(app, "mrc_id IN (1, 2, 3, 50)");
    app.http().answer(body, status);
    std::vector<ZindraComment> announced;
    int32_t badge = -1;
    bool result = false, fault = false, signedOut = false;
    {
        ServiceZindraComment service;
        fuzzing::CoreOutcome outcome(service, {ZindraGetCommentEvent::RESULT, ServiceFaultEvent::FAULT});
        service.on<ZindraGetCommentEvent>(ZindraGetCommentEvent::RESULT, [&](const ZindraGetCommentEvent& e) {
            announced = e.comments;
            badge = e.unreadBadge;
        });
        service.getOnlineAllResultComments("", "", 1, 1, 1, std::string(kUrl) + "get_zindra_result_comments");
        app.loop().run();
        FUZZ_CHECK(outcome.total() == 1);
        result = outcome.of(ZindraGetCommentEvent::RESULT) == 1;
        fault = outcome.of(ServiceFaultEvent::FAULT) == 1;
        signedOut = outcome.signedOut();
    }
    FUZZ_CHECK(app.coreIntact());
    if (status >= 400) FUZZ_CHECK(!result);
    if (signedOut) {
        FUZZ_CHECK(app.coreTable("sr_zindra_result_comments").empty());
        return;
    }
    FUZZ_CHECK(rowsOf(app, "mrc_id IN (1, 2, 3, 50)") == storedBefore);
    if (fault) {
        FUZZ_CHECK(app.coreTable("sr_zindra_result_comments") == before);
        return;
    }
    FUZZ_CHECK(result);
    int32_t unread = 0;
    for (const auto& c : announced) {
        if (c.mrc_status == ZindraComment::STATUS_UNREAD) ++unread;
        FUZZ_CHECK(!app.coreRows("SELECT mrc_id FROM sr_zindra_result_comments WHERE mrc_id = " +
                                 std::to_string(c.mrc_id))
                        .empty());
    }
    FUZZ_CHECK(badge == unread);
}

void markRead(FuzzApp& app, const std::string& body, long status) {
    app.coreExec(kStored);
    const std::string other = rowsOf(app, "mrc_id = 50");
    const auto pair = app.storedToken();
    app.http().answer(body, status);
    app.http().clearCount();
    bool updated = false, fault = false;
    {
        ServiceZindraComment service;
        fuzzing::CoreOutcome outcome(service, {ZindraUpdateCommentEvent::UPDATED, ServiceFaultEvent::FAULT});
        service.markAllCommentAsRead("", "", 1, 1, 1, std::string(kUrl) + "update_zindra_result_comments");
        app.loop().run();
        FUZZ_CHECK(outcome.total() == 1);
        FUZZ_CHECK(!outcome.signedOut());
        updated = outcome.of(ZindraUpdateCommentEvent::UPDATED) == 1;
        fault = outcome.of(ServiceFaultEvent::FAULT) == 1;
    }
    FUZZ_CHECK(app.coreIntact());
    FUZZ_CHECK(app.http().requestCount() == 1);  // no refresh
    FUZZ_CHECK(app.storedToken() == pair);
    FUZZ_CHECK(rowsOf(app, "mrc_id = 50") == other);
    FUZZ_CHECK(updated && !fault);  // a status can always be written here
    const std::set<int64_t> statuses = statusesOfTriple(app);
    FUZZ_CHECK(statuses == std::set<int64_t>{ZindraComment::STATUS_READ} ||
               statuses == std::set<int64_t>{ZindraComment::STATUS_UNREPORTED});
    if (status >= 400) FUZZ_CHECK(statuses == std::set<int64_t>{ZindraComment::STATUS_UNREPORTED});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& app = FuzzApp::instance();
    const std::string body = fuzzing::text(data, size);
    app.storeToken(FuzzApp::alivePair());
    for (long status : {200L, 500L}) {
        app.storeToken(FuzzApp::alivePair());
        fetch(app, body, status);
    }
    for (long status : {200L, 500L, 419L, 401L}) {
        app.storeToken(FuzzApp::alivePair());
        markRead(app, body, status);
    }
    return 0;
}
