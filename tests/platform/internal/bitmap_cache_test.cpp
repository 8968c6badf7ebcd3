// The cache behind LoadBitmapA: a resource is decoded once while its module stays loaded, and
// a module's entries go when it is freed. Built from its source, to see the shared results.
#include "gdi32_bitmap_cache.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace {

using namespace layer;

// A 1 × 1 bitmap resource, 24 bits: a 40-byte header, then blue 0x30, green 0x20, red 0x10
// and a byte of row padding.
const std::array<unsigned char, 44> onePixel = [] {
    std::array<unsigned char, 44> bytes{};
    bytes[0] = 40;                       // header size
    bytes[4] = bytes[8] = bytes[12] = 1; // width, height, planes
    bytes[14] = 24;                      // bits per pixel
    bytes[40] = 0x30;
    bytes[41] = 0x20;
    bytes[42] = 0x10;
    return bytes;
}();

// Stand-ins for a module's table of resource entries: only their addresses count.
int table[4];

TEST(BitmapCache, DecodesAResourceOnceUntilItsModuleIsForgotten) {
    DibResult result{DibStatus::Malformed, "unset"};
    auto first = bitmapCache::decoded(&table[0], onePixel.data(), onePixel.size(), result);
    ASSERT_NE(first, nullptr) << result.reason;
    EXPECT_EQ(result.status, DibStatus::Ok);
    EXPECT_EQ(first->pixels, std::vector<std::uint32_t>{0x102030});
    EXPECT_EQ(bitmapCache::decoded(&table[0], onePixel.data(), onePixel.size(), result), first);
    // Another resource of the same bytes is another entry.
    auto other = bitmapCache::decoded(&table[1], onePixel.data(), onePixel.size(), result);
    EXPECT_NE(other, first);

    // Forgetting another table's range keeps both; forgetting theirs drops both, and the
    // results handed out stay whole.
    bitmapCache::forget(&table[2], &table[4]);
    EXPECT_EQ(bitmapCache::decoded(&table[0], onePixel.data(), onePixel.size(), result), first);
    bitmapCache::forget(&table[0], &table[2]);
    auto again = bitmapCache::decoded(&table[0], onePixel.data(), onePixel.size(), result);
    EXPECT_NE(again, first);
    EXPECT_EQ(again->pixels, first->pixels);
    EXPECT_NE(bitmapCache::decoded(&table[1], onePixel.data(), onePixel.size(), result), other);
    bitmapCache::forget(&table[0], &table[4]);
}

TEST(BitmapCache, AFailedDecodeIsReportedEveryTimeAndNeverKept) {
    std::array<unsigned char, 44> broken = onePixel;
    broken[14] = 8; // 8 bits per pixel
    for (int attempt = 0; attempt < 2; ++attempt) {
        DibResult result{DibStatus::Ok, nullptr};
        EXPECT_EQ(bitmapCache::decoded(&table[0], broken.data(), broken.size(), result), nullptr);
        EXPECT_EQ(result.status, DibStatus::Unsupported);
    }
    // The same entry with bytes that decode is a fresh request, not the failure.
    broken[14] = 24;
    DibResult result{DibStatus::Malformed, "unset"};
    EXPECT_NE(bitmapCache::decoded(&table[0], broken.data(), broken.size(), result), nullptr);
    bitmapCache::forget(&table[0], &table[4]);
}

TEST(BitmapCache, ThreadsLoadingOneResourceTogetherEndWithOneEntry) {
    std::vector<std::shared_ptr<const DecodedDib>> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] {
            DibResult result;
            slot = bitmapCache::decoded(&table[3], onePixel.data(), onePixel.size(), result);
        });
    for (auto& thread : threads) thread.join();
    DibResult result;
    auto kept = bitmapCache::decoded(&table[3], onePixel.data(), onePixel.size(), result);
    for (const auto& pixels : seen) EXPECT_EQ(pixels, kept);
    bitmapCache::forget(&table[0], &table[4]);
}

} // namespace
