// Reading the plug-in's 24-bit BMP files into pixels, and writing pixels as PNG when a frame
// comparison fails, so both pictures can be looked at.
#pragma once

#include <string>

#include "block_copy_raster.h"

// Reads an uncompressed 24-bit bottom-up BMP; false with a reason for anything else.
bool readBmp24(const std::string& path, PixelImage& image, std::string& error);

// Writes the image as an 8-bit RGB PNG; false when the file cannot be written.
bool writePng(const std::string& path, const PixelImage& image);
