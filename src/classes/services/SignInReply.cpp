#include "classes/services/SignInReply.h"

#include <utility>

#include "classes/ISO8601Util.h"
#include "classes/connectors/ConnecterToken.h"
#include "classes/connectors/ConnecterUser.h"
#include "common/ValueConvert.h"
#include "platform/WallClock.h"

namespace corelib {

namespace convert = common::convert;

namespace {

// A text member: its text form, empty when missing or null.
std::string text(const nlohmann::json& object, const char* name) {
    return convert::toFieldText(convert::member(object, name));
}

// A date member as ms since 1970 UTC (an empty, "undefined" or missing text is the epoch).
double date(const nlohmann::json& object, const char* name) {
    return ISO8601Util::parseDateTimeString(text(object, name));
}

}  // namespace

SignInReply::SignInReply(const std::string& body, long status) : reply_(body), status_(status) {}

std::optional<std::string> SignInReply::faultText(const std::string& connectionErrorText) const {
    // A token that could add headers of its own to the requests that carry
    // it is no token: the reply is not one this system can use.
    if (auto pair = token(); pair && !pair->sendable()) return connectionErrorText;
    if (reply_.hasCode()) {
        if (reply_.codeIs(200)) return std::nullopt;
        return reply_.errorText();
    }
    if (status_ > 0 && reply_.member("user").is_object()) return std::nullopt;
    return connectionErrorText;
}

User SignInReply::user() const {
    const nlohmann::json& u = reply_.member("user");
    std::string groups;
    const nlohmann::json& ids = reply_.member("usergroups_id");
    if (ids.is_array()) {
        for (size_t i = 0; i < ids.size(); ++i) {
            // The comma goes before each element but the first: ids 3, 7 and 12 give "3,7,12". A
            // missing member, one that is not an array, and an empty array all give an empty text.
            if (i) groups += ",";
            groups += convert::toFieldText(ids[i]);
        }
    }
    // The arguments go by position with many neighbours of the same type, so a swapped pair would
    // compile unnoticed. The clock reading near the end is the last login.
    return User(convert::toInt(convert::member(u, "user_id")), text(u, "username"), text(u, "user_display_name"),
                text(u, "user_email"), convert::toFlag(convert::member(u, "user_allow_email")), text(u, "user_tel"),
                text(u, "user_mobile"), convert::toFlag(convert::member(u, "user_is_blocked")),
                date(u, "user_registered"), date(u, "user_last_visited"), text(u, "user_activation"),
                text(u, "user_params"), text(u, "user_thumbnail"), text(u, "user_comment"),
                convert::toFlag(convert::member(u, "user_active")), convert::toFlag(convert::member(u, "user_deleted")),
                convert::toNumber(convert::member(u, "user_first_fee")), platform::WallClock::nowMs(),
                std::move(groups));
}

std::optional<Token> SignInReply::token() const { return reply_.tokenPair(); }

std::optional<User> SignInReply::store(const std::string& databasePrefix, const std::string& pictureBase) const {
    User signedIn = user();
    // Called before the insert, so the stored and the returned user are both the object as this
    // call leaves it.
    signedIn.downloadThumbnail(pictureBase);
    // The user and the pair in one transaction: a sign-in cut short (also by
    // the end of the process) leaves the earlier state, never a user without
    // its tokens.
    if (!ConnecterUser(databasePrefix).insertUserAndToken(signedIn, token())) return std::nullopt;
    return signedIn;
}

SignInReply::Outcome SignInReply::settle(const std::string& databasePrefix, const std::string& pictureBase,
                                         const std::string& connectionErrorText) const {
    // Judged first, so that a refused reply starts no download and writes nothing. In each outcome
    // either the user is set or the fault has a text, not both.
    if (auto fault = faultText(connectionErrorText)) return {std::nullopt, *fault};
    std::optional<User> user = store(databasePrefix, pictureBase);
    if (!user) return {std::nullopt, LOCAL_WRITE_ERROR_TEXT};
    return {std::move(user), {}};
}

}  // namespace corelib
