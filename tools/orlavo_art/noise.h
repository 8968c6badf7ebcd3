// Deterministic noise from integer hashing: the same values on every run and machine.
#pragma once

#include <cstdint>

// A well-mixed 32-bit hash of a lattice point and a seed.
inline std::uint32_t latticeHash(int x, int y, std::uint32_t seed) {
    std::uint32_t h = seed * 0x9E3779B9u;
    h ^= static_cast<std::uint32_t>(x) * 0x85EBCA6Bu;
    h = (h ^ (h >> 15)) * 0x2C1B3C6Du;
    h ^= static_cast<std::uint32_t>(y) * 0xC2B2AE35u;
    h = (h ^ (h >> 13)) * 0x297A2D39u;
    return h ^ (h >> 16);
}

// A value in [0, 1) for a lattice point.
inline double latticeValue(int x, int y, std::uint32_t seed) {
    return (latticeHash(x, y, seed) >> 8) * (1.0 / 16777216.0);
}

inline double smoothStep01(double t) {
    return t * t * (3.0 - 2.0 * t);
}

inline int floorInt(double v) {
    const int i = static_cast<int>(v);
    return v < i ? i - 1 : i;
}

// Smooth value noise in [0, 1) at (x, y), lattice spacing 1.
inline double valueNoise(double x, double y, std::uint32_t seed) {
    const int ix = floorInt(x);
    const int iy = floorInt(y);
    const double fx = smoothStep01(x - ix);
    const double fy = smoothStep01(y - iy);
    const double a = latticeValue(ix, iy, seed);
    const double b = latticeValue(ix + 1, iy, seed);
    const double c = latticeValue(ix, iy + 1, seed);
    const double d = latticeValue(ix + 1, iy + 1, seed);
    const double top = a + (b - a) * fx;
    const double bottom = c + (d - c) * fx;
    return top + (bottom - top) * fy;
}

// Three octaves of value noise, in [0, 1).
inline double fractalNoise(double x, double y, std::uint32_t seed) {
    return (valueNoise(x, y, seed) * 4.0 + valueNoise(x * 2.0, y * 2.0, seed + 1) * 2.0 +
            valueNoise(x * 4.0, y * 4.0, seed + 2)) /
           7.0;
}
