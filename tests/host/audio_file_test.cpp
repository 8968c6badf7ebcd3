// Decoding what people play: recorded music encoded by the common encoders (made by ffmpeg at
// test time), damaged and hostile files, pipes and FIFOs, and the WAV writer.
#include "sources/audio_file.h"

#include <gtest/gtest.h>

#include "process_usage.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "../support/temporary_folder.h"
#include "errors.h"
#include "ffprobe.h"
#include "files.h"
#include "recorded_music.h"
#include "shell_command.h"
#include "sources/audio_decoder.h"
#include "stop_signal.h"
#include "temporary_folder.h"

namespace vishost {
namespace {

namespace fs = std::filesystem;

const std::string music = vis::test::recordedTrack("frontiers");
constexpr int musicRate = 22050;
// The length is fixed by the `-t 20` in make(): 20 × 22050 = 441000 frames. Several tests compare
// frame counts with this exactly, so the two have to change together.
constexpr std::int64_t excerptFrames = 20 * musicRate;

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is returned. A caller can therefore pass the result straight to load().
std::string writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Overwrites four bytes in place, lowest byte first, as RIFF stores numbers: 0x7FFFFFF0 becomes F0
// FF FF 7F. The string must already hold at least `at + 4` bytes, since the index is not checked
// and nothing is inserted.
void patch32(std::string& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// The header of a 16-bit PCM WAV; without `dataBytes` it is a stream's, of unstated length.
std::string pcmWavHeader(int channels, int rate, std::uint32_t dataBytes = 0xFFFFFFFFu) {
    // The 20 zero bytes are the fmt chunk's size and its 16-byte body, filled in below. That puts
    // "data" at offset 36, its size at 40 and the first sample at 44.
    std::string bytes =
        "RIFF\xFF\xFF\xFF\xFFWAVEfmt " + std::string(20, '\0') + "data" + std::string(4, '\0');
    const auto frameBytes = static_cast<std::uint32_t>(2 * channels);
    patch32(bytes, 16, 16);
    // Two 16-bit fields go in one write: format tag 1 (PCM) in the low half, the channel count in
    // the high half. Two channels give 0x00020001, stored as 01 00 02 00. The write at 32 pairs
    // the bytes per frame with 16 bits per sample in the same way.
    patch32(bytes, 20, 1 | static_cast<std::uint32_t>(channels) << 16);
    patch32(bytes, 24, static_cast<std::uint32_t>(rate));
    patch32(bytes, 28, static_cast<std::uint32_t>(rate) * frameBytes);
    patch32(bytes, 32, frameBytes | 16 << 16);
    patch32(bytes, 40, dataBytes);
    return bytes;
}

// Root mean square of one channel of interleaved samples. The division drops an incomplete last
// frame, and a sound without frames gives 0 instead of a division by zero.
double rms(const std::vector<float>& interleaved, int channel, int channels = 2) {
    double sum = 0;
    const std::size_t frames = interleaved.size() / channels;
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = interleaved[i * channels + channel];
        sum += v * v;
    }
    return frames ? std::sqrt(sum / static_cast<double>(frames)) : 0.0;
}

// What the ffmpeg program decodes of the first audio stream, as float samples.
std::vector<float> ffmpegDecodes(const std::string& path, int channels) {
    const std::string command = "ffmpeg -nostdin -v quiet -i '" + path + "' -map 0:a:0 -ac " +
                                std::to_string(channels) + " -f f32le -";
    // Standard error is kept apart because the output is raw sample data: a message mixed into it
    // would be read as floats and shift all that follow.
    const std::string bytes = vis::test::runCommand(command, vis::test::ErrorStream::apart).output;
    std::vector<float> samples(bytes.size() / sizeof(float));
    // The bytes are copied into real floats because a string's buffer is not an array of float
    // objects. A failed command simply yields few or no samples, so a caller that needs a
    // reference has to check for that.
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// loadAudioFile with what it printed on standard error, or the reason it refused.
struct Loaded {
    StereoAudio audio;
    std::string refusal;
    std::string err;
};

// Only InputError counts as a refusal; another exception leaves this function and fails the test.
// GoogleTest allows one capture of standard error at a time, so calls must not overlap.
Loaded load(const std::string& path) {
    Loaded loaded;
    testing::internal::CaptureStderr();
    try {
        loaded.audio = loadAudioFile(path);
    } catch (const InputError& error) {
        loaded.refusal = error.what();
    }
    loaded.err = testing::internal::GetCapturedStderr();
    return loaded;
}

// The files of one suite: a 20-second excerpt of recorded music as WAV and FLAC, made once.
class RecordedMusic : public testing::Test {
  protected:
    // GoogleTest runs this once for each suite, so EncodedMusic, which inherits it, gets a fresh
    // folder and its own base files although the static members are shared. The chain stops at the
    // first step that fails, and SetUp then skips every test of the suite.
    static void SetUpTestSuite() {
        folder = vis::test::freshFolder("vishost-audio");
        ready = fs::exists(music) &&
                vis::test::commandSucceeds("ffmpeg -version > /dev/null 2>&1") &&
                make("base.wav", "-c:a pcm_s16le -bitexact -map_metadata -1") &&
                make("base.flac", "-c:a flac");
    }
    static void TearDownTestSuite() { fs::remove_all(folder); }
    void SetUp() override {
        if (!ready) GTEST_SKIP() << "needs the ffmpeg program and the asc-music package";
    }

    static std::string at(const std::string& name) { return folder + "/" + name; }
    // Encodes the excerpt with ffmpeg: `inputs` are added after the music, then `options`.
    static bool make(const std::string& name, const std::string& options,
                     const std::string& inputs = "") {
        // ffmpeg applies options to the next file named, so -ss and -t cut the music alone, and
        // `options` act on the output. The music is input 0 and the first one in `inputs` is input
        // 1, which is what the `-map` options in the tests count on.
        return vis::test::commandSucceeds("ffmpeg -nostdin -v error -y -ss 60 -t 20 -i '" + music +
                                          "' " + inputs + " " + options + " '" + at(name) + "'");
    }
    // A copy of base.wav with its bytes changed by `change`.
    static std::string changedWav(const std::string& name,
                                  const std::function<void(std::string&)>& change) {
        std::string bytes = vis::test::readFile(at("base.wav"));
        change(bytes);
        return writeFile(at(name), bytes);
    }
    // Offset of the chunk's four-letter name: its size field is at +4 and its samples start at +8.
    // The first match is taken, so those letters must not occur earlier; base.wav is made without
    // metadata, which keeps stray text out of its header.
    static std::size_t dataChunk(const std::string& wav) { return wav.find("data"); }
    // The first half of a file's bytes.
    static std::string cut(const std::string& from, const std::string& name) {
        const std::string bytes = vis::test::readFile(at(from));
        return writeFile(at(name), bytes.substr(0, bytes.size() / 2));
    }

    static std::string folder;
    static bool ready;
};
std::string RecordedMusic::folder;
bool RecordedMusic::ready = false;

// One file by a common encoder.
struct Encoded {
    const char* name; // its extension picks the container
    const char* options;
    const char* inputs;
    // The rate the decoder must report, which need not be the music's: Opus decodes at 48000 Hz
    // here although the excerpt is at 22050 Hz.
    int rate;
    int channels;           // of the file; 1 is compared with both sides
    std::int64_t tolerance; // frames the count may differ from ffmpeg's by
};

class EncodedMusic : public RecordedMusic, public testing::WithParamInterface<Encoded> {};

// Two independent references are used: ffmpeg's own decoding of the same file for the count and
// the loudness, and the known 20 seconds for the duration. Loudness is compared instead of single
// samples because a lossy codec may shift or pad the sound. With a tolerance of 0, as the lossless
// rows have, the frame counts must be equal.
TEST_P(EncodedMusic, DecodesWhatFfmpegDecodesAtTheStreamsRateWithoutWarning) {
    const Encoded& row = GetParam();
    ASSERT_TRUE(make(row.name, row.options, row.inputs)) << row.options;
    const Loaded got = load(at(row.name));
    ASSERT_EQ(got.refusal, "");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.audio.sampleRate, row.rate);

    // ffmpeg's own down-mix is the standard one; mono is compared as it is, on both sides.
    const int channels = row.channels == 1 ? 1 : 2;
    const std::vector<float> reference = ffmpegDecodes(at(row.name), channels);
    ASSERT_FALSE(reference.empty());
    const auto referenceFrames = static_cast<std::int64_t>(reference.size()) / channels;
    EXPECT_NEAR(got.audio.frames(), referenceFrames, row.tolerance);
    EXPECT_NEAR(static_cast<double>(got.audio.frames()) / row.rate, 20.0, 0.1);
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side ? "right" : "left");
        // A mono reference has only channel 0, so both sides of the decoded stereo are held
        // against it.
        const double expected = rms(reference, channels == 1 ? 0 : side, channels);
        EXPECT_GT(expected, 0.05); // music, not silence
        EXPECT_NEAR(rms(got.audio.samples, side), expected, 0.01 * expected);
    }
    // Equal loudness would not prove that both sides carry the same signal, so a mono file is also
    // checked sample by sample.
    if (row.channels == 1) {
        for (std::int64_t i = 0; i < got.audio.frames(); ++i)
            ASSERT_EQ(got.audio.samples[2 * i], got.audio.samples[2 * i + 1]) << "frame " << i;
    }
}

