// The table of the page's embedded files, generated at build time from the
// folder web/ (app/web/CMakeLists.txt). WebAssets.h is the interface.
#pragma once

#include <cstddef>

namespace embedded {

struct WebAssetEntry {
    const char* path;  // "/index.html"
    const unsigned char* data;
    const std::size_t* size;
};

extern const WebAssetEntry web_asset_index[];
extern const std::size_t web_asset_count;

}  // namespace embedded
