// The clearing of the core database at sign-out (ServiceLogin::logout) and
// at a forced sign-out (CoreService): every row of ten tables, each in a
// transaction of its own, in this order:
//
//   1 sr_users                  ConnecterUser::clearUser
//   2 sr_courses                ConnecterCourse::clearCourses
//   3 sr_lessons                ConnecterLesson::clearLessons
//   4 sr_cantrels               ConnecterCantrel::clearCantrel
//   5 sr_tokens                 ConnecterToken::clearToken (logged as "clearToken : true|false")
//   6 sr_tests                  ConnecterTest::clearTests
//   7 sr_push_notification_log  ConnecterPushNotificationLog::clearPushNotificationLog
//   8 sr_zindra_result_comments ConnecterZindraComment::clearZindraComments
//   9 sr_zindra_notification    ConnecterZindraNotification::clearZindraNotification
//  10 settings                  ConnecterSetting::clearSetting
//
// sr_push_notification_users is never touched. The results of the single
// steps are not examined (a failed step is logged by its connector); the
// clearing gives false only when a step raised an error, and stops there.
#pragma once

#include <string>

namespace corelib {

bool clearCoreData(const std::string& databasePrefix);

}  // namespace corelib
