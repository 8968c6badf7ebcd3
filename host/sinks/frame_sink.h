// Where rendered frames go: a file, a video encoder, the live window. The frame driver
// hands each frame to one FrameSink and knows nothing of what is behind it.
#pragma once

#include <cstdint>
#include <span>

#include "frame_clock.h"

namespace vishost {

// A frame: width × height pixels 0x00RRGGBB, rows top-down, no padding.
struct FrameView {
    FrameView() = default;
    FrameView(int width, int height, const std::uint32_t* pixels, std::span<const float> sound = {})
        : width(width), height(height), pixels(pixels), sound(sound) {}

    int width = 0;
    int height = 0;
    const std::uint32_t* pixels = nullptr;
    std::span<const float> sound; // the stretch of sound the frame covers, interleaved stereo
};

class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // Called once per rendered frame, in order. Throws RuntimeFailure when writing fails.
    virtual void frame(const FrameView& view) = 0;
    // Called once after the last frame: flush and close. Throws RuntimeFailure on failure.
    virtual void finish() = 0;
};

// Nothing is written; the run only renders.
class NullSink final : public FrameSink {
  public:
    void frame(const FrameView&) override {}
    void finish() override {}
};

// Copies `view` into a fixed width × height buffer, cropping what does not fit and filling
// the rest black, so a window that changes size mid-run still gives frames of one size.
void fitFrame(const FrameView& view, int width, int height, std::uint32_t* out);

} // namespace vishost
