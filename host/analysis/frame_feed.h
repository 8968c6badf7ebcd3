// The stage before the renderer: the frames' packets (frame_producers.h) made on a worker
// thread that runs ahead of the renderer through a bounded queue. The renderer's side is a
// pacer and a spectrum source, so the frame loop drives it like any other. A live run played
// from its streamed sound asks for each frame as its clock makes it due, and the worker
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

#include "bounded_queue.h"
#include "frame_pacer.h"
#include "frame_producers.h"
#include "spectrum_source.h"

namespace vishost {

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
