#include "classes/services/PictureDownloads.h"

#include <exception>
#include <list>
#include <memory>

#include "classes/FileDownloader.h"
#include "classes/events/FileDownloaderEvent.h"
#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/HttpClient.h"
#include "platform/RunLoop.h"

namespace corelib {

namespace {

std::list<std::unique_ptr<FileDownloader>>& running() {
    static std::list<std::unique_ptr<FileDownloader>> downloads;
    return downloads;
}

// Drops a finished downloader on the next turn of the loop: it is the source
// of the notification being handled.
void finish(FileDownloader* done) {
    auto& list = running();
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() != done) continue;
        std::shared_ptr<FileDownloader> keep(std::move(*it));
        list.erase(it);
        platform::RunLoop::current().post([keep] {});
        return;
    }
}

}  // namespace

void PictureDownloads::start(const std::string& url, const std::filesystem::path& file) {
    // The transfer goes into a name of its own beside the picture and is
    // moved over it only when complete: two downloads of one picture (two
    // sign-ins at once) never write into the same file, and the old picture
    // stays until a new one replaces it (a failed download deletes nothing).
    std::filesystem::path partial = file;
    try {
        partial += "." + platform::crypto::toHex(platform::crypto::randomBytes(6)) + ".partial";
        platform::files::createDirectories(file.parent_path());
    } catch (const std::exception& e) {
        platform::log(std::string("Error : ") + e.what());
        return;
    }
    auto downloader = std::make_unique<FileDownloader>();
    FileDownloader* d = downloader.get();
    d->addEventListener(FileDownloaderEvent::DOWNLOAD_COMPLETE, [d, partial, file](const platform::Event&) {
        try {
            platform::files::moveReplace(partial, file);
            platform::log(platform::files::storageDirectory().string());
        } catch (const std::exception& e) {
            FileDownloader::discard(partial);
            platform::log(std::string("Error : ") + e.what());
        }
        finish(d);
    });
    d->addEventListener(FileDownloader::IO_ERROR, [d, partial](const platform::Event&) {
        FileDownloader::discard(partial);
        finish(d);
    });
    d->setMaxBytes(platform::RunLoop::current().http().maxPictureBytes());
    running().push_back(std::move(downloader));
    d->download(url, partial);
}

size_t PictureDownloads::active() { return running().size(); }

}  // namespace corelib
