#include "ivracore/classes/FileStreamWithLineReader.h"

#include <algorithm>
#include <bit>
#include <system_error>
#include <type_traits>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "platform/Log.h"

namespace ivracore {

// UTF-16 code units of a decoded byte range, the byte offset each unit came
// from, and how many leading bytes formed complete characters (the rest are
// the start of a character that the next bytes will complete).
struct FileStreamWithLineReader::Decoded {
    std::u16string units;
    std::vector<int32_t> offsets;
    std::size_t completeBytes = 0;
    // False when the decoder held bytes of an earlier call (an incomplete
    // character or escape sequence): ICU's offsets are then not reliable.
    bool offsetsKnown = true;
    // The decoder's state after all the bytes (none when it was decoded in place).
    std::unique_ptr<UConverter, ConverterCloser> after;
};

namespace {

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
}

void FileStreamWithLineReader::setBufferSize(unsigned value) {
    if (value == 0) {
        bufferSize_ = DEFAULT_BUFFER_SIZE;
        platform::log("FileStreamWithLineReader: Buffer set to default size of 512 bytes.");
        return;
    }
    bufferSize_ = value;
}

uint64_t FileStreamWithLineReader::bytesAvailable() const { return buffer_.size() + fileRemaining(); }

uint64_t FileStreamWithLineReader::position() const { return filePos_ - buffer_.size(); }

void FileStreamWithLineReader::setPosition(uint64_t value) {
    if (!file_) return;
    buffer_.clear();
    filePos_ = std::min(value, fileLength_);
    if (filePos_ == 0) resetConverter();  // the start of the file: its byte order mark is read again
    std::fseek(file_, static_cast<long>(filePos_), SEEK_SET);
}

bool FileStreamWithLineReader::refill() {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(bufferSize_, fileRemaining()));
    if (!file_ || want == 0) return false;
    const std::size_t old = buffer_.size();
    buffer_.resize(old + want);
    const std::size_t got = std::fread(buffer_.data() + old, 1, want, file_);
    buffer_.resize(old + got);
    filePos_ += got;
    if (got < want) fileLength_ = filePos_;  // the file ended early (shrunk or unreadable)
    return got > 0;
}

bool FileStreamWithLineReader::fill(std::size_t n) {
    while (buffer_.size() < n)
        if (!refill()) return false;
    return true;
}

void FileStreamWithLineReader::handBackBuffer() {
    if (!file_ || buffer_.empty()) return;
    filePos_ -= buffer_.size();
    buffer_.clear();
    std::fseek(file_, static_cast<long>(filePos_), SEEK_SET);
}

UConverter* FileStreamWithLineReader::converterFor(const std::string& charSet) {
    if (converter_ && converterName_ == charSet) return converter_.get();
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = charSet.empty() ? nullptr : ucnv_open(charSet.c_str(), &err);
    if (!c || U_FAILURE(err)) {
        if (c) ucnv_close(c);
        platform::log("FileStreamWithLineReader: Unknown character set \"" + charSet + "\", reading as utf-8.");
        err = U_ZERO_ERROR;
        c = ucnv_open("utf-8", &err);
    }
    converter_.reset(c);
    converterName_ = charSet;
    return c;
}

FileStreamWithLineReader::Decoded FileStreamWithLineReader::decode(const std::string& charSet, std::string_view bytes,
                                                                   bool flush) {
    Decoded d;
    // converter_ holds the decoder state at the first buffered byte (a byte
    // order mark seen at the start of the file, a shift state); the bytes are
    // decoded on a copy, and advanceConverter() moves the state on as bytes
    // are consumed.
    UConverter* state = converterFor(charSet);
    UErrorCode heldErr = U_ZERO_ERROR;
    const int32_t held = ucnv_toUCountPending(state, &heldErr);
    d.offsetsKnown = U_SUCCESS(heldErr) && held <= 0;
    // Every converter gives at most two code units per byte; grow on the odd exception.
    for (std::size_t capacity = bytes.size() * 2 + 16;; capacity *= 2) {
        UErrorCode cloneErr = U_ZERO_ERROR;
        std::unique_ptr<UConverter, ConverterCloser> copy(ucnv_clone(state, &cloneErr));
        if (!copy || U_FAILURE(cloneErr)) {  // out of memory: decode from the initial state
            copy.reset();
            ucnv_resetToUnicode(state);
        }
        UConverter* cnv = copy ? copy.get() : state;
        d.units.assign(capacity, u'\0');
        d.offsets.assign(capacity, -1);
        const char* source = bytes.data();
        char16_t* target = d.units.data();
        UErrorCode err = U_ZERO_ERROR;
        ucnv_toUnicode(cnv, &target, d.units.data() + capacity, &source, bytes.data() + bytes.size(),
                       d.offsets.data(), flush, &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) continue;
        const auto produced = static_cast<std::size_t>(target - d.units.data());
        d.units.resize(produced);
        d.offsets.resize(produced);
        d.completeBytes = bytes.size();
        if (!flush) {
            UErrorCode pendingErr = U_ZERO_ERROR;
            const int32_t pending = ucnv_toUCountPending(cnv, &pendingErr);
            if (U_SUCCESS(pendingErr) && pending > 0)
                d.completeBytes -= std::min<std::size_t>(static_cast<std::size_t>(pending), bytes.size());
        }
        d.after = std::move(copy);
        return d;
    }
}

