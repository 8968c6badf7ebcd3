/*
 * Keeps a moving stretch of a sound in memory, filled at the back and dropped from the front.
 * `start` is the frame number of the sample at `offset`; dropBefore() moves both together, and
 * frames() uses them to find a range.
 */
#include "sound_window.h"

#include <algorithm>

namespace vishost {

void SoundWindow::readUntil(SoundSource& source, std::int64_t frame) {
    // A 0 without a stop sets soundEnded, which ends the loop; a stop leaves it unset.
    while (!soundEnded && end() < frame)
        if (readBlock(source) == 0 && source.stopped()) return;
}

std::size_t SoundWindow::readBlock(SoundSource& source) {
    const std::size_t before = samples.size();
    // Room for a whole block is made first, then cut to what came. This may move the samples, so
    // spans from frames() do not outlast it.
    samples.resize(before + blockFrames * 2);
    const std::size_t got = source.read({samples.data() + before, blockFrames * 2});
    samples.resize(before + got * 2);
    if (got == 0 && !source.stopped()) soundEnded = true;
    return got;
}

void SoundWindow::append(std::span<const float> frames) {
    samples.insert(samples.end(), frames.begin(), frames.end());
    if (frames.empty()) soundEnded = true;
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

void SoundWindow::restartAt(std::int64_t frame) {
    samples.clear();
    offset = 0;
    start = frame;
    // Lets readUntil() read again; moving the source to `frame` is left to the caller.
    soundEnded = false;
}

std::span<const float> SoundWindow::frames(std::int64_t from, std::int64_t to) const {
    // A range partly outside is shortened, so the result may begin later than `from`.
    from = std::clamp(from, start, end());
    to = std::clamp(to, from, end());
    return {samples.data() + offset + static_cast<std::size_t>(from - start) * 2,
            static_cast<std::size_t>(to - from) * 2};
}

} // namespace vishost
