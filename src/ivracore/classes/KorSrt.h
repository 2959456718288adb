// A subtitle script whose lines carry exercise tags, with the per-line
// operations of the practice screens.
//
// Inside a line the script author marks words with four kinds of tags, named
// by their tag word: "del", "u", "i" and "b" ("<del>am</del>"). A tag pair is
// an opening tag, the shortest following text and the closing tag of the same
// kind, all on one text row. Pairs are found in any letter case ("<DEL>" is a
// del pair), but tag removal only deletes the lower-case tag strings. Of each
// kind only the first pair of a line is used. The inner text of a pair may
// list alternatives separated by "|" ("<i>is|are|am</i>").
//
// The pure text (getPureText) is the normalised form compared with what the
// learner says: punctuation removed, "’" as "'", the first double space made
// single, trimmed, lower-cased (full Unicode). Underlines ("_") count one per
// UTF-16 code unit of the text they replace.
//
// Positions address lines in list order from 0. A position outside the list is
// the caller's fault: the operations throw std::out_of_range. Texts are UTF-8.
// Thread: the run loop's thread only (see SrtParser); the const operations
// fill a per-line cache of pure texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ivracore/classes/SrtParser.h"

namespace ivracore {

class KorSrt : public SrtParser {
public:
    // time in seconds. The display text of the line shown at that time; the
    // empty text when no line is shown or the line's text is empty.
    std::string getDisplayTextByTime(double time) const;
    // Every first pair of a kind (del, u, i, b in turn) replaced by an
    // underline as long as the pair after tag removal.
    std::string getDisplayTextByIndex(int index) const;
    // The answers filled in: the first del and b pairs by their inner text, the
    // first u pair by an underline, the first i pair by its first alternative.
    std::string getOriDisplayTextByIndex(int index) const;
    // The pure text of the inner text of the line's first pair of that kind;
    // without such a pair, the pure text of the whole line.
    std::string getSampleTextByIndex(int index, std::string_view tag) const;
    // The alternatives of the first pair of that kind in the pure text; empty
    // when there is no such pair.
    std::vector<std::string> getSampleSetByIndex(int index, std::string_view tag) const;
    // Whether the pure text of the line holds a pair of that kind.
    bool tagExistByIndex(int index, std::string_view tag) const;
    // The pure text before the first opening tag of that kind (the empty text
    // when the tag starts the line); the whole pure text without such a tag.
    std::string getBeginTag(int index, std::string_view tag) const;
    // The pure text between the first and the second closing tag of that kind
    // (or the end of the line); the empty text without such a tag.
    std::string getAfterTag(int index, std::string_view tag) const;
    // The pure text with tag removal applied.
    std::string getPlainText(int index) const;
    // The pure text of any text.
    static std::string getPureText(std::string_view text);

    int64_t getStartTimeByIndex(int index) const;  // milliseconds
    int64_t getEndTimeByIndex(int index) const;    // milliseconds

protected:
    void linesReplaced() override;

private:
    // The pure text of a line and the tag kinds that occur in it, computed on
    // first use and kept until the list is replaced: the per-tag operations
    // all start from it, and most kinds are absent from a line.
    struct PureLine {
        std::string text;
        uint8_t opens = 0;   // one bit per kind (del, u, i, b): an opening tag occurs
        uint8_t closes = 0;  // one bit per kind: a closing tag occurs
        bool ready = false;
    };
    const PureLine& pureLine(int index) const;

    mutable std::vector<PureLine> pure_;
};

}  // namespace ivracore
