// Inputs without bounds: frame counts near 2^63, a spectrum file of a hundred gigabytes, an
// endless pipe, a pipe that nothing writes. Each run must end as its row says, with memory
// bounded, and a stop must end a wait for input within a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>

#include "hostile_run.h"
#include "process_usage.h"

namespace vishost::hostile {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t rgbFrameBytes = 335 * 190 * 3;
// BoundedCase::frames, besides a count.
constexpr std::int64_t noOutput = -1;
constexpr std::int64_t someWholeFrames = 0;
constexpr std::int64_t notChecked = -2;
constexpr std::size_t spectrumBytes = 1152;

struct BoundedCase {
    std::string name;
    // Builds the run in the scene; nullopt skips the row, with `skip` said.
    std::function<std::optional<Invocation>(Scene&, std::string& skip)> make;
    int exitCode = 0;
    std::string says;         // standard error holds this; "" : it must be empty
    std::int64_t frames = -1; // frames in out/x.rgb: -1 no output at all, 0 any whole number
    long maxRssMiB = 64;      // bound on the run's peak memory
    double stopSeconds = 0;   // signalled runs: the most from the signal to the exit (a run
                              // ends within 1 s; the margin is for a loaded machine)
};

std::ostream& operator<<(std::ostream& out, const BoundedCase& row) {
    return out << row.name;
}

Invocation replay(Scene& scene, const std::string& spectrum, std::vector<std::string> more = {}) {
    Invocation run;
    run.args = {ORLAVO_PATH, "--spectrum", spectrum, "--out", scene.out("x.rgb")};
    run.args.insert(run.args.end(), more.begin(), more.end());
    return run;
}

// A sparse file of `bytes` in the scene's inputs, or "" when the filesystem refuses one.
std::string sparseFile(Scene& scene, const std::string& name, std::uintmax_t bytes) {
    const std::string path = scene.in(name);
    std::ofstream(path).close();
    std::error_code error;
    fs::resize_file(path, bytes, error);
    return error ? "" : path;
}

// Standard input fed by `frames` spectrum frames and `extraBytes` more, then closed; frames < 0
// feeds without end (until the reader goes).
std::function<bool(int)> feeder(std::int64_t frames, std::size_t extraBytes = 0) {
    auto sent = std::make_shared<std::int64_t>(0);
    return [=](int fd) {
        std::string frame(spectrumBytes, '\0');
        for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>(i * 3 + *sent);
        if (frames >= 0 && *sent == frames) {
            if (extraBytes > 0) [[maybe_unused]]
                auto ignored = ::write(fd, frame.data(), extraBytes);
            return false;
        }
        ++*sent;
        return ::write(fd, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
    };
}

// Standard input that stays open and silent for `seconds`, then closes.
std::function<bool(int)> silentFor(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    return [until](int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::chrono::steady_clock::now() < until;
    };
}

std::optional<Invocation> withFrames(Scene& s, const std::string& frames) {
    Invocation run;
    run.args = {ORLAVO_PATH, "--frames", frames, "--out", s.out("x.rgb")};
    return run;
}

Invocation stoppedWhileIdle(Scene& s, int signal) {
    Invocation run = replay(s, "-");
    run.feedStdin = silentFor(2);
    run.signal = signal;
    run.signalAfterMs = 500;
    return run;
}

const std::vector<BoundedCase> boundedCases = {
    {"FramesAtTheTopOf64Bits",
     [](Scene& s, std::string&) { return withFrames(s, "9223372036854775807"); }, 2,
     "--frames: 9223372036854775807 is more than the 100,000,000 frames a run may have"},
    {"FramesPast64Bits",
     [](Scene& s, std::string&) { return withFrames(s, "9223372036854775808"); }, 2,
     "is more than the 100,000,000 frames"},
    {"FramesZero", [](Scene& s, std::string&) { return withFrames(s, "0"); }, 2,
     "--frames: 0 frames: a run has at least 1"},
    {"FramesMinusOne", [](Scene& s, std::string&) { return withFrames(s, "-1"); }, 2,
     "--frames: -1 frames: a run has at least 1"},
    {"HundredGigabyteSparseFile",
     [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         const std::string big = sparseFile(s, "big.bin", spectrumBytes * 93'000'000ull);
         if (big.empty()) {
             skip = "the filesystem refuses a sparse file of 107 GB";
             return std::nullopt;
         }
         return replay(s, big, {"--frames", "10"});
     },
     0, "x.rgb: 10 frames", 10},
    {"HundredGigabytesNotWholeFrames",
     [](Scene& s, std::string& skip) -> std::optional<Invocation> {
         const std::string odd = sparseFile(s, "odd.bin", 100ull << 30);
         if (odd.empty()) {
             skip = "the filesystem refuses a sparse file of 100 GiB";
             return std::nullopt;
         }
         return replay(s, odd, {"--frames", "10"});
     },
     2, "odd.bin: 107374182400 bytes is not a whole number of 1152-byte spectrum frames"},
    {"EndlessPipe",
     [](Scene& s, std::string&) -> std::optional<Invocation> {
         Invocation run = replay(s, "-", {"--frames", "50"});
         run.feedStdin = feeder(-1);
         return run;
     },
     0, "x.rgb: 50 frames", 50},
    {"PipeSetsTheLength",
     [](Scene& s, std::string&) -> std::optional<Invocation> {
         Invocation run = replay(s, "-");
         run.feedStdin = feeder(7);
         return run;
     },
     0, "x.rgb: 7 frames", 7},
    {"PipeEndsInsideAFrame",
     [](Scene& s, std::string&) -> std::optional<Invocation> {
         Invocation run = replay(s, "-");
         run.feedStdin = feeder(3, 5);
         return run;
     },
     2, "standard input: 3461 bytes is not a whole number of 1152-byte spectrum frames",
     // Found after three frames were written: what stays of them is the output's affair.
     notChecked},
    {"EmptyPipe",
     [](Scene& s, std::string&) -> std::optional<Invocation> {
         Invocation run = replay(s, "-");
         run.feedStdin = feeder(0);
         return run;
     },
     2, "standard input: no spectrum frames (the input is empty)"},
    {"IdlePipeStoppedBySigterm",
     [](Scene& s, std::string&) -> std::optional<Invocation> {
         return stoppedWhileIdle(s, SIGTERM);
     },
     143, "nothing was written", noOutput, 64, 3.0},
    {"IdlePipeStoppedBySigint",
     [](Scene& s, std::string&) -> std::optional<Invocation> {
         return stoppedWhileIdle(s, SIGINT);
     },
     130, "nothing was written", noOutput, 64, 3.0},
    {"EndlessPipeStoppedBySigterm",
     [](Scene& s, std::string&) -> std::optional<Invocation> {
         Invocation run = replay(s, "-");
         run.feedStdin = feeder(-1);
         run.signal = SIGTERM;
         run.signalAfterMs = 1500;
         return run;
     },
     143, ": wrote ", someWholeFrames, 64, 3.0},
};

class BoundedInput : public testing::TestWithParam<BoundedCase> {};

TEST_P(BoundedInput, EndsAsItMustWithMemoryBounded) {
    const BoundedCase& row = GetParam();
    Scene scene(row.name);
    std::string skip;
    const std::optional<Invocation> run = row.make(scene, skip);
    if (!run) GTEST_SKIP() << skip;
    const Outcome outcome = runHostile(scene, *run);

    EXPECT_EQ(outcome.exitCode, row.exitCode) << outcome.err;
    if (row.says.empty()) {
        EXPECT_EQ(outcome.err, "");
    } else {
        // One line that says what is wrong (option errors add where to find help).
        const std::string first = outcome.err.substr(0, outcome.err.find('\n'));
        EXPECT_EQ(first.rfind("vishost: ", 0), 0u) << outcome.err;
        EXPECT_NE(first.find(row.says), std::string::npos) << outcome.err;
        EXPECT_LE(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 2) << outcome.err;
    }
    if (memoryFiguresMeaningful()) {
        EXPECT_LE(outcome.maxRssKiB, row.maxRssMiB * 1024);
    }
    if (row.stopSeconds > 0) {
        EXPECT_GE(outcome.secondsAfterSignal, 0) << "the run ended before the signal";
        EXPECT_LT(outcome.secondsAfterSignal, row.stopSeconds);
    }
    const std::string out = scene.out("x.rgb");
    if (row.frames == noOutput) {
        EXPECT_EQ(namesIn(scene.root + "/out"), std::vector<std::string>{});
    } else if (row.frames != notChecked) {
        ASSERT_TRUE(fs::exists(out)) << testing::PrintToString(namesIn(scene.root + "/out"));
        const std::uintmax_t size = fs::file_size(out);
        if (row.frames > 0)
            EXPECT_EQ(size, static_cast<std::uintmax_t>(row.frames) * rgbFrameBytes);
        else
            EXPECT_TRUE(size > 0 && size % rgbFrameBytes == 0) << size;
    }
    EXPECT_TRUE(outcome.temporaries.empty()) << testing::PrintToString(outcome.temporaries);
    EXPECT_TRUE(outcome.orphans.empty()) << testing::PrintToString(outcome.orphans);
}

INSTANTIATE_TEST_SUITE_P(Rows, BoundedInput, testing::ValuesIn(boundedCases),
                         [](const testing::TestParamInfo<BoundedCase>& info) {
                             return info.param.name;
                         });

} // namespace
} // namespace vishost::hostile
