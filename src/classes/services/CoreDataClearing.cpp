#include "classes/services/CoreDataClearing.h"

#include <exception>

#include "classes/connectors/ConnecterCantrel.h"
#include "classes/connectors/ConnecterCourse.h"
#include "classes/connectors/ConnecterLesson.h"
#include "classes/connectors/ConnecterPushNotificationLog.h"
#include "classes/connectors/ConnecterSetting.h"
#include "classes/connectors/ConnecterTest.h"
#include "classes/connectors/ConnecterToken.h"
#include "classes/connectors/ConnecterUser.h"
#include "platform/Log.h"

namespace corelib {

namespace {

// The tables whose connectors are still to come: their step is the plain
// deletion of the rows, here and nowhere else.
class PendingTables : public CoreConnecter {
public:
    using CoreConnecter::CoreConnecter;
    bool clearZindraComments() {
        return change([&] { execute("DELETE FROM sr_zindra_result_comments"); });
    }
    bool clearZindraNotification() {
        return change([&] { execute("DELETE FROM sr_zindra_notification"); });
    }
};

}  // namespace

bool clearCoreData(const std::string& prefix) {
    try {
        ConnecterUser(prefix).clearUser();
        ConnecterCourse(prefix).clearCourses();
        ConnecterLesson(prefix).clearLessons();
        ConnecterCantrel(prefix).clearCantrel();
        platform::log(std::string("clearToken : ") + (ConnecterToken(prefix).clearToken() ? "true" : "false"));
        ConnecterTest(prefix).clearTests();
        ConnecterPushNotificationLog(prefix).clearPushNotificationLog();
        PendingTables(prefix).clearZindraComments();
        PendingTables(prefix).clearZindraNotification();
        ConnecterSetting(prefix).clearSetting();
    } catch (const std::exception& e) {
        platform::log(std::string("Error : ") + e.what());
        return false;
    }
    return true;
}

}  // namespace corelib
