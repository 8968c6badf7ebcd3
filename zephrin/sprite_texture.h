// The plug-in's single texture, made from the decoded sprite image: pure red (255, 0, 0) gets
// alpha 255 and is cut away by the alpha test glAlphaFunc(GL_EQUAL, 0); everything else
// gets alpha 0 and passes.
#pragma once

#include <cstddef>

#include <windows.h>

#include <GL/gl.h>

#include "tga_decoder.h"

constexpr int spriteSize = 256; // pixels per side
constexpr std::size_t spriteRgbaBytes = std::size_t(spriteSize) * spriteSize * 4;
constexpr int spriteWrongImage = 35; // the image is not 256 × 256 at 24 bits per pixel

// The texture's name; 0 until buildSpriteTexture succeeds. It goes with the rendering context.
extern GLuint spriteTexture;

// Fills rgba (spriteRgbaBytes bytes) from a 256 × 256, 24-bit image: colours copied, alpha
// 255 exactly for (255, 0, 0), 0 otherwise. Returns 0, or spriteWrongImage for any other
// image (rgba untouched).
int keySpriteImage(const TgaImage& image, unsigned char* rgba);

// Sets the alpha function, creates and binds spriteTexture from the keyed image (linear
// filters, clamped) and enables texturing. Returns 0, spriteWrongImage having made no GL
// call, or tgaNoPixelMemory when the keyed copy cannot be obtained (no GL call either).
// Needs a current rendering context.
int buildSpriteTexture(const TgaImage& image);
