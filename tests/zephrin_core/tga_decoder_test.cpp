/*
 * Feeds hand-built TGA streams to decodeTga and checks the pixels, header fields and
 * identification data, or the code of the refusal. Successful cases come from a table that pairs
 * each stream with its expected pixels, most of them built at both 24 and 32 bits. Refusals come
 * from a second table, decoded through CountingAllocator so that oversized memory requests show as
 * well. The allocator's counters are static and shared between tests, so reset() has to run before
 * each decode that uses it. The last test reuses one image to see that a refusal also drops what
 * an earlier decode left in it.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tga_builder.h"
#include "tga_decoder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// count pixels whose stored bytes are (i, i + 1, i + 2 [, 255 − i]), i the pixel's index.
Bytes storedRamp(int count, int b) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < 3; ++k) out.push_back(static_cast<unsigned char>(i + k));
        // The fourth byte falls while the others rise, so a misplaced alpha shows: pixel 2 is
        // stored as 2, 3, 4, 253.
        if (b == 4) out.push_back(static_cast<unsigned char>(255 - i));
    }
    return out;
}

// The same pixels as the decoder gives them: first and third bytes exchanged.
Bytes decodedRamp(int count, int b) {
    Bytes out = storedRamp(count, b);
    // Just bytes 0 and 2 of each pixel move; a fourth byte stays in place, so the stored 2, 3, 4,
    // 253 becomes 4, 3, 2, 253.
    for (std::size_t i = 0; i < out.size(); i += b) std::swap(out[i], out[i + 2]);
    return out;
}

Bytes repeated(int count, Bytes pixel) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
        for (unsigned char c : pixel) out.push_back(c);
    }
    return out;
}

// A stream and the exact bytes it must decode to, already in the decoder's channel order; name is
// printed when a check fails.
struct DecodeCase {
    std::string name;
    TgaBytes tga;
    Bytes pixels;
};

std::vector<DecodeCase> decodeCases() {
    std::vector<DecodeCase> cases;
    for (int depth : {24, 32}) {
        const int b = depth / 8;
        const Bytes stored = b == 3 ? Bytes{10, 20, 30} : Bytes{10, 20, 30, 40};
        const Bytes swapped = b == 3 ? Bytes{30, 20, 10} : Bytes{30, 20, 10, 40};
        auto name = [depth](const char* text) {
            std::string s = text;
            s += depth == 24 ? ", 24 bits" : ", 32 bits";
            return s;
        };
        cases.push_back({name("raw"), TgaBytes::header(2, depth, 3, 2).add(storedRamp(6, b)),
                         decodedRamp(6, b)});
        // The high bit marks a run and the low seven bits hold the length less one: 0xFF gives 127
        // + 1 = 128 pixels. At 64 × 2 the single packet covers both rows.
        cases.push_back({name("run 0xFF repeats 128 times"),
                         TgaBytes::header(10, depth, 64, 2).add({0xFF}).add(stored),
                         repeated(128, swapped)});
        // With the high bit clear the packet is raw: 0x7F is followed by 127 + 1 = 128 separate
        // pixels.
        cases.push_back({name("raw 0x7F copies 128"),
                         TgaBytes::header(10, depth, 128, 1).add({0x7F}).add(storedRamp(128, b)),
                         decodedRamp(128, b)});
        cases.push_back({name("run 0x80 gives one"),
                         TgaBytes::header(10, depth, 1, 1).add({0x80}).add(stored), swapped});
        cases.push_back({name("raw 0x00 gives one"),
                         TgaBytes::header(10, depth, 1, 1).add({0x00}).add(stored), swapped});
        // 0x83 repeats one pixel four times, filling the first row of three and one pixel of the
        // second; 0x01 then copies the two that remain. Packets may thus cross row ends.
        Bytes mixed = repeated(4, swapped);
        const Bytes tail = decodedRamp(2, b);
        for (unsigned char c : tail) mixed.push_back(c);
        cases.push_back({name("packets across rows"),
                         TgaBytes::header(10, depth, 3, 2)
                             .add({0x83})
                             .add(stored)
                             .add({0x01})
                             .add(storedRamp(2, b)),
                         mixed});
    }
    // Descriptor 0x08 clears the 0x20 bit that header() sets by default, yet the pixels are still
    // expected in stored order.
    cases.push_back({"origin bit not interpreted",
                     TgaBytes::header(2, 24, 2, 1, 0, 0, 0x08).add(storedRamp(2, 3)),
                     decodedRamp(2, 3)});
    // The run 0x81 already supplies both pixels. If decoding went on, 9 would be read as a raw
    // packet of ten pixels and the image refused.
    cases.push_back({"bytes after the last packet are left alone",
                     TgaBytes::header(10, 24, 2, 1).add({0x81, 1, 2, 3}).add({9, 9, 9, 9}),
                     repeated(2, {3, 2, 1})});
    cases.push_back({"bytes after raw pixels are left alone",
                     TgaBytes::header(2, 24, 2, 1).add(storedRamp(2, 3)).add({9, 9}),
                     decodedRamp(2, 3)});
    // With a width or height of 0 the stream may end right after the header: no packet is needed.
    cases.push_back({"no pixels, run-length", TgaBytes::header(10, 24, 0, 7), {}});
    cases.push_back({"no pixels, raw", TgaBytes::header(2, 32, 9, 0), {}});
    return cases;
}

TEST(DecodeTga, DecodesRawAndRunLengthImages) {
    for (const DecodeCase& c : decodeCases()) {
        TgaImage image;
        ASSERT_EQ(decodeTga(c.tga.bytes.data(), c.tga.bytes.size(), image), tgaOk) << c.name;
        ASSERT_EQ(image.pixelBytes, c.pixels.size()) << c.name;
        // Holds for the images without pixels too: a successful decode gives a buffer even when
        // pixelBytes is 0, so null stays a mark of failure.
        ASSERT_NE(image.pixels, nullptr) << c.name;
        EXPECT_EQ(Bytes(image.pixels.get(), image.pixels.get() + image.pixelBytes), c.pixels)
            << c.name;
        EXPECT_EQ(image.idData, nullptr) << c.name;
    }
}

TEST(DecodeTga, CopiesTheHeaderFields) {
    // 0x0102 × 0x0304 = 199,176 pixels: 1,556 full runs and one of 8.
    TgaBytes tga = TgaBytes::header(10, 32, 0x0102, 0x0304, 0, 0, 0x28);
    // Every byte differs, so swapped fields or a wrong byte order show: 0x11, 0x22 must read as
    // 0x2211. Byte 7, the entry size, keeps the 24 from header().
    tga.bytes[3] = 0x11, tga.bytes[4] = 0x22;   // colour map first index
    tga.bytes[5] = 0x33, tga.bytes[6] = 0x44;   // colour map length
    tga.bytes[8] = 0x55, tga.bytes[9] = 0x66;   // x origin
    tga.bytes[10] = 0x77, tga.bytes[11] = 0x88; // y origin
    tga.repeat(1556, {0xFF, 1, 2, 3, 4}).add({0x87, 1, 2, 3, 4});
    TgaImage image;
    ASSERT_EQ(decodeTga(tga.bytes.data(), tga.bytes.size(), image), tgaOk);
    EXPECT_EQ(image.idLength, 0);
    EXPECT_EQ(image.colorMapType, 0);
    EXPECT_EQ(image.imageType, 10);
    EXPECT_EQ(image.colorMapFirstIndex, 0x2211);
    EXPECT_EQ(image.colorMapLength, 0x4433);
    EXPECT_EQ(image.colorMapEntrySize, 24);
    EXPECT_EQ(image.xOrigin, 0x6655);
    EXPECT_EQ(image.yOrigin, 0x8877);
    EXPECT_EQ(image.width, 0x0102);
    EXPECT_EQ(image.height, 0x0304);
    EXPECT_EQ(image.pixelDepth, 32);
    EXPECT_EQ(image.imageDescriptor, 0x28);
    EXPECT_EQ(image.pixelBytes, 199176u * 4);
    // The last pixel, stored as 1, 2, 3, 4, decodes to 3, 2, 1, 4; its first and last bytes are
    // checked, which also proves the closing run reached the end.
    EXPECT_EQ(image.pixels[image.pixelBytes - 4], 3);
    EXPECT_EQ(image.pixels[image.pixelBytes - 1], 4);
}

TEST(DecodeTga, IdentificationFieldIsCopiedAndSkipped) {
    const TgaBytes plain =
        TgaBytes::header(10, 24, 2, 2).add({0x01}).add(storedRamp(2, 3)).add({0x81, 7, 8, 9});
    TgaBytes withId = TgaBytes::header(10, 24, 2, 2, 5).add({'w', 'i', 'n', 'g', 's'});
    // Drops the 18 header bytes of plain, so both streams carry the same packets and differ just
    // in the identification field and its length.
    withId.add(Bytes(plain.bytes.begin() + 18, plain.bytes.end()));

    TgaImage a, b;
    ASSERT_EQ(decodeTga(plain.bytes.data(), plain.bytes.size(), a), tgaOk);
    ASSERT_EQ(decodeTga(withId.bytes.data(), withId.bytes.size(), b), tgaOk);
    EXPECT_EQ(b.idLength, 5);
    ASSERT_NE(b.idData, nullptr);
    EXPECT_EQ(std::memcmp(b.idData.get(), "wings", 5), 0);
    ASSERT_EQ(a.pixelBytes, b.pixelBytes);
    EXPECT_EQ(std::memcmp(a.pixels.get(), b.pixels.get(), a.pixelBytes), 0);
}

// Counts requests and remembers the largest; refuses the one numbered `failAt` (1 = first).
struct CountingAllocator {
    // The counters are static because decodeTga receives allocate as a plain function, with no
    // object that could hold them.
    static inline int calls = 0;
    static inline int failAt = 0;
    static inline std::size_t largest = 0;
    static void reset(int fail = 0) { calls = 0, failAt = fail, largest = 0; }
    static void* allocate(std::size_t size) {
        ++calls;
        if (size > largest) largest = size;
        // calls is at least 1 here, so the default failAt of 0 refuses nothing.
        return calls == failAt ? nullptr : std::malloc(size);
    }
};

// A stream that must be refused and the code expected for it.
struct RefusalCase {
    const char* name;
    TgaBytes tga;
    int code;
};

// In the order the decoder checks; where a row has several faults the first one wins.
std::vector<RefusalCase> refusalCases() {
    // Truncation and overflow are told apart by what the packet claims. With two pixels wanted,
    // 0x82 claims three and overflows, even though its one run pixel is there in full; 0x01 claims
    // just two, so with five of its six bytes present it is truncated. The count also runs across
    // packets: after 0x81 has filled two of three pixels, a second 0x81 claims two where one is
    // left.
    return {
        {"no data", TgaBytes{}, tgaTruncatedHeader},
        {"one byte", TgaBytes{}.add({0}), tgaTruncatedHeader},
        {"header cut short", TgaBytes::header(2, 24, 1, 1).cut(1), tgaTruncatedHeader},
        {"colour map, before the type", TgaBytes::header(1, 16, 1, 1, 0, 1), tgaColorMapped},
        {"colour map type 2", TgaBytes::header(2, 24, 1, 1, 0, 2).add({1, 2, 3}), tgaColorMapped},
        {"type 1, before the depth", TgaBytes::header(1, 16, 1, 1), tgaBadImageType},
        {"type 3", TgaBytes::header(3, 24, 1, 1).add({1, 2, 3}), tgaBadImageType},
        {"type 0", TgaBytes::header(0, 24, 1, 1), tgaBadImageType},
        {"type 9", TgaBytes::header(9, 24, 1, 1).add({0x80, 1, 2, 3}), tgaBadImageType},
        {"type 11", TgaBytes::header(11, 24, 1, 1), tgaBadImageType},
        {"16 bits", TgaBytes::header(2, 16, 1, 1).add({1, 2}), tgaBadPixelDepth},
        {"8 bits", TgaBytes::header(10, 8, 1, 1).add({0x80, 1}), tgaBadPixelDepth},
        {"0 bits", TgaBytes::header(2, 0, 1, 1), tgaBadPixelDepth},
        {"15 bits", TgaBytes::header(10, 15, 1, 1).add({0x80, 1, 2}), tgaBadPixelDepth},
        {"64 bits", TgaBytes::header(2, 64, 1, 1).add(storedRamp(2, 4)), tgaBadPixelDepth},
        {"identification field longer than the data",
         TgaBytes::header(2, 24, 1, 1, 10).add({1, 2, 3, 4, 5}), tgaTruncatedHeader},
        {"raw data one byte short", TgaBytes::header(2, 24, 2, 1).add(storedRamp(2, 3)).cut(1),
         tgaTruncatedPixels},
        {"raw data after an identification field short",
         TgaBytes::header(2, 32, 1, 1, 2).add({9, 9, 1, 2, 3}), tgaTruncatedPixels},
        {"no packet", TgaBytes::header(10, 24, 1, 1), tgaTruncatedPixels},
        {"run pixel cut", TgaBytes::header(10, 24, 1, 1).add({0x80, 1, 2}), tgaTruncatedPixels},
        {"raw packet cut", TgaBytes::header(10, 24, 2, 1).add({0x01, 1, 2, 3, 4, 5}),
         tgaTruncatedPixels},
        {"second packet missing", TgaBytes::header(10, 32, 3, 1).add({0x81, 1, 2, 3, 4}),
         tgaTruncatedPixels},
        {"run past the pixels", TgaBytes::header(10, 24, 2, 1).add({0x82, 1, 2, 3}),
         tgaPacketOverflow},
        {"raw past the pixels", TgaBytes::header(10, 24, 2, 1).add({0x02}).add(storedRamp(3, 3)),
         tgaPacketOverflow},
        {"second packet past the pixels",
         TgaBytes::header(10, 32, 3, 1).add({0x81, 1, 2, 3, 4, 0x81, 5, 6, 7, 8}),
         tgaPacketOverflow},
        {"huge run-length image",
         TgaBytes::header(10, 32, 65535, 65535).repeat(20, {0xFF, 1, 2, 3, 4}), tgaTruncatedPixels},
        {"huge raw image", TgaBytes::header(2, 32, 65535, 65535).add(storedRamp(100, 4)),
         tgaTruncatedPixels},
    };
}

TEST(DecodeTga, RefusesWithTheFirstFaultsCode) {
    // The reference is not const because the loop lengthens each stream below.
    for (RefusalCase& c : refusalCases()) {
        // Bytes past the stated size that would complete any image: reading them shows.
        const std::size_t size = c.tga.bytes.size();
        // size was taken before this append, so the decoder is still told the true length.
        // Appending may move the buffer, which is why data() is fetched afterwards.
        c.tga.repeat(200, {0x80, 1, 2, 3, 4});
        TgaImage image;
        CountingAllocator::reset();
        EXPECT_EQ(decodeTga(c.tga.bytes.data(), size, image, CountingAllocator::allocate), c.code)
            << c.name;
        EXPECT_EQ(image.pixels, nullptr) << c.name;
        EXPECT_EQ(image.idData, nullptr) << c.name;
        EXPECT_EQ(image.pixelBytes, 0u) << c.name;
        // A 65535 × 65535 image at 32 bits would need 17,179,344,900 bytes. Its 20 runs can give
        // at most 20 × 128 = 2,560 pixels, so the decoder has to weigh the data against the stated
        // size before it asks for memory.
        EXPECT_LT(CountingAllocator::largest, 1u << 16) << c.name << ": asked for too much";
    }
}

// The order of requests is fixed by the codes: with an identification field the first request is
// for that field and the second for the pixels; without one the pixels come first. A third request
// is never made, so failAt 3 lets the decode succeed.
TEST(DecodeTga, RefusesWhenMemoryRunsOut) {
    const TgaBytes withId = TgaBytes::header(2, 24, 1, 1, 3).add({7, 7, 7, 1, 2, 3});
    const TgaBytes plain = TgaBytes::header(10, 24, 1, 1).add({0x80, 1, 2, 3});
    const struct {
        const TgaBytes& tga;
        int failAt;
        int code;
    } cases[] = {{withId, 1, tgaNoIdMemory},
                 {withId, 2, tgaNoPixelMemory},
                 {plain, 1, tgaNoPixelMemory},
                 {withId, 3, tgaOk}};
    for (const auto& c : cases) {
        TgaImage image;
        CountingAllocator::reset(c.failAt);
        EXPECT_EQ(
            decodeTga(c.tga.bytes.data(), c.tga.bytes.size(), image, CountingAllocator::allocate),
            c.code)
            << "failing request " << c.failAt;
        // Covers the case where the identification field was obtained and the pixels were not: the
        // image must still hold no pixels.
        EXPECT_EQ(image.pixels != nullptr, c.code == tgaOk);
    }
}

TEST(DecodeTga, DecodingAgainReplacesTheBuffers) {
    const TgaBytes withId = TgaBytes::header(2, 24, 1, 1, 1).add({7, 1, 2, 3});
    const TgaBytes bad = TgaBytes::header(2, 16, 1, 1);
    TgaImage image;
    ASSERT_EQ(decodeTga(withId.bytes.data(), withId.bytes.size(), image), tgaOk);
    // This image is refused at its depth, before pixels of its own exist, yet both buffers of the
    // first decode have to be gone: old pixels must not stay beside a new error code.
    EXPECT_EQ(decodeTga(bad.bytes.data(), bad.bytes.size(), image), tgaBadPixelDepth);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(image.idData, nullptr);
}

} // namespace
