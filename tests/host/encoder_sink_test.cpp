// The in-process encoder, fed frames and sound directly as the writer thread feeds it: what
// each format holds read back by ffprobe and ffmpeg, the same bytes for the same frames,
// encoders that cannot start, stops at every stage and the GIF's limit.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "errors.h"
#include "ffprobe.h"
#include "files.h"
#include "shell_command.h"
#include "sinks/encoder_sink.h"
#include "sinks/sink_factory.h"
#include "stop_signal.h"
#include "temporary_folder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace vishost {
namespace {

namespace fs = std::filesystem;

constexpr int soundRate = 44100;

// Frame k of a moving picture: few colours, as a plug-in draws them.
std::vector<std::uint32_t> movingFrame(int width, int height, int k) {
    // Red changes every 16 pixels across and moves 4 pixels left per frame; green changes every 16
    // rows. At x 20, y 20 frame 0 has 0x101040 and frame 3 has 0x201040. Sixteen steps of each
    // make at most 256 colours, as many as a GIF palette holds.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint32_t>(((x + k * 4) & 0xF0) << 16 | (y & 0xF0) << 8 | 0x40);
    return pixels;
}

// A frame's stretch of sound at 40 fps: a quiet tone.
const std::vector<float>& frameSound() {
    // Built once on first use and kept for the whole process, so the spans that feed() hands out
    // stay valid.
    static const std::vector<float> sound = [] {
        // 44100 / 40 is cut to 1102 samples per channel, so 2204 floats for interleaved stereo.
        // Twenty such stretches last 0.4998 s, well inside the tolerance the tests allow around
        // 0.5 s.
        std::vector<float> s(soundRate / 40 * 2);
        // i / 2 is the same for the left and right sample, so both channels carry one square wave
        // of 100 samples a period, 441 Hz.
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = (i / 2 % 100 < 50) ? 0.1f : -0.1f;
        return s;
    }();
    return sound;
}

// The path decides the format, and a codec left out falls to chooseEncoding's default for it. The
// path must therefore have an extension that classifyOutput knows.
EncoderSettings settingsFor(const std::string& path, std::optional<std::string> codec = {},
                            std::optional<std::string> audioCodec = {}) {
    EncoderSettings settings;
    settings.path = path;
    settings.format = classifyOutput(path).format;
    EncodingChoices choices;
    choices.videoCodec = codec;
    choices.audioCodec = audioCodec;
    settings.encoding = chooseEncoding(*settings.format, choices, path);
    settings.fps = {40, 1};
    settings.soundRate = soundRate;
    // Matches the 20 frames that feed() is mostly given; tests of longer or open-ended runs
    // overwrite it.
    settings.plannedFrames = 20;
    return settings;
}

// Feeds `frames` frames of width × height, the sound with the first `soundFrames` of them.
void feed(FrameSink& sink, int width, int height, int frames, int soundFrames) {
    // Counting starts at 0 on every call, so a second feed() repeats the same pictures. The pixels
    // are freed at the end of each turn, so a sink must be done with them, or have its own copy,
    // when frame() returns.
    for (int k = 0; k < frames; ++k) {
        const auto pixels = movingFrame(width, height, k);
        sink.frame(
            {width, height, pixels.data(),
             k < soundFrames ? std::span<const float>(frameSound()) : std::span<const float>()});
    }
}

bool linked(const char* encoder) {
    // Asks the libavcodec this test is linked with, not the ffmpeg program, whose encoders may
    // differ.
    return avcodec_find_encoder_by_name(encoder) != nullptr;
}

class EncoderSinkTest : public testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test's body from running, so every test of this fixture needs
        // ffprobe, including those that never call it.
        if (vis::test::runCommand("command -v ffprobe").exitCode != 0)
            GTEST_SKIP() << "needs ffprobe to read the files back (scripts/setup installs it)";
    }
    std::string at(const std::string& name) const { return folder.at(name); }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        // The order of the entries is unspecified, so a caller may compare the result with an
        // empty list but not with a longer one in fixed order.
        for (const auto& entry : fs::directory_iterator(folder.path()))
            found.push_back(entry.path().filename().string());
        return found;
    }

    // GoogleTest builds a new fixture for each test, so each gets its own folder. The rows within
    // one test share it.
    vis::test::TemporaryFolder folder{"vishost-encoder"};
};

struct FormatRow {
    const char* name;
    std::optional<std::string> codec, audioCodec;
    int width, height;               // of the frames given
    int codedWidth, codedHeight;     // of the pictures in the file
    const char* videoCodec;          // as ffprobe names it
    const char* audio;               // "" when the format has no sound
    const char* encoder = "libx264"; // skipped when this build lacks it ("av1": any of its)
};

