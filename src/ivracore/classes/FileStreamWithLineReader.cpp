#include "ivracore/classes/FileStreamWithLineReader.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <system_error>
#include <type_traits>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "ivracore/classes/SrtParser.h"
#include "platform/Log.h"

namespace ivracore {

namespace {

// Bytes a line converter is given at once while it looks for a line end;
// grows for long lines so that the calls stay few.
constexpr std::size_t kFirstScanChunk = 256;
// The stdio buffer of the file.
constexpr std::size_t kFileBufferBytes = 64 * 1024;

// Names compared in place (a library call per line would cost more than the
// comparison of a few letters).
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

std::string toUtf8(const char16_t* units, std::size_t count) {
    if (count == 0) return {};
    UErrorCode err = U_ZERO_ERROR;
    int32_t length = 0;
    u_strToUTF8(nullptr, 0, &length, units, static_cast<int32_t>(count), &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return {};
    std::string out(static_cast<std::size_t>(length), '\0');
    err = U_ZERO_ERROR;
    u_strToUTF8(out.data(), length, nullptr, units, static_cast<int32_t>(count), &err);
    return U_FAILURE(err) ? std::string() : out;
}

// Whether the byte 0x0A is a line feed wherever it stands in a text of the
// converter's character set: the character sets that encode the line feed
// as that one byte and never use it inside another character (ASCII and
// its single-byte supersets, UTF-8, the multi-byte sets whose trail bytes
// lie above the control range, and the 7-bit shifting encodings). UTF-16
// and UTF-32, EBCDIC and the compressing encodings do not qualify.
bool lineFeedIsByte(UConverter* c) {
    switch (ucnv_getType(c)) {
        case UCNV_UTF8:
        case UCNV_CESU8:
        case UCNV_US_ASCII:
        case UCNV_LATIN_1:
        case UCNV_ISO_2022:
        case UCNV_HZ:
        case UCNV_UTF7:
        case UCNV_ISCII:
            return true;
        case UCNV_SBCS:
        case UCNV_MBCS: {
            // Table-based: as long as the line feed is the byte 0x0A (not so in EBCDIC).
            UErrorCode err = U_ZERO_ERROR;
            std::unique_ptr<UConverter, decltype(&ucnv_close)> probe(ucnv_clone(c, &err), &ucnv_close);
            if (!probe || U_FAILURE(err)) return false;
            ucnv_resetFromUnicode(probe.get());
            const UChar lf = u'\n';
            char bytes[8];
            const int32_t n = ucnv_fromUChars(probe.get(), bytes, sizeof bytes, &lf, 1, &err);
            return U_SUCCESS(err) && n == 1 && bytes[0] == '\n';
        }
        default:
            return false;
    }
}

}  // namespace

void FileStreamWithLineReader::ConverterCloser::operator()(UConverter* c) const { ucnv_close(c); }

FileStreamWithLineReader::FileStreamWithLineReader() = default;

FileStreamWithLineReader::~FileStreamWithLineReader() { close(); }

bool FileStreamWithLineReader::open(const std::filesystem::path& file) {
    close();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    const auto length = std::filesystem::file_size(file, ec);
    if (ec) return false;
    file_ = std::fopen(file.c_str(), "rb");
    if (!file_) return false;
    // Small refills are served from a larger stdio buffer, so that the
    // number of reads from the system does not follow the refill size.
    std::setvbuf(file_, nullptr, _IOFBF, kFileBufferBytes);
    fileLength_ = length;
    filePos_ = 0;
    resetConverter();
    return true;
}

void FileStreamWithLineReader::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    fileLength_ = 0;
    filePos_ = 0;
    buffer_.clear();
    bufferStart_ = 0;
}

void FileStreamWithLineReader::setBufferSize(unsigned value) {
    if (value == 0) {
        bufferSize_ = DEFAULT_BUFFER_SIZE;
        platform::log("FileStreamWithLineReader: Buffer set to default size of 512 bytes.");
        return;
    }
    bufferSize_ = value;
}

uint64_t FileStreamWithLineReader::bytesAvailable() const { return unconsumed().size() + fileRemaining(); }

uint64_t FileStreamWithLineReader::position() const { return filePos_ - unconsumed().size(); }

void FileStreamWithLineReader::setPosition(uint64_t value) {
    if (!file_) return;
    buffer_.clear();
    bufferStart_ = 0;
    filePos_ = std::min(value, fileLength_);
    if (filePos_ == 0) resetConverter();  // the start of the file: its byte order mark is read again
    std::fseek(file_, static_cast<long>(filePos_), SEEK_SET);
}

void FileStreamWithLineReader::consume(std::size_t n) {
    bufferStart_ += n;
    if (bufferStart_ >= buffer_.size()) {
        buffer_.clear();
        bufferStart_ = 0;
    }
}

bool FileStreamWithLineReader::refill() {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(bufferSize_, fileRemaining()));
    if (!file_ || want == 0) return false;
    // Drop the consumed bytes first, so the buffer never grows past what is unconsumed.
    if (bufferStart_ > 0) {
        buffer_.erase(0, bufferStart_);
        bufferStart_ = 0;
    }
    const std::size_t old = buffer_.size();
    buffer_.resize(old + want);
    const std::size_t got = std::fread(buffer_.data() + old, 1, want, file_);
    buffer_.resize(old + got);
    filePos_ += got;
    if (got < want) fileLength_ = filePos_;  // the file ended early (shrunk or unreadable)
    return got > 0;
}

