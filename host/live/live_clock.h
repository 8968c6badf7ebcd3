// The live view's clock: the sound device playing the streamed sound, its position telling
// which sample is heard now, or, without sound or without a device, a silent clock. Every call
// is made on the plug-in's thread; the device's callback runs on SDL's audio thread.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <optional>

#include "sources/streamed_sound.h"

namespace vishost {

class LiveClock {
  public:
    // Opens a device, paused, for `sound`; with no sound, or when no device opens (a line says
    // so), the clock is silent.
    explicit LiveClock(StreamedSound* sound);
    LiveClock(const LiveClock&) = delete;
    LiveClock& operator=(const LiveClock&) = delete;

    // Samples a second: the sound's, or the silent clock's.
    std::int64_t rate() const { return sampleRate; }
    bool paused() const { return isPaused; }
    // The device plays, and the clock runs, from now.
    void start();
    // The sample being heard now. A device that stopped calling back (its server froze) is
    // left for the silent clock, which goes on from what was heard.
    std::int64_t heard();
    // Plays on from `sample`.
    void moveTo(std::int64_t sample);
    // Pauses or goes on; a device that goes on returns the sample to move to (the one heard
    // when it paused).
    std::optional<std::int64_t> togglePause();
    // Closes the device. False when a stalled device is left to the process's end, and SDL
    // with it.
    bool close();

  private:
    static void SDLCALL fillAudio(void* user, Uint8* stream, int bytes);
    void open();
    double secondsSince(Uint64 counter) const;
    void leaveStalledDevice(std::int64_t heard);

    StreamedSound* sound;
    SDL_AudioDeviceID device = 0;
    std::int64_t sampleRate;
    // Guarded by the audio device lock while a device is open.
    std::int64_t position = 0;           // next sample handed to the device
    std::int64_t positionAtCallback = 0; // position when the last callback began
    Uint64 callbackCounter = 0;          // when it began
    int bufferSamples = 0;
    Uint64 openedCounter = 0;            // when the device started
    SDL_AudioDeviceID stalledDevice = 0; // a device that stopped calling back

    // The silent clock: the position at `clockStart`, counting on from there unless paused.
    std::int64_t silentBase = 0;
    Uint64 clockStart = 0;
    bool isPaused = false;
};

} // namespace vishost