// A generated test picture as long as the excerpt. Passed as `inputs` to make() it becomes input
// 1, hence `-map 1:v` for the picture and `-map 0:a` for the music.
const char* const videoInput = "-f lavfi -i testsrc=size=64x48:rate=10:duration=20";
// The single quotes are for the shell, which would otherwise take each | as a pipe. Each of the
// six channels gets its own mix of the music's two sides, so a down-mix that drops or misplaces
// one changes the loudness the test compares.
const char* const surround =
    "-af 'pan=5.1|FL=FL|FR=FR|FC=0.5*FL+0.5*FR|LFE=0.2*FL|BL=0.7*FL|BR=0.7*FR' -c:a flac";

INSTANTIATE_TEST_SUITE_P(
    CommonEncoders, EncodedMusic,
    testing::Values(Encoded{"vorbis.ogg", "-c:a libvorbis", "", musicRate, 2, 2048},
                    Encoded{"opus.opus", "-c:a libopus", "", 48000, 2, 2048},
                    Encoded{"aac.m4a", "-c:a aac", "", musicRate, 2, 2048},
                    Encoded{"lame.mp3", "-c:a libmp3lame", "", musicRate, 2, 2048},
                    Encoded{"lossless.flac", "-c:a flac", "", musicRate, 2, 0},
                    Encoded{"apple.m4a", "-c:a alac", "", musicRate, 2, 0},
                    Encoded{"windows.wma", "-c:a wmav2", "", musicRate, 2, 2048},
                    // The video stream comes first: the first audio stream is the sound.
                    Encoded{"film.mp4", "-map 1:v -map 0:a -c:v mpeg4 -c:a aac", videoInput,
                            musicRate, 2, 2048},
                    Encoded{"film.mkv", "-map 1:v -map 0:a -c:v mpeg4 -c:a libopus", videoInput,
                            48000, 2, 2048},
                    Encoded{"surround.flac", surround, "", musicRate, 6, 0},
                    Encoded{"eight.wav", "-ac 8", "", musicRate, 8, 0},
                    Encoded{"mono.wav", "-ac 1", "", musicRate, 1, 0},
                    Encoded{"hi.flac", "-ar 96000 -c:a flac", "", 96000, 2, 0},
                    Encoded{"fast.wav", "-ar 384000", "", 384000, 2, 0}),
    [](const testing::TestParamInfo<Encoded>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "vorbis.ogg"
        // becomes "vorbis_ogg".
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

// Damaged files play what decodes, with one warning line that names the file.
TEST_F(RecordedMusic, DamagedFilesPlayWhatDecodesWithOneWarning) {
    struct Row {
        std::string path;
        const char* warning; // what the one line says; "" when there is nothing to say
    };
    // In bytes: the excerpt holds 441000 frames of 4 bytes, 1764000 in all, so 2 bytes a frame
    // makes 882000, or 10 seconds.
    const std::uint32_t half = excerptFrames * 2;
    ASSERT_TRUE(make("lame.mp3", "-c:a libmp3lame"));
    ASSERT_TRUE(make("film.mkv", "-c:a libvorbis"));
    // The seconds follow from the patched sizes: 0x7FFFFFF0 bytes are 536870908 frames of 4 bytes,
    // and at 22050 Hz that is 24347.9 s. Half of base.wav's bytes is also half its time, but half
    // of a FLAC or Matroska file need not be, so those two rows leave out where the sound ends.
    const Row rows[] = {
        {changedWav("long.wav", [](std::string& b) { patch32(b, dataChunk(b) + 4, 0x7FFFFFF0u); }),
         "it ends after 20.0 s of the 24347.9 s its header gives"},
        {changedWav("short.wav", [=](std::string& b) { patch32(b, dataChunk(b) + 4, half); }), ""},
        // Written to a pipe, a WAV cannot state its length.
        {changedWav("stream.wav",
                    [](std::string& b) { patch32(b, dataChunk(b) + 4, 0xFFFFFFFFu); }),
         ""},
        {cut("base.wav", "cut.wav"), "it ends after 10.0 s of the 20.0 s its header gives"},
        {cut("base.flac", "cut.flac"), "of the 20.0 s its header gives"},
        {cut("lame.mp3", "cut.mp3"), "it ends after 10.0 s of the 20.1 s"},
        {cut("film.mkv", "cut.mkv"), "of the 20.0 s its header gives"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const Loaded got = load(row.path);
        ASSERT_EQ(got.refusal, "");
        const std::vector<float> reference = ffmpegDecodes(row.path, 2);
        EXPECT_EQ(got.audio.frames(), static_cast<std::int64_t>(reference.size() / 2));
        EXPECT_NEAR(rms(got.audio.samples, 0), rms(reference, 0), 0.01 * rms(reference, 0));
        if (*row.warning == '\0') {
            EXPECT_EQ(got.err, "");
            continue;
        }
        // rfind with position 0 matches only at the very start, so this checks that the line
        // begins with the program's name and the path.
        EXPECT_EQ(got.err.rfind("vishost: warning: " + row.path + ": ", 0), 0u) << got.err;
        EXPECT_NE(got.err.find(row.warning), std::string::npos) << got.err;
        EXPECT_EQ(std::count(got.err.begin(), got.err.end(), '\n'), 1) << got.err;
    }
}

// Headers that claim 2^36 frames: nothing is sized by the claim.
TEST_F(RecordedMusic, HugeLengthClaimsPlayWhatIsThere) {
    std::string flac = vis::test::readFile(at("base.flac"));
    ASSERT_EQ(flac.compare(0, 4, "fLaC"), 0);
    // STREAMINFO's 36-bit sample count sits in the low nibble of byte 21 and bytes 22 to 25.
    flac[21] = static_cast<char>(flac[21] | 0x0F);
    for (int i = 22; i < 26; ++i) flac[i] = '\xFF';

    // RF64: the 64-bit sizes of the ds64 chunk replace the 32-bit ones.
    const std::string wav = vis::test::readFile(at("base.wav"));
    const std::size_t fmt = wav.find("fmt ");
    // An 8-byte chunk head and the 16-byte body of plain PCM, taken over unchanged so that only
    // the sizes differ from base.wav.
    const std::string fmtChunk = wav.substr(fmt, 8 + 16);
    std::string ds64 = "ds64" + std::string(32, '\0');
    const auto put64 = [&](std::size_t at, std::uint64_t value) {
        for (int i = 0; i < 8; ++i) ds64[at + i] = static_cast<char>(value >> (8 * i));
    };
    // The chunk's own size: three 64-bit numbers and a 32-bit table length, 3 × 8 + 4 = 28. With
    // the 8-byte head that makes the 36 bytes allocated above, and the table length stays 0.
    ds64[4] = 28;
    put64(8, (std::uint64_t{1} << 38) + 64); // RIFF size
    put64(16, std::uint64_t{1} << 38);       // data size: 2^36 frames of 4 bytes
    put64(24, std::uint64_t{1} << 36);       // frames
    // The 32-bit sizes are all ones, which in RF64 sends the reader to the ds64 chunk for the real
    // ones.
    std::string rf64 = "RF64\xFF\xFF\xFF\xFFWAVE" + ds64 + fmtChunk + "data\xFF\xFF\xFF\xFF" +
                       wav.substr(dataChunk(wav) + 8);

    for (const std::string& path :
         {writeFile(at("claim.flac"), flac), writeFile(at("claim.wav"), rf64)}) {
        SCOPED_TRACE(path);
        const Loaded got = load(path);
        ASSERT_EQ(got.refusal, "");
        EXPECT_EQ(got.audio.frames(), excerptFrames);
        // 2^36 frames at 22050 Hz last 3116529.6 s. The FLAC header claims one frame fewer, which
        // does not show at one decimal, so both files share the text.
        EXPECT_NE(got.err.find("it ends after 20.0 s of the 3116529.6 s its header gives"),
                  std::string::npos)
            << got.err;
    }
}

// Runs `body` as the unprivileged user when the test runs as root (root reads any file).
std::string refusalAsNobody(const std::function<std::string()>& body) {
    // Otherwise a forked child drops its rights and runs `body`, since a process that has given up
    // root cannot take it back for the remaining tests. The child has its own memory, so the
    // answer returns through a pipe. If the child cannot drop its rights the result is empty, and
    // the caller's check for the path at the start fails.
    if (geteuid() != 0) return body();
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        // The group goes first: once the user is changed, the process no longer has the right to
        // change its group.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const std::string said = body();
        if (write(pipeFds[1], said.data(), said.size()) < 0) _exit(4);
        // _exit skips exit handlers and static destructors, which belong to the parent's test run,
        // as does the buffered output the child inherited.
        _exit(0);
    }
    // The parent must close its copy of the write end, or the read below would not see the end of
    // the pipe after the child exits. Reading comes before waitpid so that a child with a long
    // answer cannot block on a full pipe while the parent waits for it.
    close(pipeFds[1]);
    std::string said;
    char chunk[256];
    for (ssize_t got; (got = read(pipeFds[0], chunk, sizeof chunk)) > 0;) said.append(chunk, got);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return said;
}

TEST_F(RecordedMusic, FilesOfWhichNothingDecodesAreRefusedWithTheReason) {
    ASSERT_TRUE(make("film.mp4", "-c:a aac"));
    ASSERT_TRUE(make("silent.mkv", "-map 1:v -c:v mpeg4", videoInput));
    std::string random(20000, '\0');
    // The bytes come from a formula and not from a random source, so each run sees the same file
    // and a failure can be repeated.
    for (std::size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 2654435761u) >> 13);
    fs::create_directory(at("folder.wav"));
    // A link may point to a name that does not exist yet, so the two can be made to point at each
    // other; opening either then fails with the system's error for too many links.
    fs::create_symlink(at("loop-b.wav"), at("loop-a.wav"));
    fs::create_symlink(at("loop-a.wav"), at("loop-b.wav"));
    fs::permissions(folder, fs::perms::all); // the unprivileged reader must reach its file
    const std::string secret = changedWav("secret.wav", [](std::string&) {});
    // Taken away only after the contents are written. With no permission bits set even the owner
    // is refused, so the row also works when the test does not run as root.
    fs::permissions(secret, fs::perms::none);
    const std::string wav = vis::test::readFile(at("base.wav"));

    struct Row {
        std::string path;
        const char* reason;
    };
    const Row rows[] = {
        {at("missing.wav"), "No such file or directory"},
        {at("folder.wav"), "is a folder"},
        {writeFile(at("empty.wav"), ""), "the file is empty"},
        {writeFile(at("noise.mp3"), random), "not audio that FFmpeg reads"},
        {writeFile(at("notes.txt"), "just some words, not sound\n"), ""},
        {writeFile(at("header.wav"), wav.substr(0, dataChunk(wav) + 8)), "holds no sound"},
        {at("loop-a.wav"), "Too many levels of symbolic links"},
        // The index of an MP4 is written last: the first half has none.
        {cut("film.mp4", "cut.mp4"), "not audio that FFmpeg reads (mov: moov atom not found)"},
        {at("silent.mkv"), "holds no audio stream"},
        {changedWav("one-hertz.wav",
                    [](std::string& b) {
                        // Offset 24 is the 12-byte RIFF head, the 8-byte chunk head and the 2-byte
                        // format tag and channel count. The byte rate is patched as well so that
                        // the two fields agree: 1 frame a second of 4 bytes.
                        patch32(b, 24, 1); // sample rate
                        patch32(b, 28, 4); // bytes per second
                    }),
         "unusable sample rate 1 Hz (this program plays 4000 to 768000 Hz)"},
        {secret, "Permission denied"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const std::string said = refusalAsNobody([&] { return load(row.path).refusal; });
        // Each refusal has to name the file first, give the reason and stay on one line.
        EXPECT_EQ(said.rfind(row.path + ": ", 0), 0u) << said;
        EXPECT_NE(said.find(row.reason), std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), std::string::npos) << said;
    }
}

TEST_F(RecordedMusic, AnyNumberOfChannelsMixesToStereo) {
    // The music's left side in every even channel and its right in every odd one: mixed to
    // stereo, each side is its own again, through swresample up to its 64 channels and
    // beyond them through our own mix.
    const std::string wav = vis::test::readFile(at("base.wav"));
    const std::string pcm = wav.substr(dataChunk(wav) + 8);
    const Loaded stereo = load(at("base.wav"));
    ASSERT_EQ(stereo.refusal, "");
    for (const int channels : {64, 65, 255}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const std::size_t frames = pcm.size() / 4;
        // At 255 channels this is 441000 × 510 bytes, about 225 MB, which still fits the header's
        // 32-bit size.
        std::string bytes =
            pcmWavHeader(channels, musicRate, static_cast<std::uint32_t>(frames * 2 * channels));
        // Copies one 16-bit sample per channel: channel 3 of frame i takes the bytes at 4i + 2,
        // the right side. With 65 channels there are 33 lefts and 32 rights, so the mix has to
        // weigh each side by its own count to give the original level back.
        for (std::size_t i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c) bytes.append(pcm, i * 4 + (c % 2) * 2, 2);
        const Loaded many = load(writeFile(at("many.wav"), bytes));
        ASSERT_EQ(many.refusal, "");
        EXPECT_EQ(many.err, "");
        EXPECT_EQ(many.audio.sampleRate, musicRate);
        ASSERT_EQ(many.audio.samples.size(), stereo.audio.samples.size());
        double worst = 0;
        for (std::size_t i = 0; i < many.audio.samples.size(); ++i)
            worst =
                std::max(worst, std::abs(double(many.audio.samples[i]) - stereo.audio.samples[i]));
        // One step of a 16-bit sample is 1/32768, about 3e-5, so this allows rounding in the mix
        // but not an error of a whole step.
        EXPECT_LT(worst, 1e-5);
    }
}

// Writes `bytes` into `fd` on a thread, then closes it.
std::thread feeder(int fd, std::string bytes) {
    // The thread takes over `fd` and is the one to close it; that close is what tells the reader
    // the sound has ended. A pipe may accept only part of a write, hence the loop. The caller has
    // to join the returned thread.
    return std::thread([fd, bytes = std::move(bytes)] {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
            if (wrote <= 0) break;
            done += static_cast<std::size_t>(wrote);
        }
        close(fd);
    });
}

