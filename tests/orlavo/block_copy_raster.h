// A software rasteriser for block copies, the same operation the platform's BitBlt performs:
// opaque, clipped to the destination and to the source. It lets the picture of a frame be
// computed without any window system.
#pragma once

#include <cstdint>
#include <vector>

#include "jet_planner.h"

// Pixels 0x00RRGGBB, rows top-down, no padding.
struct PixelImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    PixelImage() = default;
    PixelImage(int w, int h, std::uint32_t fill = 0)
        : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Copies the rectangle of `copy` from source into dest. Pixels that would land outside dest,
// or be read from outside source, are skipped: those destination pixels keep their value.
void applyCopy(PixelImage& dest, const PixelImage& source, const BlockCopy& copy);
