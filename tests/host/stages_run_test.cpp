// The staged run from the outside: the pipelined run and the one-thread run (--single-thread)
// of the same recorded music give the same bytes, and a plug-in whose window closes mid-run
// ends the export cleanly with the frames so far.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/sanitizer_build.h"
#include "ffprobe.h"
#include "host_process.h"
#include "shell_command.h"

namespace vishost::test {
namespace {

namespace fs = std::filesystem;
using vis::test::runCommand;
using vis::test::shellQuoted;

const std::string& musicFile = recordedMusic;

class StagedRuns : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        skipReason = songsMissing();
        if (!skipReason.empty()) return;
        folder = freshFolder("staged-runs");
        // Six seconds of the track as a user's Ogg Vorbis file at 44.1 kHz.
        const auto made =
            runCommand("ffmpeg -v error -nostdin -y -ss 75 -t 6 -i " + shellQuoted(musicFile) +
                       " -ar 44100 -c:a libvorbis " + shellQuoted(music()));
        if (made.exitCode != 0) skipReason = "ffmpeg could not make the excerpt: " + made.output;
    }
    static void TearDownTestSuite() {
        if (!folder.empty()) fs::remove_all(folder);
    }
    void SetUp() override {
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    }
    static std::string music() { return folder + "/excerpt.ogg"; }
    static std::string at(const std::string& name) { return folder + "/" + name; }

    static inline std::string folder;
    static inline std::string skipReason;
};

// The decoded frames and sound of a video, one checksum a frame, as ffmpeg reads them.
std::string frameChecksums(const std::string& path) {
    const auto sums =
        runCommand("ffmpeg -v error -nostdin -i " + shellQuoted(path) + " -f framemd5 -");
    return sums.exitCode == 0 ? sums.output : "";
}

TEST_F(StagedRuns, OneThreadAndPipelinedRunsWriteTheSameBytes) {
    struct Row {
        const char* name;
        std::vector<std::string> args; // after the plug-in and the sound
        std::uintmax_t frameBytes;     // of a raw frame; 0: a video
        bool seeded;
    };
    const std::vector<Row> rows = {
        {"jets", {}, 335 * 190 * 3, false},
        {"jets-excerpt",
         {"--start", "2.5", "--duration", "4", "--levels", "fixed"},
         335 * 190 * 3,
         false},
        {"jets-30000-1001", {"--fps", "30000/1001"}, 335 * 190 * 3, false},
        {"flyers", {"--module", "0", "--seed", "11"}, 256 * 216 * 3, true},
        {"analyser", {"--module", "1", "--seed", "11", "--start", "3"}, 256 * 216 * 3, true},
        {"jets-mp4", {"--duration", "5"}, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.seeded && sanitizerOwnsTime()) continue; // --seed cannot reach the plug-in there
        const bool flyers = row.frameBytes == 256 * 216 * 3;
        const std::string extension = row.frameBytes ? ".rgb" : ".mp4";
        std::vector<std::string> outputs, spectra;
        for (const bool single : {false, true}) {
            const std::string base = std::string(row.name) + (single ? "-one" : "-piped");
            std::vector<std::string> args = {flyers ? ZEPHRIN_PATH : ORLAVO_PATH, music()};
            args.insert(args.end(), row.args.begin(), row.args.end());
            for (const std::string& extra : {std::string("--out"), at(base + extension),
                                             std::string("--spectrum-out"), at(base + ".spectrum")})
                args.push_back(extra);
            if (single) args.push_back("--single-thread");
            const HostRun run = runHost(args);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            outputs.push_back(at(base + extension));
            spectra.push_back(at(base + ".spectrum"));
        }
        const std::string spectrum = readFile(spectra[0]);
        ASSERT_GT(spectrum.size(), 0u);
        EXPECT_EQ(spectrum.size() % 1152, 0u);
        EXPECT_TRUE(spectrum == readFile(spectra[1])) << "the spectra differ";
        if (row.frameBytes) {
            const std::string frames = readFile(outputs[0]);
            EXPECT_EQ(frames.size(), spectrum.size() / 1152 * row.frameBytes);
            EXPECT_TRUE(frames == readFile(outputs[1])) << "the frames differ";
        } else {
            const std::string sums = frameChecksums(outputs[0]);
            ASSERT_NE(sums, "");
            EXPECT_EQ(sums, frameChecksums(outputs[1]));
            const vis::test::Probe probe = vis::test::probeMedia(outputs[0]);
            EXPECT_EQ(probe.videoFrames, 200) << probe.text;
            EXPECT_NEAR(probe.audioSeconds, 5.0, 0.05) << probe.text;
        }
    }
}

// The window closes at its tenth render: the export holds the ten frames before it, the
// video's sound as long as they are, and the run ends as a clean one.
TEST_F(StagedRuns, WindowClosedMidRunEndsTheExportWithTheFramesSoFar) {
    for (const char* extension : {".rgb", ".mp4"})
        for (const bool single : {false, true}) {
            const std::string out =
                at(std::string("closed-") + (single ? "one" : "piped") + extension);
            SCOPED_TRACE(out);
            std::vector<std::string> args = {
                "env", "CLOSING_PLUGIN_AT=10", VISHOST_PATH, CLOSING_PLUGIN_PATH, music(), "--out",
                out};
            if (single) args.push_back("--single-thread");
            std::string command;
            for (const auto& arg : args) command += shellQuoted(arg) + " ";
            const auto run = runCommand(command + "</dev/null");
            ASSERT_EQ(run.exitCode, 0) << run.output;
            EXPECT_NE(run.output.find(": 10 frames, "), std::string::npos) << run.output;
            if (std::string(extension) == ".rgb") {
                EXPECT_EQ(fs::file_size(out), 10u * 48 * 32 * 3);
            } else {
                const vis::test::Probe probe = vis::test::probeMedia(out);
                EXPECT_EQ(probe.videoFrames, 10) << probe.text;
                EXPECT_NEAR(probe.audioSeconds, 10 / 40.0, 0.03) << probe.text;
            }
            for (const auto& entry : fs::directory_iterator(folder))
                EXPECT_EQ(entry.path().filename().string().rfind(".vishost-", 0), std::string::npos)
                    << entry.path() << " was left behind";
        }
}

} // namespace
} // namespace vishost::test
