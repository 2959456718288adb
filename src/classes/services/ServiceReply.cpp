#include "classes/services/ServiceReply.h"

#include "ivracore/classes/CatalogueApi.h"
#include "ivracore/classes/ValueConvert.h"

namespace corelib {

namespace {

const nlohmann::json kNull;

}  // namespace

ServiceReply::ServiceReply(const std::string& body) : empty_(body.empty()) {
    if (empty_) return;
    data_ = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (data_.is_discarded() || !data_.is_object()) data_ = nullptr;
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

std::string ServiceReply::errorText() const { return "Error " + codeText() + " : " + message(); }

std::string ServiceReply::colonErrorText() const { return "Error : " + codeText() + " : " + message(); }

}  // namespace corelib
