/*
 * Supplies 16 kHz mono 16-bit samples from memory or from a WAV file, and builds WAV bytes from
 * such samples. The file reader checks the header once, when it is constructed, and leaves the
 * stream at the first audio byte. From there nextFrame decodes one frame at a time into a mono
 * value, and read converts the rate: averaging when the file is at 16 kHz or faster, interpolating
 * when it is slower. The resampling state lives in members, so the result does not depend on how
 * the caller sizes its reads.
 */
#include "extensions/desktop/AudioSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace extensions::desktop {

namespace {

// Goes through unsigned char because a plain char of 0x80 or more may be negative and would spread
// its sign over the higher bytes.
uint32_t le32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

uint16_t le16(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

// Full scale is 32768, so 0.5 gives 16384 and -1.0 gives -32768, while 1.0 would give 32768 and is
// held at 32767.
int16_t toSample(double v) {
    return static_cast<int16_t>(std::clamp<long>(std::lround(v * 32768.0), -32768, 32767));
}

void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i) & 0xFF));
}

void put16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}

}  // namespace

size_t BufferSource::read(int16_t* out, size_t max) {
    // At the end of the buffer n is 0, and at_ never passes samples_.size().
    const size_t n = std::min(max, samples_.size() - at_);
    std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(at_), n, out);
    at_ += n;
    return n;
}

WavFileSource::WavFileSource(std::filesystem::path path) : path_(std::move(path)) {
    in_.open(path_, std::ios::binary);
    if (!in_) throw std::runtime_error("cannot open " + path_.string());
    const std::string name = path_.filename().string();
    char header[12];
    if (!in_.read(header, 12) || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0)
        throw std::runtime_error(name + " is not a WAV file");
    bool haveFormat = false;
    for (;;) {
        char chunk[8];
        if (!in_.read(chunk, 8)) throw std::runtime_error(name + " has no audio data");
        const uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // 16 bytes are the least that hold the fields read below; the upper limit keeps a
            // damaged size from causing a huge allocation.
            if (size < 16 || size > 1024) throw std::runtime_error(name + " has a damaged format chunk");
            // Chunks are padded to an even length, so a size of 17 reads 18 bytes and leaves the
            // stream at the next chunk.
            std::vector<char> fmt(size + (size & 1));
            if (!in_.read(fmt.data(), static_cast<std::streamsize>(fmt.size())))
                throw std::runtime_error(name + " has a damaged format chunk");
            format_ = le16(fmt.data());
            channels_ = le16(fmt.data() + 2);
            rate_ = static_cast<int>(le32(fmt.data() + 4));
            bits_ = le16(fmt.data() + 14);
            // The extensible format keeps its real tag in the first two bytes of the sub-format at
            // offset 24, and such a chunk is at least 40 bytes long.
            if (format_ == 0xFFFE && size >= 40) format_ = le16(fmt.data() + 24);  // the sub-format's tag
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) throw std::runtime_error(name + " has audio data before its format");
            // Programs that write to a pipe cannot go back to fill in the size and leave one of
            // these values. UINT64_MAX then stands for an unknown length, and the audio runs to
            // the end of the file.
            dataBytes_ = dataLeft_ = (size == 0 || size == 0xFFFFFFFFu) ? UINT64_MAX : size;
            break;
        } else {
            // Another chunk (LIST, fact, ...): skip it, with its pad byte.
            in_.seekg(static_cast<std::streamoff>(size) + (size & 1), std::ios::cur);
            if (!in_) throw std::runtime_error(name + " has no audio data");
        }
    }
    const bool pcm = format_ == 1 && (bits_ == 8 || bits_ == 16 || bits_ == 24 || bits_ == 32);
    const bool floating = format_ == 3 && (bits_ == 32 || bits_ == 64);
    if (!pcm && !floating)
        throw std::runtime_error(name + " holds audio of format " + std::to_string(format_) + " with " +
                                 std::to_string(bits_) + " bits, not PCM or float");
    if (channels_ < 1 || channels_ > 32) throw std::runtime_error(name + " has " + std::to_string(channels_) + " channels");
    if (rate_ < 4000 || rate_ > 384000)
        throw std::runtime_error(name + " has a sample rate of " + std::to_string(rate_) + " Hz");
    // The checks above make this at least one byte, which seconds() needs for its division.
    frame_.resize(static_cast<size_t>(channels_) * static_cast<size_t>(bits_ / 8));
}

std::string WavFileSource::describe() const { return "file " + path_.filename().string(); }

// An unknown length gives 0. Otherwise 64000 bytes of 4-byte frames at 16000 Hz are 16000 frames,
// or 1 second.
double WavFileSource::seconds() const {
    if (dataBytes_ == UINT64_MAX) return 0;
    return static_cast<double>(dataBytes_) / static_cast<double>(frame_.size()) / rate_;
}

