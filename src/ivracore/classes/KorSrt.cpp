#include "ivracore/classes/KorSrt.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

namespace ivracore {

namespace {

constexpr size_t npos = std::string_view::npos;

// Opening and closing tag of one kind, in lower case.
struct Tag {
    std::string_view open;
    std::string_view close;
};

// The four kinds in the order the display transformations take them.
enum Kind { kDel, kU, kI, kB };
constexpr Tag kTags[] = {{"<del>", "</del>"}, {"<u>", "</u>"}, {"<i>", "</i>"}, {"<b>", "</b>"}};
constexpr std::string_view kWords[] = {"del", "u", "i", "b"};

// The kind of a tag word; -1 for a word other than the four.
int kindOf(std::string_view word) {
    for (int kind = kDel; kind <= kB; ++kind)
        if (word == kWords[kind]) return kind;
    return -1;
}

// The tags of a word. A word other than the four works alike; its tag
// strings are kept in storage.
Tag tagFor(std::string_view word, std::string& storage) {
    if (int kind = kindOf(word); kind >= 0) return kTags[kind];
    storage.assign(1, '<').append(word).append("></").append(word).append(1, '>');
    const std::string_view both = storage;
    return Tag{both.substr(0, word.size() + 2), both.substr(word.size() + 2)};
}

uint8_t kindBit(int kind) { return static_cast<uint8_t>(1u << kind); }

// Whether a line whose kinds are marked in bits may hold tags of this word
// (a word other than the four is always looked for).
bool mayHold(uint8_t bits, std::string_view word) {
    const int kind = kindOf(word);
    return kind < 0 || (bits & kindBit(kind)) != 0;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// First occurrence of a tag string (it starts with "<") in text at or after
// from; with kAnyCase, ASCII letters match in either case. Multi-byte UTF-8
// sequences never hold ASCII bytes, so a byte match is a character match.
template <bool kAnyCase>
size_t findTag(std::string_view text, std::string_view tag, size_t from = 0) {
    const size_t n = tag.size();
    if (text.size() < n) return npos;
    const char* p = text.data();
    for (size_t i = from, last = text.size() - n; i <= last; ++i) {
        const void* hit = std::memchr(p + i, '<', last - i + 1);
        if (!hit) return npos;
        i = static_cast<size_t>(static_cast<const char*>(hit) - p);
        size_t k = 1;
        while (k < n && (kAnyCase ? asciiLower(p[i + k]) : p[i + k]) == tag[k]) ++k;
        if (k == n) return i;
    }
    return npos;
}

// Where the first pair of a kind stands: [begin, end) covers both tags.
struct Pair {
    size_t begin = npos;
    size_t end = 0;
    bool found() const { return begin != npos; }
};

// The leftmost opening tag that is followed on the same row by a closing tag,
// up to the first such closing tag.
Pair findPair(std::string_view text, const Tag& tag) {
    size_t from = 0;
    for (;;) {
        const size_t open = findTag<true>(text, tag.open, from);
        if (open == npos) return {};
        const size_t inner = open + tag.open.size();
        const size_t close = findTag<true>(text, tag.close, inner);
        if (close == npos) return {};
        const size_t row = text.find('\n', inner);
        if (row == npos || row > close) return Pair{open, close + tag.close.size()};
        // Every opening tag before that line feed meets it before a closing tag.
        from = row + 1;
    }
}

void eraseFirst(std::string& text, std::string_view what, size_t from) {
    size_t at = findTag<false>(text, what, from);
    if (at != npos) text.erase(at, what.size());
}

// Deletes the first occurrence of each lower-case tag string, in turn. Every
// occurrence starts at a "<", and deleting a tag string removes its own "<"
// and moves the later ones, so the positions of the "<" are found once and
// then kept up to date.
void removeTags(std::string& text) {
    constexpr size_t kMost = 16;
    size_t marks[kMost];
    size_t count = 0;
    for (size_t at = text.find('<'); at != npos; at = text.find('<', at + 1)) {
        if (count == kMost) {
            // Unusually many: search each tag string in turn.
            const size_t from = marks[0];
            for (const Tag& tag : kTags) {
                eraseFirst(text, tag.open, from);
                eraseFirst(text, tag.close, from);
            }
            return;
        }
        marks[count++] = at;
    }
    auto eraseAtMark = [&](std::string_view what) {
        for (size_t m = 0; m < count; ++m) {
            if (std::string_view(text).substr(marks[m], what.size()) != what) continue;
            text.erase(marks[m], what.size());
            // Only this mark lies inside the deleted text (what holds one "<").
            for (size_t k = m + 1; k < count; ++k) marks[k - 1] = marks[k] - what.size();
            --count;
            return;
        }
    };
    for (const Tag& tag : kTags) {
        eraseAtMark(tag.open);
        eraseAtMark(tag.close);
    }
}

std::string removeTags(std::string_view text) {
    std::string out(text);
    removeTags(out);
    return out;
}

// Number of UTF-16 code units of a valid UTF-8 text.
size_t utf16Length(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++n;  // a character starts here
        if (c >= 0xF0) ++n;           // outside the Basic Multilingual Plane: a surrogate pair
    }
    return n;
}

std::string underline(std::string_view text) { return std::string(utf16Length(text), '_'); }

// The text before the first "|", or all of it.
std::string_view firstAlternative(std::string_view text) { return text.substr(0, text.find('|')); }

std::vector<std::string> splitAlternatives(std::string_view text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t bar = text.find('|', start);
        out.emplace_back(text.substr(start, bar == npos ? npos : bar - start));
        if (bar == npos) return out;
        start = bar + 1;
    }
}

struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Scripts without letter case that subtitle texts use often: Thai and Lao,
// and the Japanese and Chinese blocks from Hiragana to the unified ideographs.
bool isCaselessScript(UChar32 c) { return (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x3040 && c <= 0x9FFF); }

// Full Unicode lower-casing with the root locale's rules. ASCII letters are
// mapped in place; the case mapping runs only when some other character has a
// lower-case form (Thai, for one, has none).
void toLower(std::string& text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    bool mapped = false;
    for (int32_t i = 0; i < length && !mapped;) {
        if (s[i] < 0x80) {
            text[static_cast<size_t>(i)] = asciiLower(text[static_cast<size_t>(i)]);
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, length, c);
        mapped = c >= 0 && !isCaselessScript(c) && u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED);
    }
    if (!mapped) return;

