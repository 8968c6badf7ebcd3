#include "motion/random.h"

#include <cstdlib>

// RAND_MAX is 32767 in the Windows C library and 2147483647 in glibc. Both generators spread
// their low 15 bits evenly, so the mask gives 0 … 32767 on either and leaves the narrow one's
// values as they are.
int libraryRandom() {
    return std::rand() & 0x7FFF;
}

RandomSource randomSource = libraryRandom;

namespace {
// K: the single-precision value nearest to 1/32767.
constexpr float reciprocal32767 = static_cast<float>(1.0 / 32767.0);
} // namespace

float randomUpTo(float limit) {
    const double r = randomSource();
    return static_cast<float>(r * reciprocal32767 * limit);
}

bool randomCoin() {
    return randomUpTo(2.0f) > 1.0;
}
