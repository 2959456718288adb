#include "classes/services/ServiceReply.h"

#include <cmath>

#include "ivracore/classes/CatalogueApi.h"
#include "ivracore/classes/ValueConvert.h"

namespace corelib {

namespace {

const nlohmann::json kNull;

}  // namespace

ServiceReply::ServiceReply(const std::string& body) : empty_(body.empty()) {
    if (empty_) return;
    // Writing a value out (a member read as text) recurses once per level:
    // a body nested without bound would exhaust the stack there.
    bool tooDeep = false;
    data_ = nlohmann::json::parse(
        body,
        [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > MAX_DEPTH) tooDeep = true;
            return !tooDeep;
        },
        /*allow_exceptions=*/false);
    if (tooDeep || data_.is_discarded() || !data_.is_object()) data_ = nullptr;
}

const nlohmann::json& ServiceReply::member(const char* name) const {
    if (!data_.is_object()) return kNull;
    auto it = data_.find(name);
    return it == data_.end() ? kNull : *it;
}

bool ServiceReply::hasCode() const {
    const auto& code = member("code");
    if (code.is_null()) return false;
    if (code.is_boolean()) return code.get<bool>();
    if (code.is_number()) return code.get<double>() != 0;
    if (code.is_string()) {
        const auto& s = code.get_ref<const std::string&>();
        return !s.empty() && s != "0";
    }
    return true;
}

bool ServiceReply::codeIs(int value) const { return ivracore::CatalogueApi::codeIs(member("code"), value); }

std::string ServiceReply::codeText() const { return hasCode() ? text("code") : std::string(); }

int ServiceReply::codeNumber() const { return hasCode() ? ivracore::convert::toInt(member("code")) : 0; }

std::string ServiceReply::text(const char* name) const { return ivracore::convert::toFieldText(member(name)); }

std::string ServiceReply::message() const { return text("message"); }

std::optional<Token> ServiceReply::tokenPair() const {
    const nlohmann::json& t = member("tokens");
    if (!t.is_object()) return std::nullopt;
    auto text = [&t](const char* name) { return ivracore::convert::toFieldText(ivracore::convert::member(t, name)); };
    auto number = [&t](const char* name) { return ivracore::convert::toNumber(ivracore::convert::member(t, name)); };
    return Token(text("access_token"), number("access_token_expired"), text("refresh_token"),
                 number("refresh_token_expired"));
}

std::optional<Token> ServiceReply::wholeTokenPair() const {
    const nlohmann::json& t = member("tokens");
    if (!t.is_object()) return std::nullopt;
    for (const char* name : {"access_token", "refresh_token"}) {
        const nlohmann::json& token = ivracore::convert::member(t, name);
        if (!token.is_string() || token.get_ref<const std::string&>().empty()) return std::nullopt;
    }
    for (const char* name : {"access_token_expired", "refresh_token_expired"}) {
        const auto expiry = ivracore::convert::numberOf(ivracore::convert::member(t, name));
        if (!expiry || !std::isfinite(*expiry)) return std::nullopt;
    }
    return tokenPair();
}

std::string ServiceReply::errorText() const { return "Error " + codeText() + " : " + message(); }

std::string ServiceReply::colonErrorText() const { return "Error : " + codeText() + " : " + message(); }

}  // namespace corelib
