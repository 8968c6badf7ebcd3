// Automatic levels on recorded music as users have it: excerpts of the asc package's MP3s,
// decoded and scaled to -30, -20 and -10 dB RMS by the real ffmpeg, written as float WAV and
// loaded like any audio file. Whatever the loudness, the picture sits in the middle of the
// scale and hardly ever saturates, and the jets leave the top of their window open; after a
// quiet opening the first loud frames do not pin it, whichever path asks for the frames.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

#include "analysed_frames.h"
#include "analysis/frame_feed.h"
#include "analysis/spectrum_source.h"
#include "jet_planner.h"
#include "level_step.h"
#include "recorded_music.h"
#include "shell_command.h"
#include "sources/audio_file.h"
#include "sources/decoded_file.h"
#include "sources/streamed_sound.h"
#include "temporary_folder.h"

namespace vishost {
namespace {

namespace fs = std::filesystem;

const std::string musicFolder(vis::test::recordedMusicFolder);
using test::rmsDb;

class LevelsOnRecordedMusic : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!vis::test::commandSucceeds("ffmpeg -version")) {
            skipReason = "the ffmpeg program is not installed";
            return;
        }
        if (!fs::exists(musicFolder + "frontiers.mp3")) {
            skipReason = "the asc-music package is not installed";
            return;
        }
        folder = vis::test::freshFolder("vishost-levels");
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
            EXPECT_TRUE(vis::test::commandSucceeds("ffmpeg -v error -nostdin -y -ss 60 -t 60 -i '" +
                                                   musicFolder + track + ".mp3' -c:a pcm_f32le '" +
                                                   original + "'"));
        }
        const double gain = rms - rmsDb(loadAudioFile(original));
        const std::string scaled = folder + "/scaled.wav";
        EXPECT_TRUE(vis::test::commandSucceeds(
            "ffmpeg -v error -nostdin -y -i '" + original + "' -af volume=" + std::to_string(gain) +
            "dB" + (rate ? " -ar " + std::to_string(rate) : std::string()) + " -c:a pcm_f32le '" +
            scaled + "'"));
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

// Spectrum frames as a path asked for them: the sound position of each and its 1152 bytes.
struct AskedFrames {
    std::vector<std::int64_t> positions;
    std::vector<unsigned char> bytes;
    void add(std::int64_t position, const SpectrumFrame& frame) {
        positions.push_back(position);
        bytes.insert(bytes.end(), &frame[0][0], &frame[0][0] + sizeof frame);
    }
};

// The frames of `asked` from sound position `from` on, up to `to`: as indices.
std::pair<std::size_t, std::size_t> framesBetween(const AskedFrames& asked, std::int64_t from,
                                                  std::int64_t to) {
    const auto& at = asked.positions;
    return {static_cast<std::size_t>(std::lower_bound(at.begin(), at.end(), from) - at.begin()),
            static_cast<std::size_t>(std::lower_bound(at.begin(), at.end(), to) - at.begin())};
}

// A capture's sound: what the server sends arrives in fragments of about 10 ms.
class FragmentedSound final : public SoundSource {
  public:
    explicit FragmentedSound(const std::string& path) : file(path) {}
    int sampleRate() const override { return file.sampleRate(); }
    std::size_t read(std::span<float> block) override {
        const std::size_t fragment = static_cast<std::size_t>(file.sampleRate() / 100) * 2;
        return file.read(block.first(std::min(block.size(), fragment)));
    }
    bool stopped() const override { return false; }
    void interrupt() override { file.interrupt(); }
    std::string name() const override { return "capture"; }

  private:
    DecodedFile file;
};

// The frames an export (true) or a capture (false) hands the plug-in: the feed at 40 frames a
// second, over the decoded file or over the sound in a capture's fragments.
AskedFrames fedFrames(const std::string& path, bool exported) {
    std::unique_ptr<SoundSource> sound;
    if (exported)
        sound = std::make_unique<DecodedFile>(path);
    else
        sound = std::make_unique<FragmentedSound>(path);
    FeedInputs inputs;
    inputs.sound = sound.get();
    FeedPlan plan{std::numeric_limits<std::int64_t>::max(), true, FrameRate{40, 1}};
    plan.newestOnly = !exported;
    FrameProducer producer(inputs, plan);
    AskedFrames frames;
    while (auto packet = producer.produce()) frames.add(packet->tick.sample, packet->spectrum);
    return frames;
}

