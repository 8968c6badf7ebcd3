/*
 * Synthesises the demo sound and checks it twice: as raw samples, for length, range and
 * repeatability, and then as spectra taken frame by frame at 40 fps. The second test keeps a
 * running minimum and maximum for each band over the whole piece and judges their difference only
 * after the last frame.
 */
#include "sources/demo_piece.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/frame_clock.h"
#include "analysis/spectrum.h"

namespace vishost {
namespace {

TEST(DemoPiece, ThirtySecondsWithinFullScaleAndTheSameEveryTime) {
    const StereoAudio a = synthesiseDemoPiece();
    EXPECT_EQ(a.sampleRate, demoSampleRate);
    EXPECT_EQ(a.frames(), 30 * demoSampleRate);
    const auto [low, high] = std::minmax_element(a.samples.begin(), a.samples.end());
    EXPECT_GE(*low, -1.0f);
    EXPECT_LE(*high, 1.0f);
    // A silent piece would pass both range checks above; this one asks for a peak over half of
    // full scale.
    EXPECT_GT(*high, 0.5f);
    EXPECT_EQ(synthesiseDemoPiece().samples, a.samples);
}

// Over the piece at 40 frames a second, every value either plug-in reads must swing by at
// least a quarter of the scale:
// channel 0 bands 0–287 (the flyers and bars) and the two-channel mean of 0–284 (the jets).
TEST(DemoPiece, MovesEveryBandThePlugInsRead) {
    const StereoAudio audio = synthesiseDemoPiece();
    SpectrumAnalyser analyser(audio.sampleRate, {});
    // The minima start at 255 and the maxima at 0, so the first frame replaces both. With no
    // frames at all the swing would be -255 and the test would fail.
    int low0[288], high0[288], lowMean[285], highMean[285];
    std::fill(std::begin(low0), std::end(low0), 255);
    std::fill(std::begin(high0), std::end(high0), 0);
    std::fill(std::begin(lowMean), std::end(lowMean), 255);
    std::fill(std::begin(highMean), std::end(highMean), 0);
    const FrameRate fps{40, 1};
    unsigned char out[2][spectrumBands];
    for (std::int64_t k = 0, n = frameCountFor(audio.frames(), audio.sampleRate, fps); k < n; ++k) {
        analyser.analyse(audio.samples.data(), audio.frames(),
                         frameStartSample(k, audio.sampleRate, fps), out);
        for (int i = 0; i < 288; ++i) {
            low0[i] = std::min<int>(low0[i], out[0][i]);
            high0[i] = std::max<int>(high0[i], out[0][i]);
            if (i < 285) {
                // Integer division drops the half: 10 and 13 give 11.
                const int mean = (out[0][i] + out[1][i]) / 2;
                lowMean[i] = std::min(lowMean[i], mean);
                highMean[i] = std::max(highMean[i], mean);
            }
        }
    }
    for (int i = 0; i < 288; ++i) {
        EXPECT_GE(high0[i] - low0[i], 64) << "channel 0 band " << i;
        if (i < 285) {
            EXPECT_GE(highMean[i] - lowMean[i], 64) << "mean band " << i;
        }
    }
}

} // namespace
} // namespace vishost
