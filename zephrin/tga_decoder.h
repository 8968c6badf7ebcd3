// TGA images (true colour, raw or run-length, 24 or 32 bits) decoded from the library's
// resources, with every read kept inside the data and every write inside the pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <windows.h>

// Results of decoding.
enum TgaResult : int {
    tgaOk = 0,
    tgaColorMapped = 3,      // colorMapType is not 0
    tgaBadPixelDepth = 4,    // pixelDepth is neither 24 nor 32
    tgaNoIdMemory = 5,       // no memory for idData
    tgaNoPixelMemory = 6,    // no memory for pixels (or more than fits in memory at all)
    tgaBadImageType = 7,     // imageType is neither 2 nor 10
    tgaLoadFailed = 30,      // LoadResource gave null
    tgaLockFailed = 31,      // LockResource gave null
    tgaTruncatedHeader = 32, // the data ends inside the 18-byte header or the identification field
    tgaTruncatedPixels = 33, // the data ends before the pixels are complete: raw data too short,
                             // or a packet header or pixel past the last byte
    tgaPacketOverflow = 34,  // a run-length packet would write past the end of the pixels
};

struct FreeDeleter {
    void operator()(unsigned char* p) const { std::free(p); }
};
using TgaBuffer = std::unique_ptr<unsigned char[], FreeDeleter>;

struct TgaImage {
    std::uint8_t idLength = 0;
    std::uint8_t colorMapType = 0;
    std::uint8_t imageType = 0;
    std::uint16_t colorMapFirstIndex = 0;
    std::uint16_t colorMapLength = 0;
    std::uint8_t colorMapEntrySize = 0;
    std::uint16_t xOrigin = 0;
    std::uint16_t yOrigin = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t pixelDepth = 0;
    std::uint8_t imageDescriptor = 0; // not interpreted: rows stay in stored order
    TgaBuffer idData;                 // the identification field; null when idLength is 0
    TgaBuffer pixels;                 // rows in stored order, red, green, blue (alpha)
    std::size_t pixelBytes = 0;       // width × height × pixelDepth / 8
};

// Where the decoder obtains its buffers; released with free. Null means std::malloc.
using TgaAllocator = void* (*)(std::size_t size);

// Decodes size bytes at data into image. Returns tgaOk, or the first refusal in the order
// 32 (header), 3, 7, 4, 32 (identification field), 5, 33 (too little data for the pixels,
// found before they are allocated), 6, 33 / 34 (a packet crossing an end). On a refusal the
// image keeps no buffers.
int decodeTga(const unsigned char* data, std::size_t size, TgaImage& image,
              TgaAllocator allocate = nullptr);

// The same on a resource of the library: LoadResource (null gives 30), LockResource (null
// gives 31), and the size from SizeofResource.
int decodeTgaResource(HINSTANCE instance, HRSRC resource, TgaImage& image);
