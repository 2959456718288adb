/*
 * Turns the generated index of embedded files into one table sorted by path, built on first use,
 * and answers lookups from it. Each entry's media type is worked out from its path at that time.
 * Entries are views into the embedded data, so no file content is copied.
 */
#include "WebAssets.h"

#include <algorithm>
#include <cstddef>

#include "WebAssetsIndex.h"

namespace ivraweb {

std::string_view contentTypeOf(std::string_view name) {
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".webmanifest", "application/manifest+json"},
        {".webm", "video/webm"},
        {".mp4", "video/mp4"},
        {".wav", "audio/wav"},
        {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},
        {".opus", "audio/ogg"},
        {".m4a", "audio/mp4"},
        {".vtt", "text/vtt; charset=utf-8"},
    };
    // The match is case-sensitive and includes the dot, so "/js/app.mjs" misses ".js" and "/A.PNG"
    // gets the fallback type.
    for (const auto& [ext, type] : kTypes)
        if (name.size() >= ext.size() && name.substr(name.size() - ext.size()) == ext) return type;
    return "application/octet-stream";
}

const std::vector<WebAsset>& webAssets() {
    // Initialised once, even with concurrent first calls, and never changed after, so pointers
    // from findWebAsset() stay valid.
    static const std::vector<WebAsset> assets = [] {
        std::vector<WebAsset> out;
        for (std::size_t i = 0; i < embedded::web_asset_count; ++i) {
            const auto& e = embedded::web_asset_index[i];
            std::string_view path(e.path);
            out.push_back({path, {reinterpret_cast<const char*>(e.data), *e.size}, contentTypeOf(path)});
        }
        // findWebAsset() searches by this same order; changing one alone breaks lookups.
        std::sort(out.begin(), out.end(), [](const WebAsset& a, const WebAsset& b) { return a.path < b.path; });
        return out;
    }();
    return assets;
}

const WebAsset* findWebAsset(std::string_view path) {
    if (path == "/") path = "/index.html";
    const auto& all = webAssets();
    auto it = std::lower_bound(all.begin(), all.end(), path,
                               [](const WebAsset& a, std::string_view p) { return a.path < p; });
    // lower_bound stops at the next greater path when there is no match, hence the equality test.
    return it != all.end() && it->path == path ? &*it : nullptr;
}

}  // namespace ivraweb
