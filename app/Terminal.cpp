/*
 * Styles text for the terminal, makes control characters visible and measures text in columns.
 * configure() sets the flags that style() and fromMarkup() read; until it runs they are false and
 * text comes out without escape codes. visible(), displayWidth() and fit() walk their text with
 * the same decoder. Order matters when they are combined: visible() has to come before a style,
 * since it would turn the style's own escape codes into readable characters, while pad() may
 * follow one.
 */
#include "Terminal.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace ivracli {

namespace {

// Next code point of a UTF-8 text from position i (moves i on); an ill-formed
// byte counts as one character.
char32_t nextCodePoint(std::string_view s, size_t& i) {
    // The caller must ensure i < s.size(); the byte is read without a test.
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte tells how many bytes follow. E0 B8 81 has two: 0 becomes 0x38, then 0xE01, a
    // Thai consonant.
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    size_t j = i + 1;
    for (int k = 0; k < extra; ++k, ++j) {
        // A cut or broken sequence uses up just its first byte, so the next call starts at the
        // following one and no valid character behind it is swallowed.
        if (j >= s.size() || (static_cast<unsigned char>(s[j]) & 0xC0) != 0x80) {
            i += 1;
            return 0xFFFD;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(s[j]) & 0x3F);
    }
    i = j;
    return cp;
}

// Combining accents, Thai vowels and tone marks above or below the line, zero-width spaces and
// joiners, and variation selectors.
bool zeroWidth(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || c == 0x0E31 || (c >= 0x0E34 && c <= 0x0E3A) ||
           (c >= 0x0E47 && c <= 0x0E4E) || (c >= 0x200B && c <= 0x200D) || (c >= 0xFE00 && c <= 0xFE0F);
}

// East Asian scripts, full-width forms and emoji, which take two columns.
bool wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
           (c >= 0x1F300 && c <= 0x1FAFF);
}

// Matched byte for byte, including the single quotes and the upper-case digits; any other spelling
// stays ordinary text.
constexpr std::string_view kGreenOpen = "<font color='#00FF00'>";
constexpr std::string_view kRedOpen = "<font color='#FF0000'>";
constexpr std::string_view kClose = "</font>";

}  // namespace

