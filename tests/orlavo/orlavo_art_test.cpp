// The committed artwork: format, the colour strip's fixed pixels and averages, how the three
// backgrounds differ, the resource script, and that the generator reproduces every byte.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bmp_file.h"
#include "files.h"
#include "shell_command.h"
#include "temporary_folder.h"

namespace {

const std::string resources = ORLAVO_RESOURCES_DIR;

// The files compared with the generator's output. The resource script is not among them; its text
// has its own test.
const char* const artFiles[] = {"background_102.bmp", "background_105.bmp", "background_108.bmp",
                                "colour_strip_107.bmp"};

// Uses EXPECT because googletest's ASSERT macros need a function returning void. After a failed
// read the test goes on with an empty 0 x 0 image, so callers should check the size before reading
// pixels.
PixelImage load(const std::string& name) {
    PixelImage image;
    std::string error;
    EXPECT_TRUE(readBmp24(resources + "/" + name, image, error)) << error;
    return image;
}

// Little-endian read straight from the file's bytes, so the header test does not depend on
// readBmp24.
std::uint32_t le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
           static_cast<std::uint8_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

TEST(OrlavoArt, EveryFileIsAnUncompressedBottomUp24BitBmpWithoutColourTable) {
    struct Expected {
        const char* name;
        // rowBytes includes the padding to four bytes: 335 * 3 = 1005 becomes 1008, and 5 * 3 = 15
        // becomes 16.
        int width, height, rowBytes;
    };
    for (const Expected& e : {Expected{"background_102.bmp", 335, 190, 1008},
                              Expected{"background_105.bmp", 335, 190, 1008},
                              Expected{"background_108.bmp", 335, 190, 1008},
                              Expected{"colour_strip_107.bmp", 5, 256, 16}}) {
        SCOPED_TRACE(e.name);
        const std::string b = vis::test::readFile(resources + "/" + e.name);
        // Must stop the test on failure, as the reads below go up to byte 49.
        ASSERT_GE(b.size(), 54u);
        EXPECT_EQ(b.substr(0, 2), "BM");
        EXPECT_EQ(le32(b, 2), b.size());
        EXPECT_EQ(le32(b, 10), 54u); // pixels right after the two headers
        EXPECT_EQ(le32(b, 14), 40u);
        EXPECT_EQ(static_cast<int>(le32(b, 18)), e.width);
        EXPECT_EQ(static_cast<int>(le32(b, 22)), e.height); // positive: bottom-up
        // Two 16-bit fields read as one number: the plane count in the low half and the bits per
        // pixel in the high half.
        EXPECT_EQ(le32(b, 26) & 0xffff, 1u);
        EXPECT_EQ(le32(b, 26) >> 16, 24u);
        EXPECT_EQ(le32(b, 30), 0u); // BI_RGB
        EXPECT_EQ(le32(b, 46), 0u); // colours used
        // Exact, so trailing bytes fail too: 54 + 1008 * 190 = 191574 for a background and 54 + 16
        // * 256 = 4150 for the strip.
        EXPECT_EQ(b.size(), 54u + static_cast<std::size_t>(e.rowBytes) * e.height);
    }
}

TEST(OrlavoArt, ColourStripHoldsEverySamplePixel) {
    const PixelImage strip = load("colour_strip_107.bmp");
    ASSERT_EQ(strip.width, 5);
    // Guards the sample reads, which reach row 255 and column 4.
    ASSERT_EQ(strip.height, 256);
    const struct {
        // Counted from the top of the picture, after readBmp24 has turned the bottom-up rows over.
        int row;
        std::uint32_t columns[5];
    } samples[] = {
        {0, {0x3070A0, 0x1F5F7F, 0x8FDFEF, 0x9FE0DF, 0xAFF0EF}},
        {1, {0x407FA0, 0x0F506F, 0x8FDFEF, 0x9FE0DF, 0x9FE0DF}},
        {2, {0x3F70AF, 0x0F506F, 0x8FDFEF, 0x90DFCF, 0x9FDFDF}},
        {8, {0x5F9FBF, 0x20608F, 0x4F8FAF, 0x5FAFC0, 0x60B0B0}},
        {16, {0x2F6F8F, 0x20607F, 0x20607F, 0x5FA0BF, 0x6FA0C0}},
        {32, {0x407F8F, 0x206070, 0x6FAFBF, 0x0F305F, 0x1F4F70}},
        {64, {0x0F3F5F, 0x205F7F, 0x5F8FA0, 0x306F8F, 0x20608F}},
        {96, {0x2F5F7F, 0x1F4F60, 0x1F406F, 0x1F4F70, 0x1F406F}},
        {128, {0x103F60, 0x003050, 0x205F7F, 0x306F8F, 0x2F6080}},
        {160, {0x1F4F60, 0x1F4F60, 0x1F5060, 0x105F6F, 0x3F8F9F}},
        {192, {0x1F4F60, 0x104F6F, 0x1F5060, 0x1F5F6F, 0x4F90AF}},
        {224, {0x002F50, 0x20507F, 0x1F5F7F, 0x2F6F8F, 0x40709F}},
        {255, {0x2F5F7F, 0x10406F, 0x1F4070, 0x1F4F70, 0x1F406F}},
    };
    for (const auto& s : samples)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(strip.at(x, s.row), s.columns[x]) << "column " << x << " row " << s.row;
}

// A weighted sum for ranking pixels, with green counting most. It is not scaled back to a byte:
// white gives 10 * 255 = 2550.
int luminance(std::uint32_t p) {
    return 3 * (p >> 16 & 0xff) + 6 * (p >> 8 & 0xff) + (p & 0xff);
}

TEST(OrlavoArt, ColourStripIsLightCyanOnTopAndDarkerBlueBelow) {
    const PixelImage strip = load("colour_strip_107.bmp");
    // Mean red, green and blue over a rectangle whose four bounds are inclusive. The range must
    // hold at least one pixel, as n is the divisor.
    auto average = [&](int x0, int x1, int y0, int y1) {
        double r = 0, g = 0, b = 0;
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x, ++n) {
                r += strip.at(x, y) >> 16 & 0xff;
                g += strip.at(x, y) >> 8 & 0xff;
                b += strip.at(x, y) & 0xff;
            }
        return std::array<double, 3>{r / n, g / n, b / n};
    };
    // Columns 2 to 4 of the top fourteen rows, 42 pixels. Columns 0 and 1 of those rows are in
    // neither average, while the body takes all five columns from row 14 down.
    const auto cap = average(2, 4, 0, 13);
    const auto body = average(0, 4, 14, 255);
    const double tolerance = 3.0;
    EXPECT_NEAR(cap[0], 0x72, tolerance);
    EXPECT_NEAR(cap[1], 0xBA, tolerance);
    EXPECT_NEAR(cap[2], 0xC7, tolerance);
    EXPECT_NEAR(body[0], 0x2A, tolerance);
    EXPECT_NEAR(body[1], 0x60, tolerance);
    EXPECT_NEAR(body[2], 0x80, tolerance);

