#include "classes/services/PictureDownloads.h"

#include <exception>
#include <list>
#include <memory>

#include "classes/FileDownloader.h"
#include "classes/events/FileDownloaderEvent.h"
#include "platform/Files.h"
#include "platform/Log.h"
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
    try {
        if (platform::files::exists(file)) platform::files::remove(file);
        platform::files::createDirectories(file.parent_path());
    } catch (const std::exception& e) {
        platform::log(std::string("Error : ") + e.what());
        return;
    }
    auto downloader = std::make_unique<FileDownloader>();
    FileDownloader* d = downloader.get();
    d->addEventListener(FileDownloaderEvent::DOWNLOAD_COMPLETE, [d](const platform::Event&) {
        platform::log(platform::files::storageDirectory().string());
        finish(d);
    });
    d->addEventListener(FileDownloader::IO_ERROR, [d](const platform::Event&) { finish(d); });
    running().push_back(std::move(downloader));
    d->download(url, file);
}

size_t PictureDownloads::active() { return running().size(); }

}  // namespace corelib
