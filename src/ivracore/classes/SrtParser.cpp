/*
 * Turns subtitle text into a list of timed lines and checks or repairs its UTF-8 on the way. parse
 * makes the text well-formed, cuts it into rows, gathers rows into blocks and swaps the finished
 * list in at the end. load feeds a file through parse and posts the outcome to the run loop. The
 * lookups read only the finished list.
 */
#include "ivracore/classes/SrtParser.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <unicode/utf8.h>

#include "platform/Files.h"
#include "platform/RunLoop.h"

namespace ivracore {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Does no checking of its own: the caller must have made sure that count digits stand at position
// at, as findTime does.
int digits(std::string_view s, size_t at, size_t count) {
    int v = 0;
    for (size_t i = 0; i < count; ++i) v = v * 10 + (s[at + i] - '0');
    return v;
}

// Finds the first time "HH:MM:SS,mmm" in row at or after from; sets ms and
// the position after it. The time stands on its own: a digit right before
// the hours or right after the milliseconds makes it part of a longer run of
// digits ("100:00:01,000"), which is not a time.
bool findTime(std::string_view row, size_t from, int64_t& ms, size_t& after) {
    constexpr size_t kLength = 12;  // HH:MM:SS,mmm
    // Adding to i instead of subtracting from the size keeps a row shorter than 12 characters from
    // wrapping the unsigned value.
    for (size_t i = from; i + kLength <= row.size(); ++i) {
        std::string_view t = row.substr(i, kLength);
        const bool bounded =
            (i == 0 || !isDigit(row[i - 1])) && (i + kLength == row.size() || !isDigit(row[i + kLength]));
        if (bounded && isDigit(t[0]) && isDigit(t[1]) && t[2] == ':' && isDigit(t[3]) && isDigit(t[4]) && t[5] == ':' &&
            isDigit(t[6]) && isDigit(t[7]) && t[8] == ',' && isDigit(t[9]) && isDigit(t[10]) && isDigit(t[11])) {
            // For example, "01:02:03,004" gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004.
            ms = ((int64_t{digits(t, 0, 2)} * 60 + digits(t, 3, 2)) * 60 + digits(t, 6, 2)) * 1000 + digits(t, 9, 3);
            after = i + kLength;
            return true;
        }
    }
    return false;
}

}  // namespace

// Runs of ASCII are stepped over eight bytes at a time.
bool isValidUtf8(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            ++i;
            while (i + 8 <= n) {
                uint64_t word;
                // memcpy reads the word from any alignment. The mask then tests the top bit of all
                // eight bytes, which works in either byte order; on a hit the outer loop goes on
                // byte by byte.
                std::memcpy(&word, s + i, 8);
                if (word & 0x8080808080808080ull) break;
                i += 8;
            }
            continue;
        }
        const uint8_t b = s[i];
        if ((b & 0xF0) == 0xE0) {
            // Three bytes (most scripts of Asia), usually many in a row: the
            // pattern 1110xxxx 10xxxxxx 10xxxxxx checked at once, then the
            // second byte's range for the leads of overlong forms (E0) and
            // surrogates (ED).
            do {
                if (i + 3 > n) return false;
                // The first byte lands in the low bits. For E0 B8 81 (U+0E01), w is 0x81B8E0 and
                // the mask leaves 0x8080E0; the second byte B8 is not below A0, so it passes.
                const uint32_t w = s[i] | (uint32_t{s[i + 1]} << 8) | (uint32_t{s[i + 2]} << 16);
                if ((w & 0xC0C0F0u) != 0x8080E0u) return false;
                const uint32_t lead = w & 0x0F, c1 = (w >> 8) & 0xFF;
                if ((lead == 0x0 && c1 < 0xA0) || (lead == 0xD && c1 > 0x9F)) return false;
                i += 3;
            } while (i < n && (s[i] & 0xF0) == 0xE0);
        } else if (b >= 0xC2 && b <= 0xDF) {
            // Leads C0 and C1 could only start overlong forms of ASCII, so the branch begins at
            // C2.
            if (i + 2 > n || (s[i + 1] & 0xC0) != 0x80) return false;
            i += 2;
        } else if (b >= 0xF0 && b <= 0xF4) {
            if (i + 4 > n) return false;
            const uint8_t c1 = s[i + 1];
            // After F0 a second byte below 90 would be an overlong form of a value under U+10000.
            const uint8_t low = b == 0xF0 ? 0x90 : 0x80;
            const uint8_t high = b == 0xF4 ? 0x8F : 0xBF;  // at most U+10FFFF
            if (c1 < low || c1 > high || (s[i + 2] & 0xC0) != 0x80 || (s[i + 3] & 0xC0) != 0x80) return false;
            i += 4;
        } else {
            // Bytes 80 to C1 and F5 to FF cannot start a sequence.
            return false;
        }
    }
    return true;
}

