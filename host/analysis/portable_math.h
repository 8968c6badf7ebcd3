// Elementary functions from additions, multiplications, divisions and exact operations only
// (no fused multiply-add, no library call that rounds), so that they give the same bits under
// glibc, Emscripten's musl and any compiler that keeps IEEE double arithmetic: the analysis
// uses them wherever a last bit could move a spectrum level. Within a few units in the last
// place of the true value.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// For the FFT's twiddle factors (C code).
double vishost_portable_cos(double x);
double vishost_portable_sin(double x);

#ifdef __cplusplus
}

namespace vishost::portable {

inline double cos(double x) {
    return vishost_portable_cos(x);
}
inline double sin(double x) {
    return vishost_portable_sin(x);
}
double exp(double x);
double log(double x);  // NaN below 0, -infinity at 0
double log2(double x); // exact for powers of two
double log10(double x);
double pow(double base, double exponent); // base > 0

} // namespace vishost::portable
#endif
