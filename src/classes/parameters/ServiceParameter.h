// ServiceParameter: base of the request records of the core library's web
// services. Every public field of a record is one form field of the request,
// named exactly as the field; each record lists its fields in declaration
// order (fields()), app_id and app_secret first.
//
// The form of a request (form()): when app_id and app_secret are both
// non-empty, every field in order; otherwise every field but those two, so
// a record with no or only half the credentials sends neither. Values go as
// their text forms: integers in decimal, flags as "true" or "false", numbers
// in their shortest exact decimal form (5 as "5", 1.5 as "1.5",
// 1700000000 as "1700000000"; an exponent only below 1e-7 or from 1e21 on).
//
// ParameterRecord is what every form record offers; RefreshTokenParameter
// uses it without the credentials.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "platform/HttpClient.h"

namespace corelib {

using ParameterValue = std::variant<std::string, int32_t, bool, double>;

struct ParameterField {
    const char* name;
    ParameterValue value;
};

using ParameterFields = std::vector<ParameterField>;

// The text form of a field value.
std::string parameterText(const ParameterValue& value);
// Every field as a form field, in order.
platform::FormFields formOf(const ParameterFields& fields);

class ParameterRecord {
public:
    virtual ~ParameterRecord() = default;
    // The record's public fields in declaration order.
    virtual ParameterFields fields() const = 0;
    // The form fields of the request.
    virtual platform::FormFields form() const { return formOf(fields()); }
};

class ServiceParameter : public ParameterRecord {
public:
    std::string app_id;
    std::string app_secret;

    explicit ServiceParameter(std::string app_id = {}, std::string app_secret = {});

    ParameterFields fields() const override;
    platform::FormFields form() const override;
    // True when app_id and app_secret are both non-empty.
    bool hasCredentials() const { return !app_id.empty() && !app_secret.empty(); }

protected:
    // app_id, app_secret, then own (a subclass's fields in declaration order).
    ParameterFields withCredentials(ParameterFields own) const;
};

}  // namespace corelib
