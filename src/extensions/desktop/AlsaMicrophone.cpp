/*
 * Records from an ALSA capture device through function pointers looked up at run time. Opening a
 * microphone loads the library, or shares the copy already in use, then opens the device without
 * blocking and sets it to the one sample format the recogniser takes. Each microphone holds a
 * share of the library, so the code stays mapped until the last device is closed. Reading polls in
 * short sleeps and checks for a finish request on each round.
 */
#include "extensions/desktop/AlsaMicrophone.h"

#include <dlfcn.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace extensions::desktop {

// The few entry points of libasound that capture needs, looked up at run
// time. Values of the library's enumerations are those of its stable ABI.
struct AlsaMicrophone::Library {
    using Open = int (*)(void**, const char*, int, int);
    using SetParams = int (*)(void*, int, int, unsigned, unsigned, int, unsigned);
    using ReadI = long (*)(void*, void*, unsigned long);
    using Recover = int (*)(void*, int, int);
    using Close = int (*)(void*);
    using StrError = const char* (*)(int);

    static constexpr int STREAM_CAPTURE = 1;
    static constexpr int MODE_NONBLOCK = 1;
    static constexpr int FORMAT_S16_LE = 2;
    static constexpr int ACCESS_RW_INTERLEAVED = 3;

    void* handle = nullptr;
    Open open = nullptr;
    SetParams setParams = nullptr;
    ReadI readi = nullptr;
    Recover recover = nullptr;
    Close close = nullptr;
    StrError strerror = nullptr;

    ~Library() {
        if (!handle) return;
        // The library keeps the configuration it read in a cache of its own.
        using FreeGlobal = int (*)();
        // Looked up without find, because a library that lacks it can still record. It must run
        // before dlclose, which may unmap its code.
        if (auto freeGlobal = reinterpret_cast<FreeGlobal>(::dlsym(handle, "snd_config_update_free_global"))) freeGlobal();
        ::dlclose(handle);
    }

    std::string error(int code) const { return strerror ? strerror(code) : "error " + std::to_string(code); }

    // Keeps only a weak pointer, so the library is unloaded with its last user and loaded again by
    // a later open. The lock stops two threads from loading it at once. When a lookup throws, the
    // half-filled Library closes its handle and nothing is remembered, so the next open tries
    // afresh.
    static std::shared_ptr<Library> load() {
        static std::mutex mutex;
        static std::weak_ptr<Library> loaded;
        std::lock_guard<std::mutex> lock(mutex);
        if (auto existing = loaded.lock()) return existing;
        auto lib = std::make_shared<Library>();
        lib->handle = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!lib->handle) throw std::runtime_error("no microphone: the ALSA library (libasound2) is not installed");
        auto find = [&](const char* name) {
            void* f = ::dlsym(lib->handle, name);
            if (!f) throw std::runtime_error(std::string("no microphone: the ALSA library lacks ") + name);
            return f;
        };
        lib->open = reinterpret_cast<Open>(find("snd_pcm_open"));
        lib->setParams = reinterpret_cast<SetParams>(find("snd_pcm_set_params"));
        lib->readi = reinterpret_cast<ReadI>(find("snd_pcm_readi"));
        lib->recover = reinterpret_cast<Recover>(find("snd_pcm_recover"));
        lib->close = reinterpret_cast<Close>(find("snd_pcm_close"));
        lib->strerror = reinterpret_cast<StrError>(find("snd_strerror"));
        loaded = lib;
        return lib;
    }
};

std::unique_ptr<AlsaMicrophone> AlsaMicrophone::open(const std::string& device) {
    auto lib = Library::load();
    void* pcm = nullptr;
    // Non-blocking mode makes readi answer -EAGAIN when no samples are waiting, which read relies
    // on to keep its time limit.
    if (int rc = lib->open(&pcm, device.c_str(), Library::STREAM_CAPTURE, Library::MODE_NONBLOCK); rc < 0)
        throw std::runtime_error("no microphone: " + device + ": " + lib->error(rc));
    // After the sample rate come permission for ALSA to resample, for hardware that lacks 16 kHz,
    // and the wanted latency in microseconds: 100000 is 0.1 s.
    if (int rc = lib->setParams(pcm, Library::FORMAT_S16_LE, Library::ACCESS_RW_INTERLEAVED, 1, kSampleRate, 1,
                                100000);
        rc < 0) {
        // No object owns pcm yet, so it is closed here by hand.
        lib->close(pcm);
        throw std::runtime_error("the microphone " + device + " cannot record 16 kHz mono: " + lib->error(rc));
    }
    return std::unique_ptr<AlsaMicrophone>(new AlsaMicrophone(std::move(lib), pcm, device));
}

AlsaMicrophone::AlsaMicrophone(std::shared_ptr<Library> library, void* pcm, std::string device)
    : library_(std::move(library)), pcm_(pcm), device_(std::move(device)) {}

AlsaMicrophone::~AlsaMicrophone() {
    // This runs before library_ is released, so the close function is still loaded.
    if (pcm_) library_->close(pcm_);
}

// Zero means either finished or nothing yet; the caller tells them apart with ended().
size_t AlsaMicrophone::read(int16_t* out, size_t max) {
    // Waits up to 20 ms for samples, so that the caller sees its deadline.
    for (int round = 0; round < 4; ++round) {
        if (finished_) return 0;
        // With one channel a frame is one sample, so max and got count samples although ALSA
        // counts frames.
        const long got = library_->readi(pcm_, out, max);
        if (got > 0) return static_cast<size_t>(got);
        if (got == -EAGAIN || got == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // Recover restores the stream after an overrun, an interrupted call or a suspend, and the
        // next round reads again. Other errors come back negative and end the recording.
        if (library_->recover(pcm_, static_cast<int>(got), 1) < 0)
            throw std::runtime_error("the microphone " + device_ + " failed: " + library_->error(static_cast<int>(got)));
    }
    return 0;  // nothing yet
}

}  // namespace extensions::desktop