    static const std::unique_ptr<UCaseMap, CaseMapCloser> map([] {
        UErrorCode status = U_ZERO_ERROR;
        return ucasemap_open("", 0, &status);
    }());
    if (!map || text.size() > INT32_MAX / 2) return;
    std::string out(text.size() + text.size() / 2 + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                              static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) return;
        out.resize(static_cast<size_t>(length));
        text = std::move(out);
        return;
    }
}

// Each first pair of a kind, in turn, replaced by an underline as long as the
// pair after tag removal.
std::string displayText(std::string text) {
    for (const Tag& tag : kTags) {
        Pair p = findPair(text, tag);
        if (!p.found()) continue;
        std::string inner = removeTags(std::string_view(text).substr(p.begin, p.end - p.begin));
        text.replace(p.begin, p.end - p.begin, underline(inner));
    }
    return text;
}

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string KorSrt::getPureText(std::string_view text) {
    std::string out(text.size(), '\0');
    char* o = out.data();
    // Drop the punctuation, straighten the right single quotation mark.
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c == '.' || c == '?' || c == '!' || c == ',' || c == '-') continue;
        } else if ((c == 0xE2 || c == 0xE3) && i + 2 < text.size()) {
            const auto b1 = static_cast<unsigned char>(text[i + 1]);
            const auto b2 = static_cast<unsigned char>(text[i + 2]);
            bool drop = false;
            if (c == 0xE2) {
                if (b1 == 0x80 && b2 == 0x99) {  // ’
                    *o++ = '\'';
                    i += 2;
                    continue;
                }
                drop = (b1 == 0x86 && b2 == 0x92)       // →
                       || (b1 == 0x80 && b2 == 0xA6)    // …
                       || (b1 == 0x80 && b2 == 0x9D);   // ”
            } else {
                drop = (b1 == 0x80 && (b2 == 0x82 || b2 == 0x81 || b2 == 0x8C || b2 == 0x8D))  // 。、「」
                       || (b1 == 0x82 && b2 == 0x9C)                                           // ゜
                       || (b1 == 0x83 && b2 == 0xBB);                                          // ・
            }
            if (drop) {
                i += 2;
                continue;
            }
        }
        *o++ = static_cast<char>(c);
    }
    out.resize(static_cast<size_t>(o - out.data()));
    // Only the first double space becomes single.
    for (size_t i = 0; i + 1 < out.size(); ++i) {
        if (out[i] == ' ' && out[i + 1] == ' ') {
            out.erase(i, 1);
            break;
        }
    }
    // Trim spaces, tabs and line breaks.
    size_t end = out.size();
    while (end > 0 && isTrimmed(out[end - 1])) --end;
    size_t begin = 0;
    while (begin < end && isTrimmed(out[begin])) ++begin;
    out.erase(end);
    out.erase(0, begin);
    toLower(out);
    return out;
}

