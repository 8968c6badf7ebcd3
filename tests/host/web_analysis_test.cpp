// The analysis built for the web page, run under Node on the samples of a WAV, gives the same
// spectrum bytes as vishost's own run on that WAV (its --spectrum-out): same samples in, same
// bytes out, whatever the rate, the levels, the bands and the frame rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "recorded_music.h"
#include "shell_command.h"
#include "sources/audio_file.h"
#include "spectrum_size.h"
#include "temporary_folder.h"

namespace vishost {
namespace {

namespace fs = std::filesystem;
using vis::test::runCommand;
using vis::test::shellQuoted;

const std::string musicFolder(vis::test::recordedMusicFolder);

// Seconds [from, from + seconds) of a track.
StereoAudio excerpt(const std::string& track, double from, double seconds) {
    StereoAudio audio = loadAudioFile(musicFolder + track);
    const auto begin = static_cast<std::size_t>(from * audio.sampleRate) * 2;
    const auto end = static_cast<std::size_t>((from + seconds) * audio.sampleRate) * 2;
    audio.samples = std::vector<float>(audio.samples.begin() + static_cast<std::ptrdiff_t>(begin),
                                       audio.samples.begin() + static_cast<std::ptrdiff_t>(end));
    return audio;
}

// A sweep on the left, noise on the right, with a second of silence, a burst far past full
// scale and a stretch of denormals: the paths that bound, gate and clamp.
StereoAudio synthetic(int rate, double seconds) {
    StereoAudio audio;
    audio.sampleRate = rate;
    const auto frames = static_cast<std::int64_t>(seconds * rate);
    std::uint32_t noise = 12345;
    for (std::int64_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double hz = 50.0 * std::pow(rate / 2.0 / 50.0, t / seconds);
        noise = noise * 1664525u + 1013904223u;
        float left = static_cast<float>(0.5 * std::sin(2 * 3.14159265358979 * hz * t));
        float right = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
        if (t >= 1.0 && t < 2.0) left = right = 0.0f;
        if (t >= 2.0 && t < 2.2) left *= 3000.0f;
        if (t >= 2.4 && t < 2.5) right = 1e-40f;
        audio.samples.push_back(left);
        audio.samples.push_back(right);
    }
    return audio;
}

struct WebCase {
    const char* name;
    std::function<StereoAudio()> sound;
    std::vector<std::string> vishostOptions;
    std::vector<std::string> nodeOptions; // the same settings, as the driver takes them
    bool needsMusic;
};

void PrintTo(const WebCase& c, std::ostream* out) {
    *out << c.name;
}

// A command line of shell-quoted words.
std::string commandLine(const std::vector<std::string>& words) {
    std::ostringstream line;
    for (const auto& word : words) line << shellQuoted(word) << ' ';
    return line.str();
}

std::vector<std::string> operator+(std::vector<std::string> words,
                                   const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
}

class WebAnalysis : public testing::TestWithParam<WebCase> {};

TEST_P(WebAnalysis, GivesTheLinuxBuildsSpectrumBytes) {
    const WebCase& c = GetParam();
    if (std::string(WEB_ANALYSIS_JS).empty())
        GTEST_SKIP() << "em++ is absent: the web analysis was not built";
    if (c.needsMusic && !fs::exists(musicFolder)) GTEST_SKIP() << "needs the asc-music package";

    vis::test::TemporaryFolder folder("web-analysis");
    const StereoAudio sound = c.sound();
    const std::string wav = folder.at("sound.wav");
    writeWavFile(wav, sound, sound.frames());

    const std::string native = folder.at("native.spectra");
    const auto host =
        runCommand(commandLine(std::vector<std::string>{VISHOST_PATH, ORLAVO_PATH, wav, "--out",
                                                        "-", "--spectrum-out", native} +
                               c.vishostOptions) +
                   "2>&1 >/dev/null");
    ASSERT_EQ(host.exitCode, 0) << host.output;
    const std::string web = folder.at("web.spectra");
    const auto node = runCommand(commandLine(std::vector<std::string>{"node", WEB_ANALYSIS_DRIVER,
                                                                      WEB_ANALYSIS_JS, wav, web} +
                                             c.nodeOptions) +
                                 "2>&1");
    ASSERT_EQ(node.exitCode, 0) << node.output;

    const std::string want = vis::test::readFile(native);
    const std::string got = vis::test::readFile(web);
    ASSERT_GT(want.size(), 0u);
    ASSERT_EQ(got.size(), want.size()) << "frames: " << got.size() / spectrumFrameBytes
                                       << " against " << want.size() / spectrumFrameBytes;
    std::size_t differing = 0, first = want.size();
    for (std::size_t i = 0; i < want.size(); ++i)
        if (got[i] != want[i] && differing++ == 0) first = i;
    EXPECT_EQ(differing, 0u) << "first at frame " << first / spectrumFrameBytes << ", channel "
                             << first % spectrumFrameBytes / spectrumLength << ", value "
                             << first % spectrumLength;
    // The spectra hold something to compare: not all zeros, not all one level.
    EXPECT_GT(std::count_if(want.begin(), want.end(), [](char b) { return b != 0; }),
              static_cast<std::ptrdiff_t>(want.size() / 10));
}

INSTANTIATE_TEST_SUITE_P(
    Sounds, WebAnalysis,
    testing::Values(
        // A quiet opening, then the rise that the automatic levels follow.
        WebCase{"MusicFromItsStart", [] { return excerpt("frontiers.mp3", 0, 25); }, {}, {}, true},
        WebCase{"MusicAtFixedLevelsOtherBandsAndAnNtscFrameRate",
                [] { return excerpt("machine_wars.mp3", 60, 15); },
                {"--floor", "-80", "--ceiling", "-6", "--low", "30", "--high", "11000", "--fps",
                 "30000/1001"},
                {"--fixed", "-80", "-6", "--bands", "30", "11000", "--fps", "30000", "1001"},
                true},
        // Rates with other FFT sizes (512 and 4096), bands past the Nyquist frequency.
        WebCase{"SweepAndNoiseAt8kHz", [] { return synthetic(8000, 4); }, {}, {}, false},
        WebCase{"SweepAndNoiseAt96kHz", [] { return synthetic(96000, 3); }, {}, {}, false},
        // Every frame's window reaches past both ends of the sound (fixed levels: the automatic
        // ones have measured no block yet and show only the loudest).
        WebCase{"ShorterThanOneWindow",
                [] { return synthetic(44100, 0.01); },
                {"--levels", "fixed"},
                {"--fixed", "-70", "-12"},
                false}),
    [](const testing::TestParamInfo<WebCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace vishost
