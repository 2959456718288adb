// FileDownloaderEvent: the end of a FileDownloader run.
//
//   "DownloadComplete"  every item of the run has been fetched; url and file
//                       are those of the last one
//
// It bubbles and cannot be cancelled. toString() gives the record's text
// followed by ": ", the source address, " -> " and the target file's address
// (a file: URL).
#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/EventDispatcher.h"
#include "platform/Files.h"
#include "platform/HttpClient.h"

namespace corelib {

struct FileDownloaderEvent : platform::Event {
    static constexpr const char* DOWNLOAD_COMPLETE = "DownloadComplete";

    FileDownloaderEvent(std::string type, std::string url, platform::files::Path file)
        : Event(std::move(type)), url(std::move(url)), file(std::move(file)) {}

    static constexpr bool bubbles = true;
    static constexpr bool cancelable = false;

    std::string toString() const {
        std::string text = "[FileDownloaderEvent type=\"" + type + "\" bubbles=true cancelable=false]: " + url + " -> file://";
        std::error_code ec;
        const platform::files::Path absolute = std::filesystem::absolute(file, ec);
        const std::string path = (ec ? file : absolute).generic_string();
        size_t start = 0;
        for (;;) {
            const size_t slash = path.find('/', start);
            text += platform::urlEncode(std::string_view(path).substr(start, slash - start));
            if (slash == std::string::npos) break;
            text += '/';
            start = slash + 1;
        }
        return text;
    }

    std::string url;  // the source address
    platform::files::Path file;  // the target file
};

}  // namespace corelib
