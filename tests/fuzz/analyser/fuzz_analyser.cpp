// Feeds arbitrary bytes to the spectrum analyser as interleaved stereo floats (NaN, infinities,
// denormals and huge values included), after a first byte that picks the sample rate and the
// kind of levels. Frames are asked for out of order, as the live view may; each must equal
// what a fresh analyser gives for it, and the bands above the Nyquist frequency must be 0.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/spectrum.h"

namespace {

constexpr int rates[] = {8000, 11025, 22050, 44100, 48000, 96000, 192000, 1};

using Spectrum = unsigned char[2][vishost::spectrumBands];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int rate = rates[data[0] % 8];
    vishost::SpectrumSettings settings;
    if (data[0] & 0x80) settings.levels = vishost::LevelMode::fixed;
    std::vector<float> samples((size - 1) / sizeof(float) / 2 * 2);
    if (!samples.empty()) std::memcpy(samples.data(), data + 1, samples.size() * sizeof(float));
    const std::int64_t frames = static_cast<std::int64_t>(samples.size() / 2);

    vishost::SpectrumAnalyser wandering(rate, settings);
    const std::int64_t window = wandering.fftSize();
    const std::int64_t positions[] = {frames,          0,         frames / 2, -window, frames / 3,
                                      frames + window, frames - 1};
    for (const std::int64_t at : positions) {
        Spectrum seen, fresh;
        wandering.analyse(samples.data(), frames, at, seen);
        vishost::SpectrumAnalyser once(rate, settings);
        once.analyse(samples.data(), frames, at, fresh);
        if (std::memcmp(seen, fresh, sizeof seen) != 0) __builtin_trap();
        for (int band = 0; band < vishost::spectrumBands; ++band)
            if (wandering.bandFrequency(band) > rate / 2.0 && (seen[0][band] || seen[1][band]))
                __builtin_trap();
    }
    return 0;
}
