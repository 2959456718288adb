#include "ivracore/classes/DiffStringer.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace ivracore {

namespace diff {

namespace {

// The comparison runs on UTF-16 code units, as the reference does.
using View = std::u16string_view;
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
void appendText(std::u32string& a, std::u32string_view b) { a += b; }
// b followed by a, where b is what precedes a.
void prependText(View b, View& a) { a = a.empty() ? b : View(a.data() - b.size(), a.size() + b.size()); }
void prependText(std::u32string_view b, std::u32string& a) { a.insert(0, b); }

template <class C>
size_t commonPrefix(std::basic_string_view<C> a, std::basic_string_view<C> b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

template <class C>
size_t commonSuffix(std::basic_string_view<C> a, std::basic_string_view<C> b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
    return i;
}

// The merge clean-up on the operations from index first to the end.
template <class D>
void cleanupMergeFrom(std::vector<D>& diffs, size_t first) {
    using Text = decltype(D::text);
    using View = std::basic_string_view<typename Text::value_type>;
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
                        size_t common = commonPrefix(View(textInsert), View(textDelete));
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
                        common = commonSuffix(View(textInsert), View(textDelete));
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
    const char16_t* const a = text1.data();
    const char16_t* const b = text2.data();
    const char16_t* const lastA = a + length1 - 1;
    const char16_t* const lastB = b + length2 - 1;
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

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Moves the operation boundaries that fall between the two units of a
// surrogate pair. Comparing code units, an equality may end with the first
// unit of a pair, or begin with the second, whose other unit lies in the
// edits beside it. That unit is the same in both texts. Edits of one kind
// (only deleted or only inserted text) slide by that one unit where the
// unit they give up equals the one they take (as the merge clean-up slides
// edits); otherwise the equality gives the unit to the edits in both texts,
// which then hold whole characters. An equality left empty vanishes and
// the edits around it become one run. Operations whose boundaries all lie
// between characters stay exactly as they are.
// REQUIRES: pieces cover text1 and text2 in order (merged), and both texts
// are well-formed UTF-16.
void keepPairsWhole(Pieces& pieces, View text1, View text2) {
    bool split = false;
    for (size_t i = 0; i < pieces.size() && !split; ++i) {
        const View t = pieces[i].text;
        if (pieces[i].operation != Operation::EQUAL || t.empty()) continue;
        split = (i > 0 && isLowSurrogate(t.front())) || (i + 1 < pieces.size() && isHighSurrogate(t.back()));
    }
    if (!split) return;

    // Equalities and runs of edits by their positions in the two texts.
    struct Segment {
        bool equal;
        size_t start1, length1, start2, length2;
    };
    std::vector<Segment> segments;
    size_t pos1 = 0, pos2 = 0;
    for (const Piece& p : pieces) {
        const size_t n = p.text.size();
        if (n == 0) continue;
        if (p.operation == Operation::EQUAL) {
            segments.push_back({true, pos1, n, pos2, n});
            pos1 += n;
            pos2 += n;
            continue;
        }
        if (segments.empty() || segments.back().equal) segments.push_back({false, pos1, 0, pos2, 0});
        if (p.operation == Operation::DELETE) {
            segments.back().length1 += n;
            pos1 += n;
        } else {
            segments.back().length2 += n;
            pos2 += n;
        }
    }

    const auto lastUnit = [&](const Segment& e) { return text1[e.start1 + e.length1 - 1]; };
    std::vector<Segment> out;
    for (size_t k = 0; k < segments.size(); ++k) {
        Segment s = segments[k];
        if (s.equal) {
            if (!out.empty() && !out.back().equal && isLowSurrogate(text1[s.start1])) {
                // The second unit of a pair begun in the edits before.
                ++out.back().length1;
                ++out.back().length2;
                ++s.start1;
                ++s.start2;
                --s.length1;
                --s.length2;
                if (s.length1 == 0) continue;
            }
            out.push_back(s);
            continue;
        }
        if (!out.empty() && out.back().equal && isHighSurrogate(lastUnit(out.back()))) {
            Segment& before = out.back();
            // Edits of one kind lie in one text; in the other the equalities
            // around them meet, so the next one begins with the pair's second unit.
            Segment* after = k + 1 < segments.size() ? &segments[k + 1] : nullptr;
            const bool oneKind = (s.length1 == 0) != (s.length2 == 0) && after;
            const View edit = s.length1 != 0 ? text1.substr(s.start1, s.length1) : text2.substr(s.start2, s.length2);
            if (oneKind && edit.back() == lastUnit(before)) {
                // Slide left by one unit.
                --before.length1;
                --before.length2;
                --s.start1;
                --s.start2;
                --after->start1;
                --after->start2;
                ++after->length1;
                ++after->length2;
            } else if (oneKind && edit.front() == text1[after->start1]) {
                // Slide right by one unit.
                ++before.length1;
                ++before.length2;
                ++s.start1;
                ++s.start2;
                ++after->start1;
                ++after->start2;
                --after->length1;
                --after->length2;
                if (after->length1 == 0) after->equal = false;  // vanished: the next edits join these
                out.push_back(s);
                continue;
            } else {
                // The first unit of a pair that ends in these edits.
                --before.length1;
                --before.length2;
                --s.start1;
                --s.start2;
                ++s.length1;
                ++s.length2;
            }
            if (before.length1 == 0) out.pop_back();
        }
        if (!out.empty() && !out.back().equal) {
            // Two runs of edits meet: they are neighbours in both texts.
            out.back().length1 += s.length1;
            out.back().length2 += s.length2;
        } else {
            out.push_back(s);
        }
    }

    pieces.clear();
    for (const Segment& s : out) {
        if (s.equal) {
            pieces.push_back({Operation::EQUAL, text1.substr(s.start1, s.length1)});
            continue;
        }
        if (s.length1 != 0) pieces.push_back({Operation::DELETE, text1.substr(s.start1, s.length1)});
        if (s.length2 != 0) pieces.push_back({Operation::INSERT, text2.substr(s.start2, s.length2)});
    }
}

// The operations of one comparison, in a buffer reused between calls.
const Pieces& compare(View text1, View text2) {
    thread_local Pieces pieces;
    pieces.clear();
    diffMainInto(text1, text2, pieces);
    keepPairsWhole(pieces, text1, text2);
    return pieces;
}

// The UTF-16 code units of a UTF-8 text; ill-formed sequences become
// U+FFFD. Returns whether every byte was ASCII.
bool decodeInto(std::string_view utf8, std::u16string& out) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const size_t length = utf8.size();
    out.resize(length);  // never more units than bytes
    char16_t* o = out.data();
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
        if (c < 0) {
            *o++ = u'\uFFFD';
        } else if (c < 0x10000) {
            *o++ = static_cast<char16_t>(c);
        } else {
            *o++ = static_cast<char16_t>(U16_LEAD(c));
            *o++ = static_cast<char16_t>(U16_TRAIL(c));
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return false;
}

// The code points of a UTF-8 text; ill-formed sequences become U+FFFD.
void decodeInto(std::string_view utf8, std::u32string& out) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto end = static_cast<int64_t>(utf8.size());
    out.clear();
    out.reserve(utf8.size());
    int64_t i = 0;
    while (i < end) {
        UChar32 c;
        U8_NEXT(s, i, end, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
}

char* putUtf8(char* p, char32_t c) {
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
    return p;
}

// The code points of UTF-16 text, a unit of a pair that stands alone as
// U+FFFD (a piece never holds one: see keepPairsWhole).
template <class F>
void forEachCodePoint(View text, F&& f) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (isHighSurrogate(u) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            f(static_cast<char32_t>(U16_GET_SUPPLEMENTARY(u, text[i + 1])));
            ++i;
        } else {
            f(isHighSurrogate(u) || isLowSurrogate(u) ? U'\uFFFD' : static_cast<char32_t>(u));
        }
    }
}

// Appends text in UTF-8.
void appendUtf8(std::string& out, View text) {
    const size_t start = out.size();
    out.resize(start + text.size() * 3);  // at most three bytes per unit
    char* p = out.data() + start;
    forEachCodePoint(text, [&p](char32_t c) { p = putUtf8(p, c); });
    out.resize(static_cast<size_t>(p - out.data()));
}

void appendUtf8(std::string& out, std::u32string_view text) {
    const size_t start = out.size();
    out.resize(start + text.size() * 4);
    char* p = out.data() + start;
    for (char32_t c : text) p = putUtf8(p, c >= 0xD800 && c <= 0xDFFF ? U'\uFFFD' : c);
    out.resize(static_cast<size_t>(p - out.data()));
}

// One side of a comparison: its UTF-16 code units (in a buffer reused
// between calls), and its UTF-8 bytes when every character is ASCII, so
// that a piece's bytes are copied instead of encoded.
class Side {
public:
    Side(std::string_view utf8, std::u16string& buffer) : units_(buffer) {
        ascii_ = decodeInto(utf8, buffer);
        if (ascii_) bytes_ = utf8;
    }
    View units() const { return units_; }
    void append(std::string& out, View piece) const {
        if (ascii_)
            out.append(bytes_.substr(static_cast<size_t>(piece.data() - units_.data()), piece.size()));
        else
            appendUtf8(out, piece);
    }

private:
    const std::u16string& units_;
    std::string_view bytes_;
    bool ascii_ = false;
};

}  // namespace

Diffs diffMain(std::u32string_view text1, std::u32string_view text2) {
    std::u16string units1, units2;
    for (auto [text, units] : {std::pair{text1, &units1}, std::pair{text2, &units2}}) {
        for (char32_t c : text) {
            if (c >= 0x10000 && c <= 0x10FFFF) {
                units->push_back(static_cast<char16_t>(U16_LEAD(c)));
                units->push_back(static_cast<char16_t>(U16_TRAIL(c)));
            } else {
                units->push_back(c < 0xD800 || (c > 0xDFFF && c < 0x10000) ? static_cast<char16_t>(c) : u'\uFFFD');
            }
        }
    }
    Diffs diffs;
    for (const Piece& p : compare(units1, units2)) {
        std::u32string text;
        forEachCodePoint(p.text, [&text](char32_t c) { text.push_back(c); });
        diffs.push_back({p.operation, std::move(text)});
    }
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

    thread_local std::u16string beforeBuffer, afterBuffer;
    const diff::Side before(beforeString, beforeBuffer);
    const diff::Side after(afterString, afterBuffer);
    DiffResult result;
    result.original_sentence.reserve(beforeString.size() + 64);
    result.user_sentence.reserve(afterString.size() + 64);
    // EQUAL and DELETE texts lie in the expected sentence, INSERT texts in
    // the learner's.
    for (const diff::Piece& d : diff::compare(before.units(), after.units())) {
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
