/*
 * Turns text progress reports into a redrawn line with two bars and a lasting line for each
 * arrived file. progress() first hands the files before the current one to arrived(), which adds
 * to bytes_ and files_, and only then draws, so the overall fraction rests on up-to-date totals.
 * succeeded() passes the remaining files, the last included, the same way and clears the bar.
 */
#include "DownloadProgress.h"

#include <algorithm>

#include "Commands.h"
#include "Session.h"
#include "Terminal.h"

namespace ivracli {

namespace {

// Text that is no number, is negative or overflows long gives 0; as a file number or total, that
// makes progress() drop the report.
size_t number(const std::string& text) {
    try {
        long v = std::stol(text);
        return v > 0 ? static_cast<size_t>(v) : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

DownloadProgress::DownloadProgress(Session& session, std::function<File(size_t)> fileAt,
                                   std::function<int64_t()> expectedBytes, std::function<Transfer()> current)
    : session_(session),
      fileAt_(std::move(fileAt)),
      expectedBytes_(std::move(expectedBytes)),
      currentTransfer_(std::move(current)),
      bar_(session.out(), !session.json) {}

double DownloadProgress::overall(size_t cur, size_t tot, double fileFraction, bool withCurrent) const {
    const int64_t expected = expectedBytes_ ? expectedBytes_() : 0;
    if (expected > 0) {
        Transfer t = withCurrent && currentTransfer_ ? currentTransfer_() : Transfer{};
        const int64_t received = std::max<int64_t>(t.received, 0);
        // The total grows when the estimate is too low: with 1000 expected, 600 arrived and 250
        // received of an announced 500, it is 1100 and the fraction 850/1100, about 0.77.
        const int64_t total = std::max({expected, bytes_ + std::max<int64_t>(t.announced, 0), bytes_ + received, int64_t(1)});
        return std::min(1.0, static_cast<double>(bytes_ + received) / static_cast<double>(total));
    }
    if (tot == 0) return 0.0;
    return (static_cast<double>(cur > 0 ? cur - 1 : 0) + fileFraction) / static_cast<double>(tot);
}

void DownloadProgress::progress(const std::string& current, const std::string& total, const std::string& percent) {
    size_t cur = number(current), tot = number(total), pct = number(percent);
    if (cur == 0 || tot == 0) return;
    current_ = cur;
    arrived(cur - 1, tot);
    double file = static_cast<double>(std::min<size_t>(pct, 100)) / 100.0;
    double whole = overall(cur, tot, file, true);
    File f = fileAt_(cur - 1);
    bar_.show(std::to_string(cur) + "/" + std::to_string(tot) + " " + Terminal::fit(f.name, 28), file,
              Session::tr("overall") + " " + ProgressBar::bar(whole, 12) + " " + ProgressBar::percent(whole));
}

void DownloadProgress::succeeded(size_t total) {
    arrived(total, total);
    bar_.clear();
}

void DownloadProgress::arrived(size_t upTo, size_t total) {
    const Terminal& t = Terminal::instance();
    // done_ only grows, so a repeated report adds no second line or bytes.
    while (done_ < upTo) {
        File f = fileAt_(done_);
        ++done_;
        if (f.bytes > 0) bytes_ += f.bytes;
        files_.push_back({{"item_type", f.kind}, {"file", f.name}, {"bytes", f.bytes}});
        // overall() subtracts one from its file number, hence done_ + 1; the last file shows 100%
        // even if the sizes fall short.
        const double whole = done_ == total ? 1.0 : overall(done_ + 1, total, 0.0, false);
        bar_.line("  " + t.green("✓") + " " + Terminal::pad(std::to_string(done_) + "/" + std::to_string(total), 6) +
                  Terminal::pad(f.kind, 24) + Terminal::pad(Terminal::fit(f.name, 28), 30) +
                  Terminal::pad(f.bytes >= 0 ? show::size(f.bytes) : "", 10) + " " + Session::tr("overall") + " " +
                  ProgressBar::bar(whole, 12) + " " + ProgressBar::percent(whole));
    }
}

}  // namespace ivracli
