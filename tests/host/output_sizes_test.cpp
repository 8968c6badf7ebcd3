// Exports at sizes of the user's: every output kind at --size or --zoom; the jets' fixed window
// scaled by whole blocks that sample back to the native frame exactly; the flyers' window
// resized, so that they and the analyser's bars are drawn at that size, not scaled up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ffprobe.h"
#include "host_process.h"

namespace vishost::test {
namespace {

namespace fs = std::filesystem;

struct RawFrames {
    int width = 0;
    int height = 0;
    std::vector<std::vector<std::uint32_t>> frames; // 0x00RRGGBB, rows top-down
    std::uint32_t at(std::size_t frame, int x, int y) const {
        return frames[frame][static_cast<std::size_t>(y) * width + x];
    }
};

// The raw RGB24 frames of `path`, each width × height.
RawFrames readRaw(const std::string& path, int width, int height) {
    const std::string bytes = readFile(path);
    RawFrames raw{width, height, {}};
    const std::size_t frameBytes = static_cast<std::size_t>(width) * height * 3;
    EXPECT_EQ(bytes.size() % frameBytes, 0u) << path;
    for (std::size_t at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
        std::vector<std::uint32_t> frame(static_cast<std::size_t>(width) * height);
        for (std::size_t i = 0; i < frame.size(); ++i) {
            const auto* rgb = reinterpret_cast<const unsigned char*>(bytes.data() + at + i * 3);
            frame[i] = static_cast<std::uint32_t>(rgb[0] << 16 | rgb[1] << 8 | rgb[2]);
        }
        raw.frames.push_back(std::move(frame));
    }
    return raw;
}

// Spectrum frames for --spectrum: channel 0's first 288 values from `value(i)`, the same in
// every frame; the rest 0.
std::string writeSpectra(const std::string& path, int frames, int (*value)(int, int)) {
    std::string bytes(static_cast<std::size_t>(frames) * 1152, '\0');
    for (int k = 0; k < frames; ++k)
        for (int i = 0; i < 576; ++i)
            bytes[static_cast<std::size_t>(k) * 1152 + i] = static_cast<char>(value(k, i));
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

class OutputSizes : public testing::Test {
  protected:
    void SetUp() override { folder = freshFolder("output-sizes"); }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(folder);
    }
    std::string folder;
};

// Moving jets: values that rise and fall from frame to frame.
int movingJets(int k, int i) {
    return (k * 37 + i * 11) % 256 * (k % 5 < 3 ? 1 : 0);
}

TEST_F(OutputSizes, JetsAtFullHdAreWholeBlocksOfTheNativeFrameCentredOnBlack) {
    const std::string spectra = writeSpectra(folder + "/in.bin", 12, movingJets);
    const HostRun native =
        runHost({ORLAVO_PATH, "--spectrum", spectra, "--out", folder + "/n.rgb"});
    ASSERT_EQ(native.exitCode, 0) << native.err;
    const HostRun large = runHost(
        {ORLAVO_PATH, "--spectrum", spectra, "--size", "1920x1080", "--out", folder + "/l.rgb"});
    ASSERT_EQ(large.exitCode, 0) << large.err;
    const RawFrames small = readRaw(folder + "/n.rgb", 335, 190);
    const RawFrames big = readRaw(folder + "/l.rgb", 1920, 1080);
    ASSERT_EQ(big.frames.size(), 12u);
    ASSERT_EQ(small.frames.size(), big.frames.size());
    // 5 is the largest whole factor: 1675 × 950, centred.
    constexpr int factor = 5, left = (1920 - 1675) / 2, top = (1080 - 950) / 2;
    for (std::size_t k = 0; k < big.frames.size(); ++k) {
        int wrong = 0;
        for (int y = 0; y < 1080; ++y)
            for (int x = 0; x < 1920; ++x) {
                const bool inside = x >= left && x < left + 1675 && y >= top && y < top + 950;
                const std::uint32_t expected =
                    inside ? small.at(k, (x - left) / factor, (y - top) / factor) : 0;
                wrong += big.at(k, x, y) != expected;
            }
        EXPECT_EQ(wrong, 0) << "frame " << k;
    }
}

TEST_F(OutputSizes, SmoothJetsFillTheHeightWithTheNativePictureFiltered) {
    const std::string spectra = writeSpectra(folder + "/in.bin", 6, movingJets);
    ASSERT_EQ(runHost({ORLAVO_PATH, "--spectrum", spectra, "--out", folder + "/n.rgb"}).exitCode,
              0);
    const HostRun run = runHost({ORLAVO_PATH, "--spectrum", spectra, "--size", "1920x1080",
                                 "--scale", "smooth", "--out", folder + "/s.rgb"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const RawFrames small = readRaw(folder + "/n.rgb", 335, 190);
    const RawFrames smooth = readRaw(folder + "/s.rgb", 1920, 1080);
    ASSERT_EQ(smooth.frames.size(), small.frames.size());
    // 335 × 190 in 1920 × 1080: full height, 1904 wide, 8 black columns on each side.
    const std::size_t last = smooth.frames.size() - 1;
    for (int y = 0; y < 1080; y += 7)
        for (int x : {0, 7, 1912, 1919}) ASSERT_EQ(smooth.at(last, x, y), 0u) << x << "," << y;
    // At each source pixel's centre the filtered picture is close to it; between blocks it is
    // not a copy of either neighbour everywhere, as a block scale would be.
    double difference = 0;
    int samples = 0, distinctNeighbours = 0;
    for (int sy = 0; sy < 190; ++sy)
        for (int sx = 0; sx < 335; ++sx, ++samples) {
            const int x = 8 + static_cast<int>((sx + 0.5) * 1904 / 335);
            const int y = static_cast<int>((sy + 0.5) * 1080 / 190);
            const std::uint32_t a = small.at(last, sx, sy), b = smooth.at(last, x, y);
            for (int shift : {0, 8, 16})
                difference += std::abs(int(a >> shift & 255) - int(b >> shift & 255));
            distinctNeighbours += smooth.at(last, x, y) != smooth.at(last, x + 1, y);
        }
    EXPECT_LT(difference / (samples * 3), 12.0);
    EXPECT_GT(distinctNeighbours, samples / 4);
}

// The analyser's bar row: 288 bars of values that differ from each neighbour.
int barValues(int, int i) {
    return i < 288 ? 16 + (i * 97) % 224 : 0;
}

TEST_F(OutputSizes, AnalyserBarsAtFullHdAreSeveralPixelsWideWithTheirOwnHeights) {
    const std::string spectra = writeSpectra(folder + "/in.bin", 3, barValues);
    const HostRun run = runHost({ZEPHRIN_PATH, "--module", "1", "--spectrum", spectra, "--seed",
                                 "7", "--size", "1920x1080", "--out", folder + "/a.rgb"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const RawFrames raw = readRaw(folder + "/a.rgb", 1920, 1080);
    ASSERT_EQ(raw.frames.size(), 3u);
    // The flyers set their viewport and projection from the window's outer size: the client
    // area plus the layer's frame (4 pixels a side, a 19-pixel caption), the viewport's origin
    // at the client area's bottom left. Eye coordinates at depth 4 map to pixels by this scale.
    const double viewportWidth = 1920 + 8, viewportHeight = 1080 + 27;
    const double halfHeight = 4 * std::tan(22.5 * M_PI / 180); // at depth 4
    const double pixelsPerUnit = viewportHeight / 2 / halfHeight;
    const auto column = [&](double x) { return viewportWidth / 2 + x * pixelsPerUnit; };
    const auto rowFromBottom = [&](double y) { return viewportHeight / 2 + y * pixelsPerUnit; };
    // The lowest row whose centre the bars cover, counted from the top.
    const int baseRow = 1079 - static_cast<int>(std::ceil(rowFromBottom(-1.4) - 0.5));
    // A bar pixel: yellow at the base shading to dark red at the top, never blue.
    const auto barHeightAt = [&](int x) {
        int height = 0;
        for (int y = baseRow; y >= 0; --y, ++height) {
            const std::uint32_t pixel = raw.at(2, x, y);
            if ((pixel & 0xFF) != 0 || (pixel >> 16) == 0) break;
        }
        return height;
    };
    int barsChecked = 0;
    for (int i = 0; i < 288; ++i) {
        const double leftEdge = -1.49 + 0.01 * i;
        // The four level meters stand at the same depth over bars 252 to 270.
        if (leftEdge + 0.01 > 1.04 && leftEdge < 1.215) continue;
        const double expected = (barValues(0, i) / 256.0 + 0.02) * pixelsPerUnit;
        int columns = 0;
        for (int x = static_cast<int>(std::ceil(column(leftEdge) - 0.5));
             x + 0.5 < column(leftEdge + 0.01); ++x, ++columns)
            EXPECT_NEAR(barHeightAt(x), expected, 2.5) << "bar " << i << ", column " << x;
        EXPECT_GE(columns, 3) << "bar " << i;
        ++barsChecked;
    }
    EXPECT_GT(barsChecked, 260);
}

// Whether adjacent lit columns repeat each other, as a block scale's columns do.
TEST_F(OutputSizes, FlyersAtAnotherSizeAreDrawnAtThatSizeNotScaledUp) {
    const HostRun run = runHost({ZEPHRIN_PATH, "--frames", "40", "--seed", "3", "--size",
                                 "1000x700", "--out", folder + "/f.rgb"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const RawFrames raw = readRaw(folder + "/f.rgb", 1000, 700);
    ASSERT_EQ(raw.frames.size(), 40u);
    const std::size_t last = raw.frames.size() - 1;
    int litPairs = 0, repeatedPairs = 0;
    for (int x = 0; x + 1 < 1000; ++x) {
        bool lit = false, same = true;
        for (int y = 0; y < 700; ++y) {
            lit = lit || raw.at(last, x, y) != 0;
            same = same && raw.at(last, x, y) == raw.at(last, x + 1, y);
        }
        litPairs += lit;
        repeatedPairs += lit && same;
    }
    // 256 wide scaled to 1000 would repeat about three columns in four.
    EXPECT_GT(litPairs, 50);
    EXPECT_LT(repeatedPairs, litPairs / 10) << repeatedPairs << " of " << litPairs;
}

struct SizeCase {
    const char* name;
    std::vector<std::string> args; // after the plug-in; OUT becomes the output's path
    std::string out;               // in the test's folder; "-" is standard output
    int width;
    int height;
};

void PrintTo(const SizeCase& row, std::ostream* out) {
    *out << row.name;
}

class OutputSize : public OutputSizes, public testing::WithParamInterface<SizeCase> {};

// The size in a PNG's header.
std::pair<int, int> pngSize(const std::string& path) {
    const std::string bytes = readFile(path);
    if (bytes.size() < 24) return {0, 0};
    const auto u32 = [&](std::size_t at) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        return static_cast<int>(b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3]);
    };
    return {u32(16), u32(20)};
}

TEST_P(OutputSize, TheOutputHasTheAskedSize) {
    const SizeCase& row = GetParam();
    const std::string out = row.out == "-" ? "-" : folder + "/" + row.out;
    std::vector<std::string> args{row.args.front() == "zephrin" ? ZEPHRIN_PATH : ORLAVO_PATH,
                                  "--frames", "4", "--out", out};
    args.insert(args.end(), row.args.begin() + 1, row.args.end());
    const std::string stdoutPath = folder + "/stdout.rgb";
    const HostRun run = runHost(args, row.out == "-" ? stdoutPath : "");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string extension = fs::path(row.out).extension().string();
    const std::uintmax_t frameBytes = static_cast<std::uintmax_t>(row.width) * row.height * 3;
    if (row.out == "-" || extension == ".rgb") {
        EXPECT_EQ(fs::file_size(row.out == "-" ? stdoutPath : out), 4 * frameBytes);
    } else if (extension == ".png") {
        EXPECT_EQ(pngSize(out), std::make_pair(row.width, row.height));
    } else if (fs::is_directory(out)) {
        EXPECT_EQ(pngSize(out + "/000003.png"), std::make_pair(row.width, row.height));
    } else {
        const vis::test::Probe probe = vis::test::probeMedia(out);
        ASSERT_TRUE(probe.readable) << probe.text;
        EXPECT_EQ(probe.width, row.width);
        EXPECT_EQ(probe.height, row.height);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OutputSize,
    testing::Values(
        SizeCase{"JetsZoom3", {"orlavo", "--zoom", "3"}, "z.rgb", 1005, 570},
        SizeCase{"FlyersZoom2", {"zephrin", "--zoom", "2"}, "z.rgb", 512, 432},
        SizeCase{"JetsSmallerThanTheirWindow", {"orlavo", "--size", "100x60"}, "s.rgb", 100, 60},
        SizeCase{"FlyersOnePixel", {"zephrin", "--size", "1x1"}, "p.rgb", 1, 1},
        SizeCase{"JetsLargest", {"orlavo", "--size", "7680x4320"}, "l.png", 7680, 4320},
        SizeCase{"FlyersLargest", {"zephrin", "--size", "7680x4320"}, "l.png", 7680, 4320},
        SizeCase{"JetsToStandardOutput", {"orlavo", "--size", "640x360"}, "-", 640, 360},
        SizeCase{"FlyersPng", {"zephrin", "--size", "1280x720"}, "f.png", 1280, 720},
        SizeCase{"JetsPngFolder", {"orlavo", "--size", "800x600"}, "frames/", 800, 600},
        SizeCase{"FlyersMp4", {"zephrin", "--size", "640x360"}, "f.mp4", 640, 360},
        SizeCase{
            "JetsWebm", {"orlavo", "--size", "640x360", "--scale", "smooth"}, "j.webm", 640, 360},
        SizeCase{"JetsGif", {"orlavo", "--size", "320x240", "--fps", "25"}, "j.gif", 320, 240}),
    [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace vishost::test
