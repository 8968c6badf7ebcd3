// Rows of pixels from one rectangle to another that does not overlap it: BitBlt's inner loop.
// The jet plug-in copies about 38,000 rows of 1 to 3 pixels a frame, so the loop, not the
// bytes, is the cost: narrow widths get loops of their own, four rows a step. Header-only, so
// that benchmarks can hold the same loop up as the floor of a frame's copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace layer {

struct BlockRows {
    std::uint32_t* target;
    std::ptrdiff_t targetStride; // in pixels
    const std::uint32_t* source;
    std::ptrdiff_t sourceStride;
    int width;
    int height;
};

namespace blockCopy {

// One row of Width pixels; a fixed size becomes one or two moves.
template <int Width> inline void row(std::uint32_t* target, const std::uint32_t* source) {
    std::memcpy(target, source, Width * sizeof(std::uint32_t));
}

template <int Width> inline void narrow(const BlockRows& c) {
    std::uint32_t* target = c.target;
    const std::uint32_t* source = c.source;
    const std::ptrdiff_t to = c.targetStride, from = c.sourceStride;
    int rows = c.height;
    for (; rows >= 4; rows -= 4, target += 4 * to, source += 4 * from) {
        row<Width>(target, source);
        row<Width>(target + to, source + from);
        row<Width>(target + 2 * to, source + 2 * from);
        row<Width>(target + 3 * to, source + 3 * from);
    }
    for (; rows > 0; --rows, target += to, source += from) row<Width>(target, source);
}

} // namespace blockCopy

inline void copyBlock(const BlockRows& c) {
    switch (c.width) {
    case 1:
        return blockCopy::narrow<1>(c);
    case 2:
        return blockCopy::narrow<2>(c);
    case 3:
        return blockCopy::narrow<3>(c);
    case 4:
        return blockCopy::narrow<4>(c);
    case 5:
        return blockCopy::narrow<5>(c);
    }
    const std::size_t bytes = static_cast<std::size_t>(c.width) * sizeof(std::uint32_t);
    std::uint32_t* target = c.target;
    const std::uint32_t* source = c.source;
    for (int row = 0; row < c.height; ++row, target += c.targetStride, source += c.sourceStride)
        std::memcpy(target, source, bytes);
}

} // namespace layer
