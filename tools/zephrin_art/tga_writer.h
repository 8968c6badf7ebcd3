// Writes a 24-bit, run-length (type 10) TGA: top-left origin, no identification field, no
// footer; the last packet ends at the last byte.
#pragma once

#include <string>
#include <vector>

// rgb: width × height pixels, 3 bytes each (red, green, blue), first row at the top.
std::vector<unsigned char> encodeTga(const std::vector<unsigned char>& rgb, int width, int height);
bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes);
