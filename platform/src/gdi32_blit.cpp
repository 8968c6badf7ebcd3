// BitBlt with SRCCOPY between any two contexts, clipped to both surfaces.
#include "block_copy.h"
#include "gdi32_internal.h"
#include "layer_state.h"

#include <algorithm>
#include <vector>

namespace layer {
namespace {

// A copy within one surface whose rectangles overlap goes through a copy of the source, so
// every pixel read is an original one, as if the whole block moved at once.
void copyOverlapping(const BlockRows& c) {
    std::vector<std::uint32_t> block(static_cast<std::size_t>(c.width) * c.height);
    copyBlock({block.data(), c.width, c.source, c.sourceStride, c.width, c.height});
    copyBlock({c.target, c.targetStride, block.data(), c.width, c.width, c.height});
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
    const TargetSurface to = targetSurfaceOf(dest);
    const Surface from = to ? surfaceOf(source) : Surface{};
    if (!to || !from) {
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

    BlockRows copy{to.pixels + dy * to.width + dx,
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
        copyBlock(copy);
    }
    return TRUE;
}