// Gives the mean of the channels, each scaled to about -1 to 1. An incomplete frame at the end is
// dropped.
bool WavFileSource::nextFrame(double& value) {
    if (dataLeft_ < frame_.size()) return false;
    if (!in_.read(frame_.data(), static_cast<std::streamsize>(frame_.size()))) return false;  // cut short: the end
    if (dataLeft_ != UINT64_MAX) dataLeft_ -= frame_.size();
    const int bytes = bits_ / 8;
    double sum = 0;
    for (int c = 0; c < channels_; ++c) {
        const char* p = frame_.data() + c * bytes;
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        double v = 0;
        if (format_ == 3 && bits_ == 32) {
            float f;
            std::memcpy(&f, p, 4);
            v = f;
        } else if (format_ == 3) {
            double d;
            std::memcpy(&d, p, 8);
            v = d;
        } else if (bits_ == 8) {
            // 8-bit WAV samples are unsigned with silence at 128, so 0 becomes -1.0.
            v = (u[0] - 128) / 128.0;
        } else if (bits_ == 16) {
            v = static_cast<int16_t>(le16(p)) / 32768.0;
        } else if (bits_ == 24) {
            int32_t x = static_cast<int32_t>(u[0] | u[1] << 8 | u[2] << 16);
            // Extends the sign of a 24-bit value: FF FF FF reads as 16777215, and taking off
            // 16777216 gives -1.
            if (x & 0x800000) x -= 0x1000000;
            v = x / 8388608.0;
        } else {
            v = static_cast<int32_t>(le32(p)) / 2147483648.0;
        }
        // One NaN or infinity from a float file would otherwise spoil the whole mean it enters, so
        // it counts as silence.
        if (!std::isfinite(v)) v = 0;
        sum += v;
    }
    value = sum / channels_;
    return true;
}

size_t WavFileSource::read(int16_t* out, size_t max) {
    size_t n = 0;
    if (rate_ >= kSampleRate) {
        // Output sample k is the mean of the input frames i with
        // i * 16000 / rate == k (a box filter against aliasing).
        while (n < max) {
            double v;
            if (ended_ || !nextFrame(v)) {
                ended_ = true;
                // The last group has no following frame to close it, so it is sent here. Clearing
                // count_ keeps a later call from sending it again.
                if (count_ > 0) out[n++] = toSample(sum_ / count_);
                count_ = 0;
                break;
            }
            // At 48000 Hz frames 0 to 2 give k = 0 and frame 3 gives 1. At 44100 Hz the groups
            // hold two or three frames.
            const uint64_t k = inputIndex_++ * kSampleRate / static_cast<uint64_t>(rate_);
            // Frame v already belongs to the next group, so the finished mean goes out before v is
            // added.
            if (count_ > 0 && k != k_) {
                out[n++] = toSample(sum_ / count_);
                sum_ = 0;
                count_ = 0;
            }
            k_ = k;
            sum_ += v;
            ++count_;
        }
        return n;
    }
    // Fewer than 16,000 frames a second: output sample j lies at input
    // position j * rate / 16000, between the frames around it.
    while (n < max) {
        // At 8000 Hz sample j = 3 has p = 1.5 and a = 1, so frames 1 and 2 are needed and the
        // result lies halfway between them.
        const double p = static_cast<double>(outIndex_) * rate_ / kSampleRate;
        const auto a = static_cast<uint64_t>(p);
        // The rate is below 16000, so a grows by at most one per output sample. The two frames
        // kept are therefore enough, and no frame is needed again once dropped.
        while (!ended_ && inputIndex_ < a + 2) {
            double v;
            if (!nextFrame(v)) {
                ended_ = true;
                break;
            }
            f0_ = inputIndex_ == 0 ? v : f1_;
            f1_ = v;
            ++inputIndex_;
        }
        if (inputIndex_ < a + 1) break;                              // no frame a: the end
        const bool both = inputIndex_ >= a + 2;
        // When frame a is the last one it sits in f1_, and using it on both sides repeats it
        // instead of reaching past the end.
        const double x0 = both ? f0_ : f1_, x1 = f1_;
        out[n++] = toSample(x0 + (x1 - x0) * (p - static_cast<double>(a)));
        ++outIndex_;
    }
    return n;
}

std::string wavBytes(const std::vector<int16_t>& samples) {
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    std::string s;
    s.reserve(44 + data);
    s += "RIFF";
    // The RIFF size leaves out its own 8 bytes of the 44-byte header, hence 36; 16000 samples are
    // 32000 data bytes and give 32036.
    put32(s, 36 + data);
    s += "WAVEfmt ";
    // The format fields in order: chunk length 16, PCM, one channel, sample rate, bytes per
    // second, bytes per frame, bits per sample.
    put32(s, 16);
    put16(s, 1);
    put16(s, 1);
    put32(s, kSampleRate);
    put32(s, kSampleRate * 2);
    put16(s, 2);
    put16(s, 16);
    s += "data";
    put32(s, data);
    for (int16_t v : samples) put16(s, static_cast<uint16_t>(v));
    return s;
}

}  // namespace extensions::desktop
