// Whole sounds analysed frame by frame as an export asks for them, and statistics over them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "analysis/frame_clock.h"
#include "analysis/spectrum.h"

namespace vishost::test {

// Every frame of interleaved stereo `samples`, 40 a second: channel 0 then channel 1 of each.
inline std::vector<unsigned char> analyseAll(int rate, const SpectrumSettings& settings,
                                             const std::vector<float>& samples) {
    SpectrumAnalyser analyser(rate, settings);
    const std::int64_t frames = static_cast<std::int64_t>(samples.size() / 2);
    std::vector<unsigned char> all;
    unsigned char out[2][spectrumBands];
    for (std::int64_t k = 0, n = frameCountFor(frames, rate, {40, 1}); k < n; ++k) {
        analyser.analyse(samples.data(), frames, frameStartSample(k, rate, {40, 1}), out);
        all.insert(all.end(), &out[0][0], &out[0][0] + sizeof out);
    }
    return all;
}

// The values 0-287 of both channels of frames [first, end) of `all` (all frames by default).
inline std::vector<unsigned char> lowValues(const std::vector<unsigned char>& all,
                                            std::size_t first = 0, std::size_t end = SIZE_MAX) {
    std::vector<unsigned char> values;
    end = std::min(end, all.size() / (2 * spectrumBands));
    for (std::size_t channel = first * 2; channel < end * 2; ++channel) {
        const auto* start = all.data() + channel * spectrumBands;
        values.insert(values.end(), start, start + spanBands);
    }
    return values;
}

inline int medianOf(std::vector<unsigned char> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

} // namespace vishost::test
