// The committed sprite: what the plug-in embeds as resource "TGA" 129.
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "sprite_texture.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes readSprite() {
    return vis::test::readBytes(ZEPHRIN_SPRITE_TGA);
}

TEST(SpriteImage, HeaderIsTheOneThePluginExpects) {
    const Bytes tga = readSprite();
    ASSERT_GE(tga.size(), 18u) << ZEPHRIN_SPRITE_TGA;
    const Bytes header(tga.begin(), tga.begin() + 18);
    // Bytes 12 to 15 hold width and height as little-endian pairs, so 0, 1 reads as 0 + 1 × 256 =
    // 256 for each. Type 10 is run-length encoded true colour at 24 bits a pixel, and 0x20 in the
    // last byte puts the first row at the top.
    EXPECT_EQ(header, (Bytes{0, 0, 10, 0, 0, 0, 0, 24, 0, 0, 0, 0, 0, 1, 0, 1, 24, 0x20}));
}

TEST(SpriteImage, PacketsEndExactlyAtTheLastByte) {
    const Bytes tga = readSprite();
    std::size_t at = 18, pixels = 0, packets = 0;
    while (pixels < 65536 && at < tga.size()) {
        const unsigned c = tga[at++];
        // The low seven bits hold the pixel count less one and the top bit marks a run, which
        // stores a single pixel. So 0x83 gives 4 pixels from 3 bytes, while 0x03 gives 4 pixels
        // from 12 bytes.
        const std::size_t count = (c & 0x7F) + 1;
        at += c & 0x80 ? 3 : 3 * count;
        pixels += count;
        ++packets;
    }
    // Equality also catches a last packet that runs past the picture: the loop stops at 65536 or
    // more, so an overlong packet leaves a larger count.
    EXPECT_EQ(pixels, 65536u);
    EXPECT_EQ(at, tga.size()) << packets << " packets";

    TgaImage image;
    ASSERT_EQ(decodeTga(tga.data(), tga.size(), image), tgaOk);
    EXPECT_EQ(image.pixelBytes, 196608u);
    EXPECT_EQ(decodeTga(tga.data(), tga.size() - 1, image), tgaTruncatedPixels);
}

// Per 128 × 128 quarter: how many pixels are wing (not the key), and in which columns.
struct Quarter {
    int wing = 0;
    int hingeRows = 0; // rows with wing in the quarter's first four columns
    int reach = 0;     // the rightmost wing column, 0 … 127
    std::set<unsigned> colours;
};

TEST(SpriteImage, OneWingHingedOnTheLeftOfEachQuarter) {
    const Bytes tga = readSprite();
    TgaImage image;
    ASSERT_EQ(decodeTga(tga.data(), tga.size(), image), tgaOk);
    Bytes rgba(spriteRgbaBytes);
    ASSERT_EQ(keySpriteImage(image, rgba.data()), 0);

    Quarter quarters[4];
    for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
            const unsigned char* p = &rgba[(y * 256 + x) * 4];
            // Alpha 255 marks a key pixel here; whatever has another alpha counts as wing.
            if (p[3] == 255) continue;
            // Quarters are numbered row by row: x = 5, y = 130 gives 1 × 2 + 0 = 2, the lower
            // left.
            Quarter& q = quarters[(y / 128) * 2 + x / 128];
            ++q.wing;
            q.reach = std::max(q.reach, x % 128);
            q.colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
            // Only column 3 is sampled, so a row adds at most one.
            if (x % 128 == 3) ++q.hingeRows;
        }
    }
    for (int i = 0; i < 4; ++i) {
        const Quarter& q = quarters[i];
        // Integer division sets the bounds: more than 2730 and fewer than 14745 of the 16384
        // pixels.
        EXPECT_GT(q.wing, 128 * 128 / 6) << "quarter " << i;
        EXPECT_LT(q.wing, 128 * 128 * 9 / 10) << "quarter " << i << ": keyed around it";
        EXPECT_GE(q.hingeRows, 6) << "quarter " << i << ": hinged at the left edge";
        EXPECT_GE(q.reach, 100) << "quarter " << i << ": reaches out to the tip";
        EXPECT_GE(q.colours.size(), 50u) << "quarter " << i << ": colourful";
        for (int j = 0; j < i; ++j) EXPECT_NE(q.colours, quarters[j].colours) << i << "/" << j;
    }
}

} // namespace
