// BitBlt's row loops against a pixel-by-pixel reference: every width with a loop of its own
// and past them, every height around the four-row step, rows of different strides.
#include "block_copy.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using layer::BlockRows;

TEST(BlockCopy, MovesExactlyTheRectangleForEveryWidthAndHeight) {
    constexpr int sourceStride = 11, targetStride = 13, rows = 12;
    std::vector<std::uint32_t> source(sourceStride * rows);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = 0x010000u * (i + 1);
    for (int width = 1; width <= 9; ++width) {
        for (int height = 0; height <= 9; ++height) {
            std::vector<std::uint32_t> target(targetStride * rows, 0xFFu);
            std::vector<std::uint32_t> expected = target;
            // From (1, 2) in the source to (2, 1) in the target.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    expected[(1 + y) * targetStride + 2 + x] =
                        source[(2 + y) * sourceStride + 1 + x];
            layer::copyBlock({target.data() + targetStride + 2, targetStride,
                              source.data() + 2 * sourceStride + 1, sourceStride, width, height});
            EXPECT_EQ(target, expected) << width << " x " << height;
        }
    }
}

} // namespace
