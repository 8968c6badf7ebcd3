/*
 * Copies a frame row by row into a buffer of fixed size, cropping or padding at the right and
 * bottom.
 */
#include "frame_sink.h"

#include <algorithm>
#include <cstring>

namespace vishost {

void fitFrame(const FrameView& view, int width, int height, std::uint32_t* out) {
    const int rows = std::min(height, view.height);
    const int columns = std::min(width, view.width);
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = out + static_cast<std::size_t>(y) * width;
        int x = 0;
        if (y < rows) {
            std::memcpy(row, view.pixels + static_cast<std::size_t>(y) * view.width,
                        static_cast<std::size_t>(columns) * 4);
            x = columns;
        }
        // A 100-pixel row in a width of 120 clears 100 to 119; rows below the view are cleared
        // whole.
        for (; x < width; ++x) row[x] = 0;
    }
}

} // namespace vishost
