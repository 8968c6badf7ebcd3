// BitBlt with SRCCOPY between any two contexts, clipped to both surfaces. The jet plug-in
// issues hundreds of copies of 1 to 3 pixels' width a frame, so narrow rows get loops of
// their own instead of a memcpy call per row.
#include "gdi32_internal.h"
#include "layer_state.h"

#include <algorithm>
#include <cstring>

namespace layer {
namespace {

struct Copy {
    std::uint32_t* target;
    std::ptrdiff_t targetStride;
    const std::uint32_t* source;
    std::ptrdiff_t sourceStride;
    int width;
    int height;
};

// Overlapping copies never come here, so the rows cannot alias.
template <int Width> void copyNarrow(const Copy& c) {
    std::uint32_t* __restrict target = c.target;
    const std::uint32_t* __restrict source = c.source;
    for (int row = 0; row < c.height; ++row) {
        for (int x = 0; x < Width; ++x) target[x] = source[x];
        target += c.targetStride;
        source += c.sourceStride;
    }
}

void copyRows(const Copy& c) {
    switch (c.width) {
    case 1:
        return copyNarrow<1>(c);
    case 2:
        return copyNarrow<2>(c);
    case 3:
        return copyNarrow<3>(c);
    }
    std::uint32_t* target = c.target;
    const std::uint32_t* source = c.source;
    std::size_t bytes = static_cast<std::size_t>(c.width) * sizeof(std::uint32_t);
    for (int row = 0; row < c.height; ++row) {
        std::memcpy(target, source, bytes);
        target += c.targetStride;
        source += c.sourceStride;
    }
}

// A copy within one surface whose rectangles overlap goes through a copy of the source, so
// every pixel read is an original one, as if the whole block moved at once.
void copyOverlapping(const Copy& c) {
    std::vector<std::uint32_t> block(static_cast<std::size_t>(c.width) * c.height);
    copyRows({block.data(), c.width, c.source, c.sourceStride, c.width, c.height});
    copyRows({c.target, c.targetStride, block.data(), c.width, c.width, c.height});
}

} // namespace
} // namespace layer

using namespace layer;

BOOL WINAPI BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sourceX,
                   int sourceY, DWORD rop) {
    enterCall("BitBlt");
    if (rop != SRCCOPY) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The target first: a copy within one bitmap then reads the pixels it writes.
    TargetSurface to;
    Surface from;
    if (!targetSurfaceOf(dest, to) || !surfaceOf(source, from)) {
        setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (width <= 0 || height <= 0) return TRUE;

    // Clip in 64 bits (x + width may exceed int): first cut what lies left of / above either
    // surface, moving both corners alike, then what lies beyond either's right / bottom edge.
    long long dx = x, dy = y, sx = sourceX, sy = sourceY, w = width, h = height;
    long long cutX = std::max({0LL, -dx, -sx});
    long long cutY = std::max({0LL, -dy, -sy});
    dx += cutX;
    sx += cutX;
    w -= cutX;
    dy += cutY;
    sy += cutY;
    h -= cutY;
    w = std::min({w, to.width - dx, from.width - sx});
    h = std::min({h, to.height - dy, from.height - sy});
    if (w <= 0 || h <= 0) return TRUE;

    Copy copy{to.pixels + dy * to.width + dx,
              to.width,
              from.pixels + sy * from.width + sx,
              from.width,
              static_cast<int>(w),
              static_cast<int>(h)};
    bool sameSurface = to.pixels == from.pixels;
    bool overlap = sameSurface && dx < sx + w && sx < dx + w && dy < sy + h && sy < dy + h;
    if (overlap) {
        copyOverlapping(copy);
    } else {
        copyRows(copy);
    }
    return TRUE;
}
