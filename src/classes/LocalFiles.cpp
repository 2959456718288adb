#include "classes/LocalFiles.h"

#include <system_error>

#include "platform/Crypto.h"
#include "platform/Files.h"

namespace corelib::localfiles {

namespace fs = std::filesystem;

bool placeNewFile(const fs::path& target, std::string_view bytes) {
    fs::path partial = target;
    partial += "." + platform::crypto::toHex(platform::crypto::randomBytes(6)) + ".partial";
    try {
        platform::files::writeFile(partial, bytes);
        // A hard link places the file (flushed by writeFile) only where none
        // is; the new name reaches the disk with its folder, then the
        // temporary name goes.
        std::error_code ec;
        fs::create_hard_link(partial, target, ec);
        if (!ec || ec == std::errc::file_exists) {
            if (!ec) platform::files::flushFolder(target.parent_path());
            platform::files::remove(partial);
            return !ec;
        }
        // A file system without hard links: move it, unless a file arrived meanwhile.
        if (platform::files::exists(target)) {
            platform::files::remove(partial);
            return false;
        }
        platform::files::moveReplace(partial, target);
        return true;
    } catch (...) {
        platform::files::remove(partial);
        throw;
    }
}

}  // namespace corelib::localfiles
