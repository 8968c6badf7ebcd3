// Automatic levels on recorded music as users have it: excerpts of the asc package's MP3s,
// decoded and scaled to -30, -20 and -10 dB RMS by the real ffmpeg, written as float WAV and
// loaded like any audio file. Whatever the loudness, the picture sits in the middle of the
// scale and hardly ever saturates, and the jets leave the top of their window open.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "analysed_frames.h"
#include "audio_file.h"
#include "jet_planner.h"

namespace vishost {
namespace {

namespace fs = std::filesystem;

const std::string musicFolder = "/usr/share/games/asc/music/";

double rmsDb(const StereoAudio& audio) {
    double squares = 0;
    for (float v : audio.samples) squares += static_cast<double>(v) * v;
    return 10.0 * std::log10(squares / static_cast<double>(audio.samples.size()));
}

bool run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

class LevelsOnRecordedMusic : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!run("ffmpeg -version >/dev/null 2>&1")) {
            skipReason = "the ffmpeg program is not installed";
            return;
        }
        if (!fs::exists(musicFolder + "frontiers.mp3")) {
            skipReason = "the asc-music package is not installed";
            return;
        }
        folder =
            (fs::temp_directory_path() / ("vishost-levels-" + std::to_string(getpid()))).string();
        fs::create_directories(folder);
    }
    static void TearDownTestSuite() {
        if (!folder.empty()) fs::remove_all(folder);
    }
    void SetUp() override {
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    }

    // A minute of the track from 1:00, at `rms` dB RMS and `rate` Hz (0: the track's own).
    static StereoAudio excerpt(const std::string& track, double rms, int rate) {
        const std::string original = folder + "/" + track + ".wav";
        if (!fs::exists(original)) {
            EXPECT_TRUE(run("ffmpeg -v error -nostdin -y -ss 60 -t 60 -i '" + musicFolder + track +
                            ".mp3' -c:a pcm_f32le '" + original + "'"));
        }
        const double gain = rms - rmsDb(loadAudioFile(original));
        const std::string scaled = folder + "/scaled.wav";
        EXPECT_TRUE(run("ffmpeg -v error -nostdin -y -i '" + original +
                        "' -af volume=" + std::to_string(gain) + "dB" +
                        (rate ? " -ar " + std::to_string(rate) : std::string()) +
                        " -c:a pcm_f32le '" + scaled + "'"));
        StereoAudio audio = loadAudioFile(scaled);
        EXPECT_NEAR(rmsDb(audio), rms, 0.2);
        return audio;
    }

    static std::string skipReason;
    static std::string folder;
};
std::string LevelsOnRecordedMusic::skipReason;
std::string LevelsOnRecordedMusic::folder;

// The tracks are 22050 Hz MP3s with nothing above about 10 kHz: they are analysed at their own
// rate, as a user plays them, and the bands above count as the zeros they show.
TEST_F(LevelsOnRecordedMusic, MedianInTheMiddleAndRarelyFullAtAnyLoudness) {
    struct Row {
        const char* track;
        double rms;
        int rate;
    };
    const Row rows[] = {{"frontiers", -30, 0},      {"frontiers", -20, 0},
                        {"frontiers", -10, 0},      {"machine_wars", -30, 0},
                        {"machine_wars", -20, 0},   {"machine_wars", -10, 0},
                        {"time_to_strike", -30, 0}, {"time_to_strike", -20, 0},
                        {"time_to_strike", -10, 0}, {"frontiers", -20, 44100}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.track << " at " << row.rms << " dB RMS"
                                        << (row.rate ? ", resampled to 44.1 kHz" : ""));
        const StereoAudio audio = excerpt(row.track, row.rms, row.rate);
        const auto values = test::lowValues(test::analyseAll(audio.sampleRate, {}, audio.samples));
        const int median = test::medianOf(values);
        EXPECT_GE(median, 64);
        EXPECT_LE(median, 160);
        const double full = static_cast<double>(std::count(values.begin(), values.end(), 255)) /
                            static_cast<double>(values.size());
        EXPECT_LT(full, 0.02);
    }
}

// The share of the top 40 pixel rows of the jet window that the jets cover, frame by frame,
// as the jet plug-in plans them from these spectra (held heights carried across frames).
std::vector<double> topCoverage(const std::vector<unsigned char>& all) {
    constexpr int rows = 40;
    std::array<int, peakTableSize> peaks{};
    JetPlan plan;
    std::vector<double> shares;
    for (std::size_t at = 0; at + 2 * spectrumBands <= all.size(); at += 2 * spectrumBands) {
        planJets(&all[at], &all[at + spectrumBands], peaks.data(), plan);
        std::array<bool, clientWidth * rows> covered{};
        for (const BlockCopy& copy : plan) {
            for (int y = std::max(copy.destY, 0); y < std::min(copy.destY + copy.height, rows); ++y)
                for (int x = std::max(copy.destX, 0);
                     x < std::min(copy.destX + copy.width, clientWidth); ++x)
                    covered[static_cast<std::size_t>(y * clientWidth + x)] = true;
        }
        shares.push_back(static_cast<double>(std::count(covered.begin(), covered.end(), true)) /
                         covered.size());
    }
    return shares;
}

// Mastered music keeps its bass 25-30 dB above its median band. With one level for all bands
// (bandFollow 0) the jets stand as a curtain up to the top edge; following each band's own
// level opens the top on every track (by at least 4 points of the top 40 rows' area on
// average), and with 90 dB across 0-255 no track covers more than a third of it.
TEST_F(LevelsOnRecordedMusic, JetsLeaveMoreOfTheTopOpenOnBassHeavyMusic) {
    struct Row {
        const char* track;
        double rms;
    };
    const Row rows[] = {{"frontiers", -20},     {"machine_wars", -30},   {"machine_wars", -20},
                        {"machine_wars", -10},  {"time_to_strike", -30}, {"time_to_strike", -20},
                        {"time_to_strike", -10}};
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.track << " at " << row.rms << " dB RMS");
        const StereoAudio audio = excerpt(row.track, row.rms, 0);
        double means[2] = {};
        for (int one = 0; one < 2; ++one) {
            SpectrumSettings settings;
            if (one) settings.bandFollow = 0.0;
            const auto shares =
                topCoverage(test::analyseAll(audio.sampleRate, settings, audio.samples));
            for (double share : shares) means[one] += share / static_cast<double>(shares.size());
        }
        EXPECT_LT(means[0], means[1] - 0.04) << "one level: " << means[1];
        // What a user accepts: on average at most a third of the top rows covered, so that
        // the arch and the night sky show between the jets (the old levels: 63 %).
        EXPECT_LT(means[0], 0.35);
    }
}

} // namespace
} // namespace vishost
