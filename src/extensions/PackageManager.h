// The installed-app check over the package-manager extension.
//
// Without a context (a device that lacks the extension) both calls answer
// false. An error raised by a native call reaches the caller unchanged.
//
// Thread: the event thread only.
#pragma once

#include <string>

#include "extensions/CoreExtension.h"

namespace extensions {

class PackageManager : public CoreExtension {
public:
    explicit PackageManager(Context context = nullptr) : CoreExtension(std::move(context)) {}

    // The native "isInstalled" for an Android package name or an iOS identifier.
    bool isInstalled(const std::string& applicationId);
    // The native "packageManagerIsSupport": the check works on this device.
    bool isSupport();
};

}  // namespace extensions
