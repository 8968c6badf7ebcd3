// The scaler on small frames whose every output pixel can be checked: where the picture lands
// for sizes that fit whole blocks, that do not, and that are smaller than the source; what the
// blocks and the filtered picture hold; frames of the output's size passed on untouched.
#include <gtest/gtest.h>

#include <vector>

#include "sinks/frame_scaler.h"

namespace vishost {
namespace {

struct PlaceCase {
    FrameSize source, output;
    int factor; // > 0 a block's side, < 0 minus the divisor
    ScaledPlace crisp;
    ScaledPlace smooth;
};

TEST(FrameScaler, PlacesThePictureCentredAtTheLargestWholeFactorOrFilledInOneDirection) {
    const PlaceCase cases[] = {
        // The jets at full HD: 5 × 5 blocks; filtered, the full height.
        {{335, 190}, {1920, 1080}, 5, {122, 65, 1675, 950}, {8, 0, 1904, 1080}},
        // Exactly three times.
        {{335, 190}, {1005, 570}, 3, {0, 0, 1005, 570}, {0, 0, 1005, 570}},
        // Odd room left: the extra pixel goes right and below.
        {{2, 2}, {5, 7}, 2, {0, 1, 4, 4}, {0, 1, 5, 5}},
        // Smaller than the source: every 4th pixel (84 × 48); filtered, the full width.
        {{335, 190}, {100, 60}, -4, {8, 6, 84, 48}, {0, 1, 100, 57}},
        // One pixel, and extreme shapes that keep at least a pixel.
        {{256, 216}, {1, 1}, -256, {0, 0, 1, 1}, {0, 0, 1, 1}},
        {{335, 190}, {7680, 1}, -190, {3839, 0, 2, 1}, {3839, 0, 2, 1}},
        {{335, 190}, {1, 4320}, -335, {0, 2159, 1, 1}, {0, 2159, 1, 1}},
    };
    for (const PlaceCase& row : cases) {
        SCOPED_TRACE(testing::Message() << row.source.width << "x" << row.source.height << " in "
                                        << row.output.width << "x" << row.output.height);
        const auto [factor, crisp] = crispPlace(row.source, row.output);
        EXPECT_EQ(factor, row.factor);
        const ScaledPlace smooth = smoothPlace(row.source, row.output);
        for (const auto& [got, want] : {std::pair{crisp, row.crisp}, {smooth, row.smooth}}) {
            EXPECT_EQ(got.left, want.left);
            EXPECT_EQ(got.top, want.top);
            EXPECT_EQ(got.width, want.width);
            EXPECT_EQ(got.height, want.height);
        }
    }
}

// A 3 × 2 source of distinct pixels.
const std::vector<std::uint32_t> source{0x010203, 0x040506, 0x070809,
                                        0x0A0B0C, 0x0D0E0F, 0x101112};

TEST(FrameScaler, CrispBlocksRepeatEachPixelAndTheBorderIsBlack) {
    FrameScaler scaler({8, 5}, ScaleMode::crisp); // factor 2: 6 × 4 at (1, 0)
    const FrameView scaled = scaler.scale({3, 2, source.data()});
    ASSERT_EQ(scaled.width, 8);
    ASSERT_EQ(scaled.height, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 1 && x < 7 && y < 4;
            const std::uint32_t expected = inside ? source[(y / 2) * 3 + (x - 1) / 2] : 0;
            EXPECT_EQ(scaled.pixels[y * 8 + x], expected) << x << "," << y;
        }
}

TEST(FrameScaler, CrispBelowTheSourceKeepsEveryNthPixel) {
    FrameScaler scaler({2, 1}, ScaleMode::crisp); // divisor 2: 2 × 1
    const FrameView scaled = scaler.scale({3, 2, source.data()});
    EXPECT_EQ(scaled.pixels[0], source[0]);
    EXPECT_EQ(scaled.pixels[1], source[2]);
}

TEST(FrameScaler, SmoothKeepsAFlatColourAndBlackBars) {
    const std::vector<std::uint32_t> flat(4 * 2, 0x336699);
    FrameScaler scaler({40, 40}, ScaleMode::smooth); // 40 × 20 at (0, 10)
    const FrameView scaled = scaler.scale({4, 2, flat.data()});
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; x += 3)
            EXPECT_EQ(scaled.pixels[y * 40 + x], y >= 10 && y < 30 ? 0x336699u : 0u)
                << x << "," << y;
}

TEST(FrameScaler, AFrameOfTheOutputSizeIsPassedOnAsItIs) {
    for (ScaleMode mode : {ScaleMode::crisp, ScaleMode::smooth}) {
        FrameScaler scaler({3, 2}, mode);
        const float sound[2] = {0.5f, -0.5f};
        const FrameView scaled = scaler.scale({3, 2, source.data(), sound});
        EXPECT_EQ(scaled.pixels, source.data());
        EXPECT_EQ(scaled.sound.data(), sound);
    }
}

} // namespace
} // namespace vishost
