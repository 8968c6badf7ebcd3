// The stage before the renderer: it reads the sound, analyses the spectrum each frame shows
// (or replays it from a spectrum file) and cuts the stretch of sound each frame covers, on a
// worker thread that runs ahead of the renderer through a bounded queue. The renderer's side
// is a pacer and a spectrum source, so the frame loop drives it like any other. A live run
// played from its streamed sound asks for each frame as its clock makes it due, and the worker
// analyses that one.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analysis/sound_window.h"
#include "bounded_queue.h"
#include "frame_pacer.h"
#include "sources/sound_source.h"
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

class FrameFeed final : public FramePacer, public SpectrumSource {
  public:
    // With `ahead`, the packets are made on a worker thread, up to queueFrames before the
    // renderer; without, each when the renderer asks for it.
    FrameFeed(const FeedInputs& inputs, const FeedPlan& plan, const std::atomic<bool>& stop,
              bool ahead);
    ~FrameFeed() override;

    // The frame next() is to hand out, for a feed of a played sound.
    void request(const FrameTick& tick);
    // Nullopt also when the sound was lost (soundLost() then says why); rethrows anything
    // else the worker met.
    std::optional<FrameTick> next() override;
    // True once next() can answer without waiting; false when `limit` passed first. Live,
    // the renderer's thread waits in slices of it and hands over the user's input between.
    bool waitForFrame(std::chrono::milliseconds limit);
    // Why the sound went away mid-run (a capture's server died or froze), once next() ended
    // for it; the frames before it are whole.
    std::optional<std::string> soundLost() const;
    void fill(const FrameTick& tick, SpectrumFrame& out) override;
    std::span<const float> sound() const override { return current.sound; }

    static constexpr std::size_t queueFrames = 8;

  private:
    void work();
    // The next packet, on whichever thread makes it.
    std::optional<FramePacket> produce();

    std::optional<FrameProducer> producer; // frame after frame
    std::optional<RequestedFrames> asked;  // or the frames asked for
    BoundedQueue<FrameTick> requests{1};
    SoundSource* source;   // woken at the end, should the worker wait in its read
    StreamedSound* played; // likewise, should it wait for the sound of a frame
    bool ahead;            // the packets come from the worker
    bool newestOnly;
    const std::atomic<bool>& stop;
    BoundedQueue<FramePacket> queue{queueFrames};
    std::exception_ptr failure;
    std::optional<std::string> lost; // the worker's, read by the renderer once it has joined
    std::thread worker;
    FramePacket current;
};

} // namespace vishost
