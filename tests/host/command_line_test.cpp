// The vishost program from the outside: what it prints, its exit codes, and that bad input
// writes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

#include "../support/sanitizer_build.h"
#include "desktop.h"
#include "ffprobe.h"
#include "host_process.h"
#include "shell_command.h"
#include "sinks/output_formats.h"
#include "sources/audio_file.h"

namespace vishost::test {
namespace {

namespace fs = std::filesystem;

// The input files are made once for the suite and kept in one static folder that every test
// shares. Each test writes its outputs there under names of its own and must leave the inputs
// unchanged, since later tests read them again.
class CommandLine : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder = freshFolder("command-line");
        // One second of stereo sound, then the same file cut in half.
        StereoAudio tone;
        // Each step adds one left and right pair, so 44100 steps make one second. A phase step of
        // 0.0627 radians gives 0.0627 * 44100 / 2π, about 440 Hz, at half of full scale.
        for (int i = 0; i < 44100; ++i) {
            const auto sample = static_cast<float>(0.5 * std::sin(i * 0.0627));
            tone.samples.insert(tone.samples.end(), {sample, sample});
        }
        writeWavFile(folder + "/tone.wav", tone, tone.frames());
        fs::copy_file(folder + "/tone.wav", folder + "/cut.wav");
        // Only the tail is lost: the header at the front still promises the full second, and that
        // mismatch is what the warning in DamagedAudioPlaysWithOneWarning reports.
        fs::resize_file(folder + "/cut.wav", fs::file_size(folder + "/cut.wav") / 2);
        std::ofstream(folder + "/empty.wav").close();
        std::ofstream corrupt(folder + "/corrupt.wav", std::ios::binary);
        // The bytes run 0, 31, 62, 93 and so on and repeat after 251, so the file is the same in
        // every run and does not begin with a WAV signature.
        for (int i = 0; i < 5000; ++i) corrupt.put(static_cast<char>(i * 31 % 251));
        corrupt.close();
        // The spectrum input is read in records of 1152 bytes: 1153 leaves one byte over and must
        // be refused, while one.bin below holds exactly one record and counts as good input.
        std::ofstream(folder + "/odd.bin", std::ios::binary) << std::string(1153, '\x40');
        std::ofstream(folder + "/one.bin", std::ios::binary) << std::string(1152, '\x40');
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }

    static std::string folder;
};
std::string CommandLine::folder;

