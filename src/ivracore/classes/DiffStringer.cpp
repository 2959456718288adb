#include "ivracore/classes/DiffStringer.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <unicode/utf8.h>

namespace ivracore {

namespace diff {

namespace {

using View = std::u32string_view;
constexpr size_t npos = View::npos;

// While the differences are computed, each operation's text is a view into
// the two texts being compared: EQUAL and DELETE texts into text1, INSERT
// texts into text2. The operations always cover both texts in order, so the
// text that the merge clean-up joins to a view is the text that stands next
// to it in its own buffer, and a join only widens the view.
struct Piece {
    Operation operation;
    View text;
};
using Pieces = std::vector<Piece>;

// a followed by b, where b is what follows a (see Piece).
void appendText(View& a, View b) { a = a.empty() ? b : View(a.data(), a.size() + b.size()); }
void appendText(std::u32string& a, View b) { a += b; }
// b followed by a, where b is what precedes a.
void prependText(View b, View& a) { a = a.empty() ? b : View(a.data() - b.size(), a.size() + b.size()); }
void prependText(View b, std::u32string& a) { a.insert(0, b); }

size_t commonPrefix(View a, View b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

size_t commonSuffix(View a, View b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
    return i;
}

// The merge clean-up on the operations from index first to the end.
template <class D>
void cleanupMergeFrom(std::vector<D>& diffs, size_t first) {
    using Text = decltype(D::text);
    // Nothing to merge in a single operation (unless it is an empty equality).
    if (diffs.size() - first == 1 &&
        !(diffs.back().operation == Operation::EQUAL && diffs.back().text.empty()))
        return;
    const auto at = [&](std::ptrdiff_t i) -> D& { return diffs[first + static_cast<size_t>(i)]; };
    const auto iter = [&](std::ptrdiff_t i) { return diffs.begin() + static_cast<std::ptrdiff_t>(first) + i; };
    const auto count = [&] { return static_cast<std::ptrdiff_t>(diffs.size() - first); };

    // A dummy equality at the end closes the last run of edits.
    diffs.push_back({Operation::EQUAL, Text()});
    std::ptrdiff_t pointer = 0;
    std::ptrdiff_t countDelete = 0;
    std::ptrdiff_t countInsert = 0;
    Text textDelete;
    Text textInsert;
    while (pointer < count()) {
        switch (at(pointer).operation) {
            case Operation::INSERT:
                ++countInsert;
                appendText(textInsert, at(pointer).text);
                ++pointer;
                break;
            case Operation::DELETE:
                ++countDelete;
                appendText(textDelete, at(pointer).text);
                ++pointer;
                break;
            case Operation::EQUAL:
                if (countDelete + countInsert > 1) {
                    if (countDelete != 0 && countInsert != 0) {
                        // Factor out a common prefix into the previous equality.
                        size_t common = commonPrefix(textInsert, textDelete);
                        if (common != 0) {
                            const std::ptrdiff_t before = pointer - countDelete - countInsert;
                            if (before > 0 && at(before - 1).operation == Operation::EQUAL) {
                                appendText(at(before - 1).text, View(textDelete).substr(0, common));
                            } else {
                                diffs.insert(iter(0), D{Operation::EQUAL, Text(View(textDelete).substr(0, common))});
                                ++pointer;
                            }
                            textInsert = textInsert.substr(common);
                            textDelete = textDelete.substr(common);
                        }
                        // Factor out a common suffix into the next equality.
                        common = commonSuffix(textInsert, textDelete);
                        if (common != 0) {
                            prependText(View(textDelete).substr(textDelete.size() - common), at(pointer).text);
                            textInsert = textInsert.substr(0, textInsert.size() - common);
                            textDelete = textDelete.substr(0, textDelete.size() - common);
                        }
                    }
                    // Replace the run (at least two operations) by at most one
                    // deletion and one insertion, and step over the equality.
                    std::ptrdiff_t write = pointer - countDelete - countInsert;
                    if (!textDelete.empty()) at(write++) = D{Operation::DELETE, textDelete};
                    if (!textInsert.empty()) at(write++) = D{Operation::INSERT, textInsert};
                    diffs.erase(iter(write), iter(pointer));
                    pointer = write + 1;
                } else if (pointer != 0 && at(pointer - 1).operation == Operation::EQUAL) {
                    // Merge this equality into the previous one.
                    appendText(at(pointer - 1).text, at(pointer).text);
                    diffs.erase(iter(pointer));
                } else {
                    ++pointer;
                }
                countInsert = 0;
                countDelete = 0;
                textDelete = Text();
                textInsert = Text();
                break;
        }
    }
    if (count() > 0 && diffs.back().text.empty()) diffs.pop_back();  // the dummy

    // Single edits between two equalities that can slide over one of them to
    // remove it: A<ins>BA</ins>C -> <ins>AB</ins>AC.
    bool changes = false;
    pointer = 1;
    while (pointer < count() - 1) {
        D& previous = at(pointer - 1);
        D& edit = at(pointer);
        D& next = at(pointer + 1);
        if (previous.operation == Operation::EQUAL && next.operation == Operation::EQUAL) {
            if (View(edit.text).ends_with(previous.text)) {
                // Slide the edit over the previous equality.
                const size_t length = edit.text.size();
                prependText(previous.text, edit.text);
                edit.text = edit.text.substr(0, length);
                prependText(previous.text, next.text);
                diffs.erase(iter(pointer - 1));
                changes = true;
            } else if (View(edit.text).starts_with(next.text)) {
                // Slide the edit over the next equality.
                appendText(previous.text, next.text);
                appendText(edit.text, next.text);
                edit.text = edit.text.substr(next.text.size());
                diffs.erase(iter(pointer + 1));
                changes = true;
            }
        }
        ++pointer;
    }
    if (changes) cleanupMergeFrom(diffs, first);
}

// The five parts of a half-match: prefix and suffix of text1, prefix and
// suffix of text2, and the common middle.
struct HalfMatch {
    View text1A, text1B, text2A, text2B, common;
};

// Does a substring of shortText, seeded by the quarter of longText at i,
// cover at least half of longText? Parts in long/short order.
std::optional<HalfMatch> halfMatchAt(View longText, View shortText, size_t i) {
    const View seed = longText.substr(i, longText.size() / 4);
    size_t bestCommon = 0;
    HalfMatch best;
    for (size_t j = shortText.find(seed); j != npos; j = shortText.find(seed, j + 1)) {
        const size_t prefixLength = commonPrefix(longText.substr(i), shortText.substr(j));
        const size_t suffixLength = commonSuffix(longText.substr(0, i), shortText.substr(0, j));
        if (bestCommon < suffixLength + prefixLength) {
            bestCommon = suffixLength + prefixLength;
            best.common = shortText.substr(j - suffixLength, bestCommon);
            best.text1A = longText.substr(0, i - suffixLength);
            best.text1B = longText.substr(i + prefixLength);
            best.text2A = shortText.substr(0, j - suffixLength);
            best.text2B = shortText.substr(j + prefixLength);
        }
    }
    if (bestCommon * 2 >= longText.size()) return best;
    return std::nullopt;
}

// Do the texts share a substring at least half as long as the longer text?
// Parts in text1/text2 order; the common middle as a view into text1.
std::optional<HalfMatch> halfMatch(View text1, View text2) {
    const bool firstLonger = text1.size() > text2.size();
    const View longText = firstLonger ? text1 : text2;
    const View shortText = firstLonger ? text2 : text1;
    if (longText.size() < 4 || shortText.size() * 2 < longText.size()) return std::nullopt;

    // Seeds at the second and at the third quarter.
    std::optional<HalfMatch> hm1 = halfMatchAt(longText, shortText, (longText.size() + 3) / 4);
    std::optional<HalfMatch> hm2 = halfMatchAt(longText, shortText, (longText.size() + 1) / 2);
    std::optional<HalfMatch> hm;
    if (!hm1 && !hm2) return std::nullopt;
    if (!hm2)
        hm = hm1;
    else if (!hm1)
        hm = hm2;
    else
        hm = hm1->common.size() > hm2->common.size() ? hm1 : hm2;

    if (firstLonger) {
        // The common middle follows the long text's prefix.
        return HalfMatch{hm->text1A, hm->text1B, hm->text2A, hm->text2B,
                         text1.substr(hm->text1A.size(), hm->common.size())};
    }
    // The short text is text1: its common middle is already a view into it.
    return HalfMatch{hm->text2A, hm->text2B, hm->text1A, hm->text1B, hm->common};
}

void diffMainInto(View text1, View text2, Pieces& out);

// Myers' bisection: the middle snake of the two texts, where the problem is
// split; false when the texts have nothing in common.
bool middleSnake(View text1, View text2, size_t& splitX, size_t& splitY) {
    const auto length1 = static_cast<std::ptrdiff_t>(text1.size());
    const auto length2 = static_cast<std::ptrdiff_t>(text2.size());
    const std::ptrdiff_t maxD = (length1 + length2 + 1) / 2;
    const std::ptrdiff_t vOffset = maxD;
    const std::ptrdiff_t vLength = 2 * maxD;
    // Reused between calls; two spare slots keep every index inside.
    thread_local std::vector<std::ptrdiff_t> scratch;
    scratch.assign(static_cast<size_t>(2 * (vLength + 2)), -1);
    std::ptrdiff_t* const v1 = scratch.data();
    std::ptrdiff_t* const v2 = scratch.data() + vLength + 2;
    v1[vOffset + 1] = 0;
    v2[vOffset + 1] = 0;
    // The texts from the front, and from the back (lastA[-i] is the i-th
    // character from the end).
    const char32_t* const a = text1.data();
    const char32_t* const b = text2.data();
    const char32_t* const lastA = a + length1 - 1;
    const char32_t* const lastB = b + length2 - 1;
    const std::ptrdiff_t delta = length1 - length2;
    // With an odd total the front path meets the reverse path.
    const bool front = delta % 2 != 0;
    std::ptrdiff_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    for (std::ptrdiff_t d = 0; d < maxD; ++d) {
        // Walk the front path one step.
        for (std::ptrdiff_t k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
            const std::ptrdiff_t k1Offset = vOffset + k1;
            // Down from diagonal k1 + 1, or right from k1 - 1 when that
            // reaches further (both slots exist: the arrays have a spare one
            // at each end).
            const std::ptrdiff_t down = v1[k1Offset + 1];
            const std::ptrdiff_t right = v1[k1Offset - 1] + 1;
            std::ptrdiff_t x1 = (k1 == -d || (k1 != d && right - 1 < down)) ? down : right;
            std::ptrdiff_t y1 = x1 - k1;
            // Every slot read was written in an earlier step, so the
            // coordinates are never negative; the test keeps reads inside.
            if (x1 >= 0 && y1 >= 0) {
                const std::ptrdiff_t limit = std::min(length1 - x1, length2 - y1);
                std::ptrdiff_t n = 0;
                while (n < limit && a[x1 + n] == b[y1 + n]) ++n;
                x1 += n;
                y1 += n;
            }
            v1[k1Offset] = x1;
            if (x1 > length1) {
                k1end += 2;  // ran off the right of the graph
            } else if (y1 > length2) {
                k1start += 2;  // ran off the bottom of the graph
            } else if (front) {
                const std::ptrdiff_t k2Offset = vOffset + delta - k1;
                if (k2Offset >= 0 && k2Offset < vLength && v2[k2Offset] != -1 && x1 >= length1 - v2[k2Offset]) {
                    splitX = static_cast<size_t>(x1);
                    splitY = static_cast<size_t>(y1);
                    return true;
                }
            }
        }
        // Walk the reverse path one step.
        for (std::ptrdiff_t k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
            const std::ptrdiff_t k2Offset = vOffset + k2;
            const std::ptrdiff_t down = v2[k2Offset + 1];
            const std::ptrdiff_t right = v2[k2Offset - 1] + 1;
            std::ptrdiff_t x2 = (k2 == -d || (k2 != d && right - 1 < down)) ? down : right;
            std::ptrdiff_t y2 = x2 - k2;
            if (x2 >= 0 && y2 >= 0) {
                const std::ptrdiff_t limit = std::min(length1 - x2, length2 - y2);
                std::ptrdiff_t n = 0;
                while (n < limit && lastA[-(x2 + n)] == lastB[-(y2 + n)]) ++n;
                x2 += n;
                y2 += n;
            }
            v2[k2Offset] = x2;
            if (x2 > length1) {
                k2end += 2;  // ran off the left of the graph
            } else if (y2 > length2) {
                k2start += 2;  // ran off the top of the graph
            } else if (!front) {
                const std::ptrdiff_t k1Offset = vOffset + delta - k2;
                if (k1Offset >= 0 && k1Offset < vLength && v1[k1Offset] != -1) {
                    const std::ptrdiff_t x1 = v1[k1Offset];
                    if (x1 >= length1 - x2) {
                        splitX = static_cast<size_t>(x1);
                        splitY = static_cast<size_t>(vOffset + x1 - k1Offset);
                        return true;
                    }
                }
            }
        }
    }
    return false;
}

// The differences of two texts without a common prefix or suffix.
void computeInto(View text1, View text2, Pieces& out) {
    if (text1.empty()) {
        out.push_back({Operation::INSERT, text2});
        return;
    }
    if (text2.empty()) {
        out.push_back({Operation::DELETE, text1});
        return;
    }
    const bool firstLonger = text1.size() > text2.size();
    const View longText = firstLonger ? text1 : text2;
    const View shortText = firstLonger ? text2 : text1;
    const size_t i = longText.find(shortText);
    if (i != npos) {
        // The shorter text is inside the longer one.
        const Operation edit = firstLonger ? Operation::DELETE : Operation::INSERT;
        out.push_back({edit, longText.substr(0, i)});
        out.push_back({Operation::EQUAL, firstLonger ? text1.substr(i, shortText.size()) : text1});
        out.push_back({edit, longText.substr(i + shortText.size())});
        return;
    }
    if (shortText.size() == 1) {
        // A single character that is not inside the other text.
        out.push_back({Operation::DELETE, text1});
        out.push_back({Operation::INSERT, text2});
        return;
    }
    if (std::optional<HalfMatch> hm = halfMatch(text1, text2)) {
        diffMainInto(hm->text1A, hm->text2A, out);
        out.push_back({Operation::EQUAL, hm->common});
        diffMainInto(hm->text1B, hm->text2B, out);
        return;
    }
    size_t x = 0, y = 0;
    if (middleSnake(text1, text2, x, y)) {
        diffMainInto(text1.substr(0, x), text2.substr(0, y), out);
        diffMainInto(text1.substr(x), text2.substr(y), out);
        return;
    }
    // No commonality at all.
    out.push_back({Operation::DELETE, text1});
    out.push_back({Operation::INSERT, text2});
}

// Appends the merged operations of text1 -> text2 to out.
void diffMainInto(View text1, View text2, Pieces& out) {
    if (text1 == text2) {
        if (!text1.empty()) out.push_back({Operation::EQUAL, text1});
        return;
    }
    const size_t first = out.size();
    const size_t prefixLength = commonPrefix(text1, text2);
    if (prefixLength != 0) out.push_back({Operation::EQUAL, text1.substr(0, prefixLength)});
    text1.remove_prefix(prefixLength);
    text2.remove_prefix(prefixLength);
    const size_t suffixLength = commonSuffix(text1, text2);
    const View suffix = text1.substr(text1.size() - suffixLength);
    text1.remove_suffix(suffixLength);
    text2.remove_suffix(suffixLength);

    computeInto(text1, text2, out);
    if (!suffix.empty()) out.push_back({Operation::EQUAL, suffix});
    cleanupMergeFrom(out, first);
}

// The operations of one comparison, in a buffer reused between calls.
const Pieces& compare(View text1, View text2) {
    thread_local Pieces pieces;
    pieces.clear();
    diffMainInto(text1, text2, pieces);
    return pieces;
}

// The code points of a UTF-8 text; ill-formed sequences become U+FFFD.
// Returns whether every byte was ASCII.
bool decodeInto(std::string_view utf8, std::u32string& out) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const size_t length = utf8.size();
    out.resize(length);
    char32_t* o = out.data();
    uint8_t high = 0;
    for (size_t i = 0; i < length; ++i) high |= s[i];
    if (high < 0x80) {
        for (size_t i = 0; i < length; ++i) o[i] = s[i];
        return true;
    }
    int64_t i = 0;
    const auto end = static_cast<int64_t>(length);
    while (i < end) {
        if (s[i] < 0x80) {
            *o++ = s[i++];
            continue;
        }
        UChar32 c;
        U8_NEXT(s, i, end, c);
        *o++ = c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return false;
}

// Appends text in UTF-8. Every character is a Unicode scalar value (the
// decoder below never gives a surrogate).
void appendUtf8(std::string& out, View text) {
    const size_t start = out.size();
    out.resize(start + text.size() * 4);
    char* p = out.data() + start;
    for (char32_t c : text) {
        if (c < 0x80) {
            *p++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *p++ = static_cast<char>(0xE0 | (c >> 12));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *p++ = static_cast<char>(0xF0 | (c >> 18));
            *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(static_cast<size_t>(p - out.data()));
}

// One side of a comparison: its code points (in a buffer reused between
// calls), and its UTF-8 bytes when every character is ASCII, so that a
// piece's bytes are copied instead of encoded.
class Side {
public:
    Side(std::string_view utf8, std::u32string& buffer) : codePoints_(buffer) {
        ascii_ = decodeInto(utf8, buffer);
        if (ascii_) bytes_ = utf8;
    }
    View codePoints() const { return codePoints_; }
    void append(std::string& out, View piece) const {
        if (ascii_)
            out.append(bytes_.substr(static_cast<size_t>(piece.data() - codePoints_.data()), piece.size()));
        else
            appendUtf8(out, piece);
    }

private:
    const std::u32string& codePoints_;
    std::string_view bytes_;
    bool ascii_ = false;
};

}  // namespace

Diffs diffMain(std::u32string_view text1, std::u32string_view text2) {
    Diffs diffs;
    for (const Piece& p : compare(text1, text2)) diffs.push_back({p.operation, std::u32string(p.text)});
    return diffs;
}

void cleanupMerge(Diffs& diffs) { cleanupMergeFrom(diffs, 0); }

std::u32string toCodePoints(std::string_view utf8) {
    std::u32string out;
    decodeInto(utf8, out);
    return out;
}

std::string toUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    appendUtf8(out, text);
    return out;
}

}  // namespace diff

DiffResult DiffStringer::getDiff(std::string_view beforeString, std::string_view afterString) {
    static constexpr std::string_view kDeleteOpen = "<font color='#00FF00'>";
    static constexpr std::string_view kInsertOpen = "<font color='#FF0000'>";
    static constexpr std::string_view kClose = "</font>";

    thread_local std::u32string beforeBuffer, afterBuffer;
    const diff::Side before(beforeString, beforeBuffer);
    const diff::Side after(afterString, afterBuffer);
    DiffResult result;
    result.original_sentence.reserve(beforeString.size() + 64);
    result.user_sentence.reserve(afterString.size() + 64);
    // EQUAL and DELETE texts lie in the expected sentence, INSERT texts in
    // the learner's.
    for (const diff::Piece& d : diff::compare(before.codePoints(), after.codePoints())) {
        switch (d.operation) {
            case diff::Operation::EQUAL:
                before.append(result.original_sentence, d.text);
                before.append(result.user_sentence, d.text);
                break;
            case diff::Operation::DELETE:
                result.original_sentence.append(kDeleteOpen);
                before.append(result.original_sentence, d.text);
                result.original_sentence.append(kClose);
                break;
            case diff::Operation::INSERT:
                result.user_sentence.append(kInsertOpen);
                after.append(result.user_sentence, d.text);
                result.user_sentence.append(kClose);
                break;
        }
    }
    return result;
}

}  // namespace ivracore
