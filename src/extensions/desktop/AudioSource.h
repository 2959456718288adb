// Where the desktop speech recogniser hears from: 16 kHz mono 16-bit PCM,
// read in pieces.
//
// Three sources: a buffer handed in by the program (already 16 kHz mono), a
// WAV file (any PCM or float WAV: mixed down to one channel and resampled to
// 16 kHz while it is read, so a file of any length is read a piece at a time),
// and the default microphone (AlsaMicrophone.h). A source is made on the
// event thread and read on the recogniser's worker thread; it is not shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace extensions::desktop {

inline constexpr int kSampleRate = 16000;

class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Fills out with up to max samples and gives how many it wrote. A live
    // source may give 0 while it waits (a few milliseconds at most); ended()
    // tells when no more will come. Throws std::runtime_error when the audio
    // cannot be read (a device error): the text says why.
    virtual size_t read(int16_t* out, size_t max) = 0;
    virtual bool ended() const = 0;
    // What the source is, for messages ("file a.wav", "buffer", "microphone").
    virtual std::string describe() const = 0;
    // The WAV file an external recogniser can read as it is, when the source
    // is one; empty otherwise (the caller writes the samples to a file).
    virtual std::filesystem::path file() const { return {}; }
    // A live source (the microphone) ends when told.
    virtual void finish() {}
};

// Samples in memory.
class BufferSource : public AudioSource {
public:
    explicit BufferSource(std::vector<int16_t> samples) : samples_(std::move(samples)) {}
    size_t read(int16_t* out, size_t max) override;
    bool ended() const override { return at_ == samples_.size(); }
    std::string describe() const override { return "buffer"; }

private:
    std::vector<int16_t> samples_;
    size_t at_ = 0;
};

// A WAV file (RIFF WAVE): PCM of 8, 16, 24 or 32 bits or 32/64-bit float,
// any number of channels and any sample rate (plain or WAVE_FORMAT_EXTENSIBLE).
// The constructor reads the header and throws std::runtime_error for a file
// that cannot be opened or is not such a WAV file. A data chunk whose size
// runs past the end of the file (a recording cut short, or a streamed file
// that gives its size as 0 or 0xFFFFFFFF) is read to the end of the file.
class WavFileSource : public AudioSource {
public:
    explicit WavFileSource(std::filesystem::path path);
    size_t read(int16_t* out, size_t max) override;
    bool ended() const override { return ended_ && count_ == 0; }
    std::string describe() const override;
    std::filesystem::path file() const override { return path_; }

    int sampleRate() const { return rate_; }
    int channels() const { return channels_; }
    // Length of the audio in seconds, from the header (0 when unknown).
    double seconds() const;

private:
    // The next frame mixed down to one channel, in [-1, 1]; false at the end.
    bool nextFrame(double& value);

    std::filesystem::path path_;
    std::ifstream in_;
    int format_ = 1;  // 1 PCM, 3 float
    int channels_ = 1;
    int rate_ = kSampleRate;
    int bits_ = 16;
    uint64_t dataLeft_ = 0;
    uint64_t dataBytes_ = 0;
    std::vector<char> frame_;
    // Resampling state: input frames read so far, the span being averaged
    // (down) or the next output sample and the last two frames (up).
    uint64_t inputIndex_ = 0;
    double sum_ = 0;
    int count_ = 0;
    uint64_t k_ = 0;
    uint64_t outIndex_ = 0;
    double f0_ = 0, f1_ = 0;
    bool ended_ = false;
};

// The bytes of a 16 kHz mono 16-bit PCM WAV file holding samples.
std::string wavBytes(const std::vector<int16_t>& samples);

}  // namespace extensions::desktop
