// A GIF's one palette for all its frames, made by libavfilter's palette filters:
// palettegen looks at every frame as it comes (counting what changed from frame to frame) and
// gives the palette after the last; paletteuse then maps each frame to it with a Bayer dither,
// marking only the rectangle that changed.
#pragma once

#include <memory>

#include "analysis/frame_clock.h"

extern "C" {
struct AVFrame;
}

namespace vishost {

struct FrameDeleter {
    void operator()(AVFrame* frame) const;
};
using FramePointer = std::unique_ptr<AVFrame, FrameDeleter>;

// One filter graph from frames of 0x00RRGGBB pixels, width × height, to what it gives.
class PixelFilter {
  public:
    // `description` is the filters between the frames (and, with `paletteInput`, a second
    // input [palette] of one 16 × 16 palette image) and the output. Throws RuntimeFailure.
    PixelFilter(int width, int height, FrameRate fps, const char* description, bool paletteInput);
    ~PixelFilter();
    PixelFilter(const PixelFilter&) = delete;
    PixelFilter& operator=(const PixelFilter&) = delete;

    // Hands the palette to the second input, once.
    void palette(const AVFrame& image);
    // Hands one frame in (pts counts frames); null ends the input.
    void add(const std::uint32_t* pixels);
    // What the graph gives next, or null when it has nothing yet (or, after the end, no more).
    FramePointer take();

  private:
    struct Graph;
    std::unique_ptr<Graph> graph;
};

// palettegen's graph: frames in, after the end one palette image out.
std::unique_ptr<PixelFilter> paletteFinder(int width, int height, FrameRate fps);
// paletteuse's graph: frames in, 8-bit paletted frames out.
std::unique_ptr<PixelFilter> paletteMapper(int width, int height, FrameRate fps);

} // namespace vishost
