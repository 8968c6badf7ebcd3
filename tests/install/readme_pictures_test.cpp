// The README's pictures: one animation a module, each there, animated, of the module's size
// (or twice it) and under a megabyte.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "files.h"

namespace {

namespace fs = std::filesystem;

// An animated WebP's canvas and frame count, from its chunks; frames 0 when it is not one.
struct Animation {
    int width = 0, height = 0;
    int frames = 0;
};

Animation readAnimation(const std::string& bytes) {
    Animation animation;
    const auto byte = [&bytes](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
    const auto little = [&byte](std::size_t at, int count) {
        std::uint32_t value = 0;
        for (int i = count - 1; i >= 0; --i) value = value << 8 | byte(at + i);
        return value;
    };
    if (bytes.size() < 30 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WEBP") != 0 ||
        bytes.compare(12, 4, "VP8X") != 0 || (byte(20) & 0x02) == 0) // the animation flag
        return animation;
    animation.width = static_cast<int>(little(24, 3)) + 1;
    animation.height = static_cast<int>(little(27, 3)) + 1;
    // Chunks: a four-letter name, a 32-bit size, the payload padded to an even length.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = little(at + 4, 4);
        if (bytes.compare(at, 4, "ANMF") == 0) ++animation.frames;
        at += 8 + size + (size & 1);
    }
    return animation;
}

TEST(ReadmePictures, EachModuleIsShownAnimatedAndSmall) {
    const std::string readme = vis::test::readFile(README_PATH);
    struct Row {
        const char* file;
        int width, height; // the module's window
    };
    const Row rows[] = {
        {"docs/orlavo.webp", 335, 190},
        {"docs/zephrin.webp", 256, 216},
        {"docs/zephrin-spectrum.webp", 256, 216},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        EXPECT_NE(readme.find(std::string("(") + row.file + ")"), std::string::npos)
            << "the README does not show it";
        const fs::path path = fs::path(README_PATH).parent_path() / row.file;
        ASSERT_TRUE(fs::is_regular_file(path));
        EXPECT_LT(fs::file_size(path), 1'000'000u);
        const Animation animation = readAnimation(vis::test::readFile(path));
        EXPECT_GE(animation.frames, 25);
        EXPECT_TRUE((animation.width == row.width && animation.height == row.height) ||
                    (animation.width == 2 * row.width && animation.height == 2 * row.height))
            << animation.width << " x " << animation.height;
    }
    // Every picture the README names is there.
    const std::regex picture(R"(\]\((docs/[^)]+)\))");
    int named = 0;
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), picture);
         it != std::sregex_iterator(); ++it, ++named)
        EXPECT_TRUE(fs::exists(fs::path(README_PATH).parent_path() / (*it)[1].str())) << (*it)[1];
    EXPECT_GE(named, 3);
}

} // namespace