bool FileStreamWithLineReader::fill(std::size_t n) {
    while (unconsumed().size() < n)
        if (!refill()) return false;
    return true;
}

void FileStreamWithLineReader::handBackBuffer() {
    if (!file_ || unconsumed().empty()) return;
    filePos_ -= unconsumed().size();
    buffer_.clear();
    bufferStart_ = 0;
    std::fseek(file_, static_cast<long>(filePos_), SEEK_SET);
}

void FileStreamWithLineReader::useCharSet(std::string_view charSet) {
    const std::string name(charSet);
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = name.empty() ? nullptr : ucnv_open(name.c_str(), &err);
    if (!c || U_FAILURE(err)) {
        if (c) ucnv_close(c);
        platform::log("FileStreamWithLineReader: Unknown character set \"" + name + "\", reading as utf-8.");
        err = U_ZERO_ERROR;
        c = ucnv_open("utf-8", &err);
    }
    converter_.reset(c);
    converterName_ = name;
    converterUtf8_ = c && ucnv_getType(c) == UCNV_UTF8;
    lineFeedIsByte_ = c && lineFeedIsByte(c);
}

void FileStreamWithLineReader::resetConverter() {
    if (converter_) ucnv_resetToUnicode(converter_.get());
}

std::size_t FileStreamWithLineReader::findLineEnd(Converter& scan, std::size_t& scanned) {
    const std::string_view bytes = unconsumed();
    if (lineFeedIsByte_) {
        const void* lf = std::memchr(bytes.data() + scanned, '\n', bytes.size() - scanned);
        scanned = bytes.size();
        return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data()) + 1 : 0;
    }
    // Other character sets: decode a copy of the converter in growing pieces
    // until a line feed comes out; the offsets tell where its bytes end.
    std::size_t chunk = kFirstScanChunk;
    while (scanned < bytes.size()) {
        const std::string_view piece = bytes.substr(scanned, chunk);
        // The state before the piece, to decode it again if the output did not fit.
        Converter before;
        for (std::size_t capacity = piece.size() * 2 + 16;; capacity *= 2) {
            UErrorCode err = U_ZERO_ERROR;
            if (!scan) scan.reset(ucnv_clone(converter_.get(), &err));
            else if (!before) before.reset(ucnv_clone(scan.get(), &err));
            if (!scan || U_FAILURE(err)) return 0;  // out of memory: no line end found
            if (units_.size() < capacity) units_.resize(capacity);
            if (offsets_.size() < capacity) offsets_.resize(capacity);
            const char* source = piece.data();
            char16_t* target = units_.data();
            err = U_ZERO_ERROR;
            ucnv_toUnicode(scan.get(), &target, units_.data() + capacity, &source, piece.data() + piece.size(),
                           offsets_.data(), false, &err);
            if (err == U_BUFFER_OVERFLOW_ERROR) {
                // Start the piece again from its state before, with more room.
                if (before) {
                    UErrorCode cloneErr = U_ZERO_ERROR;
                    scan.reset(ucnv_clone(before.get(), &cloneErr));
                } else {
                    scan.reset();
                }
                continue;
            }
            const auto produced = static_cast<std::size_t>(target - units_.data());
            const auto lf = std::find(units_.begin(), units_.begin() + static_cast<std::ptrdiff_t>(produced), u'\n');
            if (lf != units_.begin() + static_cast<std::ptrdiff_t>(produced)) {
                const auto i = static_cast<std::size_t>(lf - units_.begin());
                // The line feed's bytes end where the next character's begin;
                // when it is the last character out, at the bytes that do not
                // yet form a character.
                std::size_t end = piece.size();
                if (i + 1 < produced && offsets_[i + 1] >= 0) {
                    end = static_cast<std::size_t>(offsets_[i + 1]);
                } else {
                    UErrorCode pendingErr = U_ZERO_ERROR;
                    const int32_t pending = ucnv_toUCountPending(scan.get(), &pendingErr);
                    if (U_SUCCESS(pendingErr) && pending > 0)
                        end -= std::min<std::size_t>(static_cast<std::size_t>(pending), end);
                }
                return scanned + end;
            }
            break;
        }
        scanned += piece.size();
        chunk *= 2;
    }
    return 0;
}

std::string FileStreamWithLineReader::decodeLine(std::string_view bytes, bool flush) {
    if (converterUtf8_) return toValidUtf8(bytes);
    // Every converter gives at most two code units per byte; grow on the odd exception.
    std::size_t capacity = bytes.size() * 2 + 16;
    if (units_.size() < capacity) units_.resize(capacity);
    const char* source = bytes.data();
    std::size_t produced = 0;
    for (;;) {
        char16_t* target = units_.data() + produced;
        UErrorCode err = U_ZERO_ERROR;
        ucnv_toUnicode(converter_.get(), &target, units_.data() + capacity, &source, bytes.data() + bytes.size(),
                       nullptr, flush, &err);
        produced = static_cast<std::size_t>(target - units_.data());
        if (err != U_BUFFER_OVERFLOW_ERROR) break;
        capacity *= 2;
        units_.resize(capacity);
    }
    return toUtf8(units_.data(), produced);
}

