// The bitmap resource decoder behind LoadBitmapA, on well-formed and malformed data. It is
// header-only, so the suite builds it directly.
#include "../../platform/src/dib_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using layer::DecodedDib;
using layer::decodeDib;
using layer::DibStatus;

// Builds small bitmaps in memory byte by byte, hands them to decodeDib and checks either the
// decoded pixels or the refusal. A default Header describes a valid 5 × 3 image of 24 bits, tests
// change fields in it, and build turns it into bytes. channel decides the stored colour bytes and
// expectedPixel puts the same bytes together as a decoded pixel, so both sides follow one formula.
// The refusals are rows of one parameterised test, each spoiling the valid image in one header
// field, in its length or in both.
struct Header {
    std::uint32_t size = 40;
    std::int32_t width = 5;
    std::int32_t height = 3;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 24;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
};

// Appends the value lowest byte first, whatever the byte order of the host. From the fifth byte on
// it writes zero, because shifting a 32-bit value by 32 or more is undefined; this lets one call
// fill the three unused fields with 12 zero bytes.
void put(std::vector<unsigned char>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(i < 4 ? static_cast<unsigned char>(value >> (8 * i)) : 0);
}

// Blue-green-red bytes of the pixel at (x, row stored), distinct for every place.
unsigned char channel(int x, int storedRow, int c) {
    // In the images decoded here x stays below 5, so 8 * x + c is at most 34 and cannot run into
    // the next row's step of 40. The last pixel of the default image, x = 4 in row 2, is stored as
    // 113, 114, 115.
    return static_cast<unsigned char>(40 * storedRow + 8 * x + c + 1);
}

// A header, `palette` colour-table bytes, then width × |height| pixels in rows padded to 4
// bytes with 0xEE (so padding read as a pixel shows); for absurd sizes the header alone.
std::vector<unsigned char> build(const Header& h, int palette = 0) {
    std::vector<unsigned char> data;
    put(data, h.size, 4);
    put(data, static_cast<std::uint32_t>(h.width), 4);
    put(data, static_cast<std::uint32_t>(h.height), 4);
    put(data, h.planes, 2);
    put(data, h.bitCount, 2);
    put(data, h.compression, 4);
    put(data, 0, 4 * 3); // image size, resolution
    put(data, h.coloursUsed, 4);
    put(data, 0, 4);
    // This can cut as well as extend: 40 bytes are written above, so a size of 12 leaves a stub
    // and a size of 124 adds 84 zero bytes.
    data.resize(h.size, 0);
    data.resize(data.size() + palette, 0x55);
    // Widened before it is negated, since INT32_MIN has no positive counterpart in 32 bits.
    long long rows = h.height < 0 ? -static_cast<long long>(h.height) : h.height;
    if (h.width <= 0 || h.width > 64 || rows > 64) return data; // absurd sizes: header only
    // Five pixels take 15 bytes and give a stride of 16; two pixels take 6 and give 8.
    int stride = (h.width * 3 + 3) / 4 * 4;
    for (int row = 0; row < rows; ++row) {
        for (int x = 0; x < h.width; ++x)
            for (int c = 0; c < 3; ++c) data.push_back(channel(x, row, c));
        data.resize(data.size() + (stride - h.width * 3), 0xEE);
    }
    return data;
}

// Blue is stored first, so channel 2 is red and goes highest: the stored bytes 1, 2, 3 of pixel
// (0, 0) become 0x030201.
std::uint32_t expectedPixel(int x, int storedRow) {
    return std::uint32_t{channel(x, storedRow, 2)} << 16 |
           std::uint32_t{channel(x, storedRow, 1)} << 8 | channel(x, storedRow, 0);
}

TEST(DibDecoder, DecodesPaddedRowsBottomUpAndTopDown) {
    for (bool topDown : {false, true}) {
        Header h;
        h.height = topDown ? -3 : 3;
        std::vector<unsigned char> data = build(h);
        // Checks the builder before the decoder: 88 bytes means that each row of 15 does carry a
        // padding byte.
        ASSERT_EQ(data.size(), 40u + 3 * 16);
        DecodedDib out;
        ASSERT_EQ(decodeDib(data.data(), data.size(), out).status, DibStatus::Ok);
        EXPECT_EQ(out.width, 5);
        EXPECT_EQ(out.height, 3);
        ASSERT_EQ(out.pixels.size(), 15u);
        // The output starts with the top row either way. A positive height stores the bottom row
        // first, so output row 0 comes from stored row 2; with -3 the stored order is already the
        // output order.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(out.pixels[y * 5 + x], expectedPixel(x, topDown ? y : 2 - y))
                    << x << ", " << y << (topDown ? " top-down" : " bottom-up");
    }
}