TEST_F(RecordedMusic, FifosAndStandardInputAreReadAsTheyCome) {
    const std::string flac = vis::test::readFile(at("base.flac"));
    const std::string fifo = at("sound.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until someone opens it for reading, so it must happen on
    // another thread than the load() below.
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) feeder(fd, flac).join();
    });
    const Loaded fromFifo = load(fifo);
    writer.join();
    EXPECT_EQ(fromFifo.refusal, "");
    EXPECT_EQ(fromFifo.err, "");
    EXPECT_EQ(fromFifo.audio.frames(), excerptFrames);

    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const int savedStdin = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    // Standard input now refers to the pipe, so the first descriptor is no longer needed. Putting
    // the saved one back later also closes the pipe's read end, and that waits until the writer is
    // joined so that it is not cut off.
    close(fds[0]);
    std::thread stdinWriter = feeder(fds[1], flac);
    const Loaded fromStdin = load("/dev/stdin");
    stdinWriter.join();
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
    EXPECT_EQ(fromStdin.refusal, "");
    EXPECT_EQ(fromStdin.audio.samples, fromFifo.audio.samples);
}

TEST_F(RecordedMusic, BytesInMemoryDecodeAsTheFileDoes) {
    const std::string flac = vis::test::readFile(at("base.flac"));
    AudioDecoder decoder;
    // The span only points into `flac`, which is declared before the decoder and so outlives it.
    decoder.openMemory(std::span(reinterpret_cast<const std::uint8_t*>(flac.data()), flac.size()),
                       "in memory");
    std::vector<float> samples, block(2 * 1000);
    // read() returns frames, not floats, and 0 at the end. The last block may be partly filled, so
    // only 2 × got values are taken.
    while (const std::size_t got = decoder.read(block))
        samples.insert(samples.end(), block.begin(), block.begin() + 2 * got);
    EXPECT_EQ(decoder.sampleRate(), musicRate);
    EXPECT_EQ(samples, load(at("base.flac")).audio.samples);
    try {
        decoder.openMemory({}, "nothing");
        ADD_FAILURE() << "accepted";
    } catch (const InputError& error) {
        EXPECT_STREQ(error.what(), "nothing: the file is empty");
    }
}

