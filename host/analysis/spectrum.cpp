#include "spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "portable_math.h"
#include "real_fft.h"

namespace vishost {

namespace {

// The bits of a float and back (std::bit_cast is missing from the web build's C++ library).
inline std::uint32_t bitsOf(float x) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}
inline float floatOf(std::uint32_t bits) {
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// log2 of |x| from its bits: the exponent plus a quartic in the mantissa, within 0.0002.
// Finite for every float: 0 gives -127, infinities and NaN about 128.
inline float approxLog2(float x) {
    const std::uint32_t bits = bitsOf(x) & 0x7fffffffu;
    const float exponent = static_cast<float>(static_cast<int>(bits >> 23) - 127);
    const float t = floatOf((bits & 0x007fffffu) | 0x3f800000u) - 1.0f;
    return exponent + t * (1.43854822f + t * (-0.67809149f + t * (0.32365038f + t * -0.08429710f)));
}

// The largest of n values (0 for none), in four independent chains.
inline float strongest(const float* values, int n) {
    float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        a = std::max(a, values[k]);
        b = std::max(b, values[k + 1]);
        c = std::max(c, values[k + 2]);
        d = std::max(d, values[k + 3]);
    }
    for (; k < n; ++k) a = std::max(a, values[k]);
    return std::max(std::max(a, b), std::max(c, d));
}

// out[i] = scale · log2(power[i]) + offset[i], truncated and clamped to 0–255 (the
// offsets hold the 0.5 that makes it round to nearest); written so that it vectorises.
void storeLevels(const float* __restrict power, const float* __restrict offset, float scale, int n,
                 unsigned char* __restrict out) {
    for (int i = 0; i < n; ++i) {
        float level = scale * approxLog2(power[i]) + offset[i];
        level = level > 0.0f ? level : 0.0f;
        level = level < 255.0f ? level : 255.0f;
        out[i] = static_cast<unsigned char>(static_cast<int>(level));
    }
}

} // namespace

int fftSizeFor(int sampleRate) {
    int n = 256;
    while (n < 32768 && static_cast<double>(sampleRate) / n > 24.0) n *= 2;
    return n;
}

SpectrumAnalyser::SpectrumAnalyser(int sampleRate, const SpectrumSettings& s)
    : size(fftSizeFor(sampleRate)), rate(sampleRate), settings(s), window(size),
      power(size / 2 + 1), bandPower(spectrumBands), fft(std::make_unique<RealFft>(size)) {
    // Here and below the portable functions: the web build must get the same bits.
    for (int n = 0; n < size; ++n)
        window[n] =
            static_cast<float>(0.5 - 0.5 * portable::cos(2.0 * std::numbers::pi * n / size));

    const double binHz = static_cast<double>(rate) / size;
    const int lastBin = size / 2;
    for (int i = 0; i < spectrumBands; ++i) {
        const double centre = bandFrequency(i) / binHz;
        if (centre > lastBin) break;
        const double lowEdge = std::sqrt(bandFrequency(i - 1) * bandFrequency(i)) / binHz;
        const double highEdge = std::sqrt(bandFrequency(i) * bandFrequency(i + 1)) / binHz;
        Band band;
        band.lowBin = static_cast<int>(std::ceil(lowEdge));
        band.highBin = std::min(static_cast<int>(std::ceil(highEdge)), lastBin + 1);
        band.nearBin = std::min(static_cast<int>(centre), lastBin - 1);
        band.fraction = static_cast<float>(centre - band.nearBin);
        bands.push_back(band);
    }

    // A full-scale sine on a bin centre has magnitude size / 4 through the Hann window.
    const double referenceDb = 20.0 * portable::log10(size / 4.0);
    const bool automatic = settings.levels == LevelMode::automatic;
    const double levelsPerDb =
        255.0 / (automatic ? AutoLevels::rangeDb : settings.ceilingDb - settings.floorDb);
    levelsPerPowerDoubling = static_cast<float>(10.0 * portable::log10(2.0) * levelsPerDb);
    for (std::size_t i = 0; i < bands.size(); ++i) {
        // The dB, against a full-scale sine, that gives level 0; rounding to nearest adds 0.5.
        const double zeroDb = automatic ? -autoTiltDb(static_cast<int>(i)) : settings.floorDb;
        bandOffset.push_back(static_cast<float>((-referenceDb - zeroDb) * levelsPerDb + 0.5));
    }
    if (automatic) {
        RunningLevel::Settings level;
        level.blockFrames = size;
        level.timeConstantBlocks = AutoLevels::timeConstantSeconds * rate / size;
        level.gate = AutoLevels::gateDb * levelsPerDb + 0.5;
        level.initial = AutoLevels::initialDb * levelsPerDb + 0.5;
        level.riseTimeConstantBlocks = AutoLevels::riseTimeConstantSeconds * rate / size;
        level.riseMargin = AutoLevels::riseMarginDb * levelsPerDb;
        medianScratch.resize(std::min<std::size_t>(bands.size(), spanBands));
        level.bands = static_cast<int>(medianScratch.size());
        running = std::make_unique<RunningLevel>(level);
        frameOffset.resize(bands.size());
    }
}

