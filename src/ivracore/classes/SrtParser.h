// SubRip (SRT) subtitle list: parses a whole script text into numbered, timed
// lines and looks lines up by time or by position.
//
// A script is cut into blocks at empty rows. Rows end at a line feed with an
// optional carriage return before it, so a carriage return never stays at the
// end of a row. In a block, row 1 is the line number (not read), row 2 holds
// the start and the end time, each "HH:MM:SS,mmm" standing on its own (two
// digits of hours, three of milliseconds, no digit right before or after),
// and the remaining rows, joined by "\n", are the text. A block with fewer
// than two rows, or without two such times in row 2, is skipped. Bytes that
// are not UTF-8 are replaced by U+FFFD, so every line text is valid UTF-8
// whatever the file held.
//
// Lines are addressed by their position in the list from 0, not by the number
// written in the file.
//
// Thread: the run loop's thread only. load() posts its completion to the
// current run loop; a parser destroyed before then announces nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/EventDispatcher.h"

namespace ivracore {

struct SrtLine {
    int64_t startTime = 0;  // milliseconds
    int64_t endTime = 0;    // milliseconds
    std::string text;       // rows joined by "\n"; may be empty
};

class SrtParser : public platform::EventDispatcher {
public:
    // Event types of load().
    static constexpr const char* COMPLETE = "complete";  // the file was read and parsed
    static constexpr const char* IO_ERROR = "ioError";   // the file could not be read; the list is empty

    SrtParser();
    ~SrtParser() override;

    // Replaces the list with the lines of a whole script text. Never fails:
    // unreadable blocks are skipped.
    void parse(std::string_view script);

    // Reads the file at path and parses it (an unreadable file leaves an empty
    // list). The outcome is also posted to the current run loop as COMPLETE or
    // IO_ERROR. Returns whether the file was read.
    // REQUIRES: a RunLoop exists on this thread.
    bool load(const std::filesystem::path& path);

    // The first line in list order with startTime <= ms <= endTime; nullptr
    // when there is none. The pointer is valid until the next parse or load.
    const SrtLine* getLineByTime(double ms) const;

    // The line at position index. Throws std::out_of_range outside
    // 0..length()-1 (a caller's fault).
    const SrtLine& getLineByIndex(int index) const;

    int length() const { return static_cast<int>(lines_.size()); }
    const std::vector<SrtLine>& lines() const { return lines_; }

protected:
    // Called after the list was replaced, for subclasses that keep per-line data.
    virtual void linesReplaced() {}

private:
    std::vector<SrtLine> lines_;
    std::shared_ptr<bool> alive_;
};

// Whether text is well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF).
bool isValidUtf8(std::string_view text);
// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string toValidUtf8(std::string_view text);

}  // namespace ivracore
