// What the account server is told about this installation: its identifier
// and the name of the operating system (sent with sign-in and token refresh).
//
// UID() is the installation identifier kept in the file "orbenta/.UID" of the
// private storage directory (that folder whatever the database prefix). The
// first reading makes it (32 random upper-case hexadecimal digits from the
// secure generator, grouped 8-4-4-4-12 with "-") and writes it, UTF-8 without
// a length prefix; every later reading gives the file's whole content. The
// file is written under a temporary name and moved into place, so it is never
// seen half-written; when two readers make one at the same time, both end
// with the one that was placed first. When the file cannot be written the
// new identifier is still returned (and the failure logged): it then lasts
// until the next reading only.
//
// OS() and the flags follow the runtime's description of the operating
// system (platform/Device.h), compared in lower case: isIOS contains "ip",
// isAndroid "linux", isOSX "mac os", isWindows "windows"; OS() gives the name
// of the first that holds in that order, else OS_UNKNOW. isDesktop is isOSX
// or isWindows.
//
// Thread: the event thread.
#pragma once

#include <string>

namespace corelib {

class SystemData {
public:
    static constexpr const char* OS_IOS = "iOS";
    static constexpr const char* OS_ANDROID = "Android";
    static constexpr const char* OS_OSX = "OSX";
    static constexpr const char* OS_WINDOWS = "Windows";
    static constexpr const char* OS_UNKNOW = "Unknow";
    // Relative to the private storage directory.
    static constexpr const char* UID_FILE = "orbenta/.UID";

    static std::string UID();
    static std::string OS();
    static bool isIOS();
    static bool isAndroid();
    static bool isOSX();
    static bool isWindows();
    static bool isDesktop();
};

}  // namespace corelib