TEST_F(CommandLine, BadInputIsOneClearLineExitTwoAndNothingWritten) {
    struct Row {
        std::vector<std::string> args; // the output is added: --out FOLDER/out.png
        std::string says;
    };
    const std::string f = folder;
    const std::vector<Row> rows = {
        {{ORLAVO_PATH, f + "/missing.wav"}, f + "/missing.wav: No such file"},
        {{ORLAVO_PATH, f + "/empty.wav"}, f + "/empty.wav: the file is empty"},
        {{ORLAVO_PATH, f + "/corrupt.wav"}, f + "/corrupt.wav: "},
        {{ORLAVO_PATH, "--spectrum", f + "/odd.bin"}, "not a whole number of 1152-byte"},
        {{NO_EXPORT_PATH, f + "/tone.wav"}, "has no winampVisGetHeader export"},
        {{f + "/no-such-plugin.so"}, "no such plug-in file"},
        {{f + "/odd.bin"}, "cannot be loaded: it is not a library for this system"},
        {{ORLAVO_PATH, "--module", "1"}, "--module 1: "},
        {{ORLAVO_PATH, "--fps", "0"}, "--fps"},
        {{ORLAVO_PATH, "--fps", "fast"}, "--fps"},
        {{ORLAVO_PATH, "--frames", "0"}, "--frames"},
        {{ORLAVO_PATH, "--zoom", "0"}, "--zoom"},
        {{ORLAVO_PATH, "--floor", "-10", "--ceiling", "-20"}, "--ceiling"},
        {{ORLAVO_PATH, "--bogus"}, "--bogus"},
        {{ZEPHRIN_PATH, "--seed", "4294967296"}, "--seed: 4294967296 is more than 4294967295"},
        {{ZEPHRIN_PATH, "--seed", "-1"}, "--seed: \"-1\" is not a whole number from 0 to"},
        {{ZEPHRIN_PATH, "--seed", "0x10"}, "--seed: \"0x10\" is not a whole number"},
        {{}, "PLUGIN is required"},
        {{ORLAVO_PATH, "--capture"}, "--capture with --out needs --duration (or --frames)"},
        {{ORLAVO_PATH, f + "/tone.wav", "--capture", "--duration", "1"},
         "--capture: cannot be combined with an audio file (" + f + "/tone.wav)"},
        {{ORLAVO_PATH, "--capture", "--spectrum", f + "/one.bin"},
         "--capture: cannot be combined with --spectrum"},
        {{ORLAVO_PATH, "--capture", "--config"}, "--capture: cannot be combined with --config"},
        {{ORLAVO_PATH, "--capture", "--start", "2", "--frames", "4"},
         "--start: cannot be combined with --capture"},
        {{"--capture", ORLAVO_PATH}, "put the plug-in first (vishost PLUGIN --capture [SOURCE])"},
        {{"--list-sources", ORLAVO_PATH}, "--list-sources: takes nothing else"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = row.args;
        args.insert(args.end(), {"--out", f + "/out.png"});
        SCOPED_TRACE(testing::PrintToString(args));
        const HostRun run = runHost(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(row.says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.rfind("vishost: ", 0), 0u) << run.err;
        EXPECT_FALSE(fs::exists(f + "/out.png"));
    }
    // Outputs that cannot be written, each tried with good input.
    for (const std::string& out : std::vector<std::string>{f + "/no/such/folder/x.png",
                                                           f + "/tone.wav/x.mp4", f + "/x.avi"}) {
        SCOPED_TRACE(out);
        const HostRun run = runHost({ORLAVO_PATH, "--spectrum", f + "/one.bin", "--out", out});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(out), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// A module whose record lacks an operation that the run would call is refused in one line
// before anything of it is called; without config it still runs, and only --config is refused.
TEST_F(CommandLine, ModulesLackingAnOperationAreRefusedBeforeAnyCall) {
    struct Row {
        std::vector<std::string> args;
        int exitCode;
        std::string err; // all of standard error; of a run that writes, how it begins
    };
    const std::string out = folder + "/missing.rgb";
    // The three refusals of a run differ only in the path and the operation's name, and end alike:
    // "has no init operation; it cannot run".
    const std::string cannotRun = " operation; it cannot run\n";
    // The last two rows are the counterpart of the refusals: a missing init does not stop
    // --config, and a missing config does not stop an export, because neither run would call what
    // is missing.
    const std::vector<Row> rows = {
        {{MISSING_INIT_PATH, "--frames", "2", "--out", out},
         2,
         "vishost: " MISSING_INIT_PATH ": module 0 \"Broken\" has no init" + cannotRun},
        {{MISSING_RENDER_PATH, "--frames", "2", "--out", out},
         2,
         "vishost: " MISSING_RENDER_PATH ": module 0 \"Broken\" has no render" + cannotRun},
        {{MISSING_QUIT_PATH, "--frames", "2", "--out", out},
         2,
         "vishost: " MISSING_QUIT_PATH ": module 0 \"Broken\" has no quit" + cannotRun},
        {{MISSING_CONFIG_PATH, "--config"},
         2,
         "vishost: " MISSING_CONFIG_PATH
         ": module 0 \"Broken\" has no config operation; it cannot be configured\n"},
        {{MISSING_INIT_PATH, "--config"}, 0, "fixture: config called\n"},
        {{MISSING_CONFIG_PATH, "--frames", "2", "--out", out},
         0,
         "fixture: init called\nvishost: wrote " + out + ": 2 frames"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        // The rows write to the same path, so the file is removed first. Otherwise an export left
        // by one row would look like output of the next.
        fs::remove(out);
        const HostRun run = runHost(row.args);
        EXPECT_EQ(run.exitCode, row.exitCode);
        // A run that passes the check writes its frames; a refused one writes nothing.
        const bool runs = row.exitCode == 0 && row.args.back() == out;
        // A completed run ends its closing line with details that are not pinned, so only the
        // beginning is compared. A refusal is compared whole, which also shows that the fixture
        // did not print its "init called" line.
        if (runs)
            EXPECT_EQ(run.err.rfind(row.err, 0), 0u) << run.err;
        else
            EXPECT_EQ(run.err, row.err);
        EXPECT_EQ(fs::exists(out), runs);
    }
}

// A file cut short plays what is there; one warning says so, and the run goes on.
TEST_F(CommandLine, DamagedAudioPlaysWithOneWarning) {
    const std::string out = folder + "/cut.rgb";
    const HostRun run = runHost({ORLAVO_PATH, folder + "/cut.wav", "--out", out});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err.rfind("vishost: warning: " + folder +
                                "/cut.wav: it ends after 0.5 s of the "
                                "1.0 s its header gives",
                            0),
              0u)
        << run.err;
    // The warning, then the closing line that names the export.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    // That is 20 frames of 335 by 190 pixels at 3 bytes each, 3819000 bytes. Padding the missing
    // half with silence would give 40 frames and fail.
    EXPECT_EQ(fs::file_size(out), 20u * 335 * 190 * 3); // half a second at 40 frames a second
}

TEST_F(CommandLine, ListHelpAndVersion) {
    const HostRun list = runHost({"--list", ORLAVO_PATH});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out, "Orlavo 1.0\n0: Orlavo\n");

    const HostRun help = runHost({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const std::string& documented : std::vector<std::string>{
             "--spectrum", "--window", "2048", "--floor", "latencyMs", "Exit codes",
             std::to_string(formatForExtension(".gif")->maxFrames) + " frames", "FILE.mkv",
             "--video-codec CODEC", "h264 (libx264)", "143 by SIGTERM", "129 by SIGHUP", "--seed",
             "--capture [SOURCE]", "--list-sources"})
        EXPECT_NE(help.out.find(documented), std::string::npos) << documented;

    // The help names values in words (N, FILE, SECONDS) and defaults as "(default 40)": none
    // of the parser's notation for types, ranges or defaults.
    const std::regex notation(
        R"(\b(INT|UINT|FLOAT|TEXT)\b|:[A-Z]|>=|=-?[0-9]|\{\w+,|\[-?[0-9.]+ - )");
    std::smatch found;
    EXPECT_FALSE(std::regex_search(help.out, found, notation)) << found.str();
    EXPECT_NE(help.out.find("--module N "), std::string::npos);
    EXPECT_NE(help.out.find("(default 40)"), std::string::npos);

    const HostRun version = runHost({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("vishost ", 0), 0u) << version.out;
}

// With no display to show it on, the about box is written to standard error.
TEST_F(CommandLine, ConfigShowsTheAboutBox) {
    const ScopedEnvironment noDisplay(std::map<std::string, std::string>{{"DISPLAY", ""}});
    const HostRun run = runHost({ORLAVO_PATH, "--config"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "Configuration: Created By Varnick\nJuly 2001\n");
}

TEST_F(CommandLine, SameInputSameBytesAndRawGoesToPipes) {
    const std::string a = folder + "/a.rgb", b = folder + "/b.rgb";
    ASSERT_EQ(runHost({ORLAVO_PATH, "--frames", "20", "--out", a}).exitCode, 0);
    ASSERT_EQ(runHost({ORLAVO_PATH, "--frames", "20", "--out", "-"}, b).exitCode, 0);
    EXPECT_EQ(fs::file_size(a), 20u * 335 * 190 * 3);
    EXPECT_TRUE(readFile(a) == readFile(b));
}

// "-" as AUDIO reads standard input, a pipe or a file given with <, and gives the bytes the
// file gives; it cannot share standard input with --spectrum -.
TEST_F(CommandLine, DashAsAudioReadsStandardInput) {
    const std::string byName = folder + "/by-name.rgb", piped = folder + "/piped.rgb";
    ASSERT_EQ(
        runHost({ORLAVO_PATH, folder + "/tone.wav", "--frames", "30", "--out", byName}).exitCode,
        0);
    const HostRun fromFile =
        runHost({ORLAVO_PATH, "-", "--frames", "30", "--out", piped}, "", folder + "/tone.wav");
    EXPECT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_EQ(readFile(piped), readFile(byName));
    fs::remove(piped);
    using vis::test::shellQuoted;
    const std::string pipeline = "cat " + shellQuoted(folder + "/tone.wav") + " | " +
                                 shellQuoted(VISHOST_PATH) + " " + shellQuoted(ORLAVO_PATH) +
                                 " - --frames 30 --out " + shellQuoted(piped);
    const auto piping = vis::test::runCommand(pipeline);
    EXPECT_EQ(piping.exitCode, 0) << pipeline << "\n" << piping.output;
    EXPECT_EQ(readFile(piped), readFile(byName));

    const HostRun empty = runHost({ORLAVO_PATH, "-", "--out", piped}, "", folder + "/empty.wav");
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_EQ(empty.err, "vishost: standard input: the file is empty\n");
    const HostRun both = runHost({ORLAVO_PATH, "-", "--spectrum", "-", "--out", piped});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_NE(both.err.find("cannot both read standard input"), std::string::npos) << both.err;
}

// The flyers seed their generator from the clock in init: --seed fixes that clock, so an
// export repeats byte for byte, and the seed a run read is said so that it can be repeated.
TEST_F(CommandLine, SeedRepeatsAFlyerExport) {
    if (sanitizerOwnsTime()) {
        GTEST_SKIP() << "the sanitizer's runtime provides time() to the plug-ins in this build";
    }
    // Exports 40 frames of module 1 under the given name and returns standard error, from which
    // the callers read the seed.
    const auto flyers = [&](const std::string& name, std::vector<std::string> extra) {
        std::vector<std::string> args = {ZEPHRIN_PATH, "--module",         "1", "--frames", "40",
                                         "--out",      folder + "/" + name};
        args.insert(args.end(), extra.begin(), extra.end());
        const HostRun run = runHost(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.err;
    };
    const std::string first = flyers("seed7.rgb", {"--seed", "7", "--verbose"});
    // With --verbose the seed is announced on a line of its own before the export, and again at
    // the end of the closing line.
    EXPECT_EQ(first.rfind("vishost: seed 7\nvishost: wrote " + folder + "/seed7.rgb: 40 frames", 0),
              0u)
        << first;
    EXPECT_NE(first.find("MB, seed 7\n"), std::string::npos) << first;
    flyers("again7.rgb", {"--seed", "7"});
    flyers("seed8.rgb", {"--seed", "8"});
    const std::string seven = readFile(folder + "/seed7.rgb");
    // 40 frames of 256 by 216 pixels at 3 bytes are 6635520 bytes, which rules out two short or
    // empty files passing as equal.
    EXPECT_EQ(seven.size(), 40u * 256 * 216 * 3);
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of pixels.
    EXPECT_TRUE(seven == readFile(folder + "/again7.rgb"));
    // Another seed has to change the picture. Without this check, a flyer that ignored its seed
    // would pass the comparison above.
    EXPECT_FALSE(seven == readFile(folder + "/seed8.rgb"));

    // The real clock: the closing line names the seed read, and --seed with it repeats the run.
    const std::string clocked = flyers("clock.rgb", {});
    const std::size_t at = clocked.rfind(", seed ");
    ASSERT_NE(at, std::string::npos) << clocked;
    // ", seed " is 7 characters long, so the number starts at at + 7, and the 8 also takes off the
    // final newline. For a text ending in ", seed 7\n", 9 characters remain from `at`, and 9 - 8
    // leaves the single digit.
    const std::string seed = clocked.substr(at + 7, clocked.size() - at - 8);
    flyers("repeat.rgb", {"--seed", seed});
    EXPECT_TRUE(readFile(folder + "/clock.rgb") == readFile(folder + "/repeat.rgb")) << seed;

    // The jets never read the clock: no seed to report.
    const HostRun jets = runHost({ORLAVO_PATH, "--frames", "2", "--out", folder + "/jets.rgb"});
    // The closing line contains the output path, so the file's name must not contain the word
    // "seed" either.
    EXPECT_EQ(jets.err.find("seed"), std::string::npos) << jets.err;
}

TEST_F(CommandLine, Mp4OfTheDemoPieceHasFramesSizeAndSound) {
    const std::string out = folder + "/demo.mp4";
    const HostRun run = runHost({ORLAVO_PATH, "--frames", "80", "--out", out});
    // This stops the test on failure, since there would be no finished file to probe.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const vis::test::Probe probe = vis::test::probeMedia(out);
    // Raw frames are 335 pixels wide, and the video has that rounded up to an even number; 190 is
    // even already. With no audio file given, the sound track comes from the demo piece.
    EXPECT_EQ(probe.width, 336) << probe.text;
    EXPECT_EQ(probe.height, 190);
    EXPECT_EQ(probe.videoFrames, 80);
    EXPECT_TRUE(probe.hasAudio);
}

} // namespace
} // namespace vishost::test
