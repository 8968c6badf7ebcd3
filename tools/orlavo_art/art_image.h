// An 8-bit RGB picture, rows top-down, as the generator builds it before writing a BMP.
#pragma once

#include <cstdint>
#include <vector>

struct Rgb8 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Rgb8&) const = default;
};

struct ArtImage {
    int width = 0;
    int height = 0;
    std::vector<Rgb8> pixels;

    ArtImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h) {}
    Rgb8& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    const Rgb8& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};