// Half a second of frames whose sound stops after a quarter: the rest is silence, and the
// sound is as long as the picture.
TEST_F(EncoderSinkTest, EveryFormatHoldsItsFramesSizeCodecAndSound) {
    // The video codecs here get even sizes: 335 x 190 is coded as 336 x 190 and 7 x 5 as 8 x 6.
    // The GIF row keeps its odd width and has no sound.
    const FormatRow rows[] = {
        {"a.mp4", {}, {}, 335, 190, 336, 190, "h264", "aac"},
        {"b.mov", {}, {}, 256, 216, 256, 216, "h264", "aac"},
        {"c.mkv", "h265", {}, 335, 190, 336, 190, "hevc", "aac", "libx265"},
        {"d.mkv", "vp9", "opus", 256, 216, 256, 216, "vp9", "opus", "libvpx-vp9"},
        {"e.webm", {}, {}, 335, 190, 336, 190, "vp9", "opus", "libvpx-vp9"},
        {"f.webm", "av1", {}, 256, 216, 256, 216, "av1", "opus", "av1"},
        {"g.mp4", "h265", {}, 1920, 1080, 1920, 1080, "hevc", "aac", "libx265"},
        {"h.gif", {}, {}, 335, 190, 335, 190, "gif", "", "gif"},
        {"i.mp4", {}, {}, 7, 5, 8, 6, "h264", "aac"},
    };
    for (const FormatRow& row : rows) {
        SCOPED_TRACE(row.name);
        const bool av1 = std::string(row.encoder) == "av1";
        // A row whose encoder is not linked is passed over without a skip notice. For AV1 either
        // of two encoders will do, so the row is left out only when both are missing.
        if (av1 ? !linked("libsvtav1") && !linked("libaom-av1") : !linked(row.encoder)) continue;
        EncoderSink sink(settingsFor(at(row.name), row.codec, row.audioCodec));
        feed(sink, row.width, row.height, 20, 10);
        // The file is read only after finish(), which completes it.
        sink.finish();
        const vis::test::Probe probe = vis::test::probeMedia(at(row.name));
        ASSERT_TRUE(probe.readable) << probe.text;
        EXPECT_EQ(probe.videoCodec, row.videoCodec);
        EXPECT_EQ(probe.width, row.codedWidth);
        EXPECT_EQ(probe.height, row.codedHeight);
        EXPECT_EQ(probe.videoFrames, 20) << probe.text;
        EXPECT_EQ(probe.audioCodec, row.audio) << probe.text;
        // An empty string starts with its terminating zero, so this is false for a format without
        // sound.
        if (*row.audio) {
            EXPECT_EQ(probe.channels, 2);
            // Matroska states only the file's length.
            const double sound = probe.audioSeconds >= 0 ? probe.audioSeconds : probe.seconds;
            // The tolerance is two frames, 0.05 s. Sound that ended with its last input would be
            // about 0.25 s long and fail.
            EXPECT_NEAR(sound, 0.5, 2.0 / 40) << probe.text;
        }
    }
}

// An odd size is padded with black: the frames' own pixels stay, the added column is black.
TEST_F(EncoderSinkTest, OddSizesArePaddedWithBlack) {
    const std::vector<std::uint32_t> white(7 * 5, 0xFFFFFF);
    {
        // The inner scope destroys the sink before ffmpeg opens the file.
        EncoderSink sink(settingsFor(at("odd.mp4")));
        for (int k = 0; k < 5; ++k) sink.frame({7, 5, white.data()});
        sink.finish();
    }
    const auto decoded = vis::test::runCommand(
        "ffmpeg -v error -nostdin -i " + vis::test::shellQuoted(at("odd.mp4")) +
        " -frames:v 1 -f rawvideo -pix_fmt gray " + vis::test::shellQuoted(at("odd.gray")));
    ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
    const std::string levels = vis::test::readFile(at("odd.gray"));
    // Grey output has one byte per pixel, so the padded 8 x 6 picture must be exactly 48 bytes.
    // The indexing below relies on it.
    ASSERT_EQ(levels.size(), 8u * 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            // char may be signed, and white would then read as a negative number without the cast.
            const int level = static_cast<unsigned char>(levels[y * 8 + x]);
            // Column 7 and row 5 are the padding: index 38 (x 6, y 4) is still picture, index 39
            // is not. The limits of 200 and 60 leave room for lossy coding and for blur at the
            // edge.
            if (x < 7 && y < 5) {
                EXPECT_GT(level, 200) << x << "," << y;
            } else {
                EXPECT_LT(level, 60) << x << "," << y;
            }
        }
}

