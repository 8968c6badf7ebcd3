// The analysis's C entry, as the page calls it: a live stream analysed from a sliding part of
// the sound gives the frames of the whole sound, and arguments out of range are refused.
#include "analysis/web_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/frame_clock.h"
#include "spectrum_size.h"

namespace vishost {
namespace {

struct Destroy {
    void operator()(VishostAnalysis* analysis) const { vishost_analysis_destroy(analysis); }
};
using Analysis = std::unique_ptr<VishostAnalysis, Destroy>;

Analysis automaticAt(int rate) {
    return Analysis(vishost_analysis_create(rate, 0, -70, -12, 20, 16000));
}

// Stereo sound whose loudness steps up and down, so the automatic levels move.
std::vector<float> steppedSound(int rate, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> samples(frames * 2);
    std::uint32_t noise = 99;
    for (std::size_t n = 0; n < frames; ++n) {
        noise = noise * 1664525u + 1013904223u;
        const double loudness = (n / (rate / 2)) % 3 == 0 ? 0.01 : 0.6;
        const double t = static_cast<double>(n) / rate;
        samples[2 * n] = static_cast<float>(loudness * std::sin(2 * 3.14159265 * 440 * t));
        samples[2 * n + 1] = static_cast<float>(loudness * ((noise >> 8) / 16777216.0 - 0.5));
    }
    return samples;
}

// Frame by frame from a part that holds only what the next call may read (copied, so that a read
// outside it cannot find the sound), the part sliding on as vishost's own stream does.
TEST(WebAnalysisEntry, ASlidingPartOfTheSoundGivesTheFramesOfTheWholeSound) {
    const int rate = 44100;
    const auto sound = steppedSound(rate, 6);
    const auto length = static_cast<std::int64_t>(sound.size() / 2);
    const int frames = static_cast<int>(frameCountFor(length, rate, FrameRate{}));

    Analysis whole = automaticAt(rate);
    std::vector<unsigned char> want(static_cast<std::size_t>(frames) * spectrumFrameBytes);
    ASSERT_EQ(vishost_analysis_frames(whole.get(), sound.data(), static_cast<double>(length), 40, 1,
                                      0, frames, want.data()),
              0);

    Analysis live = automaticAt(rate);
    const std::int64_t half = vishost_analysis_fft_size(live.get()) / 2;
    std::int64_t first = 0; // the part held begins here
    std::vector<unsigned char> got(want.size());
    for (int k = 0; k < frames; ++k) {
        const std::int64_t start = frameStartSample(k, rate, FrameRate{});
        const std::int64_t end = std::min(length, start + half);
        const std::vector<float> part(sound.begin() + first * 2, sound.begin() + end * 2);
        ASSERT_EQ(
            vishost_analysis_frame(live.get(), part.data(), static_cast<double>(first),
                                   static_cast<double>(end - first), static_cast<double>(length),
                                   static_cast<double>(start),
                                   got.data() + static_cast<std::size_t>(k) * spectrumFrameBytes),
            0)
            << "frame " << k;
        vishost_analysis_forget_before(live.get(), static_cast<double>(start));
        // What the next frame needs: its own window, and the automatic levels' blocks from the
        // one this frame reached.
        const std::int64_t size = 2 * half;
        first = std::max<std::int64_t>(
            0, std::min(start / size * size, frameStartSample(k + 1, rate, {}) - half));
    }
    EXPECT_TRUE(got == want);
    EXPECT_GT(std::count(want.begin(), want.end(), 0), 0);
    EXPECT_LT(std::count(want.begin(), want.end(), 0), static_cast<std::ptrdiff_t>(want.size()));
}

TEST(WebAnalysisEntry, RefusesSettingsOutOfRange) {
    struct Settings {
        int rate, fixed;
        double floor, ceiling, low, high;
    };
    for (const Settings& s : {Settings{0, 0, -70, -12, 20, 16000},         // no rate
                              Settings{1'000'001, 0, -70, -12, 20, 16000}, // above the rate limit
                              Settings{44100, 1, -12, -12, 20, 16000},   // floor not below ceiling
                              Settings{44100, 1, -301, -12, 20, 16000},  // floor too low
                              Settings{44100, 0, -70, -12, 20, 20},      // low not below high
                              Settings{44100, 0, -70, -12, 20, 200001},  // high too high
                              Settings{44100, 0, -70, -12, NAN, 16000}}) // not a number
        EXPECT_EQ(vishost_analysis_create(s.rate, s.fixed, s.floor, s.ceiling, s.low, s.high),
                  nullptr)
            << s.rate << " " << s.floor << " " << s.ceiling << " " << s.low << " " << s.high;
}

TEST(WebAnalysisEntry, RefusesPositionsAndRatesOutOfRangeAndLeavesTheOutputAlone) {
    Analysis analysis = automaticAt(44100);
    ASSERT_NE(analysis, nullptr);
    const std::vector<float> sound(4096 * 2, 0.25f);
    std::vector<unsigned char> out(2 * spectrumFrameBytes, 7);
    const auto frame = [&](VishostAnalysis* a, double first, double count, double centre) {
        return vishost_analysis_frame(a, sound.data(), first, count, 4096, centre, out.data());
    };
    EXPECT_EQ(frame(nullptr, 0, 4096, 100), -1);
    EXPECT_EQ(frame(analysis.get(), 0, 4096, 100.5), -1); // not a whole number
    EXPECT_EQ(frame(analysis.get(), -1, 4096, 100), -1);
    EXPECT_EQ(frame(analysis.get(), 0, 4096, NAN), -1);
    EXPECT_EQ(frame(analysis.get(), 0, 4096, 1e300), -1);
    const auto frames = [&](int numerator, int denominator, double firstFrame, int count) {
        return vishost_analysis_frames(analysis.get(), sound.data(), 4096, numerator, denominator,
                                       firstFrame, count, out.data());
    };
    EXPECT_EQ(frames(0, 1, 0, 1), -1);
    EXPECT_EQ(frames(40, 0, 0, 1), -1);
    EXPECT_EQ(frames(40, 1, -1, 1), -1);
    EXPECT_EQ(frames(40, 1, 0, -1), -1);
    EXPECT_EQ(frames(40, 1, 1e9, 1), -1); // past the longest run
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](unsigned char b) { return b == 7; }));
    EXPECT_EQ(vishost_frame_count(4096, 0, 40, 1), -1);
    EXPECT_EQ(vishost_frame_count(44100, 44100, 40, 1), 40);
    EXPECT_EQ(vishost_analysis_fft_size(nullptr), -1);
    vishost_analysis_forget_before(nullptr, 0); // harmless
}

} // namespace
} // namespace vishost
