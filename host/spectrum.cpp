#include "spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace vishost {

struct SpectrumAnalyser::Fft {
    float* input = nullptr;
    fftwf_complex* output = nullptr;
    fftwf_plan plan = nullptr;

    explicit Fft(int n) {
        input = fftwf_alloc_real(n);
        output = fftwf_alloc_complex(n / 2 + 1);
        if (!input || !output) throw std::bad_alloc();
        plan = fftwf_plan_dft_r2c_1d(n, input, output, FFTW_ESTIMATE);
        if (!plan) throw std::runtime_error("FFTW could not plan a transform");
    }
    ~Fft() {
        if (plan) fftwf_destroy_plan(plan);
        fftwf_free(output);
        fftwf_free(input);
    }
};

int fftSizeFor(int sampleRate) {
    int n = 256;
    while (n < 32768 && static_cast<double>(sampleRate) / n > 24.0) n *= 2;
    return n;
}

SpectrumAnalyser::SpectrumAnalyser(int sampleRate, const SpectrumSettings& s)
    : size(fftSizeFor(sampleRate)), rate(sampleRate), settings(s), window(size),
      bands(spectrumBands), thresholds(256), power(size / 2 + 1), fft(std::make_unique<Fft>(size)) {
    for (int n = 0; n < size; ++n)
        window[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / size));

    const double binHz = static_cast<double>(rate) / size;
    const int lastBin = size / 2;
    for (int i = 0; i < spectrumBands; ++i) {
        Band& band = bands[i];
        const double centre = bandFrequency(i) / binHz;
        if (centre > lastBin) {
            band.aboveNyquist = true;
            continue;
        }
        const double lowEdge = std::sqrt(bandFrequency(i - 1) * bandFrequency(i)) / binHz;
        const double highEdge = std::sqrt(bandFrequency(i) * bandFrequency(i + 1)) / binHz;
        band.lowBin = static_cast<int>(std::ceil(lowEdge));
        band.highBin = std::min(static_cast<int>(std::ceil(highEdge)), lastBin + 1);
        band.nearBin = std::min(static_cast<int>(centre), lastBin - 1);
        band.fraction = static_cast<float>(centre - band.nearBin);
    }

    // A full-scale sine on a bin centre has magnitude size / 4 through the Hann window.
    const double reference = size / 4.0;
    const double step = (settings.ceilingDb - settings.floorDb) / 255.0;
    for (int level = 1; level <= 255; ++level) {
        const double db = settings.floorDb + (level - 0.5) * step;
        thresholds[level - 1] = static_cast<float>(reference * reference * std::pow(10.0, db / 10));
    }
    thresholds[255] = std::numeric_limits<float>::infinity(); // never reached: bytes end at 255
    // Powers are never negative, so the sign bit is 0 and 1 << (32 - bucketShift - 1) buckets
    // cover every value; each starts at the count of thresholds below its smallest float.
    bucketLevels.resize(std::size_t{1} << (31 - bucketShift));
    for (std::size_t bucket = 0; bucket < bucketLevels.size(); ++bucket) {
        const std::uint32_t lowest = static_cast<std::uint32_t>(bucket) << bucketShift;
        float floor;
        std::memcpy(&floor, &lowest, sizeof floor);
        bucketLevels[bucket] = static_cast<unsigned char>(
            std::upper_bound(thresholds.begin(), thresholds.begin() + 255, floor) -
            thresholds.begin());
    }
}

SpectrumAnalyser::~SpectrumAnalyser() = default;

double SpectrumAnalyser::bandFrequency(int band) const {
    return settings.lowHz *
           std::pow(settings.highHz / settings.lowHz, static_cast<double>(band) / (spanBands - 1));
}

void SpectrumAnalyser::analyse(const float* samples, std::int64_t frames, std::int64_t centre,
                               unsigned char (&out)[2][spectrumBands]) {
    analyseChannel(samples, frames, centre, 0, out[0]);
    analyseChannel(samples, frames, centre, 1, out[1]);
}

void SpectrumAnalyser::analyseChannel(const float* samples, std::int64_t frames,
                                      std::int64_t centre, int channel, unsigned char* out) {
    float* in = fft->input;
    const std::int64_t first = centre - size / 2;
    // Only the part of the window that lies inside the sound is read.
    const std::int64_t begin = std::clamp<std::int64_t>(-first, 0, size);
    const std::int64_t end = std::clamp<std::int64_t>(frames - first, begin, size);
    std::fill(in, in + begin, 0.0f);
    const float* source = samples + (first + begin) * 2 + channel;
    for (std::int64_t n = begin; n < end; ++n, source += 2) in[n] = *source * window[n];
    std::fill(in + end, in + size, 0.0f);

    fftwf_execute(fft->plan);
    const fftwf_complex* bins = fft->output;
    for (int k = 0; k <= size / 2; ++k)
        power[k] = bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1];

    for (int i = 0; i < spectrumBands; ++i) {
        const Band& band = bands[i];
        if (band.aboveNyquist) {
            out[i] = 0;
            continue;
        }
        // Narrow low bands see the power between their two nearest bins; wide ones their
        // strongest bin, so a tone shows at its own level whatever the band's width.
        float value =
            power[band.nearBin] + band.fraction * (power[band.nearBin + 1] - power[band.nearBin]);
        for (int k = band.lowBin; k < band.highBin; ++k) value = std::max(value, power[k]);
        out[i] = levelOf(value);
    }
}

unsigned char SpectrumAnalyser::levelOf(float value) const {
    // The bucket of the float's exponent and top mantissa bits gives the level at the
    // bucket's bottom; a bucket spans 0.19 dB, so with the default range at most one or two
    // steps remain.
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    int level = bucketLevels[bits >> bucketShift];
    while (level < 255 && value >= thresholds[static_cast<std::size_t>(level)]) ++level;
    return static_cast<unsigned char>(level);
}

} // namespace vishost
