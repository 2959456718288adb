#include "DownloadProgress.h"

#include "Commands.h"
#include "Session.h"
#include "Terminal.h"

namespace ivracli {

namespace {

size_t number(const std::string& text) {
    try {
        long v = std::stol(text);
        return v > 0 ? static_cast<size_t>(v) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

DownloadProgress::DownloadProgress(Session& session, std::function<File(size_t)> fileAt)
    : session_(session), fileAt_(std::move(fileAt)), bar_(session.out(), !session.json) {}

void DownloadProgress::progress(const std::string& current, const std::string& total, const std::string& percent) {
    size_t cur = number(current), tot = number(total), pct = number(percent);
    if (cur == 0 || tot == 0) return;
    current_ = cur;
    arrived(cur - 1, tot);
    double file = static_cast<double>(std::min<size_t>(pct, 100)) / 100.0;
    double overall = (static_cast<double>(cur - 1) + file) / static_cast<double>(tot);
    File f = fileAt_(cur - 1);
    bar_.show(std::to_string(cur) + "/" + std::to_string(tot) + " " + Terminal::fit(f.name, 28), file,
              Session::tr("overall") + " " + ProgressBar::bar(overall, 12) + " " + ProgressBar::percent(overall));
}

void DownloadProgress::succeeded(size_t total) {
    arrived(total, total);
    bar_.clear();
}

void DownloadProgress::arrived(size_t upTo, size_t total) {
    const Terminal& t = Terminal::instance();
    while (done_ < upTo) {
        File f = fileAt_(done_);
        ++done_;
        if (f.bytes > 0) bytes_ += f.bytes;
        files_.push_back({{"item_type", f.kind}, {"file", f.name}, {"bytes", f.bytes}});
        double overall = static_cast<double>(done_) / static_cast<double>(total);
        bar_.line("  " + t.green("✓") + " " + Terminal::pad(std::to_string(done_) + "/" + std::to_string(total), 6) +
                  Terminal::pad(f.kind, 24) + Terminal::pad(Terminal::fit(f.name, 28), 30) +
                  Terminal::pad(f.bytes >= 0 ? show::size(f.bytes) : "", 10) + " " + Session::tr("overall") + " " +
                  ProgressBar::bar(overall, 12) + " " + ProgressBar::percent(overall));
    }
}

}  // namespace ivracli
