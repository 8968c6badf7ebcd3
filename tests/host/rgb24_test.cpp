// Every conversion this machine runs against a byte-by-byte reference, over widths that leave
// each possible remainder after the vector steps, at odd offsets in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "sinks/rgb24.h"

namespace vishost {
namespace {

// Plain shifts, one byte at a time, give red, green, blue and leave out the top byte.
std::vector<unsigned char> reference(const std::vector<std::uint32_t>& pixels) {
    std::vector<unsigned char> bytes;
    for (std::uint32_t p : pixels) {
        bytes.push_back(static_cast<unsigned char>(p >> 16 & 0xFF));
        bytes.push_back(static_cast<unsigned char>(p >> 8 & 0xFF));
        bytes.push_back(static_cast<unsigned char>(p & 0xFF));
    }
    return bytes;
}

struct Case {
    std::size_t count;
    std::size_t inputOffset;  // pixels before the first one converted
    std::size_t outputOffset; // bytes before the first one written
};

class Rgb24Test : public testing::TestWithParam<Case> {};

TEST_P(Rgb24Test, EveryConverterMatchesTheReferenceAndWritesNothingBeyond) {
    const Case c = GetParam();
    // Seeding with the count gives the same pixels on every run, so a failure can be repeated.
    std::mt19937 random(static_cast<unsigned>(c.count));
    // The top byte is noise: it must never show in the output.
    std::vector<std::uint32_t> buffer(c.inputOffset + c.count);
    for (auto& p : buffer) p = static_cast<std::uint32_t>(random());
    const std::vector<std::uint32_t> pixels(buffer.begin() + c.inputOffset, buffer.end());
    const std::vector<unsigned char> expected = reference(pixels);

    constexpr unsigned char sentinel = 0xA5;
    // Bytes kept after the output to catch a vector store that runs too far. Case{7, 0, 3} makes 3
    // + 21 + 40 = 64 bytes, of which only 3 to 23 may change.
    constexpr std::size_t guard = 40;
    for (const Rgb24Converter& converter : rgb24Converters()) {
        SCOPED_TRACE(converter.name);
        std::vector<unsigned char> out(c.outputOffset + c.count * 3 + guard, sentinel);
        converter.convert(buffer.data() + c.inputOffset, c.count, out.data() + c.outputOffset);
        const std::vector<unsigned char> written(out.begin() + c.outputOffset, out.end() - guard);
        EXPECT_EQ(written, expected);
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Skips the converted bytes, already compared above, and leaves the lead-in and the
            // guard to be checked.
            if (i >= c.outputOffset && i < out.size() - guard) continue;
            ASSERT_EQ(out[i], sentinel) << "byte " << i << " outside the output was written";
        }
    }
    // The loop calls the listed converters directly; this goes through toRgb24, the entry point
    // itself.
    std::vector<unsigned char> out(c.count * 3 + guard, sentinel);
    toRgb24(pixels.data(), c.count, out.data());
    EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.end() - guard), expected);
}

// For steps of eight, 7, 15 and 335 leave seven pixels, 9 and 17 leave one, 335 * 190 leaves two,
// and 8, 16 and 256 leave none. A count of 0 must write nothing at all.
INSTANTIATE_TEST_SUITE_P(Widths, Rgb24Test,
                         testing::Values(Case{0, 0, 0}, Case{1, 0, 0}, Case{2, 1, 1}, Case{7, 0, 3},
                                         Case{8, 0, 0}, Case{9, 3, 1}, Case{15, 1, 2},
                                         Case{16, 0, 0}, Case{17, 2, 5}, Case{335, 0, 0},
                                         Case{335, 1, 1}, Case{256, 3, 7}, Case{335 * 190, 0, 0},
                                         Case{337 * 191, 1, 2}));

// The list must be non-empty before front() may be called, hence the ASSERT. The check also fixes
// the order: the plain converter comes first.
TEST(Rgb24Converters, ThePlainOneIsAlwaysThere) {
    ASSERT_FALSE(rgb24Converters().empty());
    EXPECT_STREQ(rgb24Converters().front().name, "plain");
}

} // namespace
} // namespace vishost
