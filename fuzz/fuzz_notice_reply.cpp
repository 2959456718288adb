// Any reply body of the account server's notice fetches (ServiceZindra-
// Notification getOnlineZindraNotificationById and
// getLatestZindraNotificationByUser), as a success reply (HTTP 200) and as
// the body of an HTTP error (500), with an alive token pair stored, one
// notice (read) stored and a last fetch time set.
//
// What must hold for every call:
//   - exactly one outcome: "result", "fault" or "tokenExpired";
//   - a result: every notice it announced is stored, unread, as announced
//     (the last of several with one id), and the fetch by id announced one
//     notice at most; the latest fetch set the last fetch time to now;
//   - a fault: the stored notices and the last fetch time as they were;
//   - the fetch by id never moves the last fetch time;
//   - a forced sign-out left no notice; the core database stays sound.
//
// Byte 0 picks the case (fuzzing::runCases): "a" the fetch by id and "b"
// the latest fetch answered 200, "c" and "d" the same answered 500; the
// rest is the reply body.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "classes/events/ServiceFaultEvent.h"
#include "classes/events/ZindraGetNotificationEvent.h"
#include "classes/services/ServiceZindraNotification.h"
#include "common/ValueConvert.h"
#include "support/FuzzApp.h"

using namespace corelib;
using fuzzing::FuzzApp;

namespace {

constexpr const char* kUrl = "http://account.fuzz/zindra/zindra_api/";
constexpr const char* kStored =
    "DELETE FROM sr_zindra_notification; DELETE FROM settings; "
    "INSERT INTO sr_zindra_notification (mn_id, crs_id, mn_message, mn_created, mn_created_by, mn_readed) "
    "VALUES (1, 1, 'stored', 1717232400, 'Ajarn Malee', 1); "
    "INSERT INTO settings (key, value) VALUES ('zindra_notification_latest_get_timestamp', '1600000000000')";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& app = FuzzApp::instance();
    fuzzing::runCases(data, size, 4, [&](size_t k, const std::string& body) {
        const long status = k < 2 ? 200L : 500L;
        const bool byId = k % 2 == 0;
        const FuzzApp::CoreState before =
            app.coreReset(kStored, FuzzApp::alivePair(), {"sr_zindra_notification", "settings"});
        app.http().answer(body, status);

        std::vector<ZindraNotification> announced;
        bool result = false, fault = false;
        {
            ServiceZindraNotification service;
            fuzzing::CoreOutcome outcome(service, {ZindraGetNotificationEvent::RESULT, ServiceFaultEvent::FAULT});
            service.on<ZindraGetNotificationEvent>(ZindraGetNotificationEvent::RESULT,
                                                   [&](const ZindraGetNotificationEvent& e) {
                                                       announced = e.zindraNotification;
                                                   });
            if (byId)
                service.getOnlineZindraNotificationById("", "", 7, std::string(kUrl) + "get_zindra_notification_by_id");
            else
                service.getLatestZindraNotificationByUser("", "", 1,
                                                          std::string(kUrl) + "get_latest_zindra_notification_by_user");
            app.loop().run();
            FUZZ_CHECK(outcome.total() == 1);
            result = outcome.of(ZindraGetNotificationEvent::RESULT) == 1;
            fault = outcome.of(ServiceFaultEvent::FAULT) == 1;
        }
        const FuzzApp::CoreState after = app.coreState({"sr_zindra_notification", "settings"});
        FUZZ_CHECK(after.intact);
        if (status >= 400) FUZZ_CHECK(!result);
        if (fault) {
            FUZZ_CHECK(after == before);
        } else if (!result) {  // signed out
            FUZZ_CHECK(after.tables.at("sr_zindra_notification").empty());
            FUZZ_CHECK(!after.token);
        } else {
            if (byId) FUZZ_CHECK(announced.size() <= 1);
            std::map<int32_t, const ZindraNotification*> last;
            for (const auto& n : announced) {
                FUZZ_CHECK(!n.mn_readed);
                last[n.mn_id] = &n;
            }
            std::map<int32_t, platform::Row> stored;
            for (auto& row : app.coreRows("SELECT * FROM sr_zindra_notification"))
                stored[common::convert::toInt(row["mn_id"])] = row;
            for (const auto& [id, n] : last) {
                FUZZ_CHECK(stored.count(id) == 1);
                const platform::Row& row = stored[id];
                FUZZ_CHECK(!common::convert::toFlag(row["mn_readed"]));
                FUZZ_CHECK(common::convert::toFieldText(row["mn_message"]) == n->mn_message);
                FUZZ_CHECK(common::convert::toInt(row["crs_id"]) == n->crs_id);
                FUZZ_CHECK(common::convert::toFieldText(row["mn_created_by"]) == n->mn_created_by);
            }
            const auto fetchTime =
                app.coreRows("SELECT value FROM settings WHERE key = 'zindra_notification_latest_get_timestamp'");
            FUZZ_CHECK(fetchTime.size() == 1);
            if (byId)
                FUZZ_CHECK(after.tables.at("settings") == before.tables.at("settings"));
            else
                FUZZ_CHECK(common::convert::toNumberOrNaN(common::convert::toText(fetchTime[0]["value"])) ==
                           FuzzApp::kNowMs);
        }
    });
    return 0;
}
