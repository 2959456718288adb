#include "DownloadView.h"

#include <iostream>

#include "Session.h"
#include "Show.h"
#include "Terminal.h"

namespace ivracli {

DownloadView::DownloadView(Session& session) : session_(session), bar_(session.out(), !session.json) {}

learner::ProgressFn DownloadView::progress() {
    return [this](const learner::Progress& p) { show(p); };
}

void DownloadView::show(const learner::Progress& p) {
    using K = learner::Progress::Kind;
    const Terminal& t = Terminal::instance();
    auto overall = [&](double fraction) {
        return Session::tr("overall") + " " + ProgressBar::bar(fraction, 12) + " " + ProgressBar::percent(fraction);
    };
    switch (p.kind) {
    case K::Waiting: std::cerr << "ivra: " << p.message << std::endl; break;
    case K::Item:
        if (!p.message.empty())
            bar_.line(t.yellow(Session::tr("Update pending")) + ": " + std::to_string(p.id) + " " +
                      Terminal::visible(p.name) + "  (" + Session::tr("changed") + ": " + Terminal::visible(p.message) + ")");
        bar_.line(t.bold(Session::tr("Download Content...") + " " + std::to_string(p.id) + " " + Terminal::visible(p.name)) +
                  (p.bytes > 0 ? "  " + Session::tr("Size") + " " + show::size(p.bytes) : ""));
        break;
    case K::File: {
        std::string suffix = overall(p.overall);
        if (p.speed > 0) suffix += "  " + show::speed(p.speed);
        if (p.remaining >= 0) suffix += ", " + show::sentence("{0} left", {show::duration(p.remaining)});
        bar_.show(std::to_string(p.index) + "/" + std::to_string(p.count) + " " +
                      Terminal::fit(Terminal::visible(p.name), 28),
                  p.fraction, suffix);
        break;
    }
    case K::Arrived:
        bar_.line("  " + t.green("✓") + " " + Terminal::pad(std::to_string(p.index) + "/" + std::to_string(p.count), 6) +
                  Terminal::pad(p.item, 24) + Terminal::pad(Terminal::fit(Terminal::visible(p.name), 28), 30) +
                  Terminal::pad(p.bytes >= 0 ? show::size(p.bytes) : "", 10) + " " + overall(p.overall));
        break;
    default: break;
    }
}

}  // namespace ivracli
