/*
 * Passes chunks of sound from one writer to one reader without a lock. `written` and `consumed`
 * only grow, and their remainder by chunkCount picks the slot. Each side stores its own counter
 * with release after touching the samples, and the other loads it with acquire. The reader
 * publishes its run and position, which the writer fetches with wanted() to label the next chunk.
 */
#include "sound_ring.h"

#include <algorithm>
#include <cstring>

namespace vishost {

void SoundRing::read(std::int64_t from, float* out, std::size_t frames) {
    if (from != next) {
        // Published position first: the writer that sees the new run sees where it starts.
        ++run;
        readerNext.store(from, std::memory_order_relaxed);
        readerRun.store(run, std::memory_order_release);
    }
    const std::int64_t to = from + static_cast<std::int64_t>(frames);
    const auto silence = [&](std::int64_t begin, std::int64_t end) {
        std::fill(out + (begin - from) * 2, out + (end - from) * 2, 0.0f);
    };
    std::uint64_t done = consumed.load(std::memory_order_relaxed);
    const std::uint64_t available = written.load(std::memory_order_acquire);
    std::int64_t at = from;
    while (at < to && done < available) {
        const Chunk& chunk = chunks[done % chunkCount];
        const std::int64_t chunkEnd = chunk.from + static_cast<std::int64_t>(chunk.frames);
        // Tested against the reader's own run, so sound made before a seek is dropped even if its
        // frames would fit.
        if (chunk.run != run || chunkEnd <= at) {
            ++done; // made for an earlier run, or already played
            continue;
        }
        if (chunk.from > at) { // the writer skipped frames the reader had passed meanwhile
            const std::int64_t gapEnd = std::min(chunk.from, to);
            silence(at, gapEnd);
            at = gapEnd;
            continue;
        }
        const std::int64_t end = std::min(chunkEnd, to);
        std::memcpy(out + (at - from) * 2, chunk.samples.data() + (at - chunk.from) * 2,
                    static_cast<std::size_t>(end - at) * 2 * sizeof(float));
        at = end;
        // A chunk played in part stays: reading 1500 frames from 0 takes 476 of the second chunk,
        // and the next read goes on from there.
        if (at == chunkEnd) ++done;
    }
    silence(at, to);
    // Stored only after the copying, because it lets the writer overwrite those slots.
    consumed.store(done, std::memory_order_release);
    next = to;
    readerNext.store(to, std::memory_order_release);
}

SoundRing::Wanted SoundRing::wanted() const {
    Wanted wanted;
    // The run is loaded before the position. A seek in between can then only pair an old run with
    // a new position, and read() drops such a chunk.
    wanted.run = readerRun.load(std::memory_order_acquire);
    wanted.from = readerNext.load(std::memory_order_acquire);
    return wanted;
}

bool SoundRing::hasRoom() const {
    return written.load(std::memory_order_relaxed) - consumed.load(std::memory_order_acquire) <
           chunkCount;
}

void SoundRing::write(std::uint64_t forRun, std::int64_t from, std::span<const float> frames) {
    const std::uint64_t at = written.load(std::memory_order_relaxed);
    // Without hasRoom() first, this slot may be one the reader is still copying.
    Chunk& chunk = chunks[at % chunkCount];
    chunk.run = forRun;
    chunk.from = from;
    chunk.frames = std::min(frames.size() / 2, chunkFrames);
    std::copy_n(frames.begin(), chunk.frames * 2, chunk.samples.begin());
    written.store(at + 1, std::memory_order_release);
}

} // namespace vishost
