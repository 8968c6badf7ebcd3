/*
 * Converts the decoded sprite from three bytes per pixel to four, with alpha marking the key
 * colour, and uploads it as the bound texture. Both public functions check the image themselves,
 * so either can be called alone.
 */
#include "sprite_texture.h"

#include <memory>
#include <new>

GLuint spriteTexture = 0;

namespace {

constexpr std::size_t spritePixels = std::size_t(spriteSize) * spriteSize;

bool isSpriteImage(const TgaImage& image) {
    // The byte count is checked as well as the dimensions, because the copy loop reads 65536 × 3 =
    // 196608 bytes.
    return image.width == spriteSize && image.height == spriteSize && image.pixelDepth == 24 &&
           image.pixels != nullptr && image.pixelBytes >= spritePixels * 3;
}

} // namespace

int keySpriteImage(const TgaImage& image, unsigned char* rgba) {
    if (!isSpriteImage(image)) return spriteWrongImage;
    const unsigned char* rgb = image.pixels.get();
    for (std::size_t i = 0; i < spritePixels; ++i, rgb += 3, rgba += 4) {
        rgba[0] = rgb[0];
        rgba[1] = rgb[1];
        rgba[2] = rgb[2];
        // Inverted on purpose: the key gets full alpha, and GL_EQUAL 0 removes it.
        rgba[3] = rgb[0] == 255 && rgb[1] == 0 && rgb[2] == 0 ? 255 : 0;
    }
    return 0;
}

int buildSpriteTexture(const TgaImage& image) {
    if (!isSpriteImage(image)) return spriteWrongImage;
    std::unique_ptr<unsigned char[]> rgba(new (std::nothrow) unsigned char[spriteRgbaBytes]);
    if (!rgba) return tgaNoPixelMemory;

    // This sets only the comparison; it takes effect while GL_ALPHA_TEST is enabled.
    glAlphaFunc(GL_EQUAL, 0.0f);
    keySpriteImage(image, rgba.get());
    glGenTextures(1, &spriteTexture);
    glBindTexture(GL_TEXTURE_2D, spriteTexture);
    // GL copies the pixels during the call, so the buffer may be freed on return.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width, image.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, rgba.get());
    // The default minifying filter needs mipmaps, and with only level 0 uploaded the texture would
    // be incomplete. Linear filtering also mixes alpha, so samples blended with a key pixel rise
    // above 0 and are cut too.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glEnable(GL_TEXTURE_2D);
    return 0;
}
