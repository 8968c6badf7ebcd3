// Feeds arbitrary bytes to the bitmap resource decoder. libFuzzer hands over a buffer of exactly
// `size` bytes, so a read past the end of the data trips the address sanitizer.
#include <cstddef>
#include <cstdint>

#include "dib_decoder.h"

namespace {

// Folded into a volatile so that every decoded pixel is read and none is optimised away.
volatile std::uint32_t sink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    layer::DecodedDib out;
    out.width = -7; // a refusal must leave the output as it was
    const layer::DibResult result = layer::decodeDib(data, size, out);
    if (result.status != layer::DibStatus::Ok) {
        if (!result.reason || out.width != -7 || out.height != 0 || !out.pixels.empty())
            __builtin_trap();
        return 0;
    }
    if (result.reason || out.width <= 0 || out.height <= 0 ||
        out.pixels.size() != std::size_t(out.width) * std::size_t(out.height))
        __builtin_trap();
    // Three stored bytes per pixel at least: the image cannot be larger than its data.
    if (out.pixels.size() > size / 3) __builtin_trap();
    // Every pixel is the stored one: rows of 3-byte blue-green-red pixels padded to 4 bytes,
    // after the header and the colour table, bottom-up unless the stored height is negative.
    const std::uint32_t headerSize = layer::dib::readU32(data);
    const std::uint32_t colours = layer::dib::readU32(data + 32);
    const bool topDown = static_cast<std::int32_t>(layer::dib::readU32(data + 8)) < 0;
    const std::size_t stride = (std::size_t(out.width) * 3 + 3) / 4 * 4;
    const std::size_t base = std::size_t(headerSize) + std::size_t(colours) * 4;
    std::uint32_t sum = 0;
    for (int row = 0; row < out.height; ++row) {
        const std::size_t storedRow = topDown ? row : out.height - 1 - row;
        for (int x = 0; x < out.width; ++x) {
            const std::uint8_t* p = data + base + storedRow * stride + std::size_t(x) * 3;
            const std::uint32_t expected =
                std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
            const std::uint32_t pixel = out.pixels[std::size_t(row) * out.width + x];
            if (pixel != expected) __builtin_trap();
            sum = sum * 31 + pixel;
        }
    }
    sink = sum;
    return 0;
}
