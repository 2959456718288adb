/*
 * Creates the extension context in the constructor of a function-local static and hands that
 * context to each wrapper, so repeated packageManager() requests do not create another one.
 */
#include "extensions/MobileCoreExtension.h"

namespace extensions {

MobileCoreExtension::MobileCoreExtension() : context_(platform::extensions::createContext(EXTENSION_ID)) {}

MobileCoreExtension& MobileCoreExtension::instance() {
    static MobileCoreExtension extension;
    return extension;
}

bool MobileCoreExtension::isSupport() const {
    return manufacturerContains("iOS") || manufacturerContains("Android");
}

std::unique_ptr<PackageManager> MobileCoreExtension::packageManager() const {
    return std::make_unique<PackageManager>(context_);
}

}  // namespace extensions
