// The memory of a long export: recorded music looped by ffmpeg for an hour (VIS_SOAK=full;
// otherwise two minutes) and streamed through a FIFO into vishost, which exports it to MP4 with
// the jets and with the flyers. The host's peak resident memory, its encoder included, must not
// depend on the sound's length; the figures are printed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ffprobe.h"
#include "files.h"
#include "process_usage.h"
#include "program_process.h"
#include "recorded_music.h"
#include "shell_command.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string musicFile = vis::test::recordedTrack("time_to_strike");

bool fullLength() {
    const char* soak = std::getenv("VIS_SOAK");
    return soak != nullptr && std::string(soak) == "full";
}

// A field of /proc/PID/status in KiB ("VmHWM", "VmRSS"); -1 once the process is gone.
long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

struct ExportCase {
    const char* name;
    const char* plugin;
    int module;
    long limitMiB; // the host's peak resident memory
};

void PrintTo(const ExportCase& c, std::ostream* out) {
    *out << c.name;
}

class LongExport : public testing::TestWithParam<ExportCase> {};

TEST_P(LongExport, PeakResidentMemoryStaysBounded) {
    const ExportCase& c = GetParam();
    if (vis::test::runCommand("command -v ffmpeg").exitCode != 0)
        GTEST_SKIP() << "the ffmpeg program is not installed (scripts/setup installs it)";
    if (!fs::exists(musicFile))
        GTEST_SKIP() << musicFile << " is missing: install asc-music (scripts/setup does)";
    const int seconds = fullLength() ? 3600 : 120;
    vis::test::TemporaryFolder folder("vishost-long-export");
    const std::string sound = folder.at("sound.flac"), out = folder.at("out.mp4");
    ASSERT_EQ(mkfifo(sound.c_str(), 0600), 0);

    // The track over and over, resampled to 44.1 kHz and encoded as FLAC as it goes.
    vis::test::ProgramProcess writer(vis::test::loggedLaunch(
        {"ffmpeg", "-v", "error", "-nostdin", "-y", "-stream_loop", "-1", "-i", musicFile, "-t",
         std::to_string(seconds), "-ar", "44100", "-c:a", "flac", "-f", "flac", sound},
        folder.at("writer.err")));
    const auto began = std::chrono::steady_clock::now();
    vis::test::ProgramProcess host(vis::test::loggedLaunch(
        {VISHOST_PATH, c.plugin, sound, "--module", std::to_string(c.module), "--out", out},
        folder.at("host.err")));
    ASSERT_GT(writer.pid(), 0);
    ASSERT_GT(host.pid(), 0);

    // The high-water mark only rises: its last reading before the host ends is its peak.
    long peakKiB = 0, earlyKiB = -1, lateKiB = 0;
    const auto giveUp = began + (fullLength() ? 40min : 5min);
    std::optional<int> hostCode;
    while (!(hostCode = host.poll())) {
        // The processes are killed as they go.
        if (std::chrono::steady_clock::now() > giveUp) FAIL() << "the export did not end in time";
        if (const long hwm = statusKiB(host.pid(), "VmHWM"); hwm > 0) peakKiB = hwm;
        if (const long rss = statusKiB(host.pid(), "VmRSS"); rss > 0) {
            // Two seconds in, every stage is under way.
            if (earlyKiB < 0 && std::chrono::steady_clock::now() - began > 2s) earlyKiB = rss;
            lateKiB = rss;
        }
        std::this_thread::sleep_for(20ms);
    }
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const int writerCode = writer.wait(std::chrono::minutes(2));
    ASSERT_EQ(*hostCode, 0) << vis::test::readFile(folder.at("host.err"));
    EXPECT_EQ(writerCode, 0) << vis::test::readFile(folder.at("writer.err"));

    const vis::test::Probe probe = vis::test::probeMedia(out);
    EXPECT_EQ(probe.videoFrames, std::int64_t{seconds} * 40) << probe.text;
    EXPECT_NEAR(probe.audioSeconds, seconds, 0.1) << probe.text;

    std::cout << c.name << ": " << seconds << " s of sound, " << probe.videoFrames << " frames in "
              << std::lround(elapsed) << " s (" << std::lround(seconds / elapsed)
              << "x real time); resident peak " << peakKiB / 1024 << " MiB (limit " << c.limitMiB
              << "), early " << earlyKiB / 1024 << " MiB, late " << lateKiB / 1024 << " MiB\n";
    RecordProperty("peakResidentKiB", std::to_string(peakKiB));
    ASSERT_GT(peakKiB, 0) << "the host's memory was never read";
    if (memoryFiguresMeaningful()) {
        EXPECT_LT(peakKiB, c.limitMiB * 1024);
    }
}

const ExportCase exportCases[] = {{"Orlavo", ORLAVO_PLUGIN_PATH, 0, 80},
                                  {"Zephrin", ZEPHRIN_PLUGIN_PATH, 0, 160}};

INSTANTIATE_TEST_SUITE_P(Plugins, LongExport, testing::ValuesIn(exportCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
