/*
 * Stands between C or JavaScript callers and SpectrumAnalyser: arguments are checked first, then
 * doubles become 64-bit integers, and the analyser writes straight into the caller's bytes.
 * vishost_analysis_create makes the handle that the analysis calls take and
 * vishost_analysis_destroy frees. The analyser in it lives on between calls, so their order
 * matters: work goes forward through the sound, and what lies behind is dropped by
 * vishost_analysis_forget_before or by the loop in vishost_analysis_frames. Standard exceptions
 * from the analysis calls come back as -1.
 */
#include "web_analysis.h"

#include <cmath>
#include <cstdint>
#include <exception>

#include "frame_clock.h"
#include "spectrum.h"

using vishost::FrameRate;
using vishost::SpectrumAnalyser;

// The rate is kept beside the analyser because vishost_analysis_frames needs it to place frame
// starts.
struct VishostAnalysis {
    SpectrumAnalyser analyser;
    int sampleRate;
};

namespace {

// The largest sample position taken: whole numbers up to 2^53 are exact in a double.
constexpr double maxPosition = 9007199254740992.0;

// NaN fails the comparisons and 2.5 fails the floor test. Callers rely on this before casting to
// std::int64_t, since converting a double outside that type's range is undefined.
bool wholeNumber(double x, double low, double high) {
    return x >= low && x <= high && std::floor(x) == x;
}

bool validRate(int sampleRate, int numerator, int denominator) {
    return sampleRate >= 1 && sampleRate <= vishost::maxSampleRate && numerator >= 1 &&
           numerator <= vishost::maxFrameRateNumerator && denominator >= 1 &&
           denominator <= vishost::maxFrameRateDenominator;
}

// Runs `work`, turning any exception into -1: nothing may unwind into C or JavaScript.
template <typename Work> int guarded(Work&& work) {
    try {
        work();
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

} // namespace

extern "C" {

VishostAnalysis* vishost_analysis_create(int sampleRate, int fixedLevels, double floorDb,
                                         double ceilingDb, double lowHz, double highHz) {
    // Phrased as what must hold, so that a NaN, which fails every such comparison, is refused. The
    // dB limits must be valid even with automatic levels, and highHz gets its lower bound from
    // lowHz < highHz.
    const bool levelsValid = floorDb >= -300 && ceilingDb <= 100 && floorDb < ceilingDb;
    const bool bandsValid = lowHz >= 1 && lowHz <= 20000 && highHz <= 200000 && lowHz < highHz;
    if (sampleRate < 1 || sampleRate > vishost::maxSampleRate || !levelsValid || !bandsValid)
        return nullptr;
    vishost::SpectrumSettings settings;
    settings.levels = fixedLevels ? vishost::LevelMode::fixed : vishost::LevelMode::automatic;
    settings.floorDb = floorDb;
    settings.ceilingDb = ceilingDb;
    settings.lowHz = lowHz;
    settings.highHz = highHz;
    try {
        // Running out of memory also ends in the catch below and gives null.
        return new VishostAnalysis{SpectrumAnalyser(sampleRate, settings), sampleRate};
    } catch (const std::exception&) {
        return nullptr;
    }
}

void vishost_analysis_destroy(VishostAnalysis* analysis) {
    delete analysis;
}

int vishost_analysis_fft_size(const VishostAnalysis* analysis) {
    return analysis ? analysis->analyser.fftSize() : -1;
}

int vishost_analysis_frame(VishostAnalysis* analysis, const float* samples, double first,
                           double count, double length, double centre, unsigned char* out) {
    // A null `samples` is accepted only when count is 0, with no sound held.
    if (!analysis || !out || !wholeNumber(length, 0, maxPosition) ||
        !wholeNumber(first, 0, maxPosition) || !wholeNumber(count, 0, maxPosition) ||
        !wholeNumber(centre, 0, maxPosition) || (count > 0 && !samples))
        return -1;
    const vishost::SoundSpan span{samples, static_cast<std::int64_t>(first),
                                  static_cast<std::int64_t>(count),
                                  static_cast<std::int64_t>(length)};
    // Views `out` as rows of one channel each: bytes 0 to 575 are channel 0, bytes 576 to 1151
    // channel 1.
    auto& frame =
        *reinterpret_cast<unsigned char(*)[spectrumChannelCount][vishost::spectrumBands]>(out);
    return guarded(
        [&] { analysis->analyser.analyse(span, static_cast<std::int64_t>(centre), frame); });
}

void vishost_analysis_forget_before(VishostAnalysis* analysis, double frame) {
    // With no return value to report through, a null handle or a bad position is ignored.
    if (analysis && wholeNumber(frame, 0, maxPosition))
        analysis->analyser.forgetBefore(static_cast<std::int64_t>(frame));
}

int vishost_analysis_frames(VishostAnalysis* analysis, const float* samples, double length,
                            int fpsNumerator, int fpsDenominator, double firstFrame, int frameCount,
                            unsigned char* out) {
    // firstFrame + frameCount is added as doubles, so a large frameCount cannot overflow an int
    // here.
    if (!analysis || !out || frameCount < 0 || !wholeNumber(length, 0, maxPosition) ||
        (length > 0 && !samples) ||
        !wholeNumber(firstFrame, 0, static_cast<double>(vishost::maxFrames)) ||
        firstFrame + frameCount > static_cast<double>(vishost::maxFrames) ||
        !validRate(analysis->sampleRate, fpsNumerator, fpsDenominator))
        return -1;
    const FrameRate fps{fpsNumerator, fpsDenominator};
    const auto first = static_cast<std::int64_t>(firstFrame);
    const auto frames = static_cast<std::int64_t>(length);
    return guarded([&] {
        for (int k = 0; k < frameCount; ++k) {
            // Worked out from the frame's number, not by adding a step, so rounding does not build
            // up: at 44100 Hz and 40 frames a second, frame 3 starts at floor(3307.5) = 3307,
            // where three steps of 1102 would give 3306.
            const std::int64_t start =
                vishost::frameStartSample(first + k, analysis->sampleRate, fps);
            // The product is taken in std::size_t: k = 2,000,000 gives byte 2,304,000,000, more
            // than a 32-bit int holds.
            auto& frame =
                *reinterpret_cast<unsigned char(*)[spectrumChannelCount][vishost::spectrumBands]>(
                    out + static_cast<std::size_t>(k) * spectrumFrameBytes);
            analysis->analyser.analyse(samples, frames, start, frame);
            // Once the call is done, the handle has forgotten what lies before the last frame's
            // start, so a later call on it must not go back there.
            analysis->analyser.forgetBefore(start); // frames go forward only, as in vishost
        }
    });
}

double vishost_frame_count(double length, int sampleRate, int fpsNumerator, int fpsDenominator) {
    if (!wholeNumber(length, 0, maxPosition) ||
        !validRate(sampleRate, fpsNumerator, fpsDenominator))
        return -1;
    // guarded() cannot serve here, as it returns 0 for success and this function returns the
    // count.
    try {
        return static_cast<double>(vishost::frameCountFor(
            static_cast<std::int64_t>(length), sampleRate, {fpsNumerator, fpsDenominator}));
    } catch (const std::exception&) {
        return -1;
    }
}

} // extern "C"