// The process's current resident memory. The number is parsed from just after the field's name;
// stol skips the blanks before it and stops at the unit. Returns -1 if the field is not found.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A streamed WAV header (no length) and `seconds` of a 16-bit stereo ramp: left counts up,
// right down, so every sample's value is known.
std::string rampWav(int seconds, int rate) {
    std::string bytes = pcmWavHeader(2, rate);
    const std::size_t header = bytes.size();
    bytes.resize(header + static_cast<std::size_t>(seconds) * rate * 4);
    for (std::size_t i = 0; header + 4 * i < bytes.size(); ++i) {
        // Keeps the low 16 bits, so the ramp wraps every 65536 frames. Frame 5 holds 5 on the left
        // and 65530 on the right, which reads as -6 when signed.
        const auto left = static_cast<std::uint16_t>(i), right = static_cast<std::uint16_t>(~i);
        std::memcpy(&bytes[header + 4 * i], &left, 2);
        std::memcpy(&bytes[header + 4 * i + 2], &right, 2);
    }
    return bytes;
}

// The value the decoder should give for a frame of rampWav: frame 5 is 5/32768 on the left and
// -6/32768 on the right, and frame 40000 wraps to -25536/32768 on the left. A 16-bit number
// divided by a power of two is exact in a float, so callers can compare with equality.
float rampSample(std::int64_t frame, int side) {
    const auto value = static_cast<std::int16_t>(side ? ~frame : frame);
    return static_cast<float>(value) / 32768.0f;
}

