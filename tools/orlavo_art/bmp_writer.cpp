/*
 * Assembles the complete bitmap in memory, then writes it in one call. Header fields go through
 * put16 and put32 byte by byte, so neither the machine's byte order nor struct padding affects the
 * output.
 */
#include "bmp_writer.h"

#include <cstdio>
#include <vector>

namespace {

void put16(std::vector<unsigned char>& out, unsigned value) {
    out.push_back(value & 0xff);
    out.push_back((value >> 8) & 0xff);
}

// Low half first, which with put16 gives little-endian order: 54 becomes 36 00 00 00 in hex.
void put32(std::vector<unsigned char>& out, unsigned value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

} // namespace

bool writeBmp24(const std::string& path, const ArtImage& image, std::string& error) {
    // Rounds up to a multiple of 4: width 5 needs 15 bytes and gets 16, width 335 needs 1005 and
    // gets 1008.
    const unsigned rowBytes = (static_cast<unsigned>(image.width) * 3 + 3) & ~3u;
    const unsigned pixelBytes = rowBytes * static_cast<unsigned>(image.height);
    const unsigned headerBytes = 14 + 40;

    std::vector<unsigned char> out;
    out.reserve(headerBytes + pixelBytes);
    out.push_back('B');
    out.push_back('M');
    put32(out, headerBytes + pixelBytes);
    put32(out, 0); // two reserved words
    // Offset of the first pixel byte, directly after both headers.
    put32(out, headerBytes);
    put32(out, 40);
    put32(out, static_cast<unsigned>(image.width));
    put32(out, static_cast<unsigned>(image.height)); // positive: bottom-up
    put16(out, 1);                                   // planes
    put16(out, 24);                                  // bits per pixel
    put32(out, 0);                                   // BI_RGB
    put32(out, pixelBytes);
    put32(out, 2835); // 72 dots per inch, both ways
    put32(out, 2835);
    put32(out, 0); // no colour table
    put32(out, 0);
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) {
            const Rgb8& p = image.at(x, y);
            out.push_back(p.b);
            out.push_back(p.g);
            out.push_back(p.r);
        }
        for (unsigned pad = static_cast<unsigned>(image.width) * 3; pad < rowBytes; ++pad)
            out.push_back(0);
    }

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot open " + path + " for writing";
        return false;
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    // Closing flushes buffered data, so a write error may surface only here; it runs before the
    // check so a short write still releases the file.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write all of " + path;
        return false;
    }
    return true;
}
