#include "classes/models/Cantrel.h"

#include "platform/Files.h"

namespace corelib {

namespace {

// "null" (like the empty name) is the stored form of no file.
bool presentAndNotEmpty(const std::filesystem::path& folder, const std::string& name) {
    if (name == "null") return false;
    auto file = platform::files::safeJoin(folder, name);
    return file && platform::files::fileSize(*file) > 0;
}

}  // namespace

void Cantrel::checkCantrel(const std::filesystem::path& directory, const std::filesystem::path& subtitle_directory) {
    set_cnl_exist(presentAndNotEmpty(directory, cnl_url_));
    set_subtitle_exist(presentAndNotEmpty(subtitle_directory, cnl_subtitles_));
}

}  // namespace corelib
