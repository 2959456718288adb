/*
 * Draws a bar that overwrites itself on one terminal line. The drawn_ flag ties the methods
 * together: show sets it, and clear erases the line and resets it. line and the destructor both go
 * through clear, so no remains of a bar are left behind.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "Terminal.h"

namespace ivracli {

ProgressBar::ProgressBar(std::ostream& out, bool enabled)
    : out_(out), enabled_(enabled), redraw_(enabled && Terminal::instance().redraws()) {}

ProgressBar::~ProgressBar() { clear(); }

void ProgressBar::show(const std::string& label, double fraction, const std::string& suffix) {
    if (!redraw_) return;
    std::string text = label + " " + bar(fraction) + " " + percent(fraction);
    if (!suffix.empty()) text += "  " + suffix;
    out_ << "\r\x1b[2K" << Terminal::fit(text, 100) << std::flush;
    drawn_ = true;
}

void ProgressBar::line(const std::string& text) {
    if (!enabled_) return;
    clear();
    out_ << text << "\n" << std::flush;
}

void ProgressBar::clear() {
    if (!drawn_) return;
    out_ << "\r\x1b[2K" << std::flush;
    drawn_ = false;
}

std::string ProgressBar::bar(double fraction, int width) {
    // NaN is replaced first, because clamp would let it through and converting it to int is
    // undefined.
    double f = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
    int filled = static_cast<int>(std::floor(f * width + 1e-9));
    return "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(width - filled), '.') +
           "]";
}

std::string ProgressBar::percent(double fraction) {
    double f = std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0);
    // The small addend makes up for rounding: 0.29 * 100 comes out just under 29 and would be cut
    // to 28.
    return std::to_string(static_cast<int>(std::floor(f * 100 + 1e-9))) + "%";
}

}  // namespace ivracli
