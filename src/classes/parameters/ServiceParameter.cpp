/*
 * Turns typed request fields into form text. form() calls the virtual fields(), which a subclass
 * builds through withCredentials(), then drops the credential pair unless it is complete and
 * passes the rest to formOf(), which writes each value with parameterText(). Nothing is cached, so
 * a changed field shows in the next form().
 */
#include "classes/parameters/ServiceParameter.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace corelib {

std::string parameterText(const ParameterValue& value) {
    struct Text {
        std::string operator()(const std::string& v) const { return v; }
        std::string operator()(int32_t v) const { return std::to_string(v); }
        // Without this overload a bool would promote to int32_t and print as "1" or "0".
        std::string operator()(bool v) const { return v ? "true" : "false"; }
        std::string operator()(double v) const {
            if (std::isnan(v)) return "NaN";
            if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
            // Plain decimals, as the number texts of the web convention are
            // (1700000000, never 1.7e+09); an exponent only outside
            // [1e-7, 1e21), where plain digits would run long.
            const double magnitude = std::fabs(v);
            const bool plain = v == 0 || (magnitude >= 1e-7 && magnitude < 1e21);
            char buf[64];
            // Given no precision, to_chars writes the fewest digits that read back as the same
            // double; in the plain range that is at most 26 characters, so buf is large enough.
            auto r = plain ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed)
                           : std::to_chars(buf, buf + sizeof buf, v);
            return std::string(buf, r.ptr);
        }
    };
    return std::visit(Text{}, value);
}

platform::FormFields formOf(const ParameterFields& fields) {
    platform::FormFields form;
    form.reserve(fields.size());
    for (const auto& f : fields) form.emplace_back(f.name, parameterText(f.value));
    return form;
}

ServiceParameter::ServiceParameter(std::string id, std::string secret)
    : app_id(std::move(id)), app_secret(std::move(secret)) {}

ParameterFields ServiceParameter::fields() const { return withCredentials({}); }

ParameterFields ServiceParameter::withCredentials(ParameterFields own) const {
    ParameterFields all;
    all.reserve(own.size() + 2);
    all.push_back({"app_id", app_id});
    all.push_back({"app_secret", app_secret});
    for (auto& f : own) all.push_back(std::move(f));
    return all;
}

platform::FormFields ServiceParameter::form() const {
    ParameterFields all = fields();
    // With app_id "a" and an empty app_secret both fields are removed. strcmp is needed because
    // name is a const char*, where == would compare addresses.
    if (!hasCredentials()) {
        std::erase_if(all, [](const ParameterField& f) {
            return std::strcmp(f.name, "app_id") == 0 || std::strcmp(f.name, "app_secret") == 0;
        });
    }
    return formOf(all);
}

}  // namespace corelib