std::string toValidUtf8(std::string_view text) {
    if (isValidUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int64_t>(text.size());
    int64_t i = 0;
    while (i < length) {
        const int64_t start = i;
        UChar32 c;
        // U8_NEXT moves i past what it read and gives a negative c for an ill-formed sequence.
        // Well-formed bytes are copied unchanged, so 41 FF 42 becomes "A", U+FFFD, "B".
        U8_NEXT(s, i, length, c);
        if (c < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(text.data() + start, static_cast<size_t>(i - start));
    }
    return out;
}

// Only the lifetime of this flag matters, not its value: it ends with the parser, and the task
// posted by load notices that.
SrtParser::SrtParser() : alive_(std::make_shared<bool>(true)) {}

SrtParser::~SrtParser() = default;

void SrtParser::parse(std::string_view script) {
    // Ill-formed bytes are replaced first; a well-formed script is read in place.
    std::string repaired;
    // The rows are views into script or repaired, so both must outlive the loop; each SrtLine gets
    // its own copy of the text.
    std::string_view text = script;
    if (!isValidUtf8(script)) {
        repaired = toValidUtf8(script);
        text = repaired;
    }

    std::vector<SrtLine> lines;
    std::vector<std::string_view> block;

    auto finishBlock = [&] {
        if (block.size() >= 2) {
            SrtLine line;
            size_t after = 0;
            // The second search starts where the first time ended. "00:00:01,000 --> 00:00:02,500"
            // gives 1000 with after = 12, then 2500; what stands between the times is not checked.
            if (findTime(block[1], 0, line.startTime, after) && findTime(block[1], after, line.endTime, after)) {
                for (size_t r = 2; r < block.size(); ++r) {
                    if (r > 2) line.text += '\n';
                    line.text.append(block[r]);
                }
                lines.push_back(std::move(line));
            }
        }
        block.clear();
    };

    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view row = text.substr(pos, end - pos);
        // Done before the empty test, so a row holding just a carriage return also ends a block.
        if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
        if (row.empty())
            finishBlock();
        else
            block.push_back(row);
        if (last) break;
        pos = end + 1;
    }
    // Closes a last block that has no empty row after it; with no rows pending it does nothing.
    finishBlock();

    // The list is replaced only once parsing is done, and before linesReplaced, so an override
    // sees the new lines.
    lines_ = std::move(lines);
    linesReplaced();
}

bool SrtParser::load(const std::filesystem::path& path) {
    std::optional<std::string> bytes = platform::files::readFile(path);
    // An unreadable file is parsed as empty text, which clears the old list and still calls
    // linesReplaced.
    parse(bytes ? std::string_view(*bytes) : std::string_view());
    std::weak_ptr<bool> alive = alive_;
    platform::RunLoop::current().post([this, alive, ok = bytes.has_value()] {
        // The task holds a plain this, so the flag must be tested before any member is touched.
        if (alive.expired()) return;
        dispatchEvent(platform::Event(ok ? COMPLETE : IO_ERROR));
    });
    return bytes.has_value();
}

const SrtLine* SrtParser::getLineByTime(double ms) const {
    for (const SrtLine& line : lines_)
        if (static_cast<double>(line.startTime) <= ms && ms <= static_cast<double>(line.endTime)) return &line;
    return nullptr;
}

const SrtLine& SrtParser::getLineByIndex(int index) const {
    // The sign is tested before the cast, which would turn -1 into a huge position.
    if (index < 0 || index >= length())
        throw std::out_of_range("subtitle line " + std::to_string(index) + " is outside the list of " +
                                std::to_string(lines_.size()) + " lines");
    return lines_[static_cast<size_t>(index)];
}

}  // namespace ivracore
