#include "classes/connectors/ConnecterUser.h"

#include <cmath>
#include <vector>

#include "classes/connectors/ConnecterToken.h"
#include "common/ValueConvert.h"
#include "platform/WallClock.h"

namespace corelib {

namespace convert = common::convert;

namespace {

// user_mobile is missing here, so a written row holds that column's default. The list shapes the
// insert text; writeUser binds by name, so a name added here also needs a value there.
const std::vector<std::string> kColumns = {
    "user_id",        "username",        "user_display_name", "user_email",        "user_allow_email",
    "user_tel",       "user_is_blocked", "user_registered",   "user_last_visited", "user_activation",
    "user_params",    "user_thumbnail",  "user_comment",      "user_active",       "user_deleted",
    "user_first_fee", "user_last_login", "user_usergroups_id"};

// Not-a-number and the infinities are stored as NULL like an absent date, so readUser gives none
// for them.
platform::Value ms(const std::optional<double>& date) {
    if (!date || !std::isfinite(*date)) return {};
    return platform::Value(*date);
}

std::optional<double> date(const platform::Value& v) {
    // NULL is caught before the conversion, so a missing date stays none and does not become a
    // number.
    if (v.isNull()) return std::nullopt;
    return convert::toNumber(v);
}

}  // namespace

bool ConnecterUser::insertUser(const User& u) {
    return change([&] { writeUser(u); });
}

bool ConnecterUser::insertUserAndToken(const User& u, const std::optional<Token>& token) {
    return change([&] {
        writeUser(u);
        // Without a pair the stored tokens stay as they are. With one, its statements run through
        // this object's execute and so join the transaction opened above; insertToken would open
        // one of its own.
        if (token)
            ConnecterToken::writeToken(
                [this](const std::string& sql, const Parameters& parameters) { execute(sql, parameters); }, *token);
    });
}

void ConnecterUser::writeUser(const User& u) {
    // Cuts the milliseconds off: 1700000000987 gives 1700000000.987, then 1700000000, then
    // 1700000000000.
    const double lastLogin = std::floor(platform::WallClock::nowMs() / 1000.0) * 1000.0;
    // Removes whichever user was stored, so the LIMIT 1 of readUser cannot meet an older row.
    execute("DELETE FROM sr_users");
    execute(insertText("INSERT", "sr_users", kColumns), {{"user_id", u.user_id()},
                                                         {"username", u.username()},
                                                         {"user_display_name", u.user_display_name()},
                                                         {"user_email", u.user_email()},
                                                         {"user_allow_email", u.user_allow_email()},
                                                         {"user_tel", u.user_tel()},
                                                         {"user_is_blocked", u.user_is_blocked()},
                                                         {"user_registered", ms(u.user_registered())},
                                                         {"user_last_visited", ms(u.user_last_visited())},
                                                         {"user_activation", u.user_activation()},
                                                         {"user_params", u.user_params()},
                                                         {"user_thumbnail", u.user_thumbnail()},
                                                         {"user_comment", u.user_comment()},
                                                         {"user_active", u.user_active()},
                                                         {"user_deleted", u.user_deleted()},
                                                         {"user_first_fee", u.user_first_fee()},
                                                         {"user_last_login", lastLogin},
                                                         {"user_usergroups_id", u.usergroupsText()}});
}

std::optional<User> ConnecterUser::readUser() {
    auto r = query(
        "SELECT user_id, username, user_display_name, user_email, user_allow_email, user_tel, user_mobile, "
        "user_is_blocked, user_registered, user_last_visited, user_activation, user_params, user_thumbnail, "
        "user_comment, user_active, user_deleted, user_first_fee, user_last_login, user_usergroups_id "
        "FROM sr_users LIMIT 1");
    if (!r.hasRows()) return std::nullopt;
    const platform::Row& row = r.data->front();
    auto text = [&](const char* column) { return convert::toFieldText(row[column]); };
    // The arguments are matched by position and several neighbours share a type, so a swapped pair
    // would still compile; keep them in the constructor's order.
    return User(convert::toInt(row["user_id"]), text("username"), text("user_display_name"), text("user_email"),
                convert::toFlag(row["user_allow_email"]), text("user_tel"), text("user_mobile"),
                convert::toFlag(row["user_is_blocked"]), date(row["user_registered"]), date(row["user_last_visited"]),
                text("user_activation"), text("user_params"), text("user_thumbnail"), text("user_comment"),
                convert::toFlag(row["user_active"]), convert::toFlag(row["user_deleted"]),
                convert::toNumber(row["user_first_fee"]), date(row["user_last_login"]), text("user_usergroups_id"));
}

bool ConnecterUser::clearUser() {
    return change([&] { execute("DELETE FROM sr_users"); });
}

bool ConnecterUser::updateUserActivation(int32_t _user_id) {
    return change([&] {
        // Stores the text 'true', as readUser takes this column as text, not as a flag. An id that
        // matches no row changes nothing.
        execute("UPDATE sr_users SET user_activation = 'true' WHERE user_id = :user_id", {{"user_id", _user_id}});
    });
}

}  // namespace corelib