TEST_F(EncoderSinkTest, TheSameFramesGiveTheSameBytesInEveryFormat) {
    for (const char* name : {"a.mp4", "a.mov", "a.mkv", "a.webm", "a.gif"}) {
        SCOPED_TRACE(name);
        std::string first;
        for (int run = 0; run < 2; ++run) {
            EncoderSink sink(settingsFor(at(name)));
            feed(sink, 335, 190, 20, 20);
            sink.finish();
            // Both runs write to the same path, so the first result must be in memory before the
            // second replaces it.
            if (run == 0) first = vis::test::readFile(at(name));
        }
        // Two empty results would also be equal, so the comparison below needs this check.
        EXPECT_FALSE(first.empty());
        // Compared inside EXPECT_TRUE so that a failure prints the message and not two whole
        // binary files.
        EXPECT_TRUE(first == vis::test::readFile(at(name)))
            << "two encodings of the same frames differ";
    }
}

TEST_F(EncoderSinkTest, AnEncoderThatCannotStartSaysWhyAndWritesNothing) {
    struct Row {
        const char* name;
        std::optional<std::string> codec;
        int size;
        std::vector<std::pair<std::string, std::string>> options;
        const char* says;
        const char* encoder;
    };
    const Row rows[] = {
        {"small.mp4", "h265", 8, {}, "cannot start at 8 x 8", "libx265"},
        {"option.mp4",
         {},
         64,
         {{"preset", "no-such-preset"}},
         "cannot start at 64 x 64",
         "libx264"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!linked(row.encoder)) continue;
        EncoderSettings settings = settingsFor(at(row.name), row.codec);
        // These options go past chooseEncoding, so the bad preset is met only when the encoder
        // itself is opened.
        settings.videoOptions = row.options;
        {
            // The sink is gone before the folder is listed, so anything its destructor failed to
            // remove would be found. finish() is not called.
            EncoderSink sink(settings);
            const auto pixels = movingFrame(row.size, row.size, 0);
            try {
                // The constructor stands outside the try, so the failure has to come from here:
                // the first frame brings the size that the message names.
                sink.frame({row.size, row.size, pixels.data(), frameSound()});
                FAIL() << "the encoder started";
            } catch (const RuntimeFailure& error) {
                const std::string message = error.what();
                EXPECT_NE(message.find(row.says), std::string::npos) << message;
                // The message must fit on one line.
                EXPECT_EQ(message.find('\n'), std::string::npos) << message;
            }
        }
        EXPECT_EQ(names(), std::vector<std::string>{}) << "something was left";
    }
}

