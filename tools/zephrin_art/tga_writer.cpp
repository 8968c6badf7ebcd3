/*
 * Encodes an RGB image as run-length TGA bytes in memory and writes byte arrays to disk. The
 * encoder walks the pixels as one sequence and chooses at each step between a packet that repeats
 * one pixel and a packet that lists differing ones, neither longer than 128 pixels.
 */
#include "tga_writer.h"

#include <cstdio>
#include <cstring>

namespace {

// Whether pixels i and j (3 bytes each) are the same.
bool samePixel(const unsigned char* rgb, std::size_t i, std::size_t j) {
    return std::memcmp(rgb + 3 * i, rgb + 3 * j, 3) == 0;
}

void putPixel(std::vector<unsigned char>& out, const unsigned char* p) {
    out.push_back(p[2]); // stored blue, green, red
    out.push_back(p[1]);
    out.push_back(p[0]);
}

} // namespace

std::vector<unsigned char> encodeTga(const std::vector<unsigned char>& rgb, int width, int height) {
    std::vector<unsigned char> out = {0,
                                      0,
                                      10,
                                      0,
                                      0,
                                      0,
                                      0,
                                      24,
                                      0,
                                      0,
                                      0,
                                      0,
                                      static_cast<unsigned char>(width & 0xFF),
                                      static_cast<unsigned char>(width >> 8),
                                      static_cast<unsigned char>(height & 0xFF),
                                      static_cast<unsigned char>(height >> 8),
                                      24,
                                      0x20};
    // rgb must hold at least 3 * n bytes, since the loop reads it without checking.
    const std::size_t n = static_cast<std::size_t>(width) * height;
    const unsigned char* px = rgb.data();
    std::size_t i = 0;
    while (i < n) {
        // A run of two or more equal pixels becomes a run packet; runs may cross rows.
        std::size_t run = 1;
        while (i + run < n && run < 128 && samePixel(px, i, i + run)) ++run;
        if (run >= 2) {
            // The high bit marks a run and the low seven bits hold its length less one: 2 pixels
            // give 0x81, 128 give 0xFF.
            out.push_back(static_cast<unsigned char>(0x80 | (run - 1)));
            putPixel(out, px + 3 * i);
            i += run;
            continue;
        }
        // Otherwise raw pixels up to the next pair of equal ones.
        std::size_t raw = 1;
        // For pixels A B C C this stops at raw = 2, leaving the pair to a run packet. The i + raw
        // + 1 < n test keeps the look-ahead inside the image at the last pixel.
        while (i + raw < n && raw < 128 &&
               !(i + raw + 1 < n && samePixel(px, i + raw, i + raw + 1)))
            ++raw;
        out.push_back(static_cast<unsigned char>(raw - 1));
        for (std::size_t k = 0; k < raw; ++k) putPixel(out, px + 3 * (i + k));
        i += raw;
    }
    return out;
}

bool writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; its result counts
    // because buffered bytes may fail to reach the disk only here.
    return std::fclose(f) == 0 && written;
}