void FileStreamWithLineReader::advanceConverter(std::string_view bytes) {
    if (!converter_ || bytes.empty()) return;
    // Consumed bytes always end on a character boundary, so nothing stays pending.
    std::u16string scratch(bytes.size() * 2 + 16, u'\0');
    const char* source = bytes.data();
    const char* const end = bytes.data() + bytes.size();
    while (source < end) {
        char16_t* target = scratch.data();
        UErrorCode err = U_ZERO_ERROR;
        ucnv_toUnicode(converter_.get(), &target, scratch.data() + scratch.size(), &source, end, nullptr, false, &err);
        if (err != U_BUFFER_OVERFLOW_ERROR) break;
    }
}

void FileStreamWithLineReader::resetConverter() {
    if (converter_) ucnv_resetToUnicode(converter_.get());
}

std::string FileStreamWithLineReader::readLine(const std::string& charSet) {
    std::string gathered;
    if (!file_) return gathered;
    bool needMore = buffer_.empty();
    for (;;) {
        if (needMore) refill();
        const bool atEnd = fileRemaining() == 0;
        // Only whole characters are decoded; an incomplete one at the end
        // stays in the buffer until the next refill (or, at the end of the
        // file, is decoded as a replacement character).
        Decoded d = decode(charSet, buffer_, atEnd);
        auto lf = std::find(d.units.begin(), d.units.end(), u'\n');
        if (lf != d.units.end()) {
            const auto i = static_cast<std::size_t>(lf - d.units.begin());
            gathered += toUtf8(d.units.data(), i);
            std::size_t consumed = d.completeBytes;
            if (d.offsetsKnown) {
                for (std::size_t j = i + 1; j < d.units.size(); ++j) {
                    if (d.offsets[j] >= 0 && static_cast<std::size_t>(d.offsets[j]) <= buffer_.size()) {
                        consumed = static_cast<std::size_t>(d.offsets[j]);
                        break;
                    }
                }
            } else {
                // The fewest bytes whose decoding gives every unit through the line feed.
                std::size_t low = 1, high = d.completeBytes;
                while (low < high) {
                    const std::size_t mid = low + (high - low) / 2;
                    if (decode(charSet, std::string_view(buffer_).substr(0, mid), false).units.size() > i)
                        high = mid;
                    else
                        low = mid + 1;
                }
                consumed = high;
            }
            advanceConverter(std::string_view(buffer_).substr(0, consumed));
            buffer_.erase(0, consumed);
            if (!gathered.empty() && gathered.back() == '\r') gathered.pop_back();
            return gathered;
        }
        gathered += toUtf8(d.units.data(), d.units.size());
        if (atEnd) {
            buffer_.clear();
            resetConverter();
            return gathered;
        }
        // Every unit of the buffer is gathered, so the decoder goes on from
        // the state after all of its bytes (bytes still pending stay inside
        // it): decoding a prefix again could read an escape sequence or an
        // incomplete character differently and give its text twice.
        if (d.after) converter_ = std::move(d.after);
        buffer_.clear();
        needMore = true;
    }
}

std::optional<uint64_t> FileStreamWithLineReader::readBigEndian(std::size_t n) {
    if (!fill(n)) return std::nullopt;
    uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(buffer_[i]);
    buffer_.erase(0, n);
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
    Decoded d = decode("utf-8", *bytes, true);
    return toUtf8(d.units.data(), d.units.size());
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
