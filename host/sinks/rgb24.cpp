#include "rgb24.h"

#include <cstring>

namespace vishost {
namespace {

// Pixels one at a time: a byte swap puts B, G, R, 0 in the order R, G, B; four bytes are
// stored and the next pixel overwrites the fourth, so the last pixel goes byte by byte.
void toRgb24Plain(const std::uint32_t* pixels, std::size_t count, unsigned char* out) {
    if (count == 0) return;
    for (std::size_t i = 0; i + 1 < count; ++i, out += 3) {
        const std::uint32_t rgb0 = __builtin_bswap32(pixels[i]) >> 8;
        std::memcpy(out, &rgb0, 4);
    }
    const std::uint32_t last = pixels[count - 1];
    out[0] = static_cast<unsigned char>(last >> 16);
    out[1] = static_cast<unsigned char>(last >> 8);
    out[2] = static_cast<unsigned char>(last);
}

#if defined(__x86_64__) || defined(__i386__)
#define VISHOST_RGB24_AVX2 1

using Bytes32 = unsigned char __attribute__((vector_size(32)));
using Words8 = std::uint32_t __attribute__((vector_size(32)));
using Quads4 = std::uint64_t __attribute__((vector_size(32)));

// Eight pixels a step in generic vector code, compiled for AVX2 only: the byte shuffle stays
// within each 16-byte half (one vpshufb), the word shuffle closes the gap between the halves'
// twelve bytes (one vpermd), and 24 bytes are stored.
__attribute__((target("avx2"))) void toRgb24Avx2(const std::uint32_t* pixels, std::size_t count,
                                                 unsigned char* out) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8, out += 24) {
        Bytes32 block;
        std::memcpy(&block, pixels + i, sizeof block);
        const auto halves = reinterpret_cast<Words8>(__builtin_shufflevector(
            block, block, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 3, 7, 11, 15, 18, 17, 16, 22, 21,
            20, 26, 25, 24, 30, 29, 28, 19, 23, 27, 31));
        const auto packed = reinterpret_cast<Quads4>(
            __builtin_shufflevector(halves, halves, 0, 1, 2, 4, 5, 6, 3, 7));
        const std::uint64_t first = packed[0], second = packed[1], third = packed[2];
        std::memcpy(out, &first, 8);
        std::memcpy(out + 8, &second, 8);
        std::memcpy(out + 16, &third, 8);
    }
    toRgb24Plain(pixels + i, count - i, out);
}
#endif

std::vector<Rgb24Converter> available() {
    std::vector<Rgb24Converter> converters{{"plain", toRgb24Plain}};
#ifdef VISHOST_RGB24_AVX2
    if (__builtin_cpu_supports("avx2")) converters.push_back({"avx2", toRgb24Avx2});
#endif
    return converters;
}

} // namespace

const std::vector<Rgb24Converter>& rgb24Converters() {
    static const std::vector<Rgb24Converter> converters = available();
    return converters;
}

void toRgb24(const std::uint32_t* pixels, std::size_t count, unsigned char* out) {
    static const auto convert = rgb24Converters().back().convert;
    convert(pixels, count, out);
}

} // namespace vishost
