// The line reader: lines over buffer refills, characters split by a buffer
// boundary, character sets, and typed and raw reads that stay consistent
// with the read-ahead buffer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ivracore/classes/FileStreamWithLineReader.h"
#include "platform/Files.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

using ivracore::FileStreamWithLineReader;

namespace {

class LineReader : public ::testing::Test {
protected:
    // Opens a file holding bytes, with the given buffer size.
    FileStreamWithLineReader& openWith(const std::string& bytes, unsigned bufferSize = 512) {
        platform::files::writeFile(file, bytes);
        size = bytes.size();
        EXPECT_TRUE(stream.open(file));
        stream.setBufferSize(bufferSize);
        return stream;
    }
    // Every line until the end of the file, checking that position and
    // bytesAvailable always add up to the file size.
    std::vector<std::string> allLines(const std::string& charSet) {
        std::vector<std::string> lines;
        while (stream.bytesAvailable() > 0) {
            lines.push_back(stream.readLine(charSet));
            EXPECT_EQ(stream.position() + stream.bytesAvailable(), size);
        }
        return lines;
    }

    testing_support::TempDir dir;
    std::filesystem::path file = dir / "text";
    uint64_t size = 0;
    FileStreamWithLineReader stream;
};

std::string utf16le(const std::u16string& text) {
    std::string out;
    for (char16_t u : text) {
        out += static_cast<char>(u & 0xff);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

TEST_F(LineReader, LineEndsAreDroppedWhateverTheBufferSize) {
    const std::string text = "one\ntwo\r\n\r\nthree and more\r\nlast";
    const std::vector<std::string> expected = {"one", "two", "", "three and more", "last"};
    for (unsigned bufferSize : {1u, 2u, 3u, 4u, 5u, 7u, 512u}) {
        openWith(text, bufferSize);
        EXPECT_EQ(allLines("utf-8"), expected) << "buffer " << bufferSize;
        EXPECT_EQ(stream.readUTFLine(), "") << "at the end";
    }
}

TEST_F(LineReader, LineLongerThanTheBufferIsGatheredOverRefills) {
    const std::string longLine(1000, 'x');
    openWith(longLine + "\nnext\n", 16);
    EXPECT_EQ(stream.readUTFLine(), longLine);
    EXPECT_EQ(stream.position(), 1001u);
    EXPECT_EQ(stream.readUTFLine(), "next");
    EXPECT_EQ(stream.bytesAvailable(), 0u);
    EXPECT_EQ(stream.readUTFLine(), "");
}

TEST_F(LineReader, ThaiCharactersSplitByTheBufferBoundaryStayWhole) {
    // Every Thai character is three bytes in UTF-8, so each of these sizes
    // cuts some character in two.
    const std::string text = "สวัสดีครับ\nภาษาไทย\r\nจบ";
    const std::vector<std::string> expected = {"สวัสดีครับ", "ภาษาไทย", "จบ"};
    for (unsigned bufferSize : {1u, 2u, 4u, 5u, 7u, 8u, 31u}) {
        openWith(text, bufferSize);
        EXPECT_EQ(allLines("utf-8"), expected) << "buffer " << bufferSize;
    }
}

TEST_F(LineReader, CharacterSetsDecodeTheirOwnLineFeeds) {
    openWith(utf16le(u"กข\r\nabc\nค"), 3);  // 3 bytes split every UTF-16 unit
    EXPECT_EQ(allLines("utf-16le"), (std::vector<std::string>{"กข", "abc", "ค"}));

    openWith("\xA1\xA2\n\xA3", 1);  // Thai in the single-byte Windows code page
    EXPECT_EQ(allLines("windows-874"), (std::vector<std::string>{"กข", "ฃ"}));

    openWith("\x93\xFA\x96\x7B\n\x8C\xEA", 3);  // two-byte characters, a refill between their bytes
    EXPECT_EQ(allLines("shift_jis"), (std::vector<std::string>{"日本", "語"}));

    openWith("\x81\x82\x0A\x83\x25\x84", 2);  // EBCDIC: the line feed is 0x25, 0x0A is another character
    EXPECT_EQ(allLines("ibm-037"), (std::vector<std::string>{"ab\u008Ec", "d"}));
}

TEST_F(LineReader, ByteOrderMarkAtTheStartHoldsForEveryLaterLine) {
    // "utf-16" learns the byte order from the mark at the start of the file;
    // the lines after the first, and those after a refill, keep it.
    const std::string text = "\xFF\xFE" + utf16le(u"กข\r\nabc\nค");
    const std::vector<std::string> expected = {"กข", "abc", "ค"};
    for (unsigned bufferSize : {1u, 2u, 3u, 5u, 512u}) {
        openWith(text, bufferSize);
        EXPECT_EQ(allLines("utf-16"), expected) << "buffer " << bufferSize;
        stream.setPosition(0);
        EXPECT_EQ(stream.readLine("utf-16"), "กข") << "again from the start, buffer " << bufferSize;
    }
}

TEST_F(LineReader, RawReadsBetweenLinesKeepTheByteOrderOfTheLines) {
    // Each raw read takes an even number of bytes, so the UTF-16 text goes on
    // after it; the byte order learnt from the mark must survive it.
    struct Case {
        const char* name;
        std::string raw;
        std::function<bool(FileStreamWithLineReader&)> read;
    };
    const Case cases[] = {
        {"readBytes", "\x01\x02", [](FileStreamWithLineReader& s) { return s.readBytes(2) == "\x01\x02"; }},
        {"readUTFBytes", "abcd", [](FileStreamWithLineReader& s) { return s.readUTFBytes(4) == "abcd"; }},
        {"readUTF", std::string("\0\x02hi", 4), [](FileStreamWithLineReader& s) { return s.readUTF() == "hi"; }},
    };
    for (const Case& c : cases) {
        for (unsigned bufferSize : {1u, 3u, 512u}) {
            SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(bufferSize));
            openWith("\xFF\xFE" + utf16le(u"กข\n") + c.raw + utf16le(u"abc\r\nค\nend"), bufferSize);
            EXPECT_EQ(stream.readLine("utf-16"), "กข");
            EXPECT_TRUE(c.read(stream));
            EXPECT_EQ(allLines("utf-16"), (std::vector<std::string>{"abc", "ค", "end"}));
        }
    }
}

TEST_F(LineReader, LongAndShortLinesInEveryKindOfCharacterSet) {
    // Lines around the sizes at which the reader decodes in steps, in a
    // character set whose line feed is found as a byte (UTF-8) and in ones
    // that are decoded to find it (UTF-16 in both byte orders). The text is
    // built in UTF-16 and UTF-8 side by side.
    std::u16string text;
    std::string utf8;
    std::vector<std::string> expected;
    for (size_t length : {0u, 1u, 127u, 128u, 129u, 255u, 256u, 700u, 5000u}) {
        std::string line;
        for (size_t i = 0; i < length; ++i) {
            const bool thai = i % 3 == 0;
            text += thai ? u'ก' : static_cast<char16_t>(u'a' + i % 26);
            line += thai ? std::string("ก") : std::string(1, static_cast<char>('a' + i % 26));
        }
        const bool crlf = length % 2 != 0;
        text += crlf ? u"\r\n" : u"\n";
        utf8 += line + (crlf ? "\r\n" : "\n");
        expected.push_back(line);
    }
    expected.push_back("");  // the end of the file, after the last line feed
    std::string be;
    for (char16_t u : text) {
        be += static_cast<char>(u >> 8);
        be += static_cast<char>(u & 0xff);
    }
    struct Case {
        const char* charSet;
        std::string bytes;
    };
    const Case cases[] = {
        {"utf-8", utf8}, {"utf-16le", utf16le(text)}, {"utf-16be", be}, {"utf-16", "\xFE\xFF" + be}};
    for (const Case& c : cases) {
        for (unsigned bufferSize : {2u, 7u, 512u, 65536u}) {
            SCOPED_TRACE(std::string(c.charSet) + ", buffer " + std::to_string(bufferSize));
            openWith(c.bytes, bufferSize);
            std::vector<std::string> lines = allLines(c.charSet);
            lines.push_back(stream.readLine(c.charSet));
            EXPECT_EQ(lines, expected);
        }
    }
}

TEST_F(LineReader, AnEscapeSequenceCutByTheBufferReadsAsWithoutTheCut) {
    // ISO-2022-JP: "ESC (" is an escape sequence left open by the buffer
    // boundary, which the next ESC shows to be broken. Every buffer size gives
    // the lines of one whole read: no text twice, nothing after it lost.
    const std::string text = "x\x1b(\x1b\nend\n\x1b$B\x30\x21\x1b(B\nlast";
    openWith(text, 512);
    const std::vector<std::string> whole = allLines("iso-2022-jp");
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(whole[1], "end");
    EXPECT_EQ(whole[2], "\xE4\xBA\x9C");  // the kanji of 0x3021
    EXPECT_EQ(whole[3], "last");
    for (unsigned bufferSize : {1u, 2u, 3u, 4u, 5u, 6u, 9u}) {
        openWith(text, bufferSize);
        EXPECT_EQ(allLines("iso-2022-jp"), whole) << "buffer " << bufferSize;
        EXPECT_EQ(stream.readLine("iso-2022-jp"), "") << "at the end, buffer " << bufferSize;
    }
}

TEST_F(LineReader, UnknownCharacterSetReadsAsUtf8) {
    testing_support::LogCapture log;
    openWith("ไทย\nx", 2);
    EXPECT_EQ(stream.readLine("no-such-charset"), "ไทย");
    EXPECT_TRUE(log.contains("no-such-charset"));
}

TEST_F(LineReader, CharacterCutByTheEndOfTheFileBecomesAReplacement) {
    openWith("ok\n\xE0\xB8", 2);
    EXPECT_EQ(stream.readUTFLine(), "ok");
    EXPECT_EQ(stream.readUTFLine(), "\xEF\xBF\xBD");
    EXPECT_EQ(stream.bytesAvailable(), 0u);
}

TEST_F(LineReader, ZeroBufferSizeRestoresTheDefault) {
    testing_support::LogCapture log;
    stream.setBufferSize(7);
    EXPECT_EQ(stream.bufferSize(), 7u);
    stream.setBufferSize(0);
    EXPECT_EQ(stream.bufferSize(), 512u);
    EXPECT_TRUE(log.contains("FileStreamWithLineReader: Buffer set to default size of 512 bytes."));
}

TEST_F(LineReader, TypedReadsTakeTheirBytesFromTheBuffer) {
    const std::string bytes = std::string("hdr\n") + "\x01\x02\x03\x04" + "\xFF\xFE" +
                              std::string("\x3F\xF8\0\0\0\0\0\0", 8) + "tail\n" + "\x01" +
                              std::string("\x40\x20\0\0", 4) + "\x80";
    openWith(bytes, 3);  // values straddle the refills
    EXPECT_EQ(stream.readUTFLine(), "hdr");
    EXPECT_EQ(stream.position(), 4u);
    EXPECT_EQ(stream.readInt(), 0x01020304);
    EXPECT_EQ(stream.position(), 8u);
    EXPECT_EQ(stream.readShort(), -2);
    EXPECT_EQ(stream.readDouble(), 1.5);
    EXPECT_EQ(stream.readUTFLine(), "tail");
    EXPECT_EQ(stream.readBoolean(), true);
    EXPECT_EQ(stream.readFloat(), 2.5f);
    EXPECT_EQ(stream.bytesAvailable(), 1u);
    EXPECT_EQ(stream.readUnsignedShort(), std::nullopt);  // one byte short: nothing consumed
    EXPECT_EQ(stream.bytesAvailable(), 1u);
    EXPECT_EQ(stream.readByte(), -128);
    EXPECT_EQ(stream.readUnsignedByte(), std::nullopt);
    EXPECT_EQ(stream.position(), bytes.size());
}

TEST_F(LineReader, RawReadsHandTheBufferBackToTheFile) {
    const std::string bytes = std::string("line one\nRAW!rest\n") + std::string("\0\x06", 2) + "h\xC3\xA9llo" + "end";
    openWith(bytes);  // the first refill buffers the whole file
    EXPECT_EQ(stream.readUTFLine(), "line one");
    EXPECT_EQ(stream.buffer().size(), bytes.size() - 9);
    EXPECT_EQ(stream.readBytes(4), "RAW!");
    EXPECT_TRUE(stream.buffer().empty());
    EXPECT_EQ(stream.position(), 13u);
    EXPECT_EQ(stream.readUTFLine(), "rest");
    EXPECT_EQ(stream.readUTF(), "h\xC3\xA9llo");
    EXPECT_EQ(stream.position(), bytes.size() - 3);
    EXPECT_EQ(stream.readBytes(4), std::nullopt);  // only three left: nothing consumed
    EXPECT_EQ(stream.readUTFBytes(3), "end");
    EXPECT_EQ(stream.bytesAvailable(), 0u);
}

TEST_F(LineReader, SettingThePositionDropsTheBuffer) {
    openWith("first\nsecond\n", 4);
    EXPECT_EQ(stream.readUTFLine(), "first");
    stream.setPosition(0);
    EXPECT_TRUE(stream.buffer().empty());
    EXPECT_EQ(stream.readUTFLine(), "first");
    stream.setPosition(8);
    EXPECT_EQ(stream.readUTFLine(), "cond");
    EXPECT_EQ(stream.bytesAvailable(), 0u);
}

TEST_F(LineReader, ClosedStreamReadsNothing) {
    EXPECT_FALSE(stream.open(dir / "missing"));
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.readUTFLine(), "");
    EXPECT_EQ(stream.bytesAvailable(), 0u);
    EXPECT_EQ(stream.readInt(), std::nullopt);
    EXPECT_EQ(stream.readBytes(), std::nullopt);
}

}  // namespace
