// The process-wide entry to the package-manager extension.
//
// One instance, created on first use of instance(): creating it creates the
// extension context once, without a context type (absent on a device without
// the extension). Every read of packageManager() gives a new wrapper over that
// same context.
//
// Thread: the event thread only.
#pragma once

#include <memory>

#include "extensions/PackageManager.h"
#include "common/Observable.h"

namespace extensions {

class MobileCoreExtension : public common::Observable {
public:
    // Id of the package-manager extension on the native-extension bridge.
    static constexpr const char* EXTENSION_ID = "com.varnex.mobilecoreane";

    static MobileCoreExtension& instance();

    // True when the device maker description contains "iOS" or "Android" (exact case).
    bool isSupport() const;
    // A new wrapper over the instance's context.
    std::unique_ptr<PackageManager> packageManager() const;
    const CoreExtension::Context& context() const { return context_; }

    MobileCoreExtension(const MobileCoreExtension&) = delete;
    MobileCoreExtension& operator=(const MobileCoreExtension&) = delete;

private:
    MobileCoreExtension();

    CoreExtension::Context context_;
};

}  // namespace extensions
