// Video exports at every frame rate the command line takes, from one frame in 100 s to 1000 a
// second: each ends, and the file holds every frame, the picture as long as the frames say and
// the sound as long as the picture. A rate that once made the sink and ffmpeg wait for each
// other (one pipe full while ffmpeg read the other) hangs here until the run's bound.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "export_process.h"
#include "host_process.h"
#include "recorded_music.h"
#include "shell_command.h"

namespace vishost::test {
namespace {

namespace fs = std::filesystem;
using vis::test::runCommand;
using vis::test::shellQuoted;

const std::string musicFile = vis::test::recordedTrack("frontiers");

struct RateRow {
    std::string fps;     // as given to --fps
    double value = 0;    // frames per second
    std::int64_t frames; // --frames
    std::string extension{};
};

void PrintTo(const RateRow& row, std::ostream* out) {
    *out << row.fps << " fps " << row.extension;
}

// One stream of a file as ffprobe reads it packet by packet. Some containers leave some
// packets' durations unknown; those count as ending where they start.
struct StreamRead {
    std::int64_t packets = 0;
    double start = 1e300; // where the first packet starts, in seconds
    double lastStart = 0; // where the last one starts
    double end = 0;       // where the last one ends
};

StreamRead readStream(const std::string& path, const std::string& which) {
    const auto probe = runCommand("ffprobe -v error -select_streams " + which +
                                  " -show_entries packet=pts_time,duration_time -of csv=p=0 " +
                                  shellQuoted("file:" + path));
    StreamRead read;
    std::istringstream lines(probe.output);
    for (std::string line; std::getline(lines, line);) {
        double start = 0, length = 0;
        const int fields = std::sscanf(line.c_str(), "%lf,%lf", &start, &length);
        if (fields < 1) continue;
        ++read.packets;
        read.start = std::min(read.start, start);
        read.lastStart = std::max(read.lastStart, start);
        read.end = std::max(read.end, start + (fields == 2 ? length : 0));
    }
    return read;
}

// 12 s of recorded music at 44.1 kHz; "" when ffmpeg or the music is missing.
const std::string& music() {
    static const struct Made {
        std::string folder, file;
        Made() {
            if (!fs::exists(musicFile) ||
                !vis::test::commandSucceeds("command -v ffmpeg >/dev/null"))
                return;
            folder = freshFolder("export-rates-music");
            if (vis::test::commandSucceeds("ffmpeg -v error -y -ss 30 -t 12 -i " + musicFile +
                                           " -ar 44100 " + folder + "/music.wav"))
                file = folder + "/music.wav";
        }
        ~Made() {
            if (!folder.empty()) fs::remove_all(folder);
        }
    } made;
    return made.file;
}

class ExportRates : public testing::TestWithParam<RateRow> {};

TEST_P(ExportRates, HoldEveryFrameAndTheSoundUnderThem) {
    const RateRow& row = GetParam();
    if (music().empty()) GTEST_SKIP() << "needs ffmpeg and asc-music (scripts/setup installs them)";
    const std::string folder = freshFolder("export-rate");
    const std::string out = "out." + row.extension;
    ProgramProcess host({{ORLAVO_PATH, music(), "--fps", row.fps, "--frames",
                          std::to_string(row.frames), "--out", out},
                         folder,
                         folder});
    // A run that hangs is ended at the bound and fails here.
    ASSERT_EQ(host.wait(std::chrono::minutes(3)), 0) << host.err();

    const std::string path = folder + "/" + out;
    const StreamRead picture = readStream(path, "v");
    EXPECT_EQ(picture.packets, row.frames);
    const double seconds = static_cast<double>(row.frames) / row.value;
    // Each frame lasts 1/fps: the last starts one frame before the picture's end. Timestamps
    // are whole milliseconds in WebM and whole hundredths in a GIF.
    const double tick = row.extension == "gif" ? 0.01 : row.extension == "webm" ? 1e-3 : 1e-6;
    EXPECT_NEAR(picture.lastStart - picture.start + 1 / row.value, seconds, 2 * tick);
    if (row.extension != "gif") {
        // The sound is padded or cut to the picture, to within a packet or two of the codec's.
        const StreamRead sound = readStream(path, "a");
        EXPECT_GT(sound.packets, 0);
        EXPECT_NEAR(sound.end - picture.start, seconds, 0.1);
    }
    fs::remove_all(folder);
}

std::vector<RateRow> rateRows() {
    // Rates where frames outweigh the sound under them and where the sound outweighs the frames,
    // around the encoders' delays and the bounds of --fps; 30000/1001 is NTSC's.
    const std::vector<RateRow> rates = {
        {"0.01", 0.01, 2},    {"0.5", 0.5, 3},
        {"1", 1, 4},          {"10", 10, 40},
        {"15", 15, 60},       {"16", 16, 64},
        {"24", 24, 48},       {"30000/1001", 30000.0 / 1001, 60},
        {"40", 40, 80},       {"60", 60, 120},
        {"399", 399, 800},    {"400", 400, 800},
        {"1000", 1000, 2000},
    };
    std::vector<RateRow> rows;
    for (const char* extension : {"mp4", "webm", "gif"})
        for (RateRow row : rates) {
            // A GIF shows at most 50 frames a second.
            if (std::string(extension) == "gif" && row.value > 50) continue;
            row.extension = extension;
            rows.push_back(row);
        }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Rows, ExportRates, testing::ValuesIn(rateRows()),
                         [](const testing::TestParamInfo<RateRow>& info) {
                             std::string name = info.param.extension + "_" + info.param.fps;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

} // namespace
} // namespace vishost::test
