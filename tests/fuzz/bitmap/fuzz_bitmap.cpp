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
    std::uint32_t sum = 0;
    for (std::uint32_t pixel : out.pixels) {
        if (pixel > 0xFFFFFFu) __builtin_trap();
        sum = sum * 31 + pixel;
    }
    sink = sum;
    return 0;
}
