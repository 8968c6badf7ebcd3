// The built-in demo piece: 30 seconds synthesised in code (kick, bass, chords, hats and a
// sweep) that moves every band either plug-in reads. The same bytes on every call.
#pragma once

#include <cstdint>

#include "audio_file.h"
#include "sound_source.h"

namespace vishost {

constexpr int demoSampleRate = 44100;
constexpr double demoSeconds = 30.0;

// The piece made block by block as it is read, so that a run starts at once.
class DemoPiece final : public SoundSource {
  public:
    DemoPiece();
    int sampleRate() const override { return demoSampleRate; }
    std::size_t read(std::span<float> block) override;
    bool stopped() const override { return false; }
    void interrupt() override {} // made as it is read: a read never waits
    std::string name() const override { return "the demo piece"; }
    static constexpr std::int64_t length() {
        return static_cast<std::int64_t>(demoSeconds * demoSampleRate);
    }

  private:
    std::int64_t next = 0;
    std::uint32_t noise;
    double hatPrevious = 0, hatState = 0, sweepPhase = 0;
};

// The whole piece in memory.
StereoAudio synthesiseDemoPiece();

} // namespace vishost
