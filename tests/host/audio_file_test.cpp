#include "audio_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "errors.h"

namespace vishost {
namespace {

namespace fs = std::filesystem;

class AudioFileTest : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("vishost-audio-" + std::to_string(::getpid()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Two seconds of a 440 Hz sine, left louder than right, in the given libsndfile format.
    std::string write(const std::string& name, int format, int channels, int rate = 44100) {
        const std::string path = (dir / name).string();
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
        EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
        if (!file) return path;
        std::vector<float> samples(static_cast<std::size_t>(rate) * 2 * channels);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto n = static_cast<double>(i / channels);
            samples[i] = static_cast<float>(std::sin(n * 2 * 3.14159265 * 440 / rate) *
                                            (i % channels == 0 ? 0.5 : 0.25));
        }
        sf_writef_float(file, samples.data(), rate * 2);
        sf_close(file);
        return path;
    }
    std::string writeBytes(const std::string& name, const std::string& bytes) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string truncated(const std::string& path) {
        const auto size = fs::file_size(path);
        fs::resize_file(path, size / 2);
        return path;
    }
    static std::string errorOf(const std::string& path) {
        try {
            loadAudioFile(path);
        } catch (const InputError& error) {
            return error.what();
        }
        return "";
    }

    fs::path dir;
};

TEST_F(AudioFileTest, DecodesEveryFormatToStereoAtItsRate) {
    struct Row {
        const char* name;
        int format;
        int channels;
        int rate;
    };
    const Row rows[] = {
        {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100},
        {"b.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 48000},
        {"c.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 22050},
        {"d.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 48000},
        {"e.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 44100},
        {"mono.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 8000},
        {"six.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 6, 96000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const StereoAudio audio =
            loadAudioFile(write(row.name, row.format, row.channels, row.rate));
        EXPECT_EQ(audio.sampleRate, row.rate);
        // Lossy coders add priming samples; the length stays within 10 % of two seconds.
        EXPECT_NEAR(static_cast<double>(audio.frames()), 2.0 * row.rate, 0.1 * row.rate);
        double left = 0, right = 0;
        for (std::int64_t i = 0; i < audio.frames(); ++i) {
            left += audio.samples[i * 2] * audio.samples[i * 2];
            right += audio.samples[i * 2 + 1] * audio.samples[i * 2 + 1];
        }
        left = std::sqrt(left / audio.frames());
        right = std::sqrt(right / audio.frames());
        if (row.channels == 1) {
            EXPECT_EQ(left, right); // mono is duplicated exactly
        } else {
            // Root mean squares of sines of amplitude 0.5 and 0.25.
            EXPECT_NEAR(left, 0.3536, 0.035);
            EXPECT_NEAR(right, 0.1768, 0.018);
        }
    }
}

TEST_F(AudioFileTest, BadFilesGiveOneClearReason) {
    std::string random(20000, '\0');
    for (std::size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::string corruptWav =
        "RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00" + std::string(16, '\xff');
    struct Row {
        std::string path;
        const char* reason; // a word the message must hold
    };
    const Row rows[] = {
        {(dir / "missing.wav").string(), "No such file"},
        {writeBytes("empty.wav", ""), "empty"},
        {writeBytes("noise.mp3", random), ""},
        {writeBytes("corrupt.wav", corruptWav), ""},
        {writeBytes("notes.txt", "just some words, not sound\n"), ""},
        {truncated(write("cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2)), "truncated"},
        {truncated(write("cut.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2)), "truncated"},
        {truncated(write("cut.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2)), ""},
        {truncated(write("cut.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 2, 48000)), ""},
        {truncated(write("cut.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2)), "truncated"},
        {dir.string(), "folder"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const std::string message = errorOf(row.path);
        ASSERT_FALSE(message.empty()) << "accepted";
        EXPECT_EQ(message.rfind(row.path + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(row.reason), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST_F(AudioFileTest, WavWriterPadsWithSilence) {
    StereoAudio audio;
    audio.sampleRate = 32000;
    audio.samples = {0.5f, -0.5f, 0.25f, -0.25f};
    const std::string path = (dir / "out.wav").string();
    writeWavFile(path, audio, 5);
    const StereoAudio back = loadAudioFile(path);
    EXPECT_EQ(back.sampleRate, 32000);
    EXPECT_EQ(back.samples, (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f, 0, 0, 0, 0, 0, 0}));
}

} // namespace
} // namespace vishost
