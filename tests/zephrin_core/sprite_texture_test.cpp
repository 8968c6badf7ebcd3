/*
 * Checks the step that turns a 256 × 256, 24-bit image into RGBA, where a pixel gets alpha 255 if
 * it is exactly (255, 0, 0) and 0 otherwise. Images come either from plainImage, which bypasses
 * the decoder, or from a run-length stream sent through decodeTga, so the key colour is tested in
 * both byte orders. Refused images must leave the output buffer as it was, and buildSpriteTexture
 * must give the same code without creating a texture.
 */
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "sprite_texture.h"
#include "tga_builder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A 256 × 256, 24-bit image of one colour, built without the decoder.
TgaImage plainImage(unsigned char r, unsigned char g, unsigned char b) {
    TgaImage image;
    image.width = 256;
    image.height = 256;
    image.pixelDepth = 24;
    image.imageType = 2;
    image.pixelBytes = 256 * 256 * 3;
    // The image owns this block through pixels, so no test frees it.
    image.pixels.reset(static_cast<unsigned char*>(std::malloc(image.pixelBytes)));
    for (std::size_t i = 0; i < image.pixelBytes; i += 3) {
        image.pixels[i] = r, image.pixels[i + 1] = g, image.pixels[i + 2] = b;
    }
    return image;
}

TEST(KeySpriteImage, OnlyExactRedGetsFullAlpha) {
    const unsigned char colours[][3] = {
        {255, 0, 0}, {254, 0, 0},     {255, 1, 0}, {255, 0, 1}, {0, 0, 255},
        {0, 0, 0},   {255, 255, 255}, {128, 0, 0}, {1, 2, 3},
    };
    TgaImage image = plainImage(7, 8, 9);
    const std::size_t spots[] = {0, 1, 255, 256, 30000, 65535}; // first, last and in between
    for (std::size_t s = 0; s < std::size(spots); ++s) {
        for (std::size_t c = 0; c < std::size(colours); ++c) {
            // Each spot starts a chain of nine colours 977 pixels apart, wrapping at the end of
            // the image: from spot 65535 the second colour lands on (65535 + 977) % 65536 = 976.
            // The chains never meet, so 54 separate pixels are set.
            const std::size_t pixel = (spots[s] + c * 977) % 65536;
            std::memcpy(&image.pixels[pixel * 3], colours[c], 3);
        }
    }
    // A fill that is neither 0 nor 255 exposes an alpha byte that was never written.
    Bytes rgba(spriteRgbaBytes, 0xAB);
    ASSERT_EQ(keySpriteImage(image, rgba.data()), 0);
    int keyed = 0;
    for (std::size_t i = 0; i < 65536; ++i) {
        const unsigned char* in = &image.pixels[i * 3];
        const unsigned char* out = &rgba[i * 4];
        ASSERT_EQ(std::memcmp(in, out, 3), 0) << "pixel " << i;
        const bool red = in[0] == 255 && in[1] == 0 && in[2] == 0;
        ASSERT_EQ(out[3], red ? 255 : 0) << "pixel " << i;
        keyed += red;
    }
    // One exact red per spot, six spots; the background (7, 8, 9) is never keyed.
    EXPECT_EQ(keyed, 6);
}

TEST(KeySpriteImage, StoredBlueGreenRedKeyBecomesRedWithFullAlpha) {
    // Decoded from runs: stored (0, 0, 255) everywhere but four near-key pixels at the start.
    TgaBytes tga = TgaBytes::header(10, 24, 256, 256);
    // 0x03 announces four raw pixels, stored blue first: (0, 0, 254) decodes to (254, 0, 0).
    tga.add({0x03, 0, 0, 254, 0, 1, 255, 1, 0, 255, 0, 0, 255});
    // 0xFB is a run of 0x7B + 1 = 124 pixels, which with the four above makes 128; 511 runs of 128
    // bring the total to 65,536.
    tga.add({0xFB, 0, 0, 255}).repeat(511, {0xFF, 0, 0, 255});
    TgaImage image;
    ASSERT_EQ(decodeTga(tga.bytes.data(), tga.bytes.size(), image), tgaOk);
    Bytes rgba(spriteRgbaBytes);
    ASSERT_EQ(keySpriteImage(image, rgba.data()), 0);
    const Bytes start(rgba.begin(), rgba.begin() + 20);
    EXPECT_EQ(start,
              (Bytes{254, 0, 0, 0, 255, 1, 0, 0, 255, 0, 1, 0, 255, 0, 0, 255, 255, 0, 0, 255}));
    EXPECT_EQ(Bytes(rgba.end() - 4, rgba.end()), (Bytes{255, 0, 0, 255}));
}

TEST(KeySpriteImage, RefusesEveryOtherImageUntouched) {
    struct Case {
        const char* name;
        void (*spoil)(TgaImage&);
    } const cases[] = {
        {"255 wide", [](TgaImage& i) { i.width = 255; }},
        {"257 high", [](TgaImage& i) { i.height = 257; }},
        {"32 bits", [](TgaImage& i) { i.pixelDepth = 32; }},
        {"no pixels", [](TgaImage& i) { i.pixels.reset(); }},
        {"fewer pixel bytes", [](TgaImage& i) { i.pixelBytes -= 1; }},
    };
    for (const Case& c : cases) {
        // The image is red throughout, so even one keyed pixel would show against the 0xAB fill.
        TgaImage image = plainImage(255, 0, 0);
        c.spoil(image);
        Bytes rgba(spriteRgbaBytes, 0xAB);
        EXPECT_EQ(keySpriteImage(image, rgba.data()), spriteWrongImage) << c.name;
        EXPECT_EQ(rgba, Bytes(spriteRgbaBytes, 0xAB)) << c.name;
        // No GL context is created for this test, so the refusal has to come before the first GL
        // call.
        EXPECT_EQ(buildSpriteTexture(image), spriteWrongImage) << c.name;
        EXPECT_EQ(spriteTexture, 0u) << c.name;
    }
}

} // namespace
