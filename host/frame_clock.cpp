/*
 * Converts between frame numbers and sample positions in whole numbers, so rounding errors do not
 * build up over a long run. parseFrameRate yields the positive, reduced fraction the other
 * functions divide by. frameStartSample rounds down, frameCountFor inverts it by rounding up, and
 * frameAtSample is built on that count.
 */
#include "frame_clock.h"

#include <charconv>
#include <numeric>

namespace vishost {

namespace {

// floor(a · b / c) for non-negative a and b < c·k bounds: a is split by c so that no
// intermediate product exceeds b · c.
std::int64_t mulDivFloor(std::int64_t a, std::int64_t b, std::int64_t c) {
    // With a = q · c + r, the part q · b is exact and only the remainder's share is rounded.
    const std::int64_t q = a / c;
    const std::int64_t r = a % c;
    return q * b + (r * b) / c;
}

std::optional<std::int64_t> parseDigits(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first non-digit, so the end check is what refuses "25fps".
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
        // "29.97" becomes 2997/100 and ".5" becomes 5/10; scale follows the digits typed, so
        // "23.05" is 2305/100.
        rate = {*w * scale + *f, scale};
    } else {
        auto whole = parseDigits(view);
        if (!whole) return std::nullopt;
        rate = {*whole, 1};
    }
    if (rate.numerator <= 0 || rate.denominator <= 0) return std::nullopt;
    // Reduced before the limits are tested, so a large but equivalent fraction is judged by its
    // lowest terms.
    const std::int64_t divisor = std::gcd(rate.numerator, rate.denominator);
    rate.numerator /= divisor;
    rate.denominator /= divisor;
    if (rate.numerator > 1000 * rate.denominator || rate.numerator > maxFrameRateNumerator ||
        rate.denominator > maxFrameRateDenominator)
        return std::nullopt;
    return rate;
}

std::int64_t frameStartSample(std::int64_t frame, std::int64_t sampleRate, FrameRate fps) {
    // frame · (rate · den) / num, with frame split by num.
    const std::int64_t q = frame / fps.numerator;
    // Each run of numerator frames spans a whole number of samples. At 44100 Hz and 40 fps, frame
    // 41 has q = 1 and r = 1: 44100 + 1102 = 45202.
    const std::int64_t r = frame % fps.numerator;
    return q * sampleRate * fps.denominator +
           mulDivFloor(r * fps.denominator, sampleRate, fps.numerator);
}

std::int64_t frameCountFor(std::int64_t samples, std::int64_t sampleRate, FrameRate fps) {
    if (samples <= 0) return 0;
    // The smallest n with frameStartSample(n) >= samples: ceil(samples · num / (rate · den)).
    const std::int64_t period = sampleRate * fps.denominator;
    const std::int64_t q = samples / period;
    const std::int64_t r = samples % period;
    // Adding period - 1 rounds up: at 44100 Hz and 40 fps, 2205 samples give 2 frames and 2206
    // give 3.
    return q * fps.numerator + (r * fps.numerator + period - 1) / period;
}

std::int64_t frameAtSample(std::int64_t sample, std::int64_t sampleRate, FrameRate fps) {
    if (sample <= 0) return 0;
    // The last frame starting at or before the sample: at those rates sample 1101 is in frame 0,
    // and 1102 in frame 1.
    return frameCountFor(sample + 1, sampleRate, fps) - 1;
}

} // namespace vishost