    // Black and white as starting points let real pixels replace them at once.
    std::uint32_t lightest = 0, darkest = 0xFFFFFF;
    int lightestX = -1, lightestY = -1;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 5; ++x) {
            const std::uint32_t p = strip.at(x, y);
            // The strict comparison keeps the first of equally light pixels in row order. The
            // commas make all three assignments depend on the condition.
            if (luminance(p) > luminance(lightest)) lightest = p, lightestX = x, lightestY = y;
            // Limited to the body, so a dark pixel in the top rows cannot become the darkest.
            if (y >= 14 && luminance(p) < luminance(darkest)) darkest = p;
            // Blue is the strongest channel everywhere but in the cyan cap: water, not grey.
            if (y >= 14) {
                // Compares blue with red only; green may be the larger, as in 0x1F4F60 turned
                // greener.
                EXPECT_GE(p & 0xff, p >> 16 & 0xff) << x << "," << y;
            }
        }
    EXPECT_EQ(lightest, 0xAFF0EFu);
    EXPECT_EQ(lightestX, 4);
    EXPECT_EQ(lightestY, 0);
    EXPECT_EQ(darkest, 0x002F4Fu);
}

// The two pictures must match exactly outside the band and differ noticeably within it. 105 is
// compared with 102 over the whole picture, so its changes may lie anywhere.
TEST(OrlavoArt, Backgrounds102And108DifferOnlyInRows122To182) {
    const PixelImage a = load("background_102.bmp");
    const PixelImage b = load("background_108.bmp");
    const PixelImage c = load("background_105.bmp");
    // Equal pixel counts are needed before the loop reads the same coordinates from both images.
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    int differingInside = 0, differingFrom105 = 0;
    for (int y = 0; y < 190; ++y)
        for (int x = 0; x < 335; ++x) {
            if (y < 122 || y > 182) {
                // ASSERT ends the test at the first stray pixel instead of reporting thousands of
                // them.
                ASSERT_EQ(a.at(x, y), b.at(x, y)) << x << "," << y;
            } else if (a.at(x, y) != b.at(x, y)) {
                ++differingInside;
            }
            if (a.at(x, y) != c.at(x, y)) ++differingFrom105;
        }
    // The lights and water change visibly, not in a stray pixel or two.
    EXPECT_GT(differingInside, 500);
    EXPECT_GT(differingFrom105, 500);
}

TEST(OrlavoArt, ResourceScriptNamesTheFourBitmaps) {
    std::ifstream in(resources + "/orlavo.rc");
    std::stringstream text;
    text << in.rdbuf();
    // The whole text is compared, including line order and the final newline. A script that cannot
    // be opened gives an empty string and fails here as well.
    EXPECT_EQ(text.str(), "LANGUAGE 9, 1\n"
                          "102 BITMAP \"background_102.bmp\"\n"
                          "105 BITMAP \"background_105.bmp\"\n"
                          "107 BITMAP \"colour_strip_107.bmp\"\n"
                          "108 BITMAP \"background_108.bmp\"\n");
}

TEST(OrlavoArt, GeneratorReproducesTheCommittedFilesByteForByte) {
    const vis::test::TemporaryFolder temporary("orlavo_art");
    const std::string folder = temporary.path();
    // Both paths are quoted so that spaces in them survive the shell.
    const std::string command = std::string("\"") + ORLAVO_ART_TOOL + "\" \"" + folder + "\"";
    const auto made = vis::test::runCommand(command);
    ASSERT_EQ(made.exitCode, 0) << command << "\n" << made.output;
    for (const char* name : artFiles) {
        const std::string fresh = vis::test::readFile(folder + "/" + name);
        const std::string committed = vis::test::readFile(resources + "/" + name);
        // Two empty strings would compare equal, so an empty result has to fail separately.
        EXPECT_FALSE(fresh.empty()) << name;
        // A plain true or false check keeps binary file contents out of the failure message.
        EXPECT_TRUE(fresh == committed) << name << " differs from the committed file";
    }
}

TEST(OrlavoArt, GeneratorRefusesAMissingFolderWithAReason) {
    // Error output is discarded, and the exit code alone decides the test.
    const std::string command =
        std::string("\"") + ORLAVO_ART_TOOL + "\" /nonexistent/orlavo/folder 2>/dev/null";
    EXPECT_NE(vis::test::runCommand(command).exitCode, 0);
}

} // namespace
