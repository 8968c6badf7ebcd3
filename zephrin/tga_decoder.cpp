#include "tga_decoder.h"

#include <cstring>

namespace {

constexpr std::size_t headerSize = 18;
constexpr unsigned typeRaw = 2;
constexpr unsigned typeRunLength = 10;

std::uint16_t little16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// A buffer from the given allocator (std::malloc when there is none), or null.
TgaBuffer obtain(TgaAllocator allocate, std::size_t size) {
    void* p = allocate != nullptr ? allocate(size) : std::malloc(size);
    return TgaBuffer(static_cast<unsigned char*>(p));
}

void readHeader(const unsigned char* h, TgaImage& image) {
    image.idLength = h[0];
    image.colorMapType = h[1];
    image.imageType = h[2];
    image.colorMapFirstIndex = little16(h + 3);
    image.colorMapLength = little16(h + 5);
    image.colorMapEntrySize = h[7];
    image.xOrigin = little16(h + 8);
    image.yOrigin = little16(h + 10);
    image.width = little16(h + 12);
    image.height = little16(h + 14);
    image.pixelDepth = h[16];
    image.imageDescriptor = h[17];
}

// Whether `size` bytes of pixel data can possibly fill `pixelCount` pixels: raw data needs
// b bytes a pixel; the densest run-length packet, a run of 128, takes 1 + b bytes.
bool enoughData(unsigned type, std::size_t size, std::uint64_t pixelCount, std::size_t b) {
    if (type == typeRaw) return size / b >= pixelCount;
    return static_cast<std::uint64_t>(size / (1 + b)) * 128 >= pixelCount;
}

// Expands packets from in (size bytes) until all n bytes of out are written. A packet is
// refused whole, before anything of it is written, when it would cross either end.
int expandRunLength(const unsigned char* in, std::size_t size, unsigned char* out, std::size_t n,
                    std::size_t b) {
    std::size_t pos = 0;
    while (pos < n) {
        if (size < 1) return tgaTruncatedPixels;
        const unsigned c = *in++;
        --size;
        const std::size_t bytes = ((c & 0x7Fu) + 1) * b;
        if (bytes > n - pos) return tgaPacketOverflow;
        if (c & 0x80u) {
            if (size < b) return tgaTruncatedPixels;
            for (std::size_t i = 0; i < bytes; i += b) std::memcpy(out + pos + i, in, b);
            in += b;
            size -= b;
        } else {
            if (size < bytes) return tgaTruncatedPixels;
            std::memcpy(out + pos, in, bytes);
            in += bytes;
            size -= bytes;
        }
        pos += bytes;
    }
    return tgaOk;
}

} // namespace

int decodeTga(const unsigned char* data, std::size_t size, TgaImage& image, TgaAllocator allocate) {
    image.idData.reset();
    image.pixels.reset();
    image.pixelBytes = 0;
    if (data == nullptr || size < headerSize) return tgaTruncatedHeader;
    readHeader(data, image);
    if (image.colorMapType != 0) return tgaColorMapped;
    if (image.imageType != typeRaw && image.imageType != typeRunLength) return tgaBadImageType;
    if (image.pixelDepth != 24 && image.pixelDepth != 32) return tgaBadPixelDepth;
    const std::size_t b = image.pixelDepth / 8;

    const unsigned char* cursor = data + headerSize;
    std::size_t left = size - headerSize;
    TgaBuffer idData;
    if (image.idLength > 0) {
        if (left < image.idLength) return tgaTruncatedHeader;
        idData = obtain(allocate, image.idLength);
        if (!idData) return tgaNoIdMemory;
        std::memcpy(idData.get(), cursor, image.idLength);
        cursor += image.idLength;
        left -= image.idLength;
    }

    // At most 65535² × 4 bytes: exact in 64 bits. Refusing data that cannot fill the pixels
    // before obtaining them keeps a small resource from asking for gigabytes.
    const std::uint64_t pixelCount = std::uint64_t(image.width) * image.height;
    const std::uint64_t total = pixelCount * b;
    if (!enoughData(image.imageType, left, pixelCount, b)) return tgaTruncatedPixels;
    const auto n = static_cast<std::size_t>(total);
    if (n != total) return tgaNoPixelMemory; // more than the address space holds
    TgaBuffer pixels = obtain(allocate, n > 0 ? n : 1);
    if (!pixels) return tgaNoPixelMemory;

    if (image.imageType == typeRaw) {
        std::memcpy(pixels.get(), cursor, n);
    } else {
        const int result = expandRunLength(cursor, left, pixels.get(), n, b);
        if (result != tgaOk) return result;
    }
    // Stored blue, green, red (alpha); the image holds red, green, blue (alpha).
    for (std::size_t i = 0; i < n; i += b) {
        const unsigned char blue = pixels[i];
        pixels[i] = pixels[i + 2];
        pixels[i + 2] = blue;
    }

    image.idData = std::move(idData);
    image.pixels = std::move(pixels);
    image.pixelBytes = n;
    return tgaOk;
}