// The frames the live view asks for: at the device clock's positions (off the frames' grid,
// about 40 a second) up to `seconds`; then a step back to `backTo` seconds and on again over
// the same positions, which must show the same levels as the first time.
AskedFrames liveFrames(const std::string& path, double seconds, double backTo) {
    StreamedSound sound([&] { return std::make_unique<DecodedFile>(path); }, true);
    RequestedFrames spectrum(sound, {});
    const int rate = sound.sampleRate();
    std::mt19937 random(9);
    std::vector<std::int64_t> positions;
    for (std::int64_t at = 0; at < static_cast<std::int64_t>(seconds * rate);
         at += rate / 80 + static_cast<std::int64_t>(random() % static_cast<unsigned>(rate / 40)))
        positions.push_back(at);
    AskedFrames frames;
    std::map<std::int64_t, std::size_t> shown; // position -> its frame
    for (std::size_t k = 0; k < positions.size(); ++k) {
        sound.play(positions[k]);
        const auto packet = spectrum.produce({static_cast<std::int64_t>(k), positions[k]});
        shown[positions[k]] = frames.positions.size();
        frames.add(positions[k], packet->spectrum);
    }
    const auto back = static_cast<std::int64_t>(backTo * rate);
    int differing = 0;
    for (std::size_t k = 0; k < positions.size(); ++k) {
        if (positions[k] < back) continue;
        sound.play(positions[k]);
        const auto packet = spectrum.produce({static_cast<std::int64_t>(k), positions[k]});
        const auto* before = &frames.bytes[shown[positions[k]] * 2 * spectrumBands];
        differing += std::memcmp(before, &packet->spectrum[0][0], sizeof packet->spectrum) != 0;
    }
    EXPECT_EQ(differing, 0) << "frames after the step back that differ from the first time";
    return frames;
}

// A quiet opening (-45 dB) and then music or noise at -10 dB. The level follows the rise
// within a few frames: at most three frames pinned, and the median back under 160 within a
// few frames of the step, through the three paths that make levels: an export's feed, a
// capture's feed and the live view's analysis of its streamed sound (which also steps back).
TEST_F(LevelsOnRecordedMusic, StepFromAQuietOpeningPinsAtMostThreeFrames) {
    struct Row {
        const char* name;
        std::string input; // ffmpeg's input options
    };
    const auto track = [](const char* name) {
        return "-ss 60 -t 20 -i '" + musicFolder + name + ".mp3'";
    };
    const Row rows[] = {
        {"frontiers", track("frontiers")},
        {"machine_wars", track("machine_wars")},
        {"time_to_strike", track("time_to_strike")},
        {"pink noise", "-f lavfi -i anoisesrc=color=pink:r=44100:seed=3:d=15"},
        {"white noise", "-f lavfi -i anoisesrc=color=white:r=44100:seed=4:d=15"},
    };
    for (const auto& row : rows) {
        const std::string path = test::makeLevelStep(folder, row.name, row.input);
        ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << row.name;
        const int rate = DecodedFile(path).sampleRate();
        const std::int64_t step = std::int64_t{test::quietSeconds} * rate;
        const struct {
            const char* name;
            AskedFrames frames;
        } paths[] = {{"export", fedFrames(path, true)},
                     {"capture", fedFrames(path, false)},
                     {"live view", liveFrames(path, 9, 3)}};
        for (const auto& asked : paths) {
            SCOPED_TRACE(testing::Message() << row.name << ", " << asked.name);
            ASSERT_GT(asked.frames.positions.size(), 300u);
            EXPECT_LE(test::pinnedFrames(asked.frames.bytes), 3);
            const auto [first, end] = framesBetween(asked.frames, step, step + 2 * rate);
            EXPECT_LE(test::brightFrames(asked.frames.bytes, first, end), 3);
        }
    }
}

} // namespace
} // namespace vishost