std::string Terminal::visible(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t start = i;
        const char32_t c = nextCodePoint(text, i);
        if (c < 0x20 || c == 0x7F) {
            out += '^';
            // Adding 0x40 gives the caret letter: ESC 0x1B becomes 0x5B, which is '['. DEL would
            // leave that range, so it gets '?'.
            out += static_cast<char>(c == 0x7F ? '?' : c + 0x40);
        } else if (c >= 0x80 && c <= 0x9F) {
            static const char* hex = "0123456789ABCDEF";
            out += "<U+00";
            // For 0x85 the two halves are 8 and 5; c is below 0xA0 here, so two digits suffice.
            out += hex[c >> 4];
            out += hex[c & 0xF];
            out += '>';
        } else if (c == 0xFFFD && i - start == 1) {
            out += "\xEF\xBF\xBD";
        } else {
            // Copies the original bytes, so valid text passes through unchanged.
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

Terminal& Terminal::instance() {
    static Terminal terminal;
    return terminal;
}

// Colours and redraws follow standard output alone; standard input just decides about prompts. An
// unset TERM does not count as dumb.
void Terminal::configure(ColorMode mode) {
    interactive_ = isatty(STDOUT_FILENO) == 1;
    interactiveInput_ = isatty(STDIN_FILENO) == 1;
    const char* noColor = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    const bool dumb = term && std::strcmp(term, "dumb") == 0;
    // NO_COLOR and the mode have no influence here, so a bar can redraw without colours.
    redraws_ = interactive_ && !dumb;
    bool automatic = interactive_ && !(noColor && *noColor) && !dumb;
    // Always wins over a pipe, NO_COLOR and a dumb terminal; with Never both halves are false.
    colors_ = mode == ColorMode::Always || (mode == ColorMode::Auto && automatic);
}

// The code may join several attributes, as in "32;4". The closing sequence resets them all, so
// text after a style nested in another loses the outer one too.
std::string Terminal::style(const char* code, std::string_view text) const {
    if (!colors_) return std::string(text);
    std::string out = "\x1b[";
    out += code;
    out += 'm';
    out += text;
    out += "\x1b[0m";
    return out;
}

std::string Terminal::bold(std::string_view text) const { return style("1", text); }
std::string Terminal::dim(std::string_view text) const { return style("2", text); }
std::string Terminal::green(std::string_view text) const { return style("32", text); }
std::string Terminal::red(std::string_view text) const { return style("31", text); }
std::string Terminal::yellow(std::string_view text) const { return style("33", text); }
std::string Terminal::cyan(std::string_view text) const { return style("36", text); }

std::string Terminal::fromMarkup(std::string_view markup) const {
    std::string out;
    size_t i = 0;
    while (i < markup.size()) {
        // substr() clamps its length near the end of the text, so a mark cut short simply fails to
        // match.
        bool isGreen = markup.substr(i, kGreenOpen.size()) == kGreenOpen;
        bool isRed = !isGreen && markup.substr(i, kRedOpen.size()) == kRedOpen;
        if (!isGreen && !isRed) {
            out += markup[i++];
            continue;
        }
        size_t start = i + (isGreen ? kGreenOpen.size() : kRedOpen.size());
        // The first closing tag ends the mark, so marks do not nest: an inner opening tag would be
        // shown as text.
        size_t end = markup.find(kClose, start);
        if (end == std::string_view::npos) {  // an open mark without its end: show the rest as it is
            out += markup.substr(i);
            break;
        }
        std::string_view inner = markup.substr(start, end - start);
        // With colours off, a green "x" becomes "[-x-]" and a red one "{+x+}", so the two remain
        // distinct.
        if (colors_) {
            // Underlined as well, so that a changed space still shows.
            out += isGreen ? style("32;4", inner) : style("31;4", inner);
        } else {
            out += isGreen ? "[-" : "{+";
            out += inner;
            out += isGreen ? "-]" : "+}";
        }
        i = end + kClose.size();
    }
    return out;
}

size_t Terminal::displayWidth(std::string_view utf8) {
    size_t width = 0;
    for (size_t i = 0; i < utf8.size();) {
        char32_t c = nextCodePoint(utf8, i);
        // Skips to the 'm' that ends the sequences style() writes, so a green "ok" still measures
        // 2. Without an 'm' the rest of the text counts as no columns.
        if (c == 0x1B) {  // an ANSI sequence takes no column
            while (i < utf8.size() && utf8[i] != 'm') ++i;
            if (i < utf8.size()) ++i;
            continue;
        }
        if (zeroWidth(c)) continue;
        width += wide(c) ? 2 : 1;
    }
    return width;
}

std::string Terminal::pad(std::string_view text, size_t width) {
    std::string out(text);
    // Measured in columns, not bytes: a Thai letter with a tone mark is six bytes but one column,
    // and padding by size() would break the alignment.
    size_t w = displayWidth(text);
    if (w < width) out.append(width - w, ' ');
    return out;
}

// Expects text without styles: unlike displayWidth(), the loop does not skip escape sequences, and
// a cut could drop the closing reset.
std::string Terminal::fit(std::string_view text, size_t width) {
    if (displayWidth(text) <= width) return std::string(text);
    std::string out;
    size_t w = 0;
    for (size_t i = 0; i < text.size();) {
        size_t start = i;
        char32_t c = nextCodePoint(text, i);
        size_t cw = zeroWidth(c) ? 0 : wide(c) ? 2 : 1;
        // Keeps one column free for the "…": "abcdefg" at width 5 gives "abcd…". A mark without
        // width still passes once the letters fill their share, so it stays with its letter. A
        // wide character that does not fit is left out whole, and the result may then be a column
        // short.
        if (w + cw + 1 > width) break;
        w += cw;
        out.append(text.substr(start, i - start));
    }
    return out + "…";
}

}  // namespace ivracli
