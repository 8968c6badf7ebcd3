// The part of a sound that --start and --duration choose, as a sound of its own: its frame 0
// is the source's frame `first`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sound_source.h"

namespace vishost {

class SoundExcerpt final : public SoundSource {
  public:
    // Reads past the first `startSeconds` of `source` now. Throws InputError when the sound
    // ends before that ("--start N: NAME is only X s long"); returns early on a stop.
    SoundExcerpt(std::unique_ptr<SoundSource> source, double startSeconds,
                 std::optional<double> durationSeconds);

    int sampleRate() const override { return source->sampleRate(); }
    std::size_t read(std::span<float> block) override;
    bool stopped() const override { return source->stopped(); }
    void interrupt() override { source->interrupt(); }
    std::string name() const override { return source->name(); }
    // The source's song starts inside the excerpt; the song it begins in starts at 0.
    std::vector<std::int64_t> songStarts() const override;
    // Where the source can go back to, within the excerpt (skipping up to its start).
    std::int64_t rewindTo(std::int64_t frame) override;
    // The excerpt's length given the source's: at most the duration.
    std::int64_t lengthFrom(std::int64_t sourceLength) const;

  private:
    std::unique_ptr<SoundSource> source;
    std::int64_t first = 0;
    std::int64_t left;          // frames still to hand out; INT64_MAX without a duration
    std::int64_t length;        // the duration in frames; INT64_MAX without one
    std::vector<float> pending; // the first block after the start
    std::size_t pendingAt = 0;
};

} // namespace vishost
