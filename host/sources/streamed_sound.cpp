#include "streamed_sound.h"

#include <algorithm>

namespace vishost {

StreamedSound::StreamedSound(std::function<std::unique_ptr<SoundSource>()> o, bool r)
    : open(std::move(o)), reopenable(r), source(open()), rate(source->sampleRate()),
      history(std::int64_t{historySeconds} * rate), ahead(std::int64_t{aheadSeconds} * rate) {
    decoder = std::thread([this] { decode(); });
    feeder = std::thread([this] { feed(); });
}

StreamedSound::~StreamedSound() {
    {
        std::lock_guard lock(mutex);
        closing = true;
        // A read that waits for sound that may never come (a silent FIFO) must not hold the
        // end of the run.
        source->interrupt();
    }
    changed.notify_all();
    decoder.join();
    feeder.join();
}

std::int64_t StreamedSound::length() const {
    std::lock_guard lock(mutex);
    return window.ended() ? window.end() : -1;
}

std::int64_t StreamedSound::earliest() const {
    std::lock_guard lock(mutex);
    return reopenable ? 0 : window.first();
}

void StreamedSound::decode() {
    std::vector<float> block(SoundWindow::blockFrames * 2);
    try {
        for (;;) {
            std::int64_t skipTo = -1;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] {
                    return closing || restartAt >= 0 ||
                           (!window.ended() && (window.end() < playing + ahead || seekingSong()));
                });
                if (closing) return;
                if (restartAt >= 0) {
                    skipTo = restartAt;
                    restartAt = -1;
                    window.restartAt(skipTo);
                }
            }
            if (skipTo >= 0) {
                // From the song it is in again (a list of songs), or from the beginning, up to
                // the frame to hold from. A new source comes under the lock, so that the end of
                // the run interrupts the one being read.
                std::int64_t skipped = source->rewindTo(skipTo);
                if (skipped < 0) {
                    std::unique_ptr<SoundSource> reopened = open();
                    std::lock_guard lock(mutex);
                    source = std::move(reopened);
                    if (closing) return;
                    skipped = 0;
                }
                while (skipped < skipTo) {
                    const std::size_t want = static_cast<std::size_t>(
                        std::min<std::int64_t>(skipTo - skipped, SoundWindow::blockFrames));
                    const std::size_t got = source->read({block.data(), want * 2});
                    if (got == 0) break;
                    skipped += static_cast<std::int64_t>(got);
                }
            }
            const std::size_t got = source->read(block);
            std::lock_guard lock(mutex);
            if (restartAt >= 0) continue; // a step back came meanwhile: this block is stale
            window.append({block.data(), got * 2});
            for (const std::int64_t songStart : source->songStarts())
                if (songStart > songStarts.back()) songStarts.push_back(songStart);
            // On the way to the next song the window follows the decoder, not the sound heard.
            if (seekingSong()) playing = std::max(playing, window.end());
            // What is more than `history` behind the playing position goes.
            window.dropBefore(playing - history);
            changed.notify_all();
        }
    } catch (...) {
        std::lock_guard lock(mutex);
        failure = std::current_exception();
        window.append({}); // the sound ends where the failure came
        changed.notify_all();
    }
}

void StreamedSound::feed() {
    std::uint64_t run = 0;
    std::int64_t next = 0; // the next frame the ring gets
    std::unique_lock lock(mutex);
    while (!closing) {
        const SoundRing::Wanted wanted = ring.wanted();
        if (wanted.run != run) { // the device moved: from where it plays now
            run = wanted.run;
            next = wanted.from;
        }
        next = std::max(next, wanted.from); // frames the device has passed meanwhile are not due
        // Frames before the window wait for the step back that holds them again.
        while (next >= window.first() && ring.hasRoom()) {
            const std::span<const float> frames =
                window.frames(next, next + static_cast<std::int64_t>(SoundRing::chunkFrames));
            if (frames.empty()) break;
            ring.write(run, next, frames);
            next += static_cast<std::int64_t>(frames.size() / 2);
        }
        changed.wait_for(lock, feedInterval);
    }
}

bool StreamedSound::seekingSong() const {
    return songAfter >= 0 && !window.ended() && songStarts.back() <= songAfter;
}

std::int64_t StreamedSound::songStartAtOrBefore(std::int64_t position) const {
    std::lock_guard lock(mutex);
    const auto after = std::upper_bound(songStarts.begin(), songStarts.end(), position);
    return after == songStarts.begin() ? 0 : *(after - 1);
}

std::optional<std::int64_t> StreamedSound::nextSongStart(std::int64_t position) {
    std::optional<std::int64_t> found;
    {
        std::lock_guard lock(mutex);
        const auto after = std::upper_bound(songStarts.begin(), songStarts.end(), position);
        if (after != songStarts.end())
            found = *after;
        else if (window.ended() && restartAt < 0)
            found = window.end();
        songAfter = found ? -1 : position;
    }
    changed.notify_all();
    return found;
}

void StreamedSound::cancelNextSong() {
    std::lock_guard lock(mutex);
    songAfter = -1;
}

void StreamedSound::play(std::int64_t position) {
    {
        std::lock_guard lock(mutex);
        if (songAfter >= 0) return; // the jump to the next song sets the position
        playing = std::max<std::int64_t>(position, 0);
        // A step back past the window: the window starts again far enough before it for the
        // analysis (its window and the automatic levels' checkpoint).
        if (playing < window.first() && reopenable)
            restartAt = std::max<std::int64_t>(playing - rate * 8, 0);
    }
    changed.notify_all();
}

bool StreamedSound::holdsLocked(std::int64_t last) const {
    // A step back still to be taken holds nothing yet, also once the sound had ended.
    return failure || (restartAt < 0 && (window.ended() || window.end() > last));
}

bool StreamedSound::holds(std::int64_t last) const {
    std::lock_guard lock(mutex);
    return holdsLocked(last);
}

bool StreamedSound::withSound(std::int64_t last, const std::function<void(const SoundSpan&)>& use) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return waitsStopped || holdsLocked(last); });
    if (failure) std::rethrow_exception(failure);
    if (waitsStopped) return false;
    use(window.span());
    return true;
}

void StreamedSound::stopWaiting() {
    {
        std::lock_guard lock(mutex);
        waitsStopped = true;
    }
    changed.notify_all();
}

} // namespace vishost
