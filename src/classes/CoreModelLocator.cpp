/*
 * Builds the built-in service addresses from the host settings anew on each call, so a host
 * changed through its setter shows in the next address asked for, while strings handed out earlier
 * keep the old one.
 */
#include "classes/CoreModelLocator.h"

namespace corelib {

namespace {

constexpr const char* kApiPath = "/authentication/authentication_api/";

}  // namespace

CoreModelLocator& CoreModelLocator::instance() {
    // Constructed on the first call; the language makes this initialisation happen once.
    static CoreModelLocator locator;
    return locator;
}

std::string CoreModelLocator::builtInRefreshTokenUrl() const {
    return "https://" + ACCOUNT_SERVER_HOST_ + kApiPath + "refresh_token";
}

std::string CoreModelLocator::builtInSignInUrl() const {
    return "http://" + ACCOUNT_SERVER_HOST_ + ":8080" + kApiPath + "signin";
}

std::string CoreModelLocator::builtInCheckSignInUrl() const {
    return "http://" + ACCOUNT_SERVER_HOST_ + ":8080" + kApiPath + "check_signin";
}

std::string CoreModelLocator::builtInValidateTVUUserUrl() const {
    return "http://" + ACCOUNT_SERVER_HOST_ + ":8080" + kApiPath + "validate_tvu_user";
}

std::string CoreModelLocator::builtInSignInByTokenUrl() const {
    return "https://" + ACCOUNT_SERVER_HOST_ + kApiPath + "signin_by_token";
}

std::string CoreModelLocator::builtInPictureServerUrl() const {
    // With both hosts at their defaults the picture host is empty, so localhost is used.
    const std::string& host = PICTURE_SERVER_HOST_.empty() ? ACCOUNT_SERVER_HOST_ : PICTURE_SERVER_HOST_;
    return "http://" + host + ":8090/dastro/";
}

}  // namespace corelib
