/*
 * Turns frame numbers into sample positions and back without floating point, and reads the rate
 * those conversions need from text. The conversions check the rates, form their products in 128
 * bits, round once with floorDivide or ceilDivide, and narrow the result to 64 bits or throw. A
 * frame's start rounds down while the counts round up against the same fraction, so the three
 * functions agree at the boundaries.
 */
#include "frame_clock.h"

#include <charconv>
#include <climits>
#include <numeric>
#include <stdexcept>

namespace vishost {

namespace {

using Wide = __int128;

// floor(a / b) and ceil(a / b) for b > 0, also for negative a.
Wide floorDivide(Wide a, Wide b) {
    // Division truncates toward zero, so only a negative quotient with a remainder needs the extra
    // step: -7 / 2 gives -3, and the floor is -4.
    const Wide q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}
Wide ceilDivide(Wide a, Wide b) {
    // Here the positive side needs the step: 7 / 2 gives 3 and becomes 4.
    const Wide q = a / b;
    return (a % b != 0 && a > 0) ? q + 1 : q;
}

[[noreturn]] void overflow(const char* what) {
    throw std::overflow_error(std::string(what) + " does not fit in 64 bits");
}

// `value` in 64 bits, or std::overflow_error naming the computation.
std::int64_t narrow(Wide value, const char* what) {
    if (value > INT64_MAX || value < INT64_MIN) overflow(what);
    return static_cast<std::int64_t>(value);
}

// rate · den: the samples that `numerator` frames span. Throws for rates of 0 or less.
Wide samplesOfNumeratorFrames(std::int64_t sampleRate, FrameRate fps) {
    if (sampleRate <= 0 || fps.numerator <= 0 || fps.denominator <= 0)
        throw std::invalid_argument("sample and frame rates must be positive");
    return Wide{sampleRate} * fps.denominator;
}

std::optional<std::int64_t> parseDigits(std::string_view text) {
    // Nine digits at most keep whole * 1000 + fraction below 10^12, so parseFrameRate's arithmetic
    // cannot overflow.
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<FrameRate> parseFrameRate(const std::string& text) {
    FrameRate rate;
    const std::string_view view(text);
    if (const auto slash = view.find('/'); slash != std::string_view::npos) {
        auto num = parseDigits(view.substr(0, slash));
        auto den = parseDigits(view.substr(slash + 1));
        if (!num || !den) return std::nullopt;
        rate = {*num, *den};
    } else if (const auto dot = view.find('.'); dot != std::string_view::npos) {
        const auto whole = view.substr(0, dot);
        const auto fraction = view.substr(dot + 1);
        if (fraction.size() > 3) return std::nullopt;
        auto w = whole.empty() ? std::optional<std::int64_t>(0) : parseDigits(whole);
        auto f = fraction.empty() ? std::optional<std::int64_t>(0) : parseDigits(fraction);
        if (!w || !f || (whole.empty() && fraction.empty())) return std::nullopt;
        std::int64_t scale = 1;
        for (std::size_t i = 0; i < fraction.size(); ++i) scale *= 10;
        // "29.97" has whole part 29, fraction 97 and scale 100, giving 2997/100.
        rate = {*w * scale + *f, scale};
    } else {
        auto whole = parseDigits(view);
        if (!whole) return std::nullopt;
        rate = {*whole, 1};
    }
    if (rate.numerator <= 0 || rate.denominator <= 0) return std::nullopt;
    // Reducing first lets "30000000/1001000" pass the limits as 30000/1001.
    const std::int64_t divisor = std::gcd(rate.numerator, rate.denominator);
    rate.numerator /= divisor;
    rate.denominator /= divisor;
    if (rate.numerator > 1000 * rate.denominator || 100 * rate.numerator < rate.denominator ||
        rate.numerator > maxFrameRateNumerator || rate.denominator > maxFrameRateDenominator)
        return std::nullopt;
    return rate;
}

std::int64_t frameStartSample(std::int64_t frame, std::int64_t sampleRate, FrameRate fps) {
    // Two 64-bit factors always fit in 128 bits; a third may not.
    Wide product;
    if (__builtin_mul_overflow(Wide{frame}, samplesOfNumeratorFrames(sampleRate, fps), &product))
        overflow("a frame's first sample");
    return narrow(floorDivide(product, fps.numerator), "a frame's first sample");
}

std::int64_t frameCountFor(std::int64_t samples, std::int64_t sampleRate, FrameRate fps) {
    const Wide period = samplesOfNumeratorFrames(sampleRate, fps);
    // The rates are checked before this return, so a bad rate throws even when there is no sound.
    // At 44100 Hz and 40 fps, 1102 samples need one frame but 1103 need two, because frame 1
    // starts at floor(1102.5) = 1102.
    if (samples <= 0) return 0;
    // The smallest n with frameStartSample(n) >= samples: ceil(samples · num / (rate · den)).
    return narrow(ceilDivide(Wide{samples} * fps.numerator, period), "a frame count");
}

std::int64_t frameAtSample(std::int64_t sample, std::int64_t sampleRate, FrameRate fps) {
    const Wide period = samplesOfNumeratorFrames(sampleRate, fps);
    // Positions at or before 0 show frame 0, not a negative frame.
    if (sample <= 0) return 0;
    // frameCountFor(sample + 1) − 1, with sample + 1 taken in 128 bits.
    return narrow(ceilDivide((Wide{sample} + 1) * fps.numerator, period) - 1, "a frame number");
}

} // namespace vishost
