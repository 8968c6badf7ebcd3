// How a frame's packet is made: its spectrum analysed from the sound (or replayed from a
// spectrum file) and its own stretch of sound, frame after frame, or for the frames a live run
// asks for. FrameFeed runs them on its worker; tests call them directly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "frame_pacer.h"
#include "sources/sound_source.h"
#include "sources/sound_window.h"
#include "sources/streamed_sound.h"
#include "spectrum.h"
#include "spectrum_file.h"
#include "spectrum_source.h"

namespace vishost {

struct FeedPlan {
    std::int64_t frames = 0;    // at most this many
    bool endsWithSound = false; // the run ends with the frames that cover the sound
    FrameRate fps;
    bool newestOnly = false; // live: the renderer takes the newest frame, skipping older ones
};

struct FeedInputs {
    SoundSource* sound = nullptr; // or null: replayed spectra alone, frames at 44.1 kHz
    SpectrumSettings spectrum;
    SpectrumReader* replay = nullptr; // spectra from a file in place of the analysis
    bool replayEndsRun = false;       // its end is the run's
    std::int64_t firstReplayFrame = 0;
    // Or a live run's played sound: each frame analysed at the position request() names.
    StreamedSound* played = nullptr;
};

// One frame as the renderer gets it.
struct FramePacket {
    FrameTick tick;
    SpectrumFrame spectrum = {};
    std::vector<float> sound; // the frame's own stretch of sound, interleaved stereo
};

// Makes the packets one after the other, on whichever thread calls it.
class FrameProducer {
  public:
    FrameProducer(const FeedInputs& inputs, const FeedPlan& plan);
    // The next frame's packet; nullopt at the end of the run or on a stop.
    std::optional<FramePacket> produce();

  private:
    FeedInputs inputs;
    FeedPlan plan;
    std::int64_t sampleRate;
    std::unique_ptr<SpectrumAnalyser> analyser;
    SoundWindow window;
    std::int64_t next = 0;
};

// Makes the packet of each frame a live run asks for, from the window of its streamed sound.
class RequestedFrames {
  public:
    RequestedFrames(StreamedSound& sound, const SpectrumSettings& settings);
    // The packet for `tick` once the window holds its sound; nullopt once the sound's waits
    // were stopped.
    std::optional<FramePacket> produce(const FrameTick& tick);

  private:
    StreamedSound& sound;
    SpectrumAnalyser analyser;
};

} // namespace vishost
