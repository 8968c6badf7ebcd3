// The hand-over of the live view's sound to the sound device's callback: a ring of chunks with
// one writer (the thread that copies them out of the sound's window) and one reader (the
// callback), and no lock, so that the callback never waits for the decoder or the analysis.
// The reader plays in runs: a read that does not follow on from the one before (a seek) starts
// a new run, and chunks made for an earlier run are dropped unheard.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace vishost {

class SoundRing {
  public:
    static constexpr std::size_t chunkFrames = 1024;
    static constexpr std::size_t chunkCount = 32; // about 0.7 s of sound ahead of the reader

    SoundRing() : chunks(chunkCount) {}

    // The reader: frames [from, from + frames) of interleaved stereo as far as the ring holds
    // them, silence for the rest. Never waits.
    void read(std::int64_t from, float* out, std::size_t frames);

    // What the reader plays now: its run and the first frame it has not read yet.
    struct Wanted {
        std::uint64_t run = 0;
        std::int64_t from = 0;
    };
    // The writer's side from here on.
    Wanted wanted() const;
    bool hasRoom() const;
    // One chunk, when hasRoom(): frames from `from` on (at most chunkFrames), made for `run`.
    void write(std::uint64_t run, std::int64_t from, std::span<const float> frames);

  private:
    struct Chunk {
        std::uint64_t run = 0;
        std::int64_t from = 0;
        std::size_t frames = 0;
        std::array<float, chunkFrames * 2> samples{};
    };

    std::vector<Chunk> chunks;
    std::atomic<std::uint64_t> written{0};  // chunks written, by the writer
    std::atomic<std::uint64_t> consumed{0}; // chunks done with, by the reader
    std::atomic<std::uint64_t> readerRun{0};
    std::atomic<std::int64_t> readerNext{0};
    // The reader's own.
    std::uint64_t run = 0;
    std::int64_t next = 0;
};

} // namespace vishost
