/*
 * Copies a clipped rectangle between two images one row at a time. Both clips are expressed in
 * source coordinates, so a single offset pair then places each row in dest.
 */
#include "block_copy_raster.h"

#include <algorithm>
#include <cstring>

void applyCopy(PixelImage& dest, const PixelImage& source, const BlockCopy& copy) {
    // Clip the source rectangle to the source, then the shifted result to the destination.
    int sx0 = std::max(copy.sourceX, 0);
    int sy0 = std::max(copy.sourceY, 0);
    int sx1 = std::min(copy.sourceX + copy.width, source.width);
    int sy1 = std::min(copy.sourceY + copy.height, source.height);
    const int dx = copy.destX - copy.sourceX;
    const int dy = copy.destY - copy.sourceY;
    // Source column sx lands at sx + dx, so dest's left edge is sx = -dx. With destX -5 and
    // sourceX 0, copying starts at source column 5.
    sx0 = std::max(sx0, -dx);
    sy0 = std::max(sy0, -dy);
    sx1 = std::min(sx1, dest.width - dx);
    sy1 = std::min(sy1, dest.height - dy);
    if (sx0 >= sx1 || sy0 >= sy1) return;

    const std::size_t rowBytes = static_cast<std::size_t>(sx1 - sx0) * sizeof(std::uint32_t);
    for (int sy = sy0; sy < sy1; ++sy) {
        const std::uint32_t* from =
            &source.pixels[static_cast<std::size_t>(sy) * source.width + sx0];
        std::uint32_t* to = &dest.pixels[static_cast<std::size_t>(sy + dy) * dest.width + sx0 + dx];
        // memcpy requires that the source and destination rows do not overlap.
        std::memcpy(to, from, rowBytes);
    }
}
