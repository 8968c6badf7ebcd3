// The frame conversion to RGB24 as the sinks run it, each implementation this machine has,
// against a loop written by hand in AVX2 intrinsics: the bound the shared routine is held to.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstring>
#include <vector>

#include "sinks/rgb24.h"

namespace {

using namespace vishost;

// 63650 pixels, which is 7956 groups of eight and two left over, so the scalar tail below runs
// too.
constexpr std::size_t framePixels = 335 * 190;

// The attribute allows AVX2 in this function alone, so the caller must check the processor first.
__attribute__((target("avx2"))) void handWrittenAvx2(const std::uint32_t* pixels, std::size_t count,
                                                     unsigned char* out) {
    // Within each 128-bit lane this turns four pixels, in memory blue, green, red, unused, into
    // twelve RGB bytes; -1 writes a zero.
    const __m256i shuffle =
        _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                         10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    // The shuffle cannot cross lanes, so this joins words 0 to 2 and 4 to 6 into 24 adjacent
    // bytes.
    const __m256i pack = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8, out += 24) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + i));
        v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, shuffle), pack);
        // 16 bytes here and 8 in the next store make exactly 24, so nothing past the output is
        // touched.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(v));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(v, 1));
    }
    for (; i < count; ++i, out += 3) {
        out[0] = static_cast<unsigned char>(pixels[i] >> 16);
        out[1] = static_cast<unsigned char>(pixels[i] >> 8);
        out[2] = static_cast<unsigned char>(pixels[i]);
    }
}

template <class Convert> void convertFrames(benchmark::State& state, Convert convert) {
    std::vector<std::uint32_t> pixels(framePixels);
    for (std::size_t i = 0; i < framePixels; ++i)
        pixels[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
    std::vector<unsigned char> out(framePixels * 3);
    for (auto _ : state) {
        convert(pixels.data(), framePixels, out.data());
        // Without these two barriers the compiler could drop writes that nobody reads.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Throughput counts the four input bytes of a pixel, not the three written.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * framePixels * 4));
}

void BM_Rgb24Frame(benchmark::State& state) {
    convertFrames(state, toRgb24);
}
BENCHMARK(BM_Rgb24Frame);

void BM_Rgb24FrameHandWrittenAvx2(benchmark::State& state) {
    if (!__builtin_cpu_supports("avx2")) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    convertFrames(state, handWrittenAvx2);
}
BENCHMARK(BM_Rgb24FrameHandWrittenAvx2);

} // namespace

int main(int argc, char** argv) {
    // Registration has to precede the run. The converter is captured by value because the lambda
    // is called after this loop has ended.
    for (const Rgb24Converter& converter : rgb24Converters())
        benchmark::RegisterBenchmark(
            (std::string("BM_Rgb24Frame/") + converter.name).c_str(),
            [converter](benchmark::State& state) { convertFrames(state, converter.convert); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