std::string FileStreamWithLineReader::readLine(std::string_view charSet) {
    if (!file_) return {};
    if (!converter_ || !sameName(charSet, converterName_)) useCharSet(charSet);
    // The line's bytes that earlier refills brought; the rest stays in the buffer.
    lineBytes_.clear();
    Converter scan;
    std::size_t scanned = 0;
    for (;;) {
        if (unconsumed().empty() && !refill()) {
            // The end of the file: everything gathered, an incomplete character
            // at the end as a replacement character.
            std::string line = decodeLine(lineBytes_, true);
            resetConverter();
            return line;
        }
        if (const std::size_t end = findLineEnd(scan, scanned)) {
            std::string_view bytes = unconsumed().substr(0, end);
            if (!lineBytes_.empty()) {
                lineBytes_.append(bytes);
                bytes = lineBytes_;
            }
            std::string line;
            if (converterUtf8_) {
                // The line feed and a carriage return before it are single bytes here.
                bytes.remove_suffix(1);
                if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
                line = toValidUtf8(bytes);
            } else {
                line = decodeLine(bytes, false);
                if (!line.empty() && line.back() == '\n') line.pop_back();
                if (!line.empty() && line.back() == '\r') line.pop_back();
            }
            consume(end);
            return line;
        }
        // No line end yet: keep the bytes and refill (at the end of the file
        // the refill fails and the line ends there).
        lineBytes_.append(unconsumed());
        consume(unconsumed().size());
        scanned = 0;
    }
}

std::optional<uint64_t> FileStreamWithLineReader::readBigEndian(std::size_t n) {
    if (!fill(n)) return std::nullopt;
    const std::string_view bytes = unconsumed();
    uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    consume(n);
    return v;
}

template <class T>
std::optional<T> FileStreamWithLineReader::readValue() {
    const auto v = readBigEndian(sizeof(T));
    if (!v) return std::nullopt;
    if constexpr (std::is_same_v<T, bool>) {
        return *v != 0;
    } else if constexpr (std::is_floating_point_v<T>) {
        using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
        return std::bit_cast<T>(static_cast<Bits>(*v));
    } else {
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(*v));
    }
}

std::optional<bool> FileStreamWithLineReader::readBoolean() { return readValue<bool>(); }
std::optional<int8_t> FileStreamWithLineReader::readByte() { return readValue<int8_t>(); }
std::optional<uint8_t> FileStreamWithLineReader::readUnsignedByte() { return readValue<uint8_t>(); }
std::optional<int16_t> FileStreamWithLineReader::readShort() { return readValue<int16_t>(); }
std::optional<uint16_t> FileStreamWithLineReader::readUnsignedShort() { return readValue<uint16_t>(); }
std::optional<int32_t> FileStreamWithLineReader::readInt() { return readValue<int32_t>(); }
std::optional<uint32_t> FileStreamWithLineReader::readUnsignedInt() { return readValue<uint32_t>(); }
std::optional<float> FileStreamWithLineReader::readFloat() { return readValue<float>(); }
std::optional<double> FileStreamWithLineReader::readDouble() { return readValue<double>(); }

std::optional<std::string> FileStreamWithLineReader::readBytes(uint64_t length) {
    if (!file_) return std::nullopt;
    handBackBuffer();
    if (length == 0) length = fileRemaining();
    if (length > fileRemaining()) return std::nullopt;
    std::string out(static_cast<std::size_t>(length), '\0');
    const std::size_t got = std::fread(out.data(), 1, out.size(), file_);
    if (got < out.size()) {  // the file ended early: consume nothing
        std::fseek(file_, static_cast<long>(filePos_), SEEK_SET);
        return std::nullopt;
    }
    filePos_ += got;
    return out;
}

std::optional<std::string> FileStreamWithLineReader::readUTFBytes(uint64_t length) {
    if (!file_) return std::nullopt;
    if (length == 0) {
        handBackBuffer();
        return std::string();
    }
    auto bytes = readBytes(length);
    if (!bytes) return std::nullopt;
    // Decoded on its own: the line converter and its state stay as they are.
    return toValidUtf8(*bytes);
}

std::optional<std::string> FileStreamWithLineReader::readUTF() {
    if (!file_) return std::nullopt;
    handBackBuffer();
    const uint64_t start = filePos_;
    auto prefix = readBytes(2);
    if (!prefix) return std::nullopt;
    const uint64_t length = (static_cast<uint64_t>(static_cast<unsigned char>((*prefix)[0])) << 8) |
                            static_cast<unsigned char>((*prefix)[1]);
    auto text = readUTFBytes(length);
    if (!text) setPosition(start);
    return text;
}

}  // namespace ivracore
