#include "classes/services/ServiceReply.h"

#include <cmath>

#include "common/ValueConvert.h"

namespace corelib {

namespace {

// A lasting null for member() to refer to; a reference to a temporary would dangle.
const nlohmann::json kNull;

// True when brackets outside strings nest deeper than depthLimit, or the
// body holds more than valueLimit values (counted by the separators and
// openers outside strings, so an upper bound). One pass over the bytes,
// before parsing: much cheaper than a parser callback per value.
bool beyondLimits(const std::string& body, int depthLimit, size_t valueLimit) {
    int depth = 0;
    size_t values = 1;
    bool inString = false;
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > depthLimit || ++values > valueLimit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',') {
            if (++values > valueLimit) return true;
        }
    }
    return false;
}

}  // namespace

ServiceReply::ServiceReply(const std::string& body) : empty_(body.empty()) {
    if (empty_) return;
    // Writing a value out (a member read as text) recurses once per level:
    // a body nested without bound would exhaust the stack there. The top
    // value may hold MAX_DEPTH levels. A parsed value takes some 16 to 100
    // bytes, however short its text ("0,"): a body of MAX_VALUES values is
    // the most memory a reply may take.
    if (beyondLimits(body, MAX_DEPTH + 1, MAX_VALUES)) return;
    data_ = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (data_.is_discarded() || !data_.is_object()) data_ = nullptr;
}

// The reference points into data_ or to kNull, so callers may use it only while this reply exists.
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
        // Compared by value: "0", "0.0" and " 0" are the code 0, which is none.
        const auto& s = code.get_ref<const std::string&>();
        const auto number = common::convert::numberOf(code);
        return !s.empty() && (!number || *number != 0);
    }
    return true;
}

bool ServiceReply::codeIs(int value) const { return common::convert::codeIs(member("code"), value); }

std::string ServiceReply::codeText() const { return hasCode() ? text("code") : std::string(); }

int ServiceReply::codeNumber() const { return hasCode() ? common::convert::toInt(member("code")) : 0; }

std::string ServiceReply::text(const char* name) const { return common::convert::toFieldText(member(name)); }

std::string ServiceReply::message() const { return text("message"); }

std::optional<Token> ServiceReply::tokenPair() const {
    const nlohmann::json& t = member("tokens");
    if (!t.is_object()) return std::nullopt;
    auto text = [&t](const char* name) { return common::convert::toFieldText(common::convert::member(t, name)); };
    auto number = [&t](const char* name) { return common::convert::toNumber(common::convert::member(t, name)); };
    return Token(text("access_token"), number("access_token_expired"), text("refresh_token"),
                 number("refresh_token_expired"));
}

std::optional<Token> ServiceReply::wholeTokenPair() const {
    const nlohmann::json& t = member("tokens");
    if (!t.is_object()) return std::nullopt;
    for (const char* name : {"access_token", "refresh_token"}) {
        const nlohmann::json& token = common::convert::member(t, name);
        if (!token.is_string() || token.get_ref<const std::string&>().empty() ||
            !Token::sendableText(token.get_ref<const std::string&>()))
            return std::nullopt;
    }
    for (const char* name : {"access_token_expired", "refresh_token_expired"}) {
        const auto expiry = common::convert::numberOf(common::convert::member(t, name));
        if (!expiry || !std::isfinite(*expiry)) return std::nullopt;
    }
    return tokenPair();
}

std::string ServiceReply::errorText() const { return "Error " + codeText() + " : " + message(); }

std::string ServiceReply::colonErrorText() const { return "Error : " + codeText() + " : " + message(); }

}  // namespace corelib
