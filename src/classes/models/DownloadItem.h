// DownloadItem: one file of a FileDownloader run, its source address and its
// target file.
#pragma once

#include <string>
#include <utility>

#include "platform/Files.h"

namespace corelib {

struct DownloadItem {
    DownloadItem(std::string fromUrl, platform::files::Path toFile)
        : fromUrl(std::move(fromUrl)), toFile(std::move(toFile)) {}

    std::string fromUrl;
    platform::files::Path toFile;
};

}  // namespace corelib
