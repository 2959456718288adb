/*
 * Gives the installation's identifier and the name of its operating system. UID() prefers the
 * stored file and makes, stores and returns a new identifier only when there is none, so the file
 * is the state that calls share. The flags search the platform's description afresh each time, and
 * OS() builds on them.
 */
#include "classes/SystemData.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "classes/LocalFiles.h"
#include "platform/Crypto.h"
#include "platform/Device.h"
#include "platform/Files.h"
#include "platform/Log.h"

namespace corelib {

namespace {

namespace files = platform::files;

// The part must be given in lower case, because only the description is lowered. The lambda takes
// unsigned char since tolower is undefined for negative char values.
bool osContains(const char* part) {
    std::string os = platform::device::os();
    std::transform(os.begin(), os.end(), os.begin(), [](unsigned char c) { return std::tolower(c); });
    return os.find(part) != std::string::npos;
}

// 16 random bytes give 32 digits; the cuts at 8, 12, 16 and 20 make a text of 36 characters with
// its four dashes.
std::string newIdentifier() {
    std::string hex = platform::crypto::toHex(platform::crypto::randomBytes(16));
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20, 12);
}

}  // namespace

std::string SystemData::UID() {
    const files::Path file = files::storageDirectory() / UID_FILE;
    if (files::exists(file)) {
        files::ensurePrivateFile(file);
        if (auto text = files::readFile(file)) return *text;
        // An unreadable file is left as it is: the identifier returned here is not stored, so the
        // next call may give another.
        platform::log("Error : cannot read the installation identifier " + file.string());
        return newIdentifier();
    }
    std::string id = newIdentifier();
    try {
        files::ensurePrivateFolder(files::storageDirectory());
        files::ensurePrivateFolder(file.parent_path());
        if (!localfiles::placeNewFile(file, id)) {
            // Another reader placed its identifier first: that one is the installation's.
            if (auto text = files::readFile(file)) return *text;
        }
    } catch (const std::exception& e) {
        platform::log(std::string("Error : cannot store the installation identifier: ") + e.what());
    }
    return id;
}

bool SystemData::isIOS() { return osContains("ip"); }
bool SystemData::isAndroid() { return osContains("linux"); }
bool SystemData::isOSX() { return osContains("mac os"); }
bool SystemData::isWindows() { return osContains("windows"); }
bool SystemData::isDesktop() { return isOSX() || isWindows(); }

std::string SystemData::OS() {
    if (isIOS()) return OS_IOS;
    if (isAndroid()) return OS_ANDROID;
    if (isOSX()) return OS_OSX;
    if (isWindows()) return OS_WINDOWS;
    return OS_UNKNOW;
}

}  // namespace corelib
