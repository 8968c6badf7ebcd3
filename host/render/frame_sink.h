// Where rendered frames go: a file, a video encoder, the live window. The frame driver
// hands each frame to one FrameSink and knows nothing of what is behind it.
#pragma once

#include <cstdint>
#include <span>

#include "analysis/frame_clock.h"

namespace vishost {

// A picture's size in pixels.
struct FrameSize {
    int width = 0;
    int height = 0;
    bool operator==(const FrameSize&) const = default;
};

// The largest size an output may have (8K UHD).
inline constexpr FrameSize largestFrameSize{7680, 4320};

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

// Where a source frame lands inside a larger output: its place and its size there.
struct ScaledPlace {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// A frame of width × height told as whole blocks: each pixel of `source` a factor × factor
// square, together filling `place`, on black. A sink that writes rows makes each distinct row
// once and repeats it instead of handling the blown-up frame.
struct BlockFrame {
    FrameView source; // with the frame's sound
    int factor = 1;
    ScaledPlace place;
    int width = 0;
    int height = 0;
};

class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // Called once per rendered frame, in order. Throws RuntimeFailure when writing fails.
    virtual void frame(const FrameView& view) = 0;
    // A frame as blocks, in place of frame(). False when this sink takes it expanded instead,
    // through frame(); true when it was written. Throws RuntimeFailure as frame() does.
    virtual bool blocks(const BlockFrame&) { return false; }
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
