// PictureDownloads: the user pictures being downloaded, each by a
// FileDownloader of its own that lives until its run ends.
//
// start(url, file) creates the folder of file and fetches url from byte 0
// into a temporary name of its own beside file, which is moved over file
// when the download is complete (so two downloads of one picture at once
// never mix their bytes, and an old picture is replaced only by a whole new
// one); "DownloadComplete" writes the storage root's path to the diagnostic
// log. A picture is bounded by the HTTP client's picture bound (a longer
// reply is a failed download). Nothing waits for a picture and nothing is
// announced: a failed download leaves the old picture as it was (or none)
// and no temporary file (nothing of an error reply reaches either).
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
