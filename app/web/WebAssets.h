// The files of the learner app's page (the folder web/ of the source tree),
// embedded in the program at build time: the page works with no network and
// no file of its own on disk.
//
// Thread: any (constant data).
#pragma once

#include <string_view>
#include <vector>

namespace ivraweb {

struct WebAsset {
    std::string_view path;         // "/index.html", "/js/app.js"
    std::string_view bytes;
    std::string_view contentType;  // "text/html; charset=utf-8", ...
};

// Every embedded file, in path order.
const std::vector<WebAsset>& webAssets();
// The file at path ("/" is "/index.html"); null when there is none.
const WebAsset* findWebAsset(std::string_view path);
// The media type of a file name by its extension ("application/octet-stream" when unknown).
std::string_view contentTypeOf(std::string_view name);

}  // namespace ivraweb
