// The C runtime a plug-in library draws its random numbers from: the Windows one, the same
// sequence for the same seed whether the layer or Windows runs the library.
#include <windows.h>

#include <gtest/gtest.h>

#include "fixture_crt.h"

#include <ctime>
#include <vector>

namespace {

using WinCrt = FixtureCrt;

TEST_F(WinCrt, SeedsGiveTheWindowsSequence) {
    struct Row {
        unsigned seed;
        std::vector<int> first;
    };
    const Row rows[] = {
        {1, {41, 18467, 6334, 26500, 19169}},
        {12345, {7584, 19164, 25795, 22125, 5828}},
        {0, {38, 7719, 21238, 2437, 8855}},
        {4294967295u, {35, 29739, 3374, 11141, 31308}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.seed);
        seed(row.seed);
        EXPECT_EQ(draws(5), row.first);
    }
    // Seeding again starts the sequence again, and every value fits in 15 bits.
    seed(1);
    const std::vector<int> many = draws(10000);
    EXPECT_EQ(std::vector<int>(many.begin(), many.begin() + 5),
              (std::vector<int>{41, 18467, 6334, 26500, 19169}));
    for (int value : many) ASSERT_TRUE(value >= 0 && value <= 0x7FFF) << value;
}

TEST_F(WinCrt, ClockIsTheSystems) {
    const long long before = static_cast<long long>(std::time(nullptr));
    const long long read = clock();
    EXPECT_GE(read, before);
    EXPECT_LE(read, static_cast<long long>(std::time(nullptr)));
}

} // namespace
