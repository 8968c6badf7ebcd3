#include "spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace vishost {
namespace {

using Spectrum = unsigned char[2][spectrumBands];

// Interleaved stereo: a sine of `amplitude` at `hz` in one channel, silence in the other.
std::vector<float> tone(int rate, double hz, double amplitude, int channel, int frames) {
    std::vector<float> samples(static_cast<std::size_t>(frames) * 2, 0.0f);
    for (int n = 0; n < frames; ++n)
        samples[static_cast<std::size_t>(n) * 2 + channel] =
            static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * n / rate));
    return samples;
}

int peakIndex(const unsigned char* values) {
    int best = 0;
    for (int i = 1; i < spectrumBands; ++i)
        if (values[i] > values[best]) best = i;
    return best;
}

// The band whose log-spaced centre (20 Hz at 0, 16 kHz at 287) lies nearest to hz.
int nearestBand(double hz) {
    return static_cast<int>(std::lround(287 * std::log(hz / 20.0) / std::log(800.0)));
}

// The fixed mapping: -70 dB gives 0, -12 dB 255.
SpectrumSettings fixedLevels() {
    SpectrumSettings settings;
    settings.levels = LevelMode::fixed;
    return settings;
}

struct ToneCase {
    int rate;
    int bin; // tones sit on a bin centre, so the window loses nothing of their level
    double levelDb;
    int channel;
    int expectedByte; // round(255 · (level − floor) / (ceiling − floor)), clamped
};

const ToneCase toneCases[] = {
    {44100, 5, -16, 0, 237},   // 107.7 Hz
    {44100, 93, -20, 1, 220},  // 2002.6 Hz
    {48000, 300, -30, 0, 176}, // 7031.3 Hz
    {22050, 200, -50, 1, 88},  // 4306.6 Hz, FFT size 1024
    {96000, 640, -40, 0, 132}, // 15 kHz, FFT size 4096
    {8000, 64, -65, 0, 22},    // 1 kHz, FFT size 512
};

TEST(Spectrum, ToneShowsAtItsBandAndLevelInItsChannelOnly) {
    for (const auto& row : toneCases) {
        SpectrumAnalyser analyser(row.rate, fixedLevels());
        const double hz = static_cast<double>(row.bin) * row.rate / analyser.fftSize();
        SCOPED_TRACE(testing::Message() << row.rate << " Hz rate, tone " << hz << " Hz, "
                                        << row.levelDb << " dB, channel " << row.channel);
        const int frames = analyser.fftSize() * 3;
        const auto samples =
            tone(row.rate, hz, std::pow(10.0, row.levelDb / 20), row.channel, frames);
        Spectrum out;
        analyser.analyse(samples.data(), frames, frames / 2, out);

        const int peak = peakIndex(out[row.channel]);
        EXPECT_EQ(peak, nearestBand(hz));
        EXPECT_NEAR(out[row.channel][peak], row.expectedByte, 1);
        for (int i = 0; i < spectrumBands; ++i) ASSERT_EQ(out[1 - row.channel][i], 0) << i;
    }
}

TEST(Spectrum, FullScaleToneOffABinCentreStillReaches255) {
    SpectrumAnalyser analyser(44100, fixedLevels());
    const int frames = 8192;
    const auto samples = tone(44100, 1000.0, 1.0, 0, frames);
    Spectrum out;
    analyser.analyse(samples.data(), frames, 4096, out);
    EXPECT_EQ(out[0][peakIndex(out[0])], 255);
    EXPECT_NEAR(peakIndex(out[0]), nearestBand(1000.0), 1);
}

TEST(Spectrum, SilenceAndWindowsOutsideTheSoundGiveZeros) {
    SpectrumAnalyser analyser(44100, {});
    const int n = analyser.fftSize();
    const std::vector<float> silence(static_cast<std::size_t>(n) * 4, 0.0f);
    const auto loud = tone(44100, 440.0, 0.9, 0, n * 2);
    struct Row {
        const std::vector<float>* samples;
        std::int64_t centre;
    };
    const Row rows[] = {{&silence, 2 * n},
                        {&silence, 0},
                        {&loud, -n},
                        {&loud, 3 * n},
                        {&loud, std::int64_t{1} << 40}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.centre);
        Spectrum out;
        std::memset(out, 0xAB, sizeof out);
        analyser.analyse(row.samples->data(), static_cast<std::int64_t>(row.samples->size() / 2),
                         row.centre, out);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < spectrumBands; ++i) ASSERT_EQ(out[c][i], 0) << c << ":" << i;
    }
}

TEST(Spectrum, BandsAboveNyquistStayZeroWhileThoseBelowMove) {
    const int rate = 22050;
    SpectrumAnalyser analyser(rate, {});
    std::vector<float> noise(static_cast<std::size_t>(analyser.fftSize()) * 4);
    std::uint32_t state = 1;
    for (float& v : noise) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int>(state >> 16) - 32768) / 65536.0f;
    }
    Spectrum out;
    analyser.analyse(noise.data(), static_cast<std::int64_t>(noise.size() / 2), analyser.fftSize(),
                     out);
    for (int i = 0; i < spectrumBands; ++i) {
        SCOPED_TRACE(i);
        if (analyser.bandFrequency(i) > rate / 2.0) {
            EXPECT_EQ(out[0][i], 0);
        } else if (analyser.bandFrequency(i) > 40.0) {
            EXPECT_GT(out[0][i], 0);
        }
    }
}

} // namespace
} // namespace vishost
