#include <cstdlib>

#include <gtest/gtest.h>

#include "motion/random.h"
#include "scripted_random.h"

namespace {

struct UpToCase {
    int r;
    float limit;
    float expected;
};

// Exact results, rounded once from r × K × limit with K = float(1/32767).
const UpToCase upToCases[] = {
    {0, 1.0f, 0.0f},
    {0, 0.02f, 0.0f},
    {32767, 1.0f, 1.0f},
    {32767, 0.02f, 0.02f},
    {32767, 2.0f, 2.0f},
    {1, 1.0f, 0x1.0002p-15f},
    {12345, 0.02f, 0x1.edd0a8p-8f},
    {16383, 2.0f, 0x1.fffcp-1f},
    {16384, 2.0f, 0x1.0002p+0f},
};

TEST(RandomUpTo, ScalesTheDrawExactly) {
    for (const UpToCase& c : upToCases) {
        ScriptedRandom random({c.r});
        EXPECT_EQ(randomUpTo(c.limit), c.expected) << "r " << c.r << " limit " << c.limit;
        EXPECT_EQ(random.draws(), 1);
    }
}

TEST(RandomCoin, IsTrueExactlyFromTheUpperHalf) {
    for (int r = 0; r <= 32767; ++r) {
        ScriptedRandom random({r});
        ASSERT_EQ(randomCoin(), r >= 16384) << "r " << r;
        ASSERT_EQ(random.draws(), 1);
    }
}

TEST(LibraryRandom, GivesFifteenBitsOfTheLibraryGenerator) {
    std::srand(11);
    int high = 0;
    for (int i = 0; i < 10000; ++i) {
        const int r = libraryRandom();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
        if (r >= 16384) ++high;
    }
    // Both halves turn up about equally often: the top bit of the 15 is live.
    EXPECT_GT(high, 4500);
    EXPECT_LT(high, 5500);
}

} // namespace
