// The sound of a live run, decoded on a thread of its own into a window around the playing
// position: some seconds heard already (for the analysis and for steps back) and some still to
// come, so that memory stays the same whatever the sound's length. A step back past the window
// starts the sound again from its beginning where it can be opened again (a file), and stops at
// the window's start where it cannot (a pipe). Another thread copies the stretch the device
// plays next out of the window into a ring the device's callback reads without a lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sound_ring.h"
#include "sound_source.h"
#include "sound_span.h"
#include "sound_window.h"

namespace vishost {

class StreamedSound {
  public:
    // `open` makes the source from its start; it is called again for a step back past the
    // window when `reopenable`. The first source is opened here (errors are thrown here).
    StreamedSound(std::function<std::unique_ptr<SoundSource>()> open, bool reopenable);
    ~StreamedSound();
    StreamedSound(const StreamedSound&) = delete;
    StreamedSound& operator=(const StreamedSound&) = delete;

    int sampleRate() const { return rate; }
    // The sound's length in frames once its end was decoded; -1 until then.
    std::int64_t length() const;

    // For the sound device's callback: frames [from, from + frames) as far as they were handed
    // over, silence for the rest; never waits, nor takes a lock. A read that does not follow on
    // from the one before starts the hand-over there: its sound comes within a few
    // milliseconds, to the reads after it.
    void copy(std::int64_t from, float* out, std::size_t frames) { ring.read(from, out, frames); }
    // The position being heard moved there: the window follows it.
    void play(std::int64_t position);
    // For the analysis: waits until the window holds frame `last` (or the sound ended before
    // it), then calls `use` with what it holds, while the window stays as it is. False, with
    // `use` not called, once stopWaiting() was called. Rethrows what the decoder met.
    bool withSound(std::int64_t last, const std::function<void(const SoundSpan&)>& use);
    // Ends the waits of withSound(), now and later: the analysis that asks is ending.
    void stopWaiting();
    // True when withSound(last, …) would not wait: the live view, whose thread also takes the
    // user's keys, asks first, so that a stalled source (a silent FIFO) holds back frames only.
    bool holds(std::int64_t last) const;
    // Where a step back can go: the window's start, or 0 where the sound can start again.
    std::int64_t earliest() const;

    // The start of the song that frame `position` belongs to (of a list of songs; else 0).
    std::int64_t songStartAtOrBefore(std::int64_t position) const;
    // The start of the song after the one at `position`, or the sound's end after the last
    // song. Until the decoder has reached it, nullopt: the decoder then reads on to it at full
    // speed (keeping only `history` behind it) and the window stays where it is meanwhile; ask
    // again until it answers.
    std::optional<std::int64_t> nextSongStart(std::int64_t position);
    // The jump nextSongStart() waits for is no longer wanted.
    void cancelNextSong();

    static constexpr int historySeconds = 30;
    static constexpr int aheadSeconds = 10;

    // How often the hand-over looks again for frames to give the device's callback.
    static constexpr std::chrono::milliseconds feedInterval{2};

  private:
    void decode();
    // Copies the frames the device plays next from the window into the ring.
    void feed();
    // A jump to the next song waits for the decoder to reach that song; the mutex is held.
    bool seekingSong() const;
    bool holdsLocked(std::int64_t last) const; // the mutex is held

    std::function<std::unique_ptr<SoundSource>()> open;
    bool reopenable;
    std::unique_ptr<SoundSource> source;
    int rate;
    std::int64_t history;
    std::int64_t ahead;

    mutable std::mutex mutex;
    std::condition_variable changed;
    SoundWindow window;
    std::int64_t playing = 0;
    std::int64_t restartAt = -1;             // a step back past the window: the frame to hold from
    std::vector<std::int64_t> songStarts{0}; // as far as decoded, kept across restarts
    std::int64_t songAfter = -1; // a jump to the song after this frame waits for the decoder
    bool closing = false;
    bool waitsStopped = false;
    std::exception_ptr failure;
    SoundRing ring;
    std::thread decoder;
    std::thread feeder;
};

} // namespace vishost
