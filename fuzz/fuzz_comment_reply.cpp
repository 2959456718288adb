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
//     nothing; its result announces an unread count of the reply's comments
//     whose status is 0 (a number or a numeric text), and each comment it
//     announced is stored under its id;
//   - the mark-read ends with every comment of the triple at status 1 (a
//     success reply that was taken) or 2 (anything else), never touches the
//     other triple, and never refreshes nor signs out;
//   - the core database stays sound.
//
// Byte 0 picks the case (fuzzing::runCases): "a" and "b" the fetch answered
// 200 and 500, "c" to "f" the mark-read answered 200, 500, 419 and 401; the
// rest is the reply body.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "classes/events/ServiceFaultEvent.h"
#include "classes/events/ZindraGetCommentEvent.h"
#include "classes/events/ZindraUpdateCommentEvent.h"
#include "classes/services/ServiceZindraComment.h"
#include "common/ValueConvert.h"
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

constexpr const char* kComments = "sr_zindra_result_comments";

// The comment rows of a state that pass a test, as one text.
template <class Test>
std::string rowsWhere(const FuzzApp::CoreState& state, Test&& test) {
    std::vector<platform::Row> rows;
    for (const auto& row : state.rows.at(kComments))
        if (test(row)) rows.push_back(row);
    return FuzzApp::rowsText(rows);
}

bool stored(const platform::Row& row) {
    const int64_t id = row["mrc_id"].integer();
    return id == 1 || id == 2 || id == 3 || id == 50;
}

bool otherTriple(const platform::Row& row) { return row["mrc_id"].integer() == 50; }

void fetch(FuzzApp& app, const std::string& body, long status) {
    const FuzzApp::CoreState before = app.coreReset(kStored, FuzzApp::alivePair(), {kComments});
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
    const FuzzApp::CoreState after = app.coreState({kComments});
    FUZZ_CHECK(after.intact);
    if (status >= 400) FUZZ_CHECK(!result);
    if (signedOut) {
        FUZZ_CHECK(after.tables.at(kComments).empty());
        return;
    }
    if (fault) {
        FUZZ_CHECK(after == before);
        return;
    }
    FUZZ_CHECK(result);
    // The comments stored before are exactly as they were (at reset they
    // were the whole table).
    FUZZ_CHECK(rowsWhere(after, stored) == before.tables.at(kComments));
    std::set<int64_t> ids;
    for (const auto& row : after.rows.at(kComments)) ids.insert(row["mrc_id"].integer());
    for (const auto& c : announced) FUZZ_CHECK(ids.count(c.mrc_id) == 1);
    // The badge counts the reply's comments whose status is 0 as a number or
    // a numeric text.
    int32_t unread = 0;
    const nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
    const nlohmann::json& list = common::convert::member(reply, "comment_list");
    if (list.is_array()) {
        FUZZ_CHECK(list.size() == announced.size());
        for (const auto& element : list) {
            const auto value = common::convert::numberOf(common::convert::member(element, "mrc_status"));
            if (value && *value == 0) ++unread;
        }
    }
    FUZZ_CHECK(badge == unread);
}

void markRead(FuzzApp& app, const std::string& body, long status) {
    const FuzzApp::CoreState before = app.coreReset(kStored, FuzzApp::alivePair(), {kComments});
    app.http().answer(body, status);
    {
        ServiceZindraComment service;
        fuzzing::CoreOutcome outcome(service, {ZindraUpdateCommentEvent::UPDATED, ServiceFaultEvent::FAULT});
        service.markAllCommentAsRead("", "", 1, 1, 1, std::string(kUrl) + "update_zindra_result_comments");
        app.loop().run();
        // A status can always be written here.
        FUZZ_CHECK(outcome.total() == 1 && outcome.of(ZindraUpdateCommentEvent::UPDATED) == 1);
    }
    const FuzzApp::CoreState after = app.coreState({kComments});
    FUZZ_CHECK(after.intact);
    FUZZ_CHECK(app.http().requestCount() == 1);  // no refresh
    FUZZ_CHECK(after.token == before.token);     // no sign-out
    FUZZ_CHECK(rowsWhere(after, otherTriple) == rowsWhere(before, otherTriple));
    std::set<int64_t> statuses;
    for (const auto& row : after.rows.at(kComments))
        if (row["user_id"] == platform::Value(1) && row["crs_id"] == platform::Value(1) && row["mc_id"] == platform::Value(1))
            statuses.insert(row["mrc_status"].integer());
    FUZZ_CHECK(statuses == std::set<int64_t>{ZindraComment::STATUS_READ} ||
               statuses == std::set<int64_t>{ZindraComment::STATUS_UNREPORTED});
    if (status >= 400) FUZZ_CHECK(statuses == std::set<int64_t>{ZindraComment::STATUS_UNREPORTED});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& app = FuzzApp::instance();
    constexpr long kFetch[] = {200L, 500L};
    constexpr long kMarkRead[] = {200L, 500L, 419L, 401L};
    fuzzing::runCases(data, size, 6, [&](size_t k, const std::string& body) {
        if (k < 2)
            fetch(app, body, kFetch[k]);
        else
            markRead(app, body, kMarkRead[k - 2]);
    });
    return 0;
}