TEST_F(EncoderSinkTest, GifTakesNoFrameBeyondItsLimit) {
    // A run of unknown length (planned frames 0): the limit holds while gathering.
    EncoderSettings settings = settingsFor(at("long.gif"));
    settings.plannedFrames = 0;
    EncoderSink sink(settings);
    const std::int64_t limit = settings.format->maxFrames;
    const auto pixels = movingFrame(8, 8, 3);
    // Every frame up to the limit must be taken: an exception here is outside the try and fails
    // the test.
    for (std::int64_t k = 0; k < limit; ++k) sink.frame({8, 8, pixels.data()});
    try {
        // One frame too many. The expected text spells out 2400, so a change to the format's limit
        // needs a change there too.
        sink.frame({8, 8, pixels.data()});
        FAIL() << "frame " << limit + 1 << " was taken";
    } catch (const RuntimeFailure& error) {
        EXPECT_NE(std::string(error.what()).find("at most 2400 frames"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(at("long.gif")));
}

// A stop before the first frame writes nothing; one mid-stream keeps the frames so far (those
// given after it are left out) with their sound, finished within the grace.
TEST_F(EncoderSinkTest, StopsKeepAPlayableFileOfTheFramesSoFar) {
    {
        EncoderSink sink(settingsFor(at("none.mp4")));
        // The stop is process-wide state and not tied to a sink, so each case must call
        // resetStop() before the next one starts.
        requestStop(SIGINT);
        try {
            sink.finish();
            FAIL() << "an empty file was finished";
        } catch (const RuntimeFailure& error) {
            EXPECT_NE(std::string(error.what()).find("nothing was written"), std::string::npos);
        }
        resetStop();
        EXPECT_FALSE(fs::exists(at("none.mp4")));
    }
    for (const char* name : {"s.mp4", "s.mov", "s.mkv", "s.webm", "s.gif"}) {
        SCOPED_TRACE(name);
        EncoderSettings settings = settingsFor(at(name));
        // Far more than the 20 frames that arrive, so the file has to come out right although the
        // planned count was never reached.
        settings.plannedFrames = 200;
        EncoderSink sink(settings);
        feed(sink, 335, 190, 20, 20);
        requestStop(SIGINT);
        feed(sink, 335, 190, 5, 5); // rendered while the stop came: left out
        const auto began = std::chrono::steady_clock::now();
        // An exception would end the test before resetStop(), leaving the stop set for later
        // tests; this macro catches it and records a failure.
        EXPECT_NO_THROW(sink.finish());
        const auto took = std::chrono::steady_clock::now() - began;
        resetStop();
        EXPECT_LT(took, std::chrono::seconds(5)) << "did not hang";
        const vis::test::Probe probe = vis::test::probeMedia(at(name));
        EXPECT_TRUE(probe.readable) << probe.text;
        // 25 frames were given and 20 must remain.
        EXPECT_EQ(probe.videoFrames, 20) << probe.text;
        if (std::string(name) == "s.mp4") {
            // 20 frames at 40 fps are 0.5 s. With the five late ones the sound would last about
            // 0.625 s, outside the tolerance of 0.05 s.
            EXPECT_NEAR(probe.audioSeconds, 0.5, 2.0 / 40) << "the sound is cut there";
        }
    }
}

// Every choice is checked before the run against the format and this build's encoders; the
// error names what is available.
TEST(EncodingChoices, AreCheckedAgainstTheFormatAndTheLibraries) {
    struct Row {
        const char* path;
        EncodingChoices choices;
        const char* says; // "" : accepted
    };
    // Takes a function that sets fields on default choices, so each row names only what it
    // changes.
    const auto with = [](auto set) {
        EncodingChoices choices;
        set(choices);
        return choices;
    };
    // Several rows are pairs around one rule: opus is refused in MP4 but accepted in Matroska, and
    // CRF 52 is over the limit for MP4's default codec while 63 is accepted for WebM's.
    const Row rows[] = {
        {"a.mp4", {}, ""},
        {"a.mp4", with([](auto& c) { c.videoCodec = "vp9"; }), "carries h264 (libx264)"},
        {"a.mkv", with([](auto& c) { c.videoCodec = "theora"; }), "carries h264 (libx264),"},
        {"a.mp4", with([](auto& c) { c.crf = 52; }), "takes 0 to 51"},
        {"a.webm", with([](auto& c) { c.crf = 63; }), ""},
        {"a.mp4", with([](auto& c) { c.preset = "quick"; }), "takes ultrafast, superfast"},
        {"a.webm", with([](auto& c) { c.preset = "veryfast"; }), "takes realtime, good or best"},
        {"a.mp4", with([](auto& c) { c.audioCodec = "opus"; }), "carries aac"},
        {"a.mkv", with([](auto& c) { c.audioCodec = "opus"; }), ""},
        {"a.gif", with([](auto& c) { c.crf = 10; }), "has no quality scale"},
        {"a.gif", with([](auto& c) { c.audioBitrate = 96000; }), "carries no sound"},
        {"a.png", with([](auto& c) { c.videoCodec = "h264"; }), "a.png is not a video"},
        {"frames/", with([](auto& c) { c.preset = "fast"; }), "is a folder of PNGs"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path + std::string(" ") + row.says);
        try {
            const Encoding encoding =
                chooseEncoding(*classifyOutput(row.path).format, row.choices, row.path);
            // Reached only when nothing was thrown, so a row that expects an error fails here.
            EXPECT_STREQ(row.says, "") << "accepted";
            if (classifyOutput(row.path).kind() == OutputKind::video) {
                EXPECT_NE(encoding.video, nullptr);
            }
        } catch (const InputError& error) {
            EXPECT_NE(std::string(error.what()).find(row.says), std::string::npos) << error.what();
            // An empty text is found in any message, so the check above passes for a row that
            // should have been accepted. This one catches that.
            EXPECT_STRNE(row.says, "") << error.what();
        }
    }
    // The defaults are the exports' settings of old: x264 at CRF 18, AAC at 192 kb/s.
    const Encoding mp4 = chooseEncoding(*formatForExtension(".mp4"), {}, "a.mp4");
    EXPECT_STREQ(mp4.video->encoder, "libx264");
    EXPECT_EQ(mp4.crf, 18);
    EXPECT_EQ(mp4.preset, "veryfast");
    EXPECT_EQ(mp4.audioBitrate, 192000);
    // The suffix k multiplies by 1000, not 1024.
    EXPECT_EQ(parseBitrate("160k"), 160000);
    EXPECT_EQ(parseBitrate("96000"), 96000);
    // "7999" and "600k" are well formed and refused for their size; the others are refused for
    // their form, such as a missing number or an unknown suffix.
    for (const char* bad : {"", "k", "1M", "600k", "7999", "12kb"})
        EXPECT_EQ(parseBitrate(bad), std::nullopt) << bad;
}

} // namespace
} // namespace vishost
