// The flyer plug-in's random numbers: one draw is an integer r from 0 to 32767.
#pragma once

// Where draws come from. The default takes the C library's generator (see random.cpp);
// tests put in their own to feed exact values and count draws.
using RandomSource = int (*)();
extern RandomSource randomSource;

// The C library's generator, reduced to 15 bits.
int libraryRandom();

// r × K × limit, K the single-precision value nearest to 1/32767: 0 for r = 0, limit for
// r = 32767. One draw.
float randomUpTo(float limit);

// randomUpTo(2.0) > 1.0: true exactly when r ≥ 16384. One draw.
bool randomCoin();
