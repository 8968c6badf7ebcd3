// Where a frame's spectrum comes from: analysis of the sound, or a replayed file.
#pragma once

#include <cstring>
#include <span>

#include "frame_pacer.h"
#include "spectrum.h"
#include "spectrum_file.h"

namespace vishost {

using SpectrumFrame = unsigned char[spectrumChannelCount][spectrumBands];

class SpectrumSource {
  public:
    virtual ~SpectrumSource() = default;
    virtual void fill(const FrameTick& tick, SpectrumFrame& out) = 0;
    // True once the input has run out where it sets the run's length: the run ends there.
    virtual bool ended() const { return false; }
    // The stretch of sound the frame last filled covers (interleaved stereo), for the sinks
    // that keep the sound; empty when the source does not carry it.
    virtual std::span<const float> sound() const { return {}; }
};

// Frame k of the file or stream; past its end, silence, or the end of the run when the input's
// own length is the run's (no --frames).
class ReplayedSpectrum final : public SpectrumSource {
  public:
    // Frame k of the run shows frame `firstFrame` + k of the input.
    ReplayedSpectrum(SpectrumReader& reader, bool lengthIsTheInputs, std::int64_t firstFrame = 0)
        : reader(reader), lengthIsTheInputs(lengthIsTheInputs), firstFrame(firstFrame) {}
    void fill(const FrameTick& tick, SpectrumFrame& out) override {
        static_assert(sizeof out == spectrumFrameBytes);
        if (reader.read(firstFrame + tick.index, &out[0][0])) return;
        std::memset(out, 0, sizeof out);
        inputEnded = lengthIsTheInputs;
    }
    bool ended() const override { return inputEnded; }

  private:
    SpectrumReader& reader;
    bool lengthIsTheInputs;
    std::int64_t firstFrame;
    bool inputEnded = false;
};

} // namespace vishost
