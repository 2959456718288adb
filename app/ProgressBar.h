// A progress bar on standard output.
//
// On a terminal the bar is redrawn in place (carriage return, erase line) and
// permanent lines written through line() appear above it. Not on a terminal
// (a pipe, a file, the demo transcript) show() draws nothing, so the output
// stays readable; commands then print one line per finished step with line().
// Off entirely (--json) nothing is written at all.
//
// Thread: the event thread.
#pragma once

#include <iosfwd>
#include <string>

namespace ivracli {

class ProgressBar {
public:
    // enabled: false writes nothing (machine-readable output is on).
    explicit ProgressBar(std::ostream& out, bool enabled = true);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // Redraws the bar: label, the bar for fraction (0..1, clamped) and suffix.
    void show(const std::string& label, double fraction, const std::string& suffix = {});
    // A permanent line (the bar, if drawn, is cleared first and drawn again
    // by the next show).
    void line(const std::string& text);
    // Clears the bar from the terminal.
    void clear();

    // "[#####.....]" of width cells for fraction (0..1, clamped).
    static std::string bar(double fraction, int width = 24);
    // "41%"
    static std::string percent(double fraction);

private:
    std::ostream& out_;
    bool enabled_;
    bool redraw_;
    bool drawn_ = false;
};

}  // namespace ivracli
