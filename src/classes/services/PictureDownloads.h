// PictureDownloads: the user pictures being downloaded, each by a
// FileDownloader of its own that lives until its run ends.
//
// start(url, file) deletes file when it is there (so the transfer starts at
// byte 0), creates its folder, and fetches url into it; "DownloadComplete"
// writes the storage root's path to the diagnostic log. Nothing waits for a
// picture and nothing is announced: a failed download leaves no picture
// (nothing of an error reply reaches the file).
//
// Thread: the event thread, with a current RunLoop.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace corelib {

class PictureDownloads {
public:
    static void start(const std::string& url, const std::filesystem::path& file);
    // Downloads not yet ended.
    static size_t active();
};

}  // namespace corelib
