// Feeds arbitrary bytes to decodeTga. libFuzzer hands over a buffer of exactly `size` bytes,
// so any read past the end of the data trips the address sanitizer, as does any write past
// the decoded pixels. Each input is decoded twice, into buffers filled first with 0x00 and then
// with 0xFF: a byte the decoder never set differs between the two and shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tga_decoder.h"

namespace {

// Folded into a volatile so that every output byte is read and none is optimised away.
volatile unsigned sink;

unsigned checksum(const unsigned char* p, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum = sum * 31 + p[i];
    return sum;
}

template <int fill> void* filled(std::size_t size) {
    void* p = std::malloc(size);
    if (p) std::memset(p, fill, size);
    return p;
}

// Decodes and checks the image's consistency; the result code.
int decodeChecked(const std::uint8_t* data, std::size_t size, TgaImage& image,
                  TgaAllocator allocate) {
    const int result = decodeTga(data, size, image, allocate);
    if (result != tgaOk) {
        // A refusal keeps no buffers.
        if (image.pixels || image.idData || image.pixelBytes != 0) __builtin_trap();
        return result;
    }
    const std::size_t expected = std::size_t(image.width) * image.height * (image.pixelDepth / 8);
    if (image.pixelBytes != expected || (image.idLength > 0) != (image.idData != nullptr)) {
        __builtin_trap();
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TgaImage zeros, ones;
    const int result = decodeChecked(data, size, zeros, filled<0x00>);
    if (decodeChecked(data, size, ones, filled<0xFF>) != result) __builtin_trap();
    if (result != tgaOk) return 0;
    // Neither buffer is null after a success (an empty image still has its allocation), and
    // idData exists in both or neither.
    if (zeros.pixelBytes != ones.pixelBytes ||
        std::memcmp(zeros.pixels.get(), ones.pixels.get(), zeros.pixelBytes) != 0)
        __builtin_trap();
    if (zeros.idData && std::memcmp(zeros.idData.get(), ones.idData.get(), zeros.idLength) != 0)
        __builtin_trap();
    sink = checksum(zeros.pixels.get(), zeros.pixelBytes) +
           checksum(zeros.idData.get(), zeros.idData ? zeros.idLength : 0);
    return 0;
}
