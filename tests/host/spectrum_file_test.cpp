// The spectrum reader: regular files checked and read by position, pipes and FIFOs read as
// they come, and a stop that ends a wait for a stream.
#include "analysis/spectrum_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "../support/temporary_folder.h"
#include "errors.h"

namespace vishost {
namespace {

namespace fs = std::filesystem;

// Bytes whose frames differ from each other.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + i / 1152);
    return data;
}

// The message of the InputError that `make` throws, or "" when it throws none.
template <typename Make> std::string refusal(Make make) {
    try {
        make();
    } catch (const InputError& error) {
        return error.what();
    }
    return "";
}

class SpectrumFile : public testing::Test {
  protected:
    std::string write(const std::string& name, const std::vector<std::uint8_t>& data) {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        return path;
    }

    vis::test::TemporaryFolder temporary{"vishost-spectrum-file"};
    std::string folder = temporary.path().string();
};

TEST_F(SpectrumFile, FilesOfWholeFramesAreReadByPosition) {
    struct Row {
        std::size_t size;
        std::int64_t frames; // -1: refused
    };
    const Row rows[] = {{0, -1},    {1, -1},    {1151, -1}, {1152, 1},
                        {1153, -1}, {2303, -1}, {2304, 2},  {1152 * 100, 100}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        const std::vector<std::uint8_t> data = pattern(row.size);
        const std::string path = write("in.bin", data);
        if (row.frames < 0) {
            const std::string said = refusal([&] { SpectrumReader reader(path); });
            EXPECT_EQ(said.rfind(path + ": ", 0), 0u) << said;
            EXPECT_NE(said.find(row.size == 0 ? "empty" : "1152-byte"), std::string::npos) << said;
            continue;
        }
        SpectrumReader reader(path);
        ASSERT_EQ(reader.frameCount(), row.frames);
        std::uint8_t frame[spectrumFrameBytes];
        // Backwards, to show that frames are found by position.
        for (std::int64_t k = row.frames - 1; k >= 0; --k) {
            ASSERT_TRUE(reader.read(k, frame));
            EXPECT_EQ(std::memcmp(frame, data.data() + k * 1152, 1152), 0) << k;
        }
        EXPECT_FALSE(reader.read(row.frames, frame));
        EXPECT_FALSE(reader.read(-1, frame));
    }
    EXPECT_EQ(refusal([&] { SpectrumReader reader(folder); }),
              folder + ": is a folder, not a spectrum file");
    EXPECT_NE(refusal([&] { SpectrumReader reader(folder + "/missing.bin"); }).find("No such file"),
              std::string::npos);
}

// A pipe written by a thread: frames come as they are read, skipping forwards works, and a
// stream that ends inside a frame is refused once that end is reached.
TEST_F(SpectrumFile, PipesAreReadAsTheyCome) {
    const std::vector<std::uint8_t> data = pattern(1152 * 5 + 100);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    std::thread writer([&] {
        // A few bytes at a time, so that frames arrive in pieces.
        for (std::size_t done = 0; done < data.size(); done += 500) {
            if (::write(ends[1], data.data() + done,
                        std::min<std::size_t>(500, data.size() - done)) < 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::close(ends[1]);
    });
    const std::string path = "/proc/self/fd/" + std::to_string(ends[0]);
    {
        SpectrumReader reader(path);
        EXPECT_FALSE(reader.frameCount().has_value());
        std::uint8_t frame[spectrumFrameBytes];
        // Frame 2 is skipped on the way to 3; asked for after that, it gives the last read.
        const std::pair<std::int64_t, std::int64_t> reads[] = {{0, 0}, {1, 1}, {3, 3}, {2, 3}};
        for (const auto& [index, expected] : reads) {
            SCOPED_TRACE(index);
            ASSERT_TRUE(reader.read(index, frame));
            EXPECT_EQ(std::memcmp(frame, data.data() + expected * 1152, 1152), 0);
        }
        ASSERT_TRUE(reader.read(4, frame));
        const std::string said = refusal([&] { reader.read(5, frame); });
        EXPECT_EQ(said, path + ": 5860 bytes is not a whole number of 1152-byte spectrum frames "
                               "(100 bytes left over)");
    }
    writer.join();
    ::close(ends[0]);
}

// Waiting for a stream's first frame: an empty one is refused, and a stop ends a wait on a
// pipe or a FIFO that nothing writes.
TEST_F(SpectrumFile, AnEmptyStreamIsRefusedAndAStopEndsTheWait) {
    int empty[2];
    ASSERT_EQ(pipe2(empty, O_CLOEXEC), 0);
    ::close(empty[1]);
    const std::string emptyPath = "/proc/self/fd/" + std::to_string(empty[0]);
    EXPECT_EQ(refusal([&] { SpectrumReader reader(emptyPath); }),
              emptyPath + ": no spectrum frames (the input is empty)");
    ::close(empty[0]);

    int idle[2], stop[2];
    ASSERT_EQ(pipe2(idle, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {"/proc/self/fd/" + std::to_string(idle[0]), fifo}) {
        SCOPED_TRACE(path);
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const char byte = 1;
            EXPECT_EQ(::write(stop[1], &byte, 1), 1);
        });
        const auto start = std::chrono::steady_clock::now();
        SpectrumReader reader(path, stop[0]);
        const double waited =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stopper.join();
        EXPECT_TRUE(reader.stopped());
        EXPECT_GE(waited, 0.09);
        EXPECT_LT(waited, 1.0);
        std::uint8_t frame[spectrumFrameBytes];
        EXPECT_FALSE(reader.read(0, frame));
        char byte;
        ASSERT_EQ(::read(stop[0], &byte, 1), 1);
    }
    for (int fd : {idle[0], idle[1], stop[0], stop[1]}) ::close(fd);
}

} // namespace
} // namespace vishost