// Ten minutes through a FIFO, read in blocks of odd sizes: every sample arrives, in order, and
// memory does not grow with the length (as floats it would be 212 MB).
TEST(AudioDecoder, LongStreamsAreReadInBlocksWithinBoundedMemory) {
    constexpr int rate = 44100, seconds = 600;
    const std::string fifo =
        (fs::temp_directory_path() / ("vishost-ramp-" + std::to_string(getpid()))).string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string ramp = rampWav(seconds, rate); // made before memory is measured
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        // The ramp is moved, not copied: it takes about 106 MB, and a second copy made while
        // memory is being watched could exceed the 32 MiB limit by itself.
        if (fd >= 0) feeder(fd, std::move(ramp)).join();
    });
    AudioDecoder decoder;
    decoder.open(fifo);
    // Measured after opening, so what the decoder sets up to open a stream does not count as
    // growth.
    const long before = residentKiB();
    long peak = before;
    std::vector<float> block(2 * 4099);
    std::int64_t frames = 0;
    int mismatches = 0;
    // The sizes run 1, 8, 57, 400, 2801, 3212 and so on. The remainder plus one stays between 1
    // and 4099, so a request is neither empty, which could pass for the end, nor larger than
    // `block`.
    for (std::size_t size = 1;; size = size * 7 % 4099 + 1) {
        const std::size_t got = decoder.read(std::span(block).first(2 * size));
        if (got == 0) break;
        for (std::size_t i = 0; i < got; ++i) {
            mismatches += block[2 * i] != rampSample(frames + i, 0);
            mismatches += block[2 * i + 1] != rampSample(frames + i, 1);
        }
        frames += static_cast<std::int64_t>(got);
        // Reads the memory about once per 10 seconds of sound. A block adds at most 4099 frames,
        // so the count cannot jump over the 4099-frame window that follows each multiple of
        // 441000.
        if (frames % (rate * 10) < 4099) peak = std::max(peak, residentKiB());
    }
    writer.join();
    fs::remove(fifo);
    EXPECT_EQ(frames, std::int64_t{seconds} * rate);
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(decoder.damage(), "");
    if (memoryFiguresMeaningful()) {
        EXPECT_LT(peak - before, 32 * 1024) << "KiB more while decoding";
    }
}