SpectrumAnalyser::~SpectrumAnalyser() = default;

double SpectrumAnalyser::autoTiltDb(int band) const {
    const double tilt =
        AutoLevels::tiltDbPerOctave * portable::log2(bandFrequency(band) / AutoLevels::tiltPivotHz);
    // The strongest of n bins of noise has on average H(n) = 1 + 1/2 + … + 1/n times the
    // power of one, so wide bands would stand above narrow ones by 10 · log10(H(n)) dB.
    const Band& b = bands[static_cast<std::size_t>(band)];
    double harmonic = 1.0;
    for (int n = 2; n <= b.highBin - b.lowBin; ++n) harmonic += 1.0 / n;
    return tilt - 10.0 * portable::log10(harmonic);
}

void SpectrumAnalyser::forgetBefore(std::int64_t frame) {
    if (running) running->forgetBefore(frame / size);
}

double SpectrumAnalyser::bandFrequency(int band) const {
    return settings.lowHz * portable::pow(settings.highHz / settings.lowHz,
                                          static_cast<double>(band) / (spanBands - 1));
}

inline float SpectrumAnalyser::bandLevel(int i, float power) const {
    return levelsPerPowerDoubling * approxLog2(power) + bandOffset[i];
}

void SpectrumAnalyser::analyse(const SoundSpan& sound, std::int64_t centre,
                               unsigned char (&out)[spectrumChannelCount][spectrumBands]) {
    const std::int64_t frames = sound.length;
    const float* offsets = bandOffset.data();
    const int count = static_cast<int>(bands.size());
    if (running) {
        // Blocks are whole windows; the last one that holds sound starts before its end. The
        // blocks that end by the end of this frame's window count, so a rise shows in the level
        // as soon as in the frame.
        const std::int64_t soundBlocks = frames > 0 ? (frames + size - 1) / size : 0;
        const double median =
            running->before(centre + size / 2, soundBlocks, [&](std::int64_t block, float* levels) {
                return blockMedian(sound, block, levels);
            });
        const double shift = AutoLevels::medianLevel - median;
        const int followed = static_cast<int>(medianScratch.size());
        for (int i = 0; i < count; ++i) {
            const double excess = i < followed ? running->bandLevel(i) - median : 0.0;
            frameOffset[static_cast<std::size_t>(i)] =
                static_cast<float>(bandOffset[static_cast<std::size_t>(i)] + shift -
                                   (excess > 0 ? settings.bandFollow * excess : 0.0));
        }
        offsets = frameOffset.data();
    }
    for (int channel = 0; channel < 2; ++channel) {
        measureBands(sound, centre - size / 2, channel);
        unsigned char* values = out[channel];
        storeLevels(bandPower.data(), offsets, levelsPerPowerDoubling, count, values);
        std::fill(values + count, values + spectrumBands, 0);
    }
}

double SpectrumAnalyser::blockMedian(const SoundSpan& sound, std::int64_t block, float* levels) {
    const std::size_t count = medianScratch.size();
    if (count == 0) return -HUGE_VAL; // no band below the Nyquist frequency: silent
    measureBands(sound, block * size, 2);
    for (std::size_t i = 0; i < count; ++i)
        levels[i] = bandLevel(static_cast<int>(i), bandPower[i]);
    std::copy(levels, levels + count, medianScratch.begin());
    const auto middle = medianScratch.begin() + static_cast<std::ptrdiff_t>(count / 2);
    std::nth_element(medianScratch.begin(), middle, medianScratch.end());
    return *middle;
}

void SpectrumAnalyser::measureBands(const SoundSpan& sound, std::int64_t first, int channel) {
    float* in = fft->input();
    // Only the part of the window that lies inside the sound (and the part held) is read.
    const std::int64_t held = std::min(sound.length, sound.first + sound.count);
    const std::int64_t begin =
        std::clamp<std::int64_t>(std::max<std::int64_t>(sound.first, 0) - first, 0, size);
    const std::int64_t end = std::clamp<std::int64_t>(held - first, begin, size);
    std::fill(in, in + size, 0.0f);
    if (begin < end) {
        const float* source = sound.samples + (first + begin - sound.first) * 2;
        if (channel == 2) {
            for (std::int64_t n = begin; n < end; ++n, source += 2)
                in[n] = 0.5f * (boundedSample(source[0]) + boundedSample(source[1])) * window[n];
        } else {
            source += channel;
            for (std::int64_t n = begin; n < end; ++n, source += 2)
                in[n] = boundedSample(*source) * window[n];
        }
    }

    fft->powerSpectrum(power.data());

    const int count = static_cast<int>(bands.size());
    for (int i = 0; i < count; ++i) {
        const Band& band = bands[i];
        // Narrow low bands see the power between their two nearest bins; wide ones their
        // strongest bin, so a tone shows at its own level whatever the band's width.
        const float near =
            power[band.nearBin] + band.fraction * (power[band.nearBin + 1] - power[band.nearBin]);
        bandPower[i] =
            std::max(near, strongest(power.data() + band.lowBin, band.highBin - band.lowBin));
    }
}

} // namespace vishost
