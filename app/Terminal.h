// What the terminal can show: whether standard output takes colours and
// redrawn lines, the ANSI styles the front end uses, the colour markup of the
// sentence comparison turned into terminal colours, and the display width of
// a text (Thai vowel and tone marks take no column).
//
// Colours are on only when standard output is a terminal, NO_COLOR is unset
// or empty and TERM is not "dumb"; `--color always|never` overrides. Without
// colours the comparison marks are written as [-left out-] and {+added+}.
//
// Thread: the event thread; one instance per program (set up in main).
#pragma once

#include <string>
#include <string_view>

namespace ivracli {

class Terminal {
public:
    enum class ColorMode { Auto, Always, Never };

    static Terminal& instance();

    void configure(ColorMode mode);
    bool colors() const { return colors_; }
    // True when standard output is a terminal.
    bool interactive() const { return interactive_; }
    // True when progress bars redraw in place: a terminal that is not
    // TERM=dumb (which takes no carriage-return redraws or escape codes).
    bool redraws() const { return redraws_; }
    // True when standard input is a terminal (prompts are shown).
    bool interactiveInput() const { return interactiveInput_; }

    // Text wrapped in an ANSI style when colours are on, unchanged otherwise.
    std::string bold(std::string_view text) const;
    std::string dim(std::string_view text) const;
    std::string green(std::string_view text) const;
    std::string red(std::string_view text) const;
    std::string yellow(std::string_view text) const;
    std::string cyan(std::string_view text) const;

    // The comparison markup "<font color='#00FF00'>x</font>" (green) and
    // "<font color='#FF0000'>x</font>" (red) as terminal colours, or as
    // [-x-] and {+x+} without colours. Other text stays as it is.
    std::string fromMarkup(std::string_view markup) const;

    // Text from a server or a file made safe to print: every control
    // character (C0, DEL and C1; also tab and line breaks) shown in caret
    // notation ("^[" for ESC, "^M" for a carriage return, "^J" for a line
    // feed) or as <U+0085>, so that it can neither move the cursor, change
    // the window title, clear the screen nor fake a line of the program's
    // own output. Invalid UTF-8 is shown as U+FFFD.
    static std::string visible(std::string_view text);

    // Columns the text takes on a terminal.
    static size_t displayWidth(std::string_view utf8);
    // text padded with spaces to width columns (never cut).
    static std::string pad(std::string_view text, size_t width);
    // text cut to at most width columns, with "…" when cut.
    static std::string fit(std::string_view text, size_t width);

private:
    std::string style(const char* code, std::string_view text) const;

    bool colors_ = false;
    bool interactive_ = false;
    bool redraws_ = false;
    bool interactiveInput_ = false;
};

}  // namespace ivracli
