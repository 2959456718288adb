// A file input stream that can also read text line by line.
//
// The stream keeps a read-ahead buffer of at most about bufferSize() bytes of
// the file. readLine() cuts lines out of it, decoding them with a named
// character set; a line may be longer than the buffer, and a buffer boundary
// that falls inside a multi-byte character never garbles it. Only the bytes
// of the line itself are decoded, so the work per line is proportional to
// the line whatever the buffer size. Every other read stays consistent with
// the buffer:
//   - typed reads (readBoolean ... readDouble, big-endian) take their bytes
//     from the buffer, refilling it as needed;
//   - raw reads (readBytes, readUTF, readUTFBytes) first hand the buffered
//     bytes back to the file and then read the file directly. They never
//     change what the line decoder knows (the byte order learnt from a mark
//     at the start of a UTF-16 file holds for the lines after a raw read).
// position() and bytesAvailable() always count from the next unconsumed byte.
//
// Reads that need more bytes than the file still holds return nullopt and
// consume nothing. End of file is not an error: readLine() then returns the
// empty text and bytesAvailable() is 0.
//
// Thread: one thread at a time. Owns its file handle; not copyable.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct UConverter;

namespace ivracore {

class FileStreamWithLineReader {
public:
    static constexpr unsigned DEFAULT_BUFFER_SIZE = 512;

    FileStreamWithLineReader();
    ~FileStreamWithLineReader();
    FileStreamWithLineReader(const FileStreamWithLineReader&) = delete;
    FileStreamWithLineReader& operator=(const FileStreamWithLineReader&) = delete;

    // Opens file for reading from its start (closing any file open before).
    // False when it cannot be opened.
    bool open(const std::filesystem::path& file);
    void close();
    bool isOpen() const { return file_ != nullptr; }

    unsigned bufferSize() const { return bufferSize_; }
    // How many bytes one refill takes from the file at most; 0 restores 512.
    void setBufferSize(unsigned value);
    // The bytes read ahead and not yet consumed.
    std::string_view buffer() const { return unconsumed(); }

    // The next line decoded with charSet (an ICU converter name such as
    // "utf-8", "utf-16le" or "windows-874"; an unknown name reads as UTF-8),
    // without its line feed and a carriage return directly before it.
    std::string readLine(std::string_view charSet);
    std::string readMultiByteLine(std::string_view charSet) { return readLine(charSet); }
    std::string readUTFLine() { return readLine("utf-8"); }

    // Bytes not yet consumed: the buffered ones plus those the file still holds.
    uint64_t bytesAvailable() const;
    // The position of the next unconsumed byte.
    uint64_t position() const;
    // Empties the buffer and moves the file to value (at most its length).
    void setPosition(uint64_t value);

    std::optional<bool> readBoolean();
    std::optional<int8_t> readByte();
    std::optional<uint8_t> readUnsignedByte();
    std::optional<int16_t> readShort();
    std::optional<uint16_t> readUnsignedShort();
    std::optional<int32_t> readInt();
    std::optional<uint32_t> readUnsignedInt();
    std::optional<float> readFloat();
    std::optional<double> readDouble();

    // length bytes (0: everything available), read from the file directly.
    std::optional<std::string> readBytes(uint64_t length = 0);
    // A big-endian 16-bit length followed by that many UTF-8 bytes.
    std::optional<std::string> readUTF();
    // length bytes of UTF-8 text (malformed sequences become U+FFFD).
    std::optional<std::string> readUTFBytes(uint64_t length);

private:
    struct ConverterCloser {
        void operator()(UConverter* c) const;
    };
    using Converter = std::unique_ptr<UConverter, ConverterCloser>;

    uint64_t fileRemaining() const { return fileLength_ - filePos_; }
    // The bytes read ahead and not yet consumed.
    std::string_view unconsumed() const { return std::string_view(buffer_).substr(bufferStart_); }
    void consume(std::size_t n);
    // Appends up to bufferSize bytes of the file to the buffer; false at end of file.
    bool refill();
    // Makes the buffer hold at least n bytes; false when the file ends first.
    bool fill(std::size_t n);
    // Moves the file back over the buffered bytes and empties the buffer.
    void handBackBuffer();
    std::optional<uint64_t> readBigEndian(std::size_t n);
    // A big-endian value of T's size from the buffer.
    template <class T>
    std::optional<T> readValue();
    // Selects the converter of the line character set (kept while the name
    // stays the same, so that its state carries from line to line).
    void useCharSet(std::string_view charSet);
    // The number of unconsumed bytes up to and including the line feed that
    // ends the line, or 0 when the buffered bytes hold no line end. scan
    // carries the decoder state over refills (character sets whose line
    // feed is not the byte 0x0A only).
    std::size_t findLineEnd(Converter& scan, std::size_t& scanned);
    // Decodes the bytes of one line with the line converter (moving its
    // state over them) and gives the text in UTF-8.
    std::string decodeLine(std::string_view bytes, bool flush);
    // Back to the state of the start of a file.
    void resetConverter();

    std::FILE* file_ = nullptr;
    uint64_t fileLength_ = 0;
    uint64_t filePos_ = 0;
    unsigned bufferSize_ = DEFAULT_BUFFER_SIZE;
    std::string buffer_;
    std::size_t bufferStart_ = 0;  // buffer_[0, bufferStart_) is consumed
    std::string converterName_;
    Converter converter_;
    bool converterUtf8_ = false;    // UTF-8: lines are copied, not converted
    bool lineFeedIsByte_ = false;   // the byte 0x0A is always a line feed and never part of another character
    // Reused from line to line.
    std::string lineBytes_;
    std::u16string units_;
    std::vector<int32_t> offsets_;
};

}  // namespace ivracore
