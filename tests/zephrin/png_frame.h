// Frames written as PNG files into the tests' working directory, to look at what was drawn.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include <vislayer.h>

// Writes the client pixels (0x00RRGGBB, top row first) as an RGB PNG; false on failure.
inline bool writePng(const std::string& path, const vislayer::PixelView& view) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(view.width);
    image.height = static_cast<png_uint_32>(view.height);
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(static_cast<std::size_t>(view.width) * view.height * 3);
    for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
        rgb[i * 3] = static_cast<unsigned char>(view.pixels[i] >> 16);
        rgb[i * 3 + 1] = static_cast<unsigned char>(view.pixels[i] >> 8);
        rgb[i * 3 + 2] = static_cast<unsigned char>(view.pixels[i]);
    }
    return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

struct Rgb {
    int r, g, b;
};
inline Rgb rgbAt(const vislayer::PixelView& view, int column, int row) {
    const std::uint32_t p = view.pixels[static_cast<std::size_t>(row) * view.width + column];
    return {static_cast<int>(p >> 16 & 0xFF), static_cast<int>(p >> 8 & 0xFF),
            static_cast<int>(p & 0xFF)};
}
// Pure red as the sprite's key, or anything the eye would take for it.
inline bool looksLikeKey(Rgb c) {
    return c.r > 200 && c.g < 60 && c.b < 60;
}