// A stop ends a read that waits on a silent FIFO at once; what came before is kept.
TEST(AudioDecoder, StopEndsAWaitingRead) {
    installStopHandlers();
    // The stop request outlives a test, so it is cleared here and again at the end; one left set
    // would reach later tests that decode.
    resetStop();
    const std::string fifo =
        (fs::temp_directory_path() / ("vishost-stop-" + std::to_string(getpid()))).string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // More than FFmpeg reads ahead while it opens a stream (five seconds), then silence with
    // the FIFO held open.
    constexpr int rate = 8000, seconds = 8;
    std::atomic<bool> done{false};
    std::jthread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        const std::string wav = rampWav(seconds, rate);
        if (fd < 0 || write(fd, wav.data(), wav.size()) < 0) return;
        // Holds the FIFO open so that the reader sees silence and not the end of the sound. The
        // count limits this to about 10 seconds, after which the FIFO closes and a decoder that
        // missed the stop still comes to an end.
        for (int waited = 0; !done && waited < 1000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        close(fd);
    });
    std::jthread stopper([] {
        // The delay leaves time for all 8 seconds of sound, 256044 bytes, to pass through the FIFO
        // first; the test expects the full 64000 frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        requestStop(SIGINT);
    });
    AudioDecoder decoder;
    decoder.open(fifo);
    std::vector<float> block(2 * 1024);
    std::int64_t frames = 0;
    while (const std::size_t got = decoder.read(block)) frames += static_cast<std::int64_t>(got);
    // Must come before the join, which would otherwise wait until the writer's own time limit.
    done = true;
    writer.join();
    fs::remove(fifo);
    EXPECT_TRUE(stopRequested());
    resetStop();
    // Checked after the request has been cleared: the decoder must remember by itself that it was
    // stopped.
    EXPECT_TRUE(decoder.stopped());
    EXPECT_EQ(frames, std::int64_t{seconds} * rate);
    EXPECT_EQ(decoder.damage(), "");
}

