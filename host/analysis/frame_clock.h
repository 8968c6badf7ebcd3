// Which stretch of sound each frame shows. Frame k starts at sample floor(k · rate / fps),
// computed in integers, so pictures and sound never drift apart however long the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vishost {

// Frames per second as an exact fraction (40, 25, 30000/1001).
struct FrameRate {
    std::int64_t numerator = 40;
    std::int64_t denominator = 1;

    double value() const { return static_cast<double>(numerator) / denominator; }
};

// The bounds of a run. With them the last sample position is at most
// maxFrames · maxSampleRate / 0.01 = 10^16, far inside 64 bits (about 9.2 · 10^18).
constexpr std::int64_t maxFrames = 100'000'000; // 29 days at 40 fps
constexpr std::int64_t maxSampleRate = 1'000'000;
constexpr std::int64_t maxFrameRateNumerator = 1'000'000;
constexpr std::int64_t maxFrameRateDenominator = 1'000'000;
constexpr const char* maxFramesText = "100,000,000";

// Parses "40", "29.97" (up to three decimals) or "30000/1001"; nullopt unless the rate is
// from 0.01 to 1000 frames per second.
std::optional<FrameRate> parseFrameRate(const std::string& text);

// These are exact (128-bit intermediates) and throw std::overflow_error rather than return a
// result that does not fit in 64 bits; a rate of 0 or less is std::invalid_argument.

// The first sample of frame k: floor(k · sampleRate / fps).
std::int64_t frameStartSample(std::int64_t frame, std::int64_t sampleRate, FrameRate fps);

// How many frames start before sample `samples`: the frames that cover that much sound.
std::int64_t frameCountFor(std::int64_t samples, std::int64_t sampleRate, FrameRate fps);

// The frame being shown at sample position `sample`: the last k with frameStartSample(k) <= sample.
std::int64_t frameAtSample(std::int64_t sample, std::int64_t sampleRate, FrameRate fps);

} // namespace vishost
