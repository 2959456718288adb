// Any bytes as a file for the line reader, in each character set, with any
// buffer size, read line by line or mixing lines with typed and raw reads:
// position and bytesAvailable always add up to the file's length, every line
// read before the end consumes bytes (no endless loop), and a UTF-8 file that
// is valid comes back line for line exactly.
//
// Input: byte 0 picks the character set, byte 1 the buffer size (0: the
// default), byte 2 the mode (0: lines only; otherwise the seed of the mixed
// reads); the rest is the file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ivracore/classes/FileStreamWithLineReader.h"
#include "support/FuzzApp.h"

using namespace ivracore;

namespace {

const char* const kCharSets[] = {"utf-8",     "utf-16le", "utf-16be", "utf-16",     "utf-32le", "windows-874",
                                 "tis-620",   "iso-8859-1", "shift_jis", "euc-kr",  "gb18030",  "big5",
                                 "iso-2022-jp", "no-such-charset", ""};

// Well-formed UTF-8 as ICU reads it: no overlong forms, surrogates or values
// beyond U+10FFFF.
bool validUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if (c >= 0xc2 && c <= 0xdf) { n = 2; cp = c & 0x1f; }
        else if (c >= 0xe0 && c <= 0xef) { n = 3; cp = c & 0x0f; }
        else if (c >= 0xf0 && c <= 0xf4) { n = 4; cp = c & 0x07; }
        else return false;
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t >> 6) != 2) return false;
            cp = (cp << 6) | (t & 0x3f);
        }
        if ((n == 3 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)))
            return false;
        i += n;
    }
    return true;
}

// The lines a reader gives for a UTF-8 file, up to its end.
std::vector<std::string> expectedLines(const std::string& content) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t lf; (lf = content.find('\n', start)) != std::string::npos; start = lf + 1) {
        std::string line = content.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    if (start < content.size()) lines.push_back(content.substr(start));
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    auto& app = fuzzing::FuzzApp::instance();
    const std::string charSet = kCharSets[data[0] % (sizeof kCharSets / sizeof *kCharSets)];
    const unsigned bufferSize = data[1];
    uint32_t seed = data[2];
    const std::string content = fuzzing::text(data + 3, size - 3);
    const auto file = app.writeScratch("lines.txt", content);

    FileStreamWithLineReader reader;
    FUZZ_CHECK(reader.open(file));
    reader.setBufferSize(bufferSize);
    FUZZ_CHECK(reader.bufferSize() == (bufferSize == 0 ? FileStreamWithLineReader::DEFAULT_BUFFER_SIZE : bufferSize));
    const uint64_t length = content.size();
    std::vector<std::string> lines;
    // Every step consumes at least one byte, so the file ends within length steps.
    for (uint64_t step = 0; reader.bytesAvailable() > 0; ++step) {
        FUZZ_CHECK(step <= length);
        const uint64_t before = reader.position();
        unsigned op = 0;
        if (seed != 0) {
            seed = seed * 1103515245u + 12345u;
            op = (seed >> 16) % 8;
        }
        switch (op) {
            case 0: lines.push_back(reader.readLine(charSet)); break;
            case 1: reader.readByte(); break;
            case 2: reader.readShort(); break;
            case 3: reader.readInt(); break;
            case 4: reader.readDouble(); break;
            case 5: reader.readUTF(); break;
            case 6: reader.readUTFBytes((seed >> 8) % 7); break;
            case 7: reader.readBytes(1 + (seed >> 8) % 9); break;
        }
        const uint64_t after = reader.position();
        FUZZ_CHECK(after + reader.bytesAvailable() == length);
        FUZZ_CHECK(after >= before);
        // A line or a one-byte read always moves on; wider reads may find too
        // few bytes and consume nothing, so they are followed by a line.
        if (op == 0 || op == 1) {
            FUZZ_CHECK(after > before);
        } else if (after == before) {
            lines.push_back(reader.readLine(charSet));
            FUZZ_CHECK(reader.position() > before);
            FUZZ_CHECK(reader.position() + reader.bytesAvailable() == length);
        }
    }
    FUZZ_CHECK(reader.readLine(charSet).empty());
    FUZZ_CHECK(reader.position() == length);
    if (data[2] == 0 && charSet == "utf-8" && validUtf8(content)) FUZZ_CHECK(lines == expectedLines(content));
    return 0;
}