class WavWriter : public testing::Test {
  protected:
    vis::test::TemporaryFolder temporary{"vishost-wav"};
    // Refers into `temporary`, so it has to be declared after it: members are initialised in the
    // order they are declared.
    const fs::path& dir = temporary.path();
};

TEST_F(WavWriter, WritesFloatsAndPadsWithSilenceAsFfmpegReadsThem) {
    StereoAudio audio;
    audio.sampleRate = 32000;
    audio.samples = {0.5f, -0.5f, 0.25f, -0.25f};
    const std::string path = (dir / "out.wav").string();
    // The sound has 2 frames and 5 are asked for, so 3 frames of silence follow: 4 given values
    // and 6 zeros, 10 in all when read back.
    writeWavFile(path, audio, 5);
    const StereoAudio back = loadAudioFile(path);
    EXPECT_EQ(back.sampleRate, 32000);
    EXPECT_EQ(back.samples, (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f, 0, 0, 0, 0, 0, 0}));
    if (!vis::test::commandSucceeds("ffprobe -version > /dev/null 2>&1"))
        GTEST_SKIP() << "needs ffprobe";
    const vis::test::Probe probe = vis::test::probeMedia(path);
    EXPECT_EQ(probe.audioCodec, "pcm_f32le") << probe.text;
    EXPECT_EQ(probe.sampleRate, 32000);
    EXPECT_EQ(probe.channels, 2);
    EXPECT_EQ(probe.audioSamples, 5);
}

