// Frames of the plug-in's own size brought to the size the user asked for: a window that
// cannot be resized (the jets) is scaled here, behind the plug-in's thread. Crisp scaling keeps
// every source pixel a whole square block, smooth scaling filters; both keep the aspect ratio
// and centre the picture on black.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "render/frame_sink.h"

struct SwsContext;

namespace vishost {

enum class ScaleMode { crisp, smooth };

// Crisp: each source pixel becomes a factor × factor block, the largest whole factor that fits
// the output; a source larger than the output keeps every divisor-th pixel instead (the
// smallest whole divisor that fits). Returns the factor (> 0) or the divisor (as a negative
// number) with the place.
std::pair<int, ScaledPlace> crispPlace(FrameSize source, FrameSize output);
// Smooth: the source's aspect ratio filling the output in one direction.
ScaledPlace smoothPlace(FrameSize source, FrameSize output);

class FrameScaler {
  public:
    FrameScaler(FrameSize output, ScaleMode mode);
    ~FrameScaler();
    FrameScaler(const FrameScaler&) = delete;
    FrameScaler& operator=(const FrameScaler&) = delete;

    // The frame at the output size: `view` itself when it has that size already, otherwise a
    // frame held here, valid until the next call. The sound is passed on unchanged.
    FrameView scale(const FrameView& view);
    // The frame as whole blocks when crisp scaling keeps every pixel (a factor of 1 or more,
    // at a size other than its own), so that a sink may write it without the blown-up frame.
    std::optional<BlockFrame> asBlocks(const FrameView& view);

  private:
    void arrange(FrameSize source);
    void scaleCrisp(const FrameView& view);
    void scaleSmooth(const FrameView& view);

    FrameSize output;
    ScaleMode mode;
    FrameSize source;    // the size the layout below is for
    int factor = 1;      // crisp: > 0 a block's side, < 0 minus the divisor
    ScaledPlace place{}; // where the picture goes
    std::vector<std::uint32_t> pixels;
    // Smooth: the source's red, green and blue planes, and the same scaled (rows planeStride
    // apart, so that swscale's vector code finds them aligned).
    std::array<std::vector<std::uint8_t>, 3> sourcePlanes;
    std::array<std::vector<std::uint8_t>, 3> scaledPlanes;
    int planeStride = 0;
    SwsContext* context = nullptr;
};

// A sink that scales each frame before the sink behind it sees it. Until an output size is set
// frames pass unchanged.
class ScalingSink final : public FrameSink {
  public:
    ScalingSink(std::unique_ptr<FrameSink> sink, ScaleMode mode);
    // Before the first frame (the size is known once the plug-in's window is open).
    void setOutputSize(FrameSize size);

    void frame(const FrameView& view) override;
    void finish() override;

  private:
    std::unique_ptr<FrameSink> sink;
    ScaleMode mode;
    std::unique_ptr<FrameScaler> scaler;
};

} // namespace vishost
