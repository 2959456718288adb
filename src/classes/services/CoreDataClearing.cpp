/*
 * Empties the core tables one after another through short-lived connectors that all open the same
 * database prefix. The steps share no transaction, so what an earlier step did stands when a later
 * one fails.
 */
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
#include "classes/connectors/ConnecterZindraComment.h"
#include "classes/connectors/ConnecterZindraNotification.h"
#include "platform/Log.h"

namespace corelib {

bool clearCoreData(const std::string& prefix) {
    try {
        ConnecterUser(prefix).clearUser();
        ConnecterCourse(prefix).clearCourses();
        ConnecterLesson(prefix).clearLessons();
        ConnecterCantrel(prefix).clearCantrel();
        // The outcome of this step is only logged: a false here neither stops the steps below nor
        // changes the return value.
        platform::log(std::string("clearToken : ") + (ConnecterToken(prefix).clearToken() ? "true" : "false"));
        ConnecterTest(prefix).clearTests();
        ConnecterPushNotificationLog(prefix).clearPushNotificationLog();
        ConnecterZindraComment(prefix).clearZindraComments();
        ConnecterZindraNotification(prefix).clearZindraNotification();
        ConnecterSetting(prefix).clearSetting();
    } catch (const std::exception& e) {
        // If clearLessons() throws, for example, the user and course steps have already run and
        // the steps from clearCantrel() on do not.
        platform::log(std::string("Error : ") + e.what());
        return false;
    }
    return true;
}

}  // namespace corelib
