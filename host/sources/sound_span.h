// A stretch of decoded sound as the analysis and the sound windows pass it around.
#pragma once

#include <cstdint>

namespace vishost {

// Part of a sound held in memory: frames [first, first + count) of interleaved stereo, of a
// sound `length` frames long. The analysis reads only frames inside the sound and treats the
// rest as silence, so a window of the sound that covers what is read gives the same levels
// as the whole sound.
struct SoundSpan {
    const float* samples = nullptr;
    std::int64_t first = 0;
    std::int64_t count = 0;
    std::int64_t length = 0;
};

} // namespace vishost
