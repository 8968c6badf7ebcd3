// The stretch of a streamed sound that the analysis still needs: frames are appended as the
// source hands them out and dropped once no frame to come reads them, so memory stays the
// same whatever the sound's length.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sources/sound_source.h"
#include "spectrum.h"

namespace vishost {

class SoundWindow {
  public:
    // Reads from `source` until the window holds the frames before `frame`, or the sound
    // ends (then ended() and length() say so). Returns early on a stop.
    void readUntil(SoundSource& source, std::int64_t frame);
    // Frames before `frame` are no longer needed.
    void dropBefore(std::int64_t frame);

    std::int64_t first() const { return start; }
    std::int64_t end() const { return start + static_cast<std::int64_t>(held() / 2); }
    bool ended() const { return soundEnded; }
    // The sound's length once it ended; until then, further than any frame read.
    std::int64_t length() const { return soundEnded ? end() : std::int64_t{1} << 60; }

    SoundSpan span() const { return {samples.data() + offset, start, end() - start, length()}; }
    // Frames [from, to) as far as they are held.
    std::span<const float> frames(std::int64_t from, std::int64_t to) const;

  private:
    std::size_t held() const { return samples.size() - offset; }

    std::vector<float> samples;
    std::size_t offset = 0; // floats at the front already dropped
    std::int64_t start = 0; // the frame at samples[offset]
    bool soundEnded = false;
};

} // namespace vishost
