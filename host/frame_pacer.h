// When the next frame is due and which sound it shows. An export takes frames one after the
// other as fast as they come; the live view follows the audio clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "frame_clock.h"

namespace vishost {

struct FrameTick {
    std::int64_t index = 0;  // frame number: the spectrum file's frame when replaying
    std::int64_t sample = 0; // centre of the sound to analyse
};

class FramePacer {
  public:
    virtual ~FramePacer() = default;
    // The next frame, or nullopt when the run is over.
    virtual std::optional<FrameTick> next() = 0;
};

// Frames 0 to count − 1 without waiting; frame k shows sample floor(k · rate / fps).
class ExportPacer final : public FramePacer {
  public:
    ExportPacer(std::int64_t count, std::int64_t sampleRate, FrameRate fps,
                const std::atomic<bool>& stop)
        : count(count), sampleRate(sampleRate), fps(fps), stop(stop) {}
    std::optional<FrameTick> next() override {
        if (frame >= count || stop.load()) return std::nullopt;
        const FrameTick tick{frame, frameStartSample(frame, sampleRate, fps)};
        ++frame;
        return tick;
    }

  private:
    std::int64_t count;
    std::int64_t sampleRate;
    FrameRate fps;
    const std::atomic<bool>& stop;
    std::int64_t frame = 0;
};

} // namespace vishost