TEST_F(WavWriter, NonFiniteSamplesReadBackAsSilence) {
    StereoAudio audio;
    audio.samples = {NAN, 0.5f, INFINITY, -INFINITY};
    const std::string path = (dir / "odd.wav").string();
    writeWavFile(path, audio, 2);
    // NaN equals nothing, itself included, so this comparison also fails if one were to survive
    // the round trip.
    EXPECT_EQ(loadAudioFile(path).samples, (std::vector<float>{0, 0.5f, 0, 0}));
}

TEST_F(WavWriter, RefusesWhatItCannotWrite) {
    StereoAudio audio;
    const struct {
        std::string path;
        std::int64_t frames;
        const char* says;
    } rows[] = {
        {(dir / "no" / "such" / "x.wav").string(), 10, "No such file or directory"},
        {(dir / "huge.wav").string(), std::int64_t{1} << 30, "too long for a WAV file"},
    };
    // 2^30 frames of two 4-byte floats are 8 GiB, twice what a WAV's 32-bit sizes can state. The
    // sound itself is empty here, so the refusal has to come from the requested frame count.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        try {
            writeWavFile(row.path, audio, row.frames);
            ADD_FAILURE() << "written";
        } catch (const RuntimeFailure& error) {
            EXPECT_EQ(std::string(error.what()).rfind(row.path + ": ", 0), 0u) << error.what();
            EXPECT_NE(std::string(error.what()).find(row.says), std::string::npos) << error.what();
        }
        // A refused write must leave nothing behind at the path, not even an empty file.
        EXPECT_FALSE(fs::exists(row.path));
    }
}

} // namespace
} // namespace vishost
