// The vishost program from the outside: what it prints, its exit codes, and that bad input
// writes nothing.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "host_process.h"
#include "sinks/ffmpeg_sink.h"

namespace vishost::test {
namespace {

namespace fs = std::filesystem;

class CommandLine : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder = freshFolder("command-line");
        // One second of stereo sound, then the same file cut in half.
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open((folder + "/tone.wav").c_str(), SFM_WRITE, &info);
        std::vector<float> samples(44100 * 2);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<float>(0.5 * std::sin(static_cast<double>(i / 2) * 0.0627));
        sf_writef_float(file, samples.data(), 44100);
        sf_close(file);
        fs::copy_file(folder + "/tone.wav", folder + "/cut.wav");
        fs::resize_file(folder + "/cut.wav", fs::file_size(folder + "/cut.wav") / 2);
        std::ofstream(folder + "/empty.wav").close();
        std::ofstream corrupt(folder + "/corrupt.wav", std::ios::binary);
        for (int i = 0; i < 5000; ++i) corrupt.put(static_cast<char>(i * 31 % 251));
        corrupt.close();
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
        {{ORLAVO_PATH, f + "/cut.wav"}, f + "/cut.wav: truncated"},
        {{ORLAVO_PATH, f + "/corrupt.wav"}, f + "/corrupt.wav: "},
        {{ORLAVO_PATH, "--spectrum", f + "/odd.bin"}, "not a whole number of 1152-byte"},
        {{NO_EXPORT_PATH, f + "/tone.wav"}, "has no winampVisGetHeader export"},
        {{f + "/no-such-plugin.so"}, "no such plug-in file"},
        {{f + "/tone.wav"}, "cannot be loaded as a library"},
        {{ORLAVO_PATH, "--module", "1"}, "--module 1: "},
        {{ORLAVO_PATH, "--fps", "0"}, "--fps"},
        {{ORLAVO_PATH, "--fps", "fast"}, "--fps"},
        {{ORLAVO_PATH, "--frames", "0"}, "--frames"},
        {{ORLAVO_PATH, "--zoom", "0"}, "--zoom"},
        {{ORLAVO_PATH, "--floor", "-10", "--ceiling", "-20"}, "--ceiling"},
        {{ORLAVO_PATH, "--bogus"}, "--bogus"},
        {{}, "PLUGIN is required"},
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

TEST_F(CommandLine, ListHelpAndVersion) {
    const HostRun list = runHost({"--list", ORLAVO_PATH});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out, "Orlavo 1.0\n0: Orlavo\n");

    const HostRun help = runHost({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const std::string& documented : std::vector<std::string>{
             "--spectrum", "--window", "2048", "--floor", "latencyMs", "Exit codes",
             "at most " + std::to_string(maxGifFrames) + " frames", "143 by SIGTERM"})
        EXPECT_NE(help.out.find(documented), std::string::npos) << documented;

    const HostRun version = runHost({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("vishost ", 0), 0u) << version.out;
}

TEST_F(CommandLine, ConfigShowsTheAboutBox) {
    const HostRun run = runHost({ORLAVO_PATH, "--config"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "Configuration: Created By Varnick\nJuly 2001\n");
}

TEST_F(CommandLine, SameInputSameBytesAndRawGoesToPipes) {
    const std::string a = folder + "/a.rgb", b = folder + "/b.rgb";
    ASSERT_EQ(runHost({ORLAVO_PATH, "--frames", "20", "--out", a}).exitCode, 0);
    ASSERT_EQ(runHost({ORLAVO_PATH, "--frames", "20", "--out", "-"}, b).exitCode, 0);
    EXPECT_EQ(fs::file_size(a), 20u * 335 * 190 * 3);
    std::ifstream ia(a, std::ios::binary), ib(b, std::ios::binary);
    EXPECT_TRUE(
        std::equal(std::istreambuf_iterator<char>(ia), {}, std::istreambuf_iterator<char>(ib), {}));
}

TEST_F(CommandLine, Mp4OfTheDemoPieceHasFramesSizeAndSound) {
    const std::string out = folder + "/demo.mp4";
    const HostRun run = runHost({ORLAVO_PATH, "--frames", "80", "--out", out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string command = "ffprobe -v error -count_frames -show_entries "
                                "stream=codec_type,width,height,nb_read_frames:format=duration "
                                "-of csv=p=0 '" +
                                out + "'";
    std::string report;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) report += line;
        pclose(pipe);
    }
    EXPECT_NE(report.find("video,336,190,80"), std::string::npos) << report;
    EXPECT_NE(report.find("audio"), std::string::npos) << report;
}

} // namespace
} // namespace vishost::test
