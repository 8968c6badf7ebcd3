#include "spectrum_file.h"

#include <gtest/gtest.h>

#include "errors.h"

namespace vishost {
namespace {

TEST(SpectrumFile, AcceptsOnlyWholeFrames) {
    struct Row {
        std::size_t size;
        std::int64_t frames; // -1: rejected
    };
    const Row rows[] = {{0, -1},    {1, -1},    {1151, -1}, {1152, 1},
                        {1153, -1}, {2303, -1}, {2304, 2},  {1152 * 100, 100}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        std::vector<std::uint8_t> data(row.size);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
        if (row.frames < 0) {
            EXPECT_THROW(parseSpectrumFrames(data, "in.bin"), InputError);
            continue;
        }
        const SpectrumFrames frames = parseSpectrumFrames(data, "in.bin");
        ASSERT_EQ(frames.count(), row.frames);
        // Frame k's channel 1 begins 576 bytes into it.
        const std::int64_t last = row.frames - 1;
        EXPECT_EQ(frames.frame(last)[576], data[static_cast<std::size_t>(last) * 1152 + 576]);
    }
}

TEST(SpectrumFile, ErrorsNameTheSourceAndTheProblem) {
    std::vector<std::uint8_t> data(1153);
    try {
        parseSpectrumFrames(data, "frames.bin");
        FAIL() << "accepted 1153 bytes";
    } catch (const InputError& error) {
        EXPECT_NE(std::string(error.what()).find("frames.bin"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("1152"), std::string::npos);
    }
    EXPECT_THROW(readSpectrumFile("/nonexistent/frames.bin"), InputError);
}

} // namespace
} // namespace vishost
