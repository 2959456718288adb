/*
 * Creates two tables in a single change; IF NOT EXISTS lets the step run again without disturbing
 * tables that are already there.
 */
#include "classes/updatestep/UpdateStep_2_2.h"

namespace corelib {

bool UpdateStep_2_2::update() {
    return runUpdate("UpdateStep_2_2", [&] {
        connection_.execute(
            "CREATE TABLE IF NOT EXISTS sr_push_notification_users (user_id INTEGER, pnu_device_id TEXT, "
            "pnu_platform INTEGER, pnu_service_id TEXT, pns_id INTEGER)");
        connection_.execute("CREATE TABLE IF NOT EXISTS settings (key VARCHAR(250), value TEXT)");
    });
}

}  // namespace corelib
