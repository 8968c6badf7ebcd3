// --levels and --spectrum-out from the command line: which levels the options select, the
// kept spectra replaying to the same pictures, appearing whole or not at all, and what an
// export's automatic levels hand the plug-in after a quiet opening.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/options.h"
#include "host_process.h"
#include "level_step.h"
#include "recorded_music.h"
#include "shell_command.h"

namespace vishost::test {
namespace {

namespace fs = std::filesystem;

// The hidden files a run leaves in `folder` (none once it has ended).
std::vector<std::string> hiddenFiles(const std::string& folder) {
    std::vector<std::string> found;
    // Passing 0 as the start of rfind makes it a prefix test. Subfolders are not searched, and
    // whole paths are returned so that a caller can open or measure what was found.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().rfind(".vishost-", 0) == 0)
            found.push_back(entry.path().string());
    return found;
}

TEST(LevelOptions, FloorOrCeilingSelectFixedLevelsElseAuto) {
    struct Row {
        std::vector<std::string> args;
        LevelMode levels;
        double floorDb, ceilingDb;
    };
    // A bound given alone selects fixed levels and leaves the other bound at its default: --floor
    // -50 gives -50 to -12. The first three rows pin those defaults under each mode.
    const Row rows[] = {
        {{}, LevelMode::automatic, -70, -12},
        {{"--levels", "auto"}, LevelMode::automatic, -70, -12},
        {{"--levels", "fixed"}, LevelMode::fixed, -70, -12},
        {{"--floor", "-50"}, LevelMode::fixed, -50, -12},
        {{"--ceiling", "-3"}, LevelMode::fixed, -70, -3},
        {{"--levels", "fixed", "--floor", "-80", "--ceiling", "-20"}, LevelMode::fixed, -80, -20},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        std::vector<std::string> args = {"orlavo"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const ParsedCommandLine parsed = parseCommandLine(args);
        // Stops here when the parser asks to exit, since the options would then say nothing about
        // the row.
        ASSERT_FALSE(parsed.exit) << parsed.errorText;
        EXPECT_EQ(parsed.options.spectrum.levels, row.levels);
        EXPECT_EQ(parsed.options.spectrum.floorDb, row.floorDb);
        EXPECT_EQ(parsed.options.spectrum.ceilingDb, row.ceilingDb);
    }
    const HostRun help = runHost({"--help"});
    for (const char* documented : {"--levels", "auto", "tilted", "median", "--spectrum-out"})
        EXPECT_NE(help.out.find(documented), std::string::npos) << documented;
}

class SpectrumOut : public testing::Test {
  protected:
    // Each test gets its own folder, and TearDown removes it even after a failed ASSERT, so no
    // kept file reaches the next test.
    void SetUp() override { folder = freshFolder("spectrum-out"); }
    void TearDown() override { fs::remove_all(folder); }
    std::string folder;
};

TEST_F(SpectrumOut, ReplayingTheKeptSpectraGivesTheSameFrames) {
    const std::string kept = folder + "/kept.bin";
    const HostRun analysed = runHost(
        {ORLAVO_PATH, "--frames", "120", "--spectrum-out", kept, "--out", folder + "/a.rgb"});
    ASSERT_EQ(analysed.exitCode, 0) << analysed.err;
    EXPECT_EQ(fs::file_size(kept), 120u * 1152);
    // No --frames here: the length has to come from the kept file, where 138240 bytes / 1152 is
    // 120 frames.
    const HostRun replayed = runHost({ORLAVO_PATH, "--spectrum", kept, "--out", folder + "/b.rgb"});
    ASSERT_EQ(replayed.exitCode, 0) << replayed.err;
    const std::string a = readFile(folder + "/a.rgb");
    // 22,914,000 bytes at three per pixel. Without this check, two empty outputs would pass as
    // equal.
    EXPECT_EQ(a.size(), 120u * 335 * 190 * 3);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings of some 23 MB on a
    // failure.
    EXPECT_TRUE(a == readFile(folder + "/b.rgb")) << "the replayed frames differ";
    EXPECT_EQ(hiddenFiles(folder), std::vector<std::string>{});
}

// Recorded music whose first seconds are 35 dB quieter, exported at 40 frames a second: the
// kept spectra follow the rise within a few frames (the jets do not run off the top).
TEST_F(SpectrumOut, ExportAfterAQuietOpeningPinsAtMostThreeFrames) {
    const std::string music = vis::test::recordedTrack("machine_wars");
    if (!vis::test::commandSucceeds("command -v ffmpeg"))
        GTEST_SKIP() << "the ffmpeg program is not installed (scripts/setup installs it)";
    if (!fs::exists(music)) GTEST_SKIP() << music << " is missing: install asc-music";
    const std::string sound =
        makeLevelStep(folder, "machine_wars", "-ss 60 -t 12 -i '" + music + "'");
    ASSERT_FALSE(sound.empty()) << "ffmpeg could not make the sound";
    const std::string kept = folder + "/kept.bin";
    const HostRun run = runHost({ORLAVO_PATH, sound, "--spectrum-out", kept});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string bytes = readFile(kept);
    const std::vector<unsigned char> all(bytes.begin(), bytes.end());
    ASSERT_EQ(all.size(), std::size_t{12 * 40} * spectrumFrameBytes);
    EXPECT_LE(pinnedFrames(all), 3);
    EXPECT_LE(brightFrames(all, quietSeconds * 40, (quietSeconds + 2) * 40), 3);
}

// Each bad run exits 2 with one line saying why, leaves no hidden file and an older file of
// that name as it was.
TEST_F(SpectrumOut, BadRunsKeepAnOlderFileAndLeaveNothing) {
    const std::string kept = folder + "/kept.bin";
    struct Row {
        std::vector<std::string> args;
        std::string says;
    };
    const Row rows[] = {
        {{"--spectrum-out", folder}, folder + ": is a folder"},
        {{"--spectrum-out", folder + "/no/such/kept.bin"}, "cannot write a file there"},
        {{"--spectrum-out", "-"}, "--spectrum-out: needs a file name"},
        {{"--spectrum-out", kept, "--out", kept}, "names the same file as --out"},
        {{"--spectrum", kept, "--spectrum-out", folder + "/./kept.bin"},
         "would replace the spectrum file"},
        {{"--spectrum-out", kept, "--levels", "loud"}, "--levels"},
        {{"--spectrum-out", kept, "--levels", "auto", "--floor", "-50"}, "--levels auto"},
        {{"--spectrum-out", kept, "--module", "1"}, "--module 1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        std::ofstream(kept, std::ios::binary) << "older";
        std::vector<std::string> args = {ORLAVO_PATH, "--frames", "4"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const HostRun run = runHost(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.rfind("vishost: ", 0), 0u) << run.err;
        EXPECT_EQ(readFile(kept), "older");
        EXPECT_EQ(hiddenFiles(folder), std::vector<std::string>{});
    }
}

// Ten million frames keep the run from ending by itself before the interrupt arrives.
TEST_F(SpectrumOut, AStopKeepsTheWholeFramesHandedOverSoFar) {
    const std::string kept = folder + "/kept.bin";
    // Interrupt once frames are being kept, however slowly the machine starts the run.
    const int exitCode =
        interruptHost({ORLAVO_PATH, "--frames", "10000000", "--spectrum-out", kept}, [&] {
            const auto hidden = hiddenFiles(folder);
            std::error_code error;
            // On failure file_size returns the largest unsigned value, which would pass the size
            // test, so the error is checked after it. This covers a hidden file that vanishes
            // between the listing and the measuring.
            return !hidden.empty() && fs::file_size(hidden[0], error) >= 8 * 1152 && !error;
        });
    // 130 is 128 plus SIGINT's number, 2, returned by the host itself as an ordinary exit code.
    EXPECT_EQ(exitCode, 130) << "-1: ended by a signal instead of shutting down";
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_GE(fs::file_size(kept), 8u * 1152);
    // A frame cut short by the stop would leave a remainder: 9300 bytes would be eight frames and
    // 84 bytes.
    EXPECT_EQ(fs::file_size(kept) % 1152, 0u);
    EXPECT_EQ(hiddenFiles(folder), std::vector<std::string>{});
}

} // namespace
} // namespace vishost::test
