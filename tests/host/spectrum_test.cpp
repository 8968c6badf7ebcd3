#include "analysis/spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

#include "analysed_frames.h"
#include "sources/demo_piece.h"

namespace vishost {
namespace {

using test::analyseAll;
using test::lowValues;
using test::medianOf;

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

// Values that broke the analysis, each with the value it must read as.
struct HostileCase {
    const char* name;
    float value;
    float readAs;
};

const HostileCase hostileCases[] = {
    {"+FLT_MAX", std::numeric_limits<float>::max(), sampleLimit},
    {"-FLT_MAX", std::numeric_limits<float>::lowest(), -sampleLimit},
    {"+1e16", 1e16f, sampleLimit},
    {"-1e16", -1e16f, -sampleLimit},
    {"+inf", std::numeric_limits<float>::infinity(), sampleLimit},
    {"-inf", -std::numeric_limits<float>::infinity(), -sampleLimit},
    {"NaN", std::numeric_limits<float>::quiet_NaN(), 0.0f},
    {"-NaN", -std::numeric_limits<float>::quiet_NaN(), 0.0f},
    {"signalling NaN", std::numeric_limits<float>::signaling_NaN(), 0.0f},
    {"denormal", std::numeric_limits<float>::denorm_min(), 0.0f},
    {"-denormal", -1e-40f, 0.0f},
};

// A sound holding a hostile value reads exactly as the same sound holding its bounded value,
// on its own and mixed into music, at either kind of levels. Under the sanitizers this also
// shows that no value reads outside a table.
TEST(Spectrum, HostileSampleValuesReadAsTheirBoundedValues) {
    const int rate = 44100;
    const auto music = tone(rate, 440.0, 0.3, 0, rate / 2);
    for (const LevelMode mode : {LevelMode::automatic, LevelMode::fixed}) {
        SpectrumSettings settings;
        settings.levels = mode;
        for (const auto& row : hostileCases) {
            for (const int every : {1, 7}) {
                SCOPED_TRACE(testing::Message()
                             << row.name << (every == 1 ? " alone" : " every 7th in a tone")
                             << (mode == LevelMode::fixed ? ", fixed levels" : ", auto levels"));
                std::vector<float> hostile = music, bounded = music;
                for (std::size_t i = 0; i < music.size(); i += static_cast<std::size_t>(every)) {
                    hostile[i] = row.value;
                    bounded[i] = row.readAs;
                }
                EXPECT_EQ(analyseAll(rate, settings, hostile), analyseAll(rate, settings, bounded));
            }
        }
    }
}

// The reproduced fault: a float file of random bytes. Its huge values read as the loudest
// noise, which at fixed levels fills every band below the Nyquist frequency.
TEST(Spectrum, RandomBytesReadAsTheLoudestNoise) {
    const int rate = 22050;
    std::vector<float> samples(static_cast<std::size_t>(rate) * 2);
    std::mt19937 random(7);
    for (float& v : samples) {
        const std::uint32_t bits = random();
        std::memcpy(&v, &bits, sizeof v);
    }
    const auto all = analyseAll(rate, fixedLevels(), samples);
    SpectrumAnalyser analyser(rate, {});
    for (std::size_t at = 0; at < all.size(); at += spectrumBands) {
        for (int i = 0; i < spectrumBands; ++i) {
            const int expected = analyser.bandFrequency(i) > rate / 2.0 ? 0 : 255;
            ASSERT_EQ(all[at + static_cast<std::size_t>(i)], expected) << "band " << i;
        }
    }
    EXPECT_EQ(analyseAll(rate, {}, samples), analyseAll(rate, {}, samples));
}

// Pink noise from white noise through Paul Kellet's filter (within 0.05 dB of -3 dB an octave
// above 9 Hz at 44.1 kHz), scaled to `rmsDb` dB of full scale; a fixed seed.
std::vector<float> pinkNoise(int rate, double seconds, double rmsDb, std::uint32_t seed) {
    const std::size_t frames = static_cast<std::size_t>(rate * seconds);
    std::vector<float> samples(frames * 2);
    std::mt19937 random(seed);
    for (int channel = 0; channel < 2; ++channel) {
        double b[7] = {};
        for (std::size_t n = 0; n < frames; ++n) {
            const double white = static_cast<double>(random()) / 4294967296.0 * 2.0 - 1.0;
            b[0] = 0.99886 * b[0] + white * 0.0555179;
            b[1] = 0.99332 * b[1] + white * 0.0750759;
            b[2] = 0.96900 * b[2] + white * 0.1538520;
            b[3] = 0.86650 * b[3] + white * 0.3104856;
            b[4] = 0.55000 * b[4] + white * 0.5329522;
            b[5] = -0.7616 * b[5] - white * 0.0168980;
            const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + white * 0.5362;
            b[6] = white * 0.115926;
            samples[n * 2 + static_cast<std::size_t>(channel)] = static_cast<float>(pink);
        }
    }
    double squares = 0;
    for (float v : samples) squares += static_cast<double>(v) * v;
    const double gain = std::pow(10.0, rmsDb / 20) / std::sqrt(squares / samples.size());
    for (float& v : samples) v = static_cast<float>(v * gain);
    return samples;
}

// The mean value of each band over all frames and both channels.
std::vector<double> bandMeans(const std::vector<unsigned char>& all) {
    std::vector<double> means(spectrumBands, 0.0);
    for (std::size_t at = 0; at < all.size(); ++at) means[at % spectrumBands] += all[at];
    for (double& m : means) m /= static_cast<double>(all.size() / spectrumBands);
    return means;
}

TEST(AutoLevels, PinkNoiseShowsFlat) {
    for (const int rate : {22050, 44100, 48000}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz");
        const auto means = bandMeans(analyseAll(rate, {}, pinkNoise(rate, 30, -20, 1)));
        SpectrumAnalyser analyser(rate, {});
        double lowest = 255, highest = 0;
        for (int i = 0; i < spanBands; ++i) {
            if (analyser.bandFrequency(i) > rate / 2.0) continue;
            lowest = std::min(lowest, means[static_cast<std::size_t>(i)]);
            highest = std::max(highest, means[static_cast<std::size_t>(i)]);
        }
        EXPECT_LE(highest - lowest, 25.0) << "band means " << lowest << " to " << highest;
        EXPECT_GT(lowest, 40.0);
        EXPECT_LT(highest, 160.0);
    }
}

// Pink noise 30 dB quieter, then louder, then silent and back, then quiet again: each settles
// at the same picture. A rise is followed within a few frames, to the rise margin under it:
// the louder part's first second shows brighter, but by less than the margin's 45 levels. A
// fall is followed as slowly as the running mean goes: the quiet part's first second shows
// dark, and it has settled within 12 s (three time constants). Silence shows nothing and does
// not move the level.
TEST(AutoLevels, FollowARiseAtOnceAFallSlowlyAndHoldThroughSilence) {
    const int rate = 44100;
    std::vector<float> samples = pinkNoise(rate, 20, -40, 2);
    const auto append = [&](const std::vector<float>& part) {
        samples.insert(samples.end(), part.begin(), part.end());
    };
    append(pinkNoise(rate, 20, -10, 3));
    samples.resize(samples.size() + static_cast<std::size_t>(rate) * 2 * 5, 0.0f);
    append(pinkNoise(rate, 5, -10, 4));
    append(pinkNoise(rate, 15, -40, 5));
    const auto all = analyseAll(rate, {}, samples);
    const auto second = [](double s) { return static_cast<std::size_t>(s * 40); };

    const int quietSettled = medianOf(lowValues(all, second(15), second(20)));
    const int risen = medianOf(lowValues(all, second(20.1), second(21)));
    EXPECT_GE(risen, quietSettled + 15);
    EXPECT_LE(risen, quietSettled + 45);
    const int loudSettled = medianOf(lowValues(all, second(35), second(40)));
    EXPECT_NEAR(loudSettled, quietSettled, 6);
    EXPECT_EQ(*std::max_element(all.begin() + second(40.1) * 2 * spectrumBands,
                                all.begin() + second(45) * 2 * spectrumBands),
              0);
    EXPECT_NEAR(medianOf(lowValues(all, second(45.2), second(46))), loudSettled, 6);
    EXPECT_LE(medianOf(lowValues(all, second(50), second(51))), quietSettled - 50);
    EXPECT_NEAR(medianOf(lowValues(all, second(62), second(65))), quietSettled, 6);
}

// The level is a function of the sound: frames asked for in any order (backwards, seeking,
// at positions off the export's grid, as the live view does) equal those of a fresh analyser
// asked for just that frame after the ones before it in order.
TEST(AutoLevels, DependOnTheSoundNotOnWhichFramesWereAsked) {
    const StereoAudio piece = synthesiseDemoPiece();
    const std::int64_t frames = piece.frames();
    std::vector<std::int64_t> positions;
    std::mt19937 random(5);
    for (int i = 0; i < 60; ++i) positions.push_back(static_cast<std::int64_t>(random() % frames));
    positions.insert(positions.end(), {frames - 1, 0, frames / 2, frames / 2 + 1, frames + 100000,
                                       frames / 3, -5000});

    SpectrumAnalyser wandering(piece.sampleRate, {});
    for (const std::int64_t at : positions) {
        SCOPED_TRACE(at);
        Spectrum seen, fresh;
        wandering.analyse(piece.samples.data(), frames, at, seen);
        SpectrumAnalyser inOrder(piece.sampleRate, {});
        for (std::int64_t before = 0; before < at; before += piece.sampleRate)
            inOrder.analyse(piece.samples.data(), frames, before, fresh);
        inOrder.analyse(piece.samples.data(), frames, at, fresh);
        ASSERT_EQ(std::memcmp(seen, fresh, sizeof seen), 0);
    }
}

} // namespace
} // namespace vishost
