// Where a frame's spectrum comes from: analysis of the sound, or a replayed file.
#pragma once

#include <cstring>

#include "audio_file.h"
#include "frame_pacer.h"
#include "spectrum.h"
#include "spectrum_file.h"

namespace vishost {

using SpectrumFrame = unsigned char[2][spectrumBands];

// The implementations follow different parts of the tick: analysis goes by tick.sample, replay by
// tick.index.
class SpectrumSource {
  public:
    virtual ~SpectrumSource() = default;
    virtual void fill(const FrameTick& tick, SpectrumFrame& out) = 0;
};

class AnalysedSpectrum final : public SpectrumSource {
  public:
    AnalysedSpectrum(const StereoAudio& audio, const SpectrumSettings& settings)
        : audio(audio), analyser(audio.sampleRate, settings) {}
    void fill(const FrameTick& tick, SpectrumFrame& out) override {
        analyser.analyse(audio.samples.data(), audio.frames(), tick.sample, out);
    }

  private:
    // Borrowed, not copied: the audio must outlive this object.
    const StereoAudio& audio;
    SpectrumAnalyser analyser;
};

// Frame k of the file; past its end, silence.
class ReplayedSpectrum final : public SpectrumSource {
  public:
    explicit ReplayedSpectrum(const SpectrumFrames& frames) : frames(frames) {}
    void fill(const FrameTick& tick, SpectrumFrame& out) override {
        // With 3 frames loaded, indices 0 to 2 are copied, while 3 and up or negative ones give
        // zeros. frame() has no bounds check of its own, so this must come first.
        if (tick.index < 0 || tick.index >= frames.count()) {
            // out is a reference to an array, so sizeof covers both channels rather than a
            // pointer.
            std::memset(out, 0, sizeof out);
            return;
        }
        std::memcpy(out, frames.frame(tick.index), spectrumFrameBytes);
    }

  private:
    const SpectrumFrames& frames;
};

} // namespace vishost
