/*
 * Cuts a stretch out of another source and renumbers its frames from 0. The constructor reads up
 * to `first` and keeps the block after it in `pending`, which read() hands out before it turns to
 * the source again. `left` counts down the frames still allowed. songStarts() and rewindTo()
 * translate between the two numberings by `first`.
 */
#include "sound_excerpt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "errors.h"

namespace vishost {

SoundExcerpt::SoundExcerpt(std::unique_ptr<SoundSource> s, double startSeconds,
                           std::optional<double> durationSeconds)
    : source(std::move(s)), left(std::numeric_limits<std::int64_t>::max()) {
    const int rate = source->sampleRate();
    first = static_cast<std::int64_t>(std::llround(startSeconds * rate));
    if (durationSeconds) left = static_cast<std::int64_t>(std::llround(*durationSeconds * rate));
    length = left;
    if (first == 0) return;
    // The first block after the start is read now too: a sound that ends right at the start
    // has nothing to show either.
    pending.resize(2 * 8192);
    std::int64_t skipped = 0;
    for (;;) {
        // Requests are cut so that skipping stops exactly at `first`: for 20000 frames it asks for
        // 8192, 8192 and 3616, then for the block to keep. Short reads only add rounds.
        const bool skipping = skipped < first;
        const std::size_t want =
            skipping ? static_cast<std::size_t>(std::min<std::int64_t>(first - skipped, 8192))
                     : 8192;
        const std::size_t got = source->read({pending.data(), want * 2});
        if (got == 0) {
            if (source->stopped()) return;
            char length[32];
            std::snprintf(length, sizeof length, "%.1f", skipped / double(rate));
            throw InputError("--start " + std::to_string(std::lround(startSeconds)) + ": " +
                             source->name() + " is only " + length + " s long");
        }
        if (!skipping) {
            pending.resize(got * 2);
            return;
        }
        skipped += static_cast<std::int64_t>(got);
    }
}

std::size_t SoundExcerpt::read(std::span<float> block) {
    if (left <= 0) return 0;
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size() / 2)));
    std::size_t got = 0;
    // One call takes from `pending` or from the source, not both, so it may return fewer frames
    // than asked for before the end.
    if (pendingAt < pending.size()) {
        got = std::min(want, (pending.size() - pendingAt) / 2);
        std::copy_n(pending.begin() + static_cast<std::ptrdiff_t>(pendingAt), got * 2,
                    block.begin());
        pendingAt += got * 2;
    } else {
        got = source->read(block.first(want * 2));
    }
    left -= static_cast<std::int64_t>(got);
    return got;
}

std::vector<std::int64_t> SoundExcerpt::songStarts() const {
    std::vector<std::int64_t> starts{0};
    // With first 1000 and length 5000, source starts {0, 800, 3000, 7000} become {0, 2000}.
    // Subtracting `first`, rather than adding it to `length`, cannot overflow when `length` is
    // INT64_MAX.
    for (const std::int64_t start : source->songStarts())
        if (start > first && start - first < length) starts.push_back(start - first);
    return starts;
}

std::int64_t SoundExcerpt::rewindTo(std::int64_t frame) {
    std::int64_t at = source->rewindTo(frame + first);
    if (at < 0) return -1;
    // What is pending belongs to the old position and would be heard out of place.
    pending.clear();
    pendingAt = 0;
    std::vector<float> skipped(2 * 8192);
    // The source may go back to before the excerpt: from 800 with first 1000, 200 frames are
    // thrown away and the position is 0.
    while (at < first) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(first - at, 8192));
        const std::size_t got = source->read({skipped.data(), want * 2});
        if (got == 0) break;
        at += static_cast<std::int64_t>(got);
    }
    const std::int64_t position = std::max<std::int64_t>(at - first, 0);
    left = length == std::numeric_limits<std::int64_t>::max() ? length : length - position;
    return position;
}

std::int64_t SoundExcerpt::lengthFrom(std::int64_t sourceLength) const {
    // A source that ends before `first` gives 0. `left` is the whole duration only until read()
    // takes from it.
    return std::clamp<std::int64_t>(sourceLength - first, 0, left);
}

} // namespace vishost
