#include "classes/models/Cantrel.h"

#include "platform/Files.h"

namespace corelib {

namespace {

bool presentAndNotEmpty(const std::filesystem::path& folder, const std::string& name) {
    auto file = platform::files::safeJoin(folder, name);
    return file && platform::files::fileSize(*file) > 0;
}

}  // namespace

void Cantrel::checkCantrel(const std::filesystem::path& directory, const std::filesystem::path& subtitle_directory) {
    set_cnl_exist(presentAndNotEmpty(directory, cnl_url_));
    set_subtitle_exist(presentAndNotEmpty(subtitle_directory, cnl_subtitles_));
}

}  // namespace corelib
