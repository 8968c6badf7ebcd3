#include "real_fft.h"

#include <new>
#include <stdexcept>

#include "analysis/pffft/pffft.h"

namespace vishost {

void RealFft::FreeSetup::operator()(PFFFT_Setup* plan) const {
    pffft_destroy_setup(plan);
}
void RealFft::FreeFloats::operator()(float* floats) const {
    pffft_aligned_free(floats);
}

RealFft::RealFft(int size) : length(size) {
    if (size < 32 || size % 32 != 0)
        throw std::invalid_argument("an FFT needs a size that is a multiple of 32");
    setup.reset(pffft_new_setup(size, PFFFT_REAL));
    if (!setup) throw std::invalid_argument("no FFT for that size");
    const auto floats = [size] {
        Floats buffer(static_cast<float*>(
            pffft_aligned_malloc(static_cast<std::size_t>(size) * sizeof(float))));
        if (!buffer) throw std::bad_alloc();
        return buffer;
    };
    samples = floats();
    bins = floats();
    work = floats();
}

RealFft::~RealFft() = default;

void RealFft::powerSpectrum(float* power) {
    // A work area of our own: PFFFT's default is an array on the stack, large for the biggest
    // sizes on a small stack (the page's).
    pffft_transform_ordered(setup.get(), samples.get(), bins.get(), work.get(), PFFFT_FORWARD);
    // Ordered real output: bins 0 and size/2 (both real) first, then re, im of bins 1 on.
    const float* x = bins.get();
    power[0] = x[0] * x[0];
    power[length / 2] = x[1] * x[1];
    for (int k = 1; k < length / 2; ++k)
        power[k] = x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1];
}

} // namespace vishost
