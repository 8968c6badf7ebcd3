// vis_orlavo driven by the host from a replayed spectrum file: every frame of raw output must
// equal the frame predicted from the jet planner, the background cycle and the bitmaps.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "background_cycle.h"
#include "block_copy_raster.h"
#include "files.h"
#include "host_process.h"
#include "jet_planner.h"
#include "sinks/png_sink.h"

namespace vishost::test {
namespace {

// A 24-bit bottom-up BMP file as top-down 0x00RRGGBB pixels.
PixelImage loadBmp(const std::string& path) {
    const std::vector<unsigned char> file = vis::test::readBytes(path);
    // The 54 bytes are the BMP file and info headers, so every header field read below lies inside
    // the buffer. EXPECT does not leave the function, hence the separate return of an empty image.
    EXPECT_GT(file.size(), 54u) << path;
    if (file.size() <= 54) return {};
    // BMP header fields are little-endian: the lowest byte comes first.
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
                                          file[at + 3] << 24);
    };
    const auto offset = u32(10);
    const int width = static_cast<int>(u32(18));
    const int height = static_cast<int>(u32(22));
    EXPECT_EQ(file[28], 24) << path;
    // Stored rows are padded to a multiple of 4 bytes: a width of 335 gives 1005 bytes of pixels
    // and a stride of 1008.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
    EXPECT_GE(file.size(), offset + stride * height) << path;
    PixelImage image(width, height);
    for (int y = 0; y < height; ++y) {
        // The file stores the bottom row first, so y = 0 reads the last stored row. Within a row
        // the bytes run blue, green, red.
        const unsigned char* row = file.data() + offset + stride * (height - 1 - y);
        for (int x = 0; x < width; ++x)
            image.pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint32_t>(row[x * 3 + 2] << 16 | row[x * 3 + 1] << 8 | row[x * 3]);
    }
    return image;
}

// Spectra that rise, hold and fall, so jets grow, sink and drop droplets.
std::vector<unsigned char> spectra(int frames) {
    // One frame is 1152 bytes: 576 values for channel 0, then 576 for channel 1.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(frames) * 1152);
    for (int k = 0; k < frames; ++k)
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 576; ++i) {
                const int phase = (k * 37 + i * 11 + c * 90) % 256;
                // Over each 7 frames the envelope is 255 three times, then 40, 80, 120 and 160. At
                // k = 3, c = 0, i = 10 the phase is 221, and 221 * 40 / 255 stores 34. The result
                // never exceeds 255, so it fits the byte.
                const int envelope = k % 7 < 3 ? 255 : 40 * (k % 7 - 2);
                bytes[static_cast<std::size_t>(k) * 1152 + c * 576 + i] =
                    static_cast<unsigned char>(phase * envelope / 255);
            }
    return bytes;
}

TEST(OrlavoReplay, RawFramesMatchThePlannedCopiesByteForByte) {
    const std::string folder = freshFolder("orlavo-replay");
    const int frames = 30;
    const auto input = spectra(frames);
    const std::string spectrumPath = folder + "/in.bin";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // host reads it.
    std::ofstream(spectrumPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()),
               static_cast<std::streamsize>(input.size()));

    const HostRun run =
        runHost({ORLAVO_PATH, "--spectrum", spectrumPath, "--out", folder + "/out.rgb"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<unsigned char> raw = vis::test::readBytes(folder + "/out.rgb");
    // One RGB24 picture per spectrum frame; this exact size keeps the per-frame reads below in
    // range.
    ASSERT_EQ(raw.size(), static_cast<std::size_t>(frames) * clientWidth * clientHeight * 3);

    const std::string resources = ORLAVO_RESOURCES;
    const PixelImage backgrounds[] = {loadBmp(resources + "/background_102.bmp"),
                                      loadBmp(resources + "/background_105.bmp"),
                                      loadBmp(resources + "/background_108.bmp")};
    const PixelImage strip = loadBmp(resources + "/colour_strip_107.bmp");
    auto backgroundOf = [&](SourceImage image) -> const PixelImage& {
        return image == SourceImage::background102   ? backgrounds[0]
               : image == SourceImage::background105 ? backgrounds[1]
                                                     : backgrounds[2];
    };

    // init draws the first background; every render may draw one, then the jets.
    PixelImage window(clientWidth, clientHeight);
    // The cycle, the peaks and the window outlive each frame: pixels that no copy touches keep
    // what earlier frames drew.
    BackgroundCycle cycle;
    int peaks[peakTableSize] = {};
    JetPlan plan;
    // Both uses of the current background must come before the advance, which belongs to the draw
    // just made.
    auto drawBackground = [&] {
        applyCopy(window, backgroundOf(currentBackground(cycle)),
                  {0, 0, clientWidth, clientHeight, currentBackground(cycle), 0, 0});
        advanceAfterBackgroundDraw(cycle);
    };
    drawBackground();
    for (int k = 0; k < frames; ++k) {
        // The background goes first because it covers the whole window and would erase the jets.
        // The frame counter moves only after this frame's decision and copies.
        if (frameDrawsBackground(cycle)) drawBackground();
        const unsigned char* frame = input.data() + static_cast<std::size_t>(k) * 1152;
        planJets(frame, frame + 576, peaks, plan);
        for (const BlockCopy& copy : plan) applyCopy(window, strip, copy);
        advanceFrameCounter(cycle);

        const unsigned char* actual =
            raw.data() + static_cast<std::size_t>(k) * clientWidth * clientHeight * 3;
        std::vector<std::uint32_t> actualPixels(window.pixels.size());
        // Packed as 0x00RRGGBB with a zero top byte, to compare directly with the window's pixels.
        for (std::size_t i = 0; i < actualPixels.size(); ++i)
            actualPixels[i] = static_cast<std::uint32_t>(
                actual[i * 3] << 16 | actual[i * 3 + 1] << 8 | actual[i * 3 + 2]);
        if (actualPixels != window.pixels) {
            const std::string expectedPng = folder + "/expected-" + std::to_string(k) + ".png";
            const std::string actualPng = folder + "/actual-" + std::to_string(k) + ".png";
            writePng(expectedPng, {clientWidth, clientHeight, window.pixels.data()});
            writePng(actualPng, {clientWidth, clientHeight, actualPixels.data()});
            // FAIL returns from the test at the first differing frame, so the folder with both
            // pictures is not removed.
            FAIL() << "frame " << k << " differs; see " << expectedPng << " and " << actualPng;
        }
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace vishost::test
