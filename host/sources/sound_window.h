// A sliding stretch of a streamed sound: frames are appended as the source hands them out and
// dropped once nothing to come reads them, so memory stays the same whatever the sound's length.
// The analysis reads its frames through it, and the live view's sound holds its window around
// the playing position in one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "sound_source.h"
#include "sound_span.h"

namespace vishost {

class SoundWindow {
  public:
    // Frames are read from a source in blocks of this many.
    static constexpr std::size_t blockFrames = 4096;
    // The length of a sound whose end has not been read yet: further than any frame read.
    static constexpr std::int64_t unknownLength = std::int64_t{1} << 60;

    // Reads from `source` until the window holds the frames before `frame`, or the sound
    // ends (then ended() and length() say so). Returns early on a stop.
    void readUntil(SoundSource& source, std::int64_t frame);
    // Appends interleaved stereo frames read elsewhere; none marks the sound's end.
    void append(std::span<const float> frames);
    // Frames before `frame` are no longer needed.
    void dropBefore(std::int64_t frame);
    // Empty again, the next frame appended being the sound's frame `frame`.
    void restartAt(std::int64_t frame);

    std::int64_t first() const { return start; }
    std::int64_t end() const { return start + static_cast<std::int64_t>(held() / 2); }
    bool ended() const { return soundEnded; }
    std::int64_t length() const { return soundEnded ? end() : unknownLength; }

    SoundSpan span() const { return {samples.data() + offset, start, end() - start, length()}; }
    // Frames [from, to) as far as they are held.
    std::span<const float> frames(std::int64_t from, std::int64_t to) const;

  private:
    // One block from `source` onto the end: what it got, in frames (0 at its end, which
    // ended() then tells, or on a stop).
    std::size_t readBlock(SoundSource& source);
    std::size_t held() const { return samples.size() - offset; }

    std::vector<float> samples;
    std::size_t offset = 0; // floats at the front already dropped
    std::int64_t start = 0; // the frame at samples[offset]
    bool soundEnded = false;
};

} // namespace vishost
