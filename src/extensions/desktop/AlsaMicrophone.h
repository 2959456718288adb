// The default microphone, through ALSA (which reaches PulseAudio or
// PipeWire where the system routes its "default" device there).
//
// The ALSA library is loaded when a microphone is opened, so the program
// needs neither its headers nor the library to build or start: a machine
// without it, or without a capture device, fails open() with a text that says
// which. Reading gives 16 kHz mono 16-bit samples until finish() is called
// (from any thread); it never blocks for longer than a few milliseconds at a
// time, so the reader can watch its deadline.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "extensions/desktop/AudioSource.h"

namespace extensions::desktop {

class AlsaMicrophone : public AudioSource {
public:
    // Opens the capture device (default "default"). Throws std::runtime_error
    // with the reason when there is none.
    static std::unique_ptr<AlsaMicrophone> open(const std::string& device = "default");
    ~AlsaMicrophone() override;

    size_t read(int16_t* out, size_t max) override;
    bool ended() const override { return finished_; }
    std::string describe() const override { return "microphone " + device_; }
    void finish() override { finished_ = true; }

    struct Library;

private:
    AlsaMicrophone(std::shared_ptr<Library> library, void* pcm, std::string device);

    std::shared_ptr<Library> library_;
    void* pcm_;
    std::string device_;
    std::atomic<bool> finished_{false};
};

}  // namespace extensions::desktop