void KorSrt::linesReplaced() { pure_.assign(lines().size(), PureLine()); }

const KorSrt::PureLine& KorSrt::pureLine(int index) const {
    const SrtLine& line = getLineByIndex(index);
    PureLine& pure = pure_[static_cast<size_t>(index)];
    if (!pure.ready) {
        pure.text = getPureText(line.text);
        // The pure text is lower case, so the tags stand in lower case too.
        const std::string_view text = pure.text;
        for (size_t at = text.find('<'); at != npos; at = text.find('<', at + 1)) {
            for (int kind = kDel; kind <= kB; ++kind) {
                if (text.substr(at, kTags[kind].open.size()) == kTags[kind].open) pure.opens |= kindBit(kind);
                if (text.substr(at, kTags[kind].close.size()) == kTags[kind].close) pure.closes |= kindBit(kind);
            }
        }
        pure.ready = true;
    }
    return pure;
}

std::string KorSrt::getDisplayTextByTime(double time) const {
    const SrtLine* line = getLineByTime(time * 1000.0);
    if (!line || line->text.empty()) return {};
    return displayText(line->text);
}

std::string KorSrt::getDisplayTextByIndex(int index) const { return displayText(getLineByIndex(index).text); }

std::string KorSrt::getOriDisplayTextByIndex(int index) const {
    std::string text = getLineByIndex(index).text;
    for (int kind = kDel; kind <= kB; ++kind) {
        Pair p = findPair(text, kTags[kind]);
        if (!p.found()) continue;
        std::string inner = removeTags(std::string_view(text).substr(p.begin, p.end - p.begin));
        if (kind == kU)
            inner = underline(inner);
        else if (kind == kI)
            inner.resize(firstAlternative(inner).size());
        text.replace(p.begin, p.end - p.begin, inner);
    }
    return text;
}

std::string KorSrt::getSampleTextByIndex(int index, std::string_view tag) const {
    const std::string& text = getLineByIndex(index).text;
    std::string storage;
    Pair p = findPair(text, tagFor(tag, storage));
    if (!p.found()) return getPureText(text);
    return getPureText(removeTags(std::string_view(text).substr(p.begin, p.end - p.begin)));
}

std::vector<std::string> KorSrt::getSampleSetByIndex(int index, std::string_view tag) const {
    const PureLine& pure = pureLine(index);
    if (!mayHold(pure.opens & pure.closes, tag)) return {};
    std::string storage;
    Pair p = findPair(pure.text, tagFor(tag, storage));
    if (!p.found()) return {};
    return splitAlternatives(removeTags(std::string_view(pure.text).substr(p.begin, p.end - p.begin)));
}

bool KorSrt::tagExistByIndex(int index, std::string_view tag) const {
    const PureLine& pure = pureLine(index);
    if (!mayHold(pure.opens & pure.closes, tag)) return false;
    std::string storage;
    return findPair(pure.text, tagFor(tag, storage)).found();
}

std::string KorSrt::getBeginTag(int index, std::string_view tag) const {
    const PureLine& pure = pureLine(index);
    if (!mayHold(pure.opens, tag)) return pure.text;
    std::string storage;
    return pure.text.substr(0, findTag<false>(pure.text, tagFor(tag, storage).open));
}

std::string KorSrt::getAfterTag(int index, std::string_view tag) const {
    const PureLine& pure = pureLine(index);
    if (!mayHold(pure.closes, tag)) return {};
    std::string storage;
    const std::string_view close = tagFor(tag, storage).close;
    const size_t first = findTag<false>(pure.text, close);
    if (first == npos) return {};
    const size_t start = first + close.size();
    const size_t second = findTag<false>(pure.text, close, start);
    return pure.text.substr(start, second == npos ? npos : second - start);
}

std::string KorSrt::getPlainText(int index) const {
    std::string pure = pureLine(index).text;
    removeTags(pure);
    return pure;
}

int64_t KorSrt::getStartTimeByIndex(int index) const { return getLineByIndex(index).startTime; }

int64_t KorSrt::getEndTimeByIndex(int index) const { return getLineByIndex(index).endTime; }

}  // namespace ivracore
