// Small TGA images written byte by byte for the decoder's tests.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

// Grows a byte string in place. The appending methods return a reference to the same object so
// that calls chain; header() returns a temporary, so a chain that starts from it must be copied
// into a TgaBytes within the same expression.
struct TgaBytes {
    std::vector<unsigned char> bytes;

    // The 18-byte header; the colour map fields are 0 except an entry size of 24.
    static TgaBytes header(unsigned type, unsigned depth, unsigned width, unsigned height,
                           unsigned idLength = 0, unsigned colorMapType = 0,
                           unsigned descriptor = 0x20) {
        TgaBytes t;
        // Two-byte fields go low byte first: a width of 0x0102 becomes 0x02, 0x01. Values above
        // 65535 lose their upper bits in the cast.
        t.bytes = {static_cast<unsigned char>(idLength),
                   static_cast<unsigned char>(colorMapType),
                   static_cast<unsigned char>(type),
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
                   static_cast<unsigned char>(depth),
                   static_cast<unsigned char>(descriptor)};
        return t;
    }
    TgaBytes& add(std::initializer_list<int> values) {
        // Keeps the low eight bits, so values are meant to lie in 0 … 255.
        for (int v : values) bytes.push_back(static_cast<unsigned char>(v));
        return *this;
    }
    TgaBytes& add(const std::vector<unsigned char>& values) {
        bytes.insert(bytes.end(), values.begin(), values.end());
        return *this;
    }
    TgaBytes& repeat(std::size_t count, std::initializer_list<int> values) {
        for (std::size_t i = 0; i < count; ++i) add(values);
        return *this;
    }
    TgaBytes& cut(std::size_t count) {
        // count must not exceed the current size, or the unsigned subtraction wraps to a huge
        // length. A bare header cut by 1 has 17 bytes.
        bytes.resize(bytes.size() - count);
        return *this;
    }
};
