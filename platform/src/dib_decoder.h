// Decodes a bitmap resource: a BITMAPINFOHEADER (or a later, longer version of it) followed by
// 24-bit BI_RGB pixels in blue-green-red order, each row padded to 4 bytes, bottom-up (positive
// height) or top-down (negative height). Header-only so that tests and fuzz targets can build
// it on its own. Every read is checked against `size` before it happens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace layer {

struct DecodedDib {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // 0x00RRGGBB, rows top-down
};

enum class DibStatus { Ok, Malformed, Unsupported };

struct DibResult {
    DibStatus status;
    const char* reason; // a short explanation when status is not Ok
};

namespace dib {

inline std::uint32_t readU32(const unsigned char* p) {
    return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
inline std::uint16_t readU16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

} // namespace dib

// On success fills `out`; on failure leaves it alone.
inline DibResult decodeDib(const unsigned char* data, std::size_t size, DecodedDib& out) {
    using dib::readU16;
    using dib::readU32;
    constexpr std::size_t infoHeaderSize = 40;
    if (!data || size < 4) return {DibStatus::Malformed, "shorter than its header size field"};
    std::uint32_t headerSize = readU32(data);
    if (headerSize < infoHeaderSize)
        return {DibStatus::Unsupported, "header older than BITMAPINFOHEADER"};
    if (headerSize > size) return {DibStatus::Malformed, "header runs past the data"};

    auto width = static_cast<std::int32_t>(readU32(data + 4));
    auto height = static_cast<std::int32_t>(readU32(data + 8));
    std::uint16_t planes = readU16(data + 12);
    std::uint16_t bitCount = readU16(data + 14);
    std::uint32_t compression = readU32(data + 16);
    std::uint32_t coloursUsed = readU32(data + 32);
    if (width <= 0 || height == 0 || height == INT32_MIN)
        return {DibStatus::Malformed, "width or height out of range"};
    if (planes != 1) return {DibStatus::Malformed, "plane count is not 1"};
    if (bitCount != 24) return {DibStatus::Unsupported, "not 24 bits per pixel"};
    if (compression != 0) return {DibStatus::Unsupported, "compressed (not BI_RGB)"};

    // A 24-bit bitmap may still carry a colour table (a palette hint); the pixels follow it.
    // 64-bit sums cannot overflow: every term is below 2^34.
    std::uint64_t pixelOffset = std::uint64_t{headerSize} + std::uint64_t{coloursUsed} * 4;
    bool topDown = height < 0;
    std::uint64_t rows = topDown ? std::uint64_t(-std::int64_t{height}) : std::uint64_t(height);
    std::uint64_t stride = (std::uint64_t(width) * 3 + 3) / 4 * 4;
    if (pixelOffset > size) return {DibStatus::Malformed, "colour table runs past the data"};
    // Division instead of stride * rows: the product could exceed 64 bits' worth of sense.
    if (rows > (size - pixelOffset) / stride)
        return {DibStatus::Malformed, "pixel rows run past the data"};

    // The pixels fit in the data, so the image is at most a third of `size` in pixels.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * rows);
    const unsigned char* base = data + pixelOffset;
    for (std::uint64_t row = 0; row < rows; ++row) {
        std::uint64_t sourceRow = topDown ? row : rows - 1 - row;
        const unsigned char* p = base + sourceRow * stride;
        std::uint32_t* target = pixels.data() + row * static_cast<std::uint64_t>(width);
        for (std::int32_t x = 0; x < width; ++x, p += 3)
            target[x] = std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    }
    out.width = width;
    out.height = static_cast<int>(rows);
    out.pixels = std::move(pixels);
    return {DibStatus::Ok, nullptr};
}

} // namespace layer
