#include "live_clock.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "errors.h"
#include "sources/pulse_connection.h"

namespace vishost {

namespace {

// Sample rate of the silent clock that paces a replay without sound.
constexpr std::int64_t silentClockRate = 48000;

// A device calls back every few tens of milliseconds while it plays; one silent this long has
// stopped (its server froze). As long as a capture waits for a silent server: on a loaded
// machine a server starved for a second or two is slow, not frozen, and the sound must keep
// the clock.
constexpr double deviceStallSeconds = 5.0;

extern "C" void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// ALSA writes its own lines to standard error when SDL probes a machine with no sound card;
// one line of ours says what that means. SDL loads the same library by the same name, so the
// handler set here is the one it uses.
void quietAlsa() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    static void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL);
    if (!alsa) return;
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
        set(&ignoreAlsaMessage);
}

void sayNoDevice(const char* why) {
    std::fprintf(stderr, "vishost: no sound device (%s); the live view runs on a silent clock\n",
                 why);
}

// True when the sound server SDL would play through takes connections but answers none
// (frozen): SDL's own connection would then wait for ever.
bool soundServerFrozen() {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    if (driver && *driver && std::strcmp(driver, "pulseaudio") != 0 &&
        std::strcmp(driver, "pipewire") != 0)
        return false;
    try {
        PulseConnection probe("--window", std::chrono::seconds(5));
        return false;
    } catch (const SoundServerSilent& silent) {
        sayNoDevice(silent.what());
        return true;
    } catch (const InputError&) {
        return false; // no server: SDL looks for another way to play
    }
}

} // namespace

LiveClock::LiveClock(StreamedSound* sound)
    : sound(sound), sampleRate(sound ? sound->sampleRate() : silentClockRate) {
    if (sound) open();
}

void SDLCALL LiveClock::fillAudio(void* user, Uint8* stream, int bytes) {
    auto* self = static_cast<LiveClock*>(user);
    auto* out = reinterpret_cast<float*>(stream);
    const std::int64_t frames = bytes / static_cast<int>(2 * sizeof(float));
    self->positionAtCallback = self->position;
    self->callbackCounter = SDL_GetPerformanceCounter();
    self->sound->copy(self->position, out, static_cast<std::size_t>(frames));
    self->position += frames;
}

void LiveClock::open() {
    if (soundServerFrozen()) return;
    SDL_AudioSpec wanted{}, got{};
    wanted.freq = sound->sampleRate();
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 2;
    wanted.samples = 1024;
    wanted.callback = &LiveClock::fillAudio;
    wanted.userdata = this;
    quietAlsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &got, 0);
        if (!device) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    if (device) {
        bufferSamples = got.samples;
    } else {
        sayNoDevice(SDL_GetError());
    }
}

void LiveClock::start() {
    if (device) {
        openedCounter = SDL_GetPerformanceCounter();
        SDL_PauseAudioDevice(device, 0);
    }
    clockStart = SDL_GetPerformanceCounter();
}

double LiveClock::secondsSince(Uint64 counter) const {
    return static_cast<double>(SDL_GetPerformanceCounter() - counter) /
           static_cast<double>(SDL_GetPerformanceFrequency());
}

std::int64_t LiveClock::heard() {
    if (!device) {
        if (isPaused) return silentBase;
        return silentBase + static_cast<std::int64_t>(secondsSince(clockStart) * sampleRate);
    }
    SDL_LockAudioDevice(device);
    // What the last callback handed over starts to sound about one buffer later.
    std::int64_t heard = positionAtCallback - bufferSamples;
    if (!isPaused && callbackCounter != 0)
        heard += static_cast<std::int64_t>(secondsSince(callbackCounter) * sampleRate);
    heard = std::clamp<std::int64_t>(heard, 0, std::max<std::int64_t>(positionAtCallback, 0));
    const bool stalled =
        !isPaused &&
        secondsSince(callbackCounter != 0 ? callbackCounter : openedCounter) > deviceStallSeconds;
    SDL_UnlockAudioDevice(device);
    if (stalled) leaveStalledDevice(heard);
    return heard;
}

// The device is left alone: closing it would wait for the frozen server too.
void LiveClock::leaveStalledDevice(std::int64_t heard) {
    std::fprintf(stderr, "vishost: the sound device stopped playing; the live view goes on "
                         "on a silent clock\n");
    stalledDevice = device;
    device = 0;
    silentBase = heard;
    clockStart = SDL_GetPerformanceCounter();
}

void LiveClock::moveTo(std::int64_t sample) {
    if (device) {
        SDL_LockAudioDevice(device);
        position = positionAtCallback = sample + bufferSamples;
        callbackCounter = SDL_GetPerformanceCounter();
        SDL_UnlockAudioDevice(device);
    } else {
        silentBase = sample;
        clockStart = SDL_GetPerformanceCounter();
    }
}

std::optional<std::int64_t> LiveClock::togglePause() {
    if (device) {
        // Paused, the clock holds still where the sound stopped.
        const std::int64_t heardNow = heard();
        isPaused = !isPaused;
        SDL_PauseAudioDevice(device, isPaused ? 1 : 0);
        if (!isPaused) return heardNow;
        return std::nullopt;
    }
    const std::int64_t heardNow = heard();
    isPaused = !isPaused;
    silentBase = heardNow;
    clockStart = SDL_GetPerformanceCounter();
    return std::nullopt;
}

bool LiveClock::close() {
    if (device) {
        SDL_CloseAudioDevice(device);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        device = 0;
    }
    if (!stalledDevice) return true;
    // A stalled device is closed only if that ends within a moment: SDL's close waits for
    // its audio thread, which may wait for a frozen server for ever.
    auto closing = std::make_shared<std::promise<void>>();
    std::future<void> closed = closing->get_future();
    std::thread([device = stalledDevice, closing] {
        SDL_CloseAudioDevice(device);
        closing->set_value();
    }).detach();
    stalledDevice = 0;
    if (closed.wait_for(std::chrono::seconds(1)) != std::future_status::ready) return false;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return true;
}

} // namespace vishost
