// Writing an ArtImage as an uncompressed 24-bit BMP: file header, 40-byte info header, rows
// bottom-up in blue-green-red order, each padded to a multiple of 4 bytes, no colour table.
#pragma once

#include <string>

#include "art_image.h"

// False, with a reason in `error`, when the file cannot be written completely.
bool writeBmp24(const std::string& path, const ArtImage& image, std::string& error);
