/*
 * Slides a window over a sound held as interleaved stereo in one vector, addressed by absolute
 * frame numbers, and lends out spans into it that hold only until the next read or drop, which may
 * move the floats.
 */
#include "analysis/sound_window.h"

#include <algorithm>

namespace vishost {

namespace {
constexpr std::size_t blockFrames = 4096;
}

void SoundWindow::readUntil(SoundSource& source, std::int64_t frame) {
    while (!soundEnded && end() < frame) {
        const std::size_t before = samples.size();
        samples.resize(before + blockFrames * 2);
        const std::size_t got = source.read({samples.data() + before, blockFrames * 2});
        samples.resize(before + got * 2);
        if (got == 0) {
            if (source.stopped()) return;
            // Nothing read and no stop means the sound is over; a stop returns before this, so
            // length() never takes the cut for the sound's end.
            soundEnded = true;
        }
    }
}

void SoundWindow::dropBefore(std::int64_t frame) {
    const std::int64_t drop = std::clamp<std::int64_t>(frame - start, 0, end() - start);
    offset += static_cast<std::size_t>(drop) * 2;
    start += drop;
    // Move what is held to the front once the dropped part outweighs it: each float moves
    // about once.
    if (offset > held() && offset >= blockFrames * 2) {
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(offset));
        offset = 0;
    }
}

std::span<const float> SoundWindow::frames(std::int64_t from, std::int64_t to) const {
    // With frames 100 to 199 held, [50, 150) gives [100, 150) and [250, 300) an empty span.
    from = std::clamp(from, start, end());
    to = std::clamp(to, from, end());
    return {samples.data() + offset + static_cast<std::size_t>(from - start) * 2,
            static_cast<std::size_t>(to - from) * 2};
}

} // namespace vishost
