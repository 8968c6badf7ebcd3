#include "colour_strip.h"

#include <algorithm>
#include <cstdint>

#include "noise.h"

namespace {

constexpr int width = 5;
constexpr int height = 256;
constexpr int capRows = 14; // the light tops of columns 2 to 4

// The pixels the jets' look is defined by, 0xRRGGBB, top-down.
struct SamplePixel {
    int row;
    std::uint32_t columns[width];
};
constexpr SamplePixel samples[] = {
    {0, {0x3070A0, 0x1F5F7F, 0x8FDFEF, 0x9FE0DF, 0xAFF0EF}},
    {1, {0x407FA0, 0x0F506F, 0x8FDFEF, 0x9FE0DF, 0x9FE0DF}},
    {2, {0x3F70AF, 0x0F506F, 0x8FDFEF, 0x90DFCF, 0x9FDFDF}},
    {8, {0x5F9FBF, 0x20608F, 0x4F8FAF, 0x5FAFC0, 0x60B0B0}},
    {16, {0x2F6F8F, 0x20607F, 0x20607F, 0x5FA0BF, 0x6FA0C0}},
    {32, {0x407F8F, 0x206070, 0x6FAFBF, 0x0F305F, 0x1F4F70}},
    {64, {0x0F3F5F, 0x205F7F, 0x5F8FA0, 0x306F8F, 0x20608F}},
    {96, {0x2F5F7F, 0x1F4F60, 0x1F406F, 0x1F4F70, 0x1F406F}},
    {128, {0x103F60, 0x003050, 0x205F7F, 0x306F8F, 0x2F6080}},
    {160, {0x1F4F60, 0x1F4F60, 0x1F5060, 0x105F6F, 0x3F8F9F}},
    {192, {0x1F4F60, 0x104F6F, 0x1F5060, 0x1F5F6F, 0x4F90AF}},
    {224, {0x002F50, 0x20507F, 0x1F5F7F, 0x2F6F8F, 0x40709F}},
    {255, {0x2F5F7F, 0x10406F, 0x1F4070, 0x1F4F70, 0x1F406F}},
};

struct Colour {
    double r, g, b;
};

// Average colours the two regions are tuned to, and the limits of the body below the caps.
constexpr Colour capAverage = {0x72, 0xBA, 0xC7};
constexpr Colour bodyAverage = {0x2A, 0x60, 0x80};
constexpr Colour darkest = {0x00, 0x2F, 0x4F};
constexpr Colour bodyLight = {0x5F, 0xA0, 0xBF};

Colour mix(const Colour& a, const Colour& b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The texture before tuning: streaks running down each column with ripples across them.
Colour textureAt(int x, int y) {
    const double streak = fractalNoise(x * 0.9, y / 9.0, 11);
    const double ripple = valueNoise(x * 0.5 + y / 23.0, y / 3.0, 23);
    if (y < capRows && x >= 2) {
        const double fade = y / double(capRows - 1);
        const Colour foam = {0x98, 0xE2, 0xE4};
        const Colour deepCap = {0x48, 0x90, 0xAC};
        const Colour c = mix(foam, deepCap, fade * fade * 0.8 + ripple * 0.3);
        return {c.r + (streak - 0.5) * 16, c.g + (streak - 0.5) * 12, c.b + (ripple - 0.5) * 10};
    }
    double t = streak * 0.75 + ripple * 0.35 - 0.12;
    if (y < capRows) t += 0.1; // the mid-blue tops of columns 0 and 1
    t = std::clamp(t, 0.0, 1.0);
    const Colour c = mix(darkest, bodyLight, t);
    // A slight shift towards green or violet keeps it water rather than a ramp.
    const double hue = (valueNoise(x * 1.3, y / 5.0, 37) - 0.5) * 12;
    return {c.r - hue * 0.5, c.g + hue * 0.4, c.b - hue * 0.3};
}

bool isSample(int y) {
    return std::any_of(std::begin(samples), std::end(samples),
                       [y](const SamplePixel& s) { return s.row == y; });
}

bool inCap(int x, int y) {
    return y < capRows && x >= 2;
}

// Shifts the free pixels of one region until the region (samples included) averages `target`.
template <typename InRegion>
void tuneAverage(Colour (&pixels)[height][width], InRegion inRegion, const Colour& target,
                 const Colour& low, const Colour& high) {
    for (int pass = 0; pass < 8; ++pass) {
        Colour sum = {0, 0, 0};
        int count = 0;
        int freeCount = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (!inRegion(x, y)) continue;
                sum.r += pixels[y][x].r;
                sum.g += pixels[y][x].g;
                sum.b += pixels[y][x].b;
                ++count;
                if (!isSample(y)) ++freeCount;
            }
        const Colour shift = {(target.r * count - sum.r) / freeCount,
                              (target.g * count - sum.g) / freeCount,
                              (target.b * count - sum.b) / freeCount};
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (!inRegion(x, y) || isSample(y)) continue;
                Colour& p = pixels[y][x];
                p.r = std::clamp(p.r + shift.r, low.r, high.r);
                p.g = std::clamp(p.g + shift.g, low.g, high.g);
                p.b = std::clamp(p.b + shift.b, low.b, high.b);
            }
    }
}

std::uint8_t toByte(double v) {
    return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
}

} // namespace

ArtImage renderColourStrip() {
    static Colour pixels[height][width];
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels[y][x] = textureAt(x, y);
    for (const SamplePixel& s : samples)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = s.columns[x];
            pixels[s.row][x] = {double(c >> 16), double((c >> 8) & 0xff), double(c & 0xff)};
        }

    // Nothing in the strip outshines the top of column 4 or undercuts the darkest body blue.
    const Colour capLow = {0x30, 0x70, 0x90};
    const Colour capHigh = {0xA8, 0xE8, 0xEA};
    tuneAverage(pixels, inCap, capAverage, capLow, capHigh);
    const Colour bodyHigh = {0x70, 0xB8, 0xD0};
    tuneAverage(
        pixels, [](int, int y) { return y >= capRows; }, bodyAverage, darkest, bodyHigh);

    ArtImage strip(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            strip.at(x, y) = {toByte(pixels[y][x].r), toByte(pixels[y][x].g),
                              toByte(pixels[y][x].b)};
    // The single darkest pixel of the body, at a dark point of the texture.
    strip.at(0, 225) = {0x00, 0x2F, 0x4F};
    return strip;
}
