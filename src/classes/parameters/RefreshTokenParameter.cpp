/*
 * Builds the form of a token refresh, filling an empty device value from SystemData while an empty
 * token stays empty; without ServiceParameter beneath it, form() filters nothing.
 */
#include "classes/parameters/RefreshTokenParameter.h"

#include <utility>

#include "classes/SystemData.h"

namespace corelib {

RefreshTokenParameter::RefreshTokenParameter(std::string token, std::string mac, std::string os)
    : refresh_token(std::move(token)),
      mac_address(mac.empty() ? SystemData::UID() : std::move(mac)),
      platform(os.empty() ? SystemData::OS() : std::move(os)) {}

ParameterFields RefreshTokenParameter::fields() const {
    return {{"refresh_token", refresh_token}, {"mac_address", mac_address}, {"platform", platform}};
}

}  // namespace corelib
