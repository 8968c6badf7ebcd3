// The frame loop: ask the pacer for a frame, fill the spectrum, let the plug-in render, hand
// the picture to the sink. It knows none of the sinks, pacers or the platform.
#pragma once

#include <cstdint>
#include <optional>

#include "analysis/frame_pacer.h"
#include "analysis/spectrum_source.h"
#include "frame_sink.h"

namespace vishost {

class FrameRenderer {
  public:
    virtual ~FrameRenderer() = default;
    // Renders one frame from `spectrum` and returns its pixels, or nullopt once the plug-in's
    // window has closed.
    virtual std::optional<FrameView> renderFrame(const SpectrumFrame& spectrum) = 0;
};

// Shows progress on standard error when it is a terminal. A total of 0 is unknown (a stream
// sets the length): then only the frames done so far show.
class ProgressLine {
  public:
    ProgressLine(std::int64_t total, double framesPerSecond);
    void update(std::int64_t done);
    void finish();

  private:
    std::int64_t total;
    double framesPerSecond;
    bool enabled;
    double start;
    double lastShown = -1;
};

// Runs frames until the pacer ends, the source's input ends or the plug-in closes, then
// finishes the sink. Returns the
// number of frames rendered. Sink failures propagate as RuntimeFailure.
std::int64_t driveFrames(FrameRenderer& renderer, SpectrumSource& source, FramePacer& pacer,
                         FrameSink& sink, ProgressLine* progress);

} // namespace vishost
