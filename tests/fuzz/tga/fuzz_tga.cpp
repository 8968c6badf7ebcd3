// Feeds arbitrary bytes to decodeTga. libFuzzer hands over a buffer of exactly `size` bytes,
// so any read past the end of the data trips the address sanitizer, as does any write past
// the decoded pixels.
#include <cstddef>
#include <cstdint>

#include "tga_decoder.h"

namespace {

// Folded into a volatile so that every output byte is read and none is optimised away.
volatile unsigned sink;

unsigned checksum(const unsigned char* p, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum = sum * 31 + p[i];
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TgaImage image;
    const int result = decodeTga(data, size, image);
    if (result != tgaOk) {
        // A refusal keeps no buffers.
        if (image.pixels || image.idData || image.pixelBytes != 0) __builtin_trap();
        return 0;
    }
    const std::size_t expected = std::size_t(image.width) * image.height * (image.pixelDepth / 8);
    if (image.pixelBytes != expected || (image.idLength > 0) != (image.idData != nullptr)) {
        __builtin_trap();
    }
    sink = checksum(image.pixels.get(), image.pixelBytes) +
           checksum(image.idData.get(), image.idData ? image.idLength : 0);
    return 0;
}
