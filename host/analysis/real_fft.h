// A forward FFT of real samples and the power of its bins, by PFFFT: its SSE code, which the web
// build runs on WebAssembly SIMD, does the same operations in the same order on every build, so
// that vishost and the page get the same bits for the same samples.
#pragma once

#include <memory>

struct PFFFT_Setup;

namespace vishost {

class RealFft {
  public:
    // `size`: a multiple of 32 whose other factors are 2, 3 and 5 (the analysis uses powers
    // of two).
    explicit RealFft(int size);
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int size() const { return length; }
    // The size() samples to transform, written by the caller.
    float* input() { return samples.get(); }
    // Transforms input() (leaving it as it was) and writes |X[k]|² for bins k = 0 to
    // size() / 2 to `power`.
    void powerSpectrum(float* power);

  private:
    struct FreeSetup {
        void operator()(PFFFT_Setup* setup) const;
    };
    struct FreeFloats {
        void operator()(float* floats) const;
    };
    using Floats = std::unique_ptr<float[], FreeFloats>;

    int length;
    std::unique_ptr<PFFFT_Setup, FreeSetup> setup;
    Floats samples, bins, work;
};

} // namespace vishost
