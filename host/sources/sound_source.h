// Where the run's sound comes from: a decoded file, the demo piece, or a capture of what the
// system plays. Sources hand out interleaved stereo floats (left, right, …) at their own rate,
// block by block, so that memory stays the same whatever the sound's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "errors.h"

namespace vishost {

// The rates the analyser and the sound output can use; a source at another rate is refused.
constexpr int minPlayableRate = 4000;
constexpr int maxPlayableRate = 768000;

// Thrown by a read when the source went away while running (a capture whose server died,
// froze or unloaded the source): the sound read before it stays good, and the run keeps it.
struct SoundLost : RuntimeFailure {
    using RuntimeFailure::RuntimeFailure;
};

class SoundSource {
  public:
    virtual ~SoundSource() = default;
    virtual int sampleRate() const = 0;
    // Fills `block` with up to block.size() / 2 frames and returns how many it got, waiting for
    // at least one; 0 at the end of the sound or once a stop is pending. Throws SoundLost when
    // the source fails while running (a capture whose server went away).
    virtual std::size_t read(std::span<float> block) = 0;
    // True when a stop (SIGINT, SIGTERM) ended the reading.
    virtual bool stopped() const = 0;
    // Makes a read that waits on another thread return 0 at once, and every later read too:
    // how the stage that owns the source ends its reading when the run ends first. Safe from
    // any thread while the source exists.
    virtual void interrupt() = 0;
    // What the user named: a file's path, "the demo piece", a capture source's name.
    virtual std::string name() const = 0;
    // Where each song begins, in frames, as far as the reading has come: {0} for one sound.
    virtual std::vector<std::int64_t> songStarts() const { return {0}; }
    // Starts the reading again at the latest point at or before `frame` that needs nothing read
    // before it (a song's start in a list) and returns that point; -1 where there is none.
    virtual std::int64_t rewindTo(std::int64_t) { return -1; }
};

} // namespace vishost
