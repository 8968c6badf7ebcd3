/*
 * Checks the arithmetic that ties video frames to sound samples in both directions, and the parser
 * that turns the text of a frame rate into a fraction. A frame starts at its exact position
 * rounded down, a count of frames is rounded up, and frameAtSample has to undo frameStartSample
 * under that rounding. The timing tests get several of their rates from parseFrameRate, so a
 * broken parser shows up there too. The tests share only a constant table and can run in any
 * order.
 */
#include "analysis/frame_clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace vishost {
namespace {

struct TimingCase {
    std::int64_t rate;
    const char* fps;
    std::int64_t length; // samples
    std::int64_t frames;
    std::int64_t lastStart;
};

// frames = ceil(length · fps / rate); the last frame starts at floor((frames − 1) · rate / fps).
const TimingCase timingCases[] = {
    {44100, "40", 44100 * 30, 1200, 1321897}, // 1199 · 1102.5
    {44100, "40", 1, 1, 0},
    {44100, "40", 1102, 1, 0},
    {44100, "40", 1103, 2, 1102},                     // frame 1 starts at floor(1102.5)
    {48000, "30000/1001", 48000 * 60, 1799, 2879676}, // 1798 · 1601.6
    {22050, "25", 22050, 25, 21168},
    {8000, "29.97", 8000 * 10, 300, 79813},
    {96000, "1000", 97, 2, 96},
    {44100, "40", 0, 0, 0},
};

TEST(FrameClock, FrameCountAndLastStartForLengths) {
    for (const auto& row : timingCases) {
        SCOPED_TRACE(testing::Message()
                     << row.rate << " Hz, " << row.fps << " fps, " << row.length);
        // The result is dereferenced unchecked, so a new table row needs a rate the parser
        // accepts.
        const FrameRate fps = *parseFrameRate(row.fps);
        const std::int64_t n = frameCountFor(row.length, row.rate, fps);
        EXPECT_EQ(n, row.frames);
        // An empty sound has no last frame: n - 1 would ask for frame -1.
        if (n == 0) continue;
        EXPECT_EQ(frameStartSample(n - 1, row.rate, fps), row.lastStart);
        EXPECT_LT(frameStartSample(n - 1, row.rate, fps), row.length);
        // With the check above, this makes n the only right count. For 1103 samples at 1102.5 a
        // frame, frame 1 starts at 1102, inside the sound, and frame 2 at 2205, past its end.
        EXPECT_GE(frameStartSample(n, row.rate, fps), row.length);
    }
}

TEST(FrameClock, NoDriftOverTenHours) {
    const FrameRate fps = *parseFrameRate("30000/1001");
    const std::int64_t hours = 10, rate = 44100;
    const std::int64_t frame = hours * 3600 * 30000 / 1001; // 1078921 frames
    // k · rate · 1001 / 30000 exactly, by a product that fits in 64 bits here.
    EXPECT_EQ(frameStartSample(frame, rate, fps), frame * rate * 1001 / 30000);
    // The frame number itself no longer fits a signed 32-bit integer; each frame is exactly 1200
    // samples.
    EXPECT_EQ(frameStartSample(3'000'000'000, 48000, {40, 1}), 3'600'000'000'000);
    EXPECT_EQ(frameAtSample(frameStartSample(frame, rate, fps), rate, fps), frame);
    // One sample before a frame's rounded start still belongs to the frame before it.
    EXPECT_EQ(frameAtSample(frameStartSample(frame, rate, fps) - 1, rate, fps), frame - 1);
}

// At the bounds of a run the positions are exact and far from 2^63; past 64 bits every
// computation throws instead of wrapping, and a rate of 0 is refused, not divided by.
TEST(FrameClock, ExtremesAreExactOrRefused) {
    const FrameRate slowest = *parseFrameRate("0.01");
    const std::int64_t lastSample = 10'000'000'000'000'000; // 10^8 frames · 10^6 Hz · 100 s
    EXPECT_EQ(frameStartSample(maxFrames, maxSampleRate, slowest), lastSample);
    EXPECT_EQ(frameCountFor(lastSample, maxSampleRate, slowest), maxFrames);
    EXPECT_EQ(frameAtSample(lastSample, maxSampleRate, slowest), maxFrames);
    EXPECT_EQ(frameAtSample(lastSample - 1, maxSampleRate, slowest), maxFrames - 1);

    // The last sample position there is: sample + 1 would wrap in 64 bits.
    EXPECT_EQ(frameAtSample(INT64_MAX, 44100, {40, 1}), 8'365'870'328'212'948);
    // At 1200 samples a frame the division ends in a part frame, which counts as a whole one;
    // rounding down would give ...646.
    EXPECT_EQ(frameCountFor(INT64_MAX, 48000, {40, 1}), 7'686'143'364'045'647);

    const struct {
        const char* what;
        // A function pointer delays each call until EXPECT_THROW runs it; the lambdas capture
        // nothing, so they convert to it.
        std::int64_t (*compute)();
    } overflowing[] = {
        {"2^63 - 1 frames",
         [] {
             return frameStartSample(INT64_MAX, 44100, {40, 1});
         }},
        {"beyond 128 bits",
         [] {
             return frameStartSample(INT64_MAX, INT64_MAX, {1, INT64_MAX});
         }},
        {"frames of a sample each",
         [] {
             return frameCountFor(INT64_MAX, 1, {1000, 1});
         }},
        {"the frame at the last sample",
         [] {
             return frameAtSample(INT64_MAX, 1, {1000, 1});
         }},
    };
    for (const auto& row : overflowing) {
        SCOPED_TRACE(row.what);
        EXPECT_THROW(row.compute(), std::overflow_error);
    }
    // The zero sits in a different place each time: sample rate, numerator, denominator. Rates
    // built by hand bypass the parser's own refusal.
    EXPECT_THROW(frameStartSample(1, 0, {40, 1}), std::invalid_argument);
    EXPECT_THROW(frameCountFor(1, 44100, {0, 1}), std::invalid_argument);
    EXPECT_THROW(frameAtSample(1, 44100, {40, 0}), std::invalid_argument);
}

TEST(FrameClock, ParsesRatesAndRejectsNonsense) {
    struct Row {
        const char* text;
        std::int64_t numerator, denominator; // 0/0: rejected
    };
    // Fractions come back in lowest terms, so 0.5 is 1/2. Both limits, 0.01 and 1000, are
    // accepted; 12.3456 lies between them and is refused for its form.
    const Row rows[] = {{"40", 40, 1},
                        {"25.0", 25, 1},
                        {"29.97", 2997, 100},
                        {"30000/1001", 30000, 1001},
                        {"0.5", 1, 2},
                        {"1000", 1000, 1},
                        {"0", 0, 0},
                        {"-40", 0, 0},
                        {"1001", 0, 0},
                        {"40fps", 0, 0},
                        {"", 0, 0},
                        {"1/0", 0, 0},
                        {"12.3456", 0, 0},
                        {".", 0, 0},
                        {"99999999999", 0, 0},
                        {"0.01", 1, 100},
                        {"1/100", 1, 100},
                        {"0.009", 0, 0},
                        {"1/101", 0, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const auto rate = parseFrameRate(row.text);
        if (row.denominator == 0) {
            EXPECT_FALSE(rate.has_value());
        } else {
            // ASSERT leaves the test here, so an empty result is never dereferenced below.
            ASSERT_TRUE(rate.has_value());
            EXPECT_EQ(rate->numerator, row.numerator);
            EXPECT_EQ(rate->denominator, row.denominator);
        }
    }
}

} // namespace
} // namespace vishost