TEST(DibDecoder, SkipsAColourTableAndALongerHeader) {
    Header h;
    h.size = 124; // BITMAPV5HEADER
    h.width = 2;
    h.height = 1;
    h.coloursUsed = 2;
    // Two colours of four bytes make the 8 table bytes, so the pixels start at 124 + 8 = 132.
    // Reading from byte 40 would give zeros, and reading from 124 would give 0x55 bytes.
    std::vector<unsigned char> data = build(h, 8);
    DecodedDib out;
    ASSERT_EQ(decodeDib(data.data(), data.size(), out).status, DibStatus::Ok);
    EXPECT_EQ(out.pixels, (std::vector<std::uint32_t>{expectedPixel(0, 0), expectedPixel(1, 0)}));
}

// Zero is a real length in the table below, so the marker for an uncut image has to be negative.
constexpr long all = -1;

struct BadCase {
    const char* name;
    Header header;
    long keep; // bytes kept from the start (all: every byte)
    long drop; // bytes then dropped from the end
    DibStatus status;
};

class BadDibTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadDibTest, IsRefusedAndTheOutputStaysAlone) {
    const BadCase& c = GetParam();
    std::vector<unsigned char> data = build(c.header);
    if (c.keep != all) data.resize(static_cast<std::size_t>(c.keep));
    data.resize(data.size() - static_cast<std::size_t>(c.drop));
    // A copy of exactly the remaining size, so a read past it is caught by the sanitizers.
    std::vector<unsigned char> exact(data);
    DecodedDib out;
    // A mark that shows whether the decoder stored a width before it had finished checking.
    out.width = 77;
    layer::DibResult result = decodeDib(exact.data(), exact.size(), out);
    EXPECT_EQ(result.status, c.status);
    EXPECT_NE(result.reason, nullptr);
    EXPECT_EQ(out.width, 77);
    EXPECT_TRUE(out.pixels.empty());
}

// Starting from the valid header keeps each row down to the one field it names. The parameter is a
// plain function pointer, so the lambdas passed in cannot capture anything.
Header with(void (*change)(Header&)) {
    Header h;
    change(h);
    return h;
}

// LastRowShortByOneByte drops a padding byte, so 87 bytes are refused although all 45 pixel bytes
// are present: the last row must be complete too. The huge rows exercise the size arithmetic:
// INT32_MAX rows of 16 bytes come to about 34 billion, and 0xFFFFFFFF colours of 4 bytes would
// wrap to -4 in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDibTest,
    ::testing::Values(
        BadCase{"Empty", {}, 0, 0, DibStatus::Malformed},
        BadCase{"SizeFieldOnly", {}, 3, 0, DibStatus::Malformed},
        BadCase{"HeaderCut", {}, 39, 0, DibStatus::Malformed},
        BadCase{"LastRowShortByOneByte", {}, all, 1, DibStatus::Malformed},
        BadCase{"NoPixels", {}, 40, 0, DibStatus::Malformed},
        BadCase{"CoreHeader", with([](Header& h) { h.size = 12; }), all, 0, DibStatus::Unsupported},
        BadCase{"ZeroWidth", with([](Header& h) { h.width = 0; }), all, 0, DibStatus::Malformed},
        BadCase{"NegativeWidth", with([](Header& h) { h.width = -5; }), all, 0,
                DibStatus::Malformed},
        BadCase{"ZeroHeight", with([](Header& h) { h.height = 0; }), all, 0, DibStatus::Malformed},
        BadCase{"MostNegativeHeight", with([](Header& h) { h.height = INT32_MIN; }), all, 0,
                DibStatus::Malformed},
        BadCase{"HugeWidth", with([](Header& h) { h.width = INT32_MAX; }), all, 0,
                DibStatus::Malformed},
        BadCase{"HugeHeight", with([](Header& h) { h.height = INT32_MAX; }), all, 0,
                DibStatus::Malformed},
        BadCase{"TwoPlanes", with([](Header& h) { h.planes = 2; }), all, 0, DibStatus::Malformed},
        BadCase{"EightBits", with([](Header& h) { h.bitCount = 8; }), all, 0,
                DibStatus::Unsupported},
        BadCase{"Compressed", with([](Header& h) { h.compression = 1; }), all, 0,
                DibStatus::Unsupported},
        BadCase{"ColourTablePastTheEnd", with([](Header& h) { h.coloursUsed = 0xFFFFFFFF; }), all,
                0, DibStatus::Malformed},
        BadCase{"HeaderLongerThanTheData", with([](Header& h) { h.size = 4000; }), 200, 0,
                DibStatus::Malformed}),
    [](const auto& info) { return std::string(info.param.name); });

// A length of 100 would have room for a header, so it is the null pointer itself that has to be
// noticed.
TEST(DibDecoder, NullDataIsMalformed) {
    DecodedDib out;
    EXPECT_EQ(decodeDib(nullptr, 100, out).status, DibStatus::Malformed);
}

} // namespace
