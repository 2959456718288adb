// Theme identifiers: each names one client brand of the application.
// The default theme and the first named theme are the same.
#pragma once

namespace theme {

struct MobileAppUI {
    static constexpr const char* THEME_DEFAULT = "orbenta";
    static constexpr const char* THEME_ORBENTA = "orbenta";
    static constexpr const char* THEME_TAMSEL = "tamsel";
    static constexpr const char* THEME_RUVIK = "ruvik";
};

}  // namespace theme
