#include "sources/streamed_sound.h"

#include <algorithm>
#include <cstring>

namespace vishost {

namespace {
constexpr std::size_t blockFrames = 4096;
} // namespace

StreamedSound::StreamedSound(std::function<std::unique_ptr<SoundSource>()> o, bool r)
    : open(std::move(o)), reopenable(r), source(open()), rate(source->sampleRate()),
      history(std::int64_t{historySeconds} * rate), ahead(std::int64_t{aheadSeconds} * rate) {
    decoder = std::thread([this] { decode(); });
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
}

std::int64_t StreamedSound::length() const {
    std::lock_guard lock(mutex);
    return ended ? start + held() : -1;
}

std::int64_t StreamedSound::earliest() const {
    std::lock_guard lock(mutex);
    return reopenable ? 0 : start;
}

void StreamedSound::decode() {
    std::vector<float> block(blockFrames * 2);
    try {
        for (;;) {
            std::int64_t skipTo = -1;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] {
                    return closing || restartAt >= 0 ||
                           (!ended && (start + held() < playing + ahead || seekingSong()));
                });
                if (closing) return;
                if (restartAt >= 0) {
                    skipTo = restartAt;
                    restartAt = -1;
                    samples.clear();
                    dropped = 0;
                    start = skipTo;
                    ended = false;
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
                        std::min<std::int64_t>(skipTo - skipped, blockFrames));
                    const std::size_t got = source->read({block.data(), want * 2});
                    if (got == 0) break;
                    skipped += static_cast<std::int64_t>(got);
                }
            }
            const std::size_t got = source->read(block);
            std::lock_guard lock(mutex);
            if (restartAt >= 0) continue; // a step back came meanwhile: this block is stale
            samples.insert(samples.end(), block.begin(), block.begin() + got * 2);
            if (got == 0) ended = true;
            for (const std::int64_t songStart : source->songStarts())
                if (songStart > songStarts.back()) songStarts.push_back(songStart);
            // On the way to the next song the window follows the decoder, not the sound heard.
            if (seekingSong()) playing = std::max(playing, start + held());
            // What is more than `history` behind the playing position goes; the vector is
            // moved down once the dropped part outweighs what is held.
            const std::int64_t drop =
                std::clamp<std::int64_t>(playing - history - start, 0, held());
            dropped += drop;
            start += drop;
            if (dropped > held() && dropped >= std::int64_t{blockFrames}) {
                samples.erase(samples.begin(), samples.begin() + dropped * 2);
                dropped = 0;
            }
            changed.notify_all();
        }
    } catch (...) {
        std::lock_guard lock(mutex);
        failure = std::current_exception();
        ended = true;
        changed.notify_all();
    }
}

void StreamedSound::copy(std::int64_t from, float* out, std::size_t frames) {
    std::lock_guard lock(mutex); // held briefly by the others: an analysis, an append
    std::size_t copied = 0;
    std::size_t skip = 0;
    if (from + static_cast<std::int64_t>(frames) > start) {
        skip = static_cast<std::size_t>(std::max<std::int64_t>(start - from, 0));
        const std::int64_t first = from + static_cast<std::int64_t>(skip);
        const std::int64_t available = std::clamp<std::int64_t>(
            start + held() - first, 0, static_cast<std::int64_t>(frames - skip));
        if (available > 0)
            std::memcpy(out + skip * 2, samples.data() + (dropped + first - start) * 2,
                        static_cast<std::size_t>(available) * 2 * sizeof(float));
        copied = static_cast<std::size_t>(available);
    }
    std::fill(out, out + skip * 2, 0.0f);
    std::fill(out + (skip + copied) * 2, out + frames * 2, 0.0f);
}

bool StreamedSound::seekingSong() const {
    return songAfter >= 0 && !ended && songStarts.back() <= songAfter;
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
        else if (ended && restartAt < 0)
            found = start + held();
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
        if (playing < start && reopenable)
            restartAt = std::max<std::int64_t>(playing - rate * 8, 0);
    }
    changed.notify_all();
}

bool StreamedSound::holdsLocked(std::int64_t last) const {
    // A step back still to be taken holds nothing yet, also once the sound had ended.
    return failure || (restartAt < 0 && (ended || start + held() > last));
}

bool StreamedSound::holds(std::int64_t last) const {
    std::lock_guard lock(mutex);
    return holdsLocked(last);
}

void StreamedSound::withSound(std::int64_t last, const std::function<void(const SoundSpan&)>& use) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return holdsLocked(last); });
    if (failure) std::rethrow_exception(failure);
    const std::int64_t length = ended ? start + held() : std::int64_t{1} << 60;
    use(SoundSpan{samples.data() + dropped * 2, start, held(), length});
}

} // namespace vishost
