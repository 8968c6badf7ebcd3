// Several songs in one run, as users give them: recorded music at different rates and channel
// counts plays as one sound, whose automatic levels carry on from song to song; a song that
// cannot be played is refused before anything starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ffprobe.h"
#include "host_process.h"
#include "shell_command.h"
#include "sources/playlist.h"
#include "sources/sound_excerpt.h"

namespace vishost::test {
namespace {

namespace fs = std::filesystem;
using vis::test::runCommand;
using vis::test::shellQuoted;

const std::string& musicFile = recordedMusic;
constexpr std::size_t spectrumFrameBytes = 1152;

class Songs : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        skipReason = songsMissing();
        if (!skipReason.empty()) return;
        folder = freshFolder("songs");
        const std::string cut = "ffmpeg -v error -nostdin -y -i " + shellQuoted(musicFile) + " ";
        const std::vector<std::string> commands = {
            // Loud, then 24 dB quieter: the quiet song shows darker after the loud one.
            cut + "-ss 60 -t 3 -ar 44100 -c:a pcm_s16le " + shellQuoted(at("loud.wav")),
            cut + "-ss 80 -t 2 -ar 44100 -af volume=-24dB -c:a pcm_s16le " +
                shellQuoted(at("quiet.wav")),
            "ffmpeg -v error -nostdin -y -i " + shellQuoted(at("loud.wav")) + " -i " +
                shellQuoted(at("quiet.wav")) +
                " -filter_complex concat=n=2:v=0:a=1 -c:a pcm_s16le " +
                shellQuoted(at("joined.wav")),
            // Other rates, channels and formats.
            cut + "-ss 90 -t 2.5 -ar 48000 -ac 1 -c:a flac " + shellQuoted(at("mono48.flac")),
            cut + "-ss 100 -t 1.5 -ar 32000 -c:a libvorbis " + shellQuoted(at("song32.ogg")),
        };
        for (const std::string& command : commands)
            if (const auto made = runCommand(command); made.exitCode != 0) {
                skipReason = "ffmpeg could not make the songs: " + made.output;
                return;
            }
    }
    static void TearDownTestSuite() {
        if (!folder.empty()) fs::remove_all(folder);
    }
    void SetUp() override {
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
    }
    static std::string at(const std::string& name) { return folder + "/" + name; }

    // The spectra an export of `sound` (one or more songs) hands to the plug-in.
    static std::string spectra(const std::vector<std::string>& sound,
                               const std::vector<std::string>& options, const std::string& name) {
        std::vector<std::string> args = {ORLAVO_PATH};
        for (const std::string& song : sound) args.push_back(at(song));
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"--spectrum-out", at(name + ".spectrum")});
        const HostRun run = runHost(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return readFile(at(name + ".spectrum"));
    }

    static inline std::string folder;
    static inline std::string skipReason;
};

// One video of all the songs, with their sound, at the first song's rate: frames and sound
// as long as the songs together.
TEST_F(Songs, ExportHoldsEverySongInTurn) {
    struct Row {
        const char* name;
        std::vector<std::string> songs;
        double seconds;
        int rate;
        std::string input = ""; // what "-" reads
    };
    const Row rows[] = {
        {"44k-48k-32k", {"loud.wav", "mono48.flac", "song32.ogg"}, 3 + 2.5 + 1.5, 44100},
        {"48k-44k", {"mono48.flac", "loud.wav"}, 2.5 + 3, 48000},
        {"stdin-between", {"song32.ogg", "-", "loud.wav"}, 1.5 + 2.5 + 3, 32000, "mono48.flac"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string out = at(std::string(row.name) + ".mp4");
        std::vector<std::string> args = {ORLAVO_PATH};
        for (const std::string& song : row.songs) args.push_back(song == "-" ? song : at(song));
        args.insert(args.end(), {"--out", out});
        const HostRun run = runHost(args, "", row.input.empty() ? "" : at(row.input));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::int64_t frames = std::llround(row.seconds * 40);
        // The resampled songs may end a sample either side of their exact length.
        const vis::test::Probe probe = vis::test::probeMedia(out);
        EXPECT_NEAR(probe.videoFrames, frames, 1) << probe.text;
        EXPECT_NEAR(probe.audioSeconds, row.seconds, 0.05) << probe.text;
        EXPECT_EQ(probe.sampleRate, row.rate) << probe.text;
        EXPECT_EQ(probe.channels, 2) << probe.text;
        // The closing line counts the whole run.
        EXPECT_NE(run.err.find(": " + std::to_string(probe.videoFrames) + " frames, "),
                  std::string::npos)
            << run.err;
    }
}

// On a terminal the progress line counts the frames of all the songs (their stated lengths).
TEST_F(Songs, ProgressCountsEverySong) {
    std::string inner = VISHOST_PATH;
    for (const std::string& word : {std::string(ORLAVO_PATH), at("loud.wav"), at("mono48.flac"),
                                    at("song32.ogg"), std::string("--out"), at("progress.rgb")})
        inner.append(" ").append(shellQuoted(word));
    std::string command = "script -qec ";
    command.append(shellQuoted(inner)).append(" /dev/null");
    const auto run = runCommand(command);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::size_t slash = run.output.find("/", run.output.find("vishost: frame "));
    ASSERT_NE(slash, std::string::npos) << run.output;
    EXPECT_NEAR(std::stoll(run.output.substr(slash + 1)), 280, 2) << run.output;
}

// Everything `source` hands out from here on.
std::vector<float> readAll(SoundSource& source) {
    std::vector<float> all, block(2 * 4096);
    while (const std::size_t got = source.read(block))
        all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * 2));
    return all;
}

// A step back (the live view's, past what it holds) opens the song it lands in again and
// reads on from its start: the same sound as the first time, also inside an excerpt.
TEST_F(Songs, RewindStartsTheSongAgainWithTheSameSound) {
    const std::vector<std::string> paths = {at("loud.wav"), at("mono48.flac"), at("quiet.wav")};
    Playlist first(paths);
    const std::vector<float> whole = readAll(first);
    const std::vector<std::int64_t> starts = first.songStarts();
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[1], 3 * 44100);
    for (const std::int64_t frame : {starts[2] + 1000, starts[1] + 10, std::int64_t{5}}) {
        SCOPED_TRACE(frame);
        const std::int64_t song = *(std::upper_bound(starts.begin(), starts.end(), frame) - 1);
        ASSERT_EQ(first.rewindTo(frame), song);
        const std::vector<float> again = readAll(first);
        EXPECT_TRUE(std::equal(again.begin(), again.end(), whole.begin() + song * 2, whole.end()));
        EXPECT_EQ(again.size(), whole.size() - static_cast<std::size_t>(song * 2));
    }
    // From 2 s to 6 s of the list: the excerpt goes back to its own start at most.
    SoundExcerpt excerpt(std::make_unique<Playlist>(paths), 2.0, 4.0);
    const std::vector<float> part = readAll(excerpt);
    ASSERT_EQ(part.size(), 2u * 4 * 44100);
    for (const std::int64_t frame : {std::int64_t{44100 + 5}, std::int64_t{100}}) {
        SCOPED_TRACE(frame);
        const std::int64_t landed = excerpt.rewindTo(frame);
        EXPECT_EQ(landed, frame > starts[1] - 2 * 44100 ? starts[1] - 2 * 44100 : 0);
        const std::vector<float> again = readAll(excerpt);
        EXPECT_TRUE(std::equal(again.begin(), again.end(), part.begin() + landed * 2, part.end()));
        EXPECT_EQ(again.size(), part.size() - static_cast<std::size_t>(landed * 2));
    }
}

// A long list holds one file open at a time: a hundred songs play under a limit of 64 open
// files.
TEST_F(Songs, LongListKeepsOneFileOpen) {
    const std::string song = at("tenth.flac");
    ASSERT_EQ(runCommand("ffmpeg -v error -nostdin -y -i " + shellQuoted(at("loud.wav")) +
                         " -t 0.1 " + shellQuoted(song))
                  .exitCode,
              0);
    std::vector<std::string> words = {VISHOST_PATH, ORLAVO_PATH};
    words.insert(words.end(), 100, song);
    words.insert(words.end(), {"--out", at("hundred.rgb")});
    std::string command = "ulimit -n 64 &&";
    for (const std::string& word : words) command.append(" ").append(shellQuoted(word));
    const auto run = runCommand(command);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(fs::file_size(at("hundred.rgb")), 400u * 335 * 190 * 3);
}

// The songs are one sound to the analysis: their spectra are those of the same sound in one
// file, also for an excerpt across the join, so the quiet song's first frames still have the
// loud song's levels, where alone it starts from levels of its own.
TEST_F(Songs, LevelsCarryOnFromSongToSong) {
    const std::vector<std::vector<std::string>> options = {
        {}, {"--start", "2", "--duration", "2"}, {"--levels", "fixed"}};
    for (std::size_t i = 0; i < options.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string list =
            spectra({"loud.wav", "quiet.wav"}, options[i], "list" + std::to_string(i));
        const std::string joined = spectra({"joined.wav"}, options[i], "one" + std::to_string(i));
        EXPECT_GT(list.size(), 0u);
        EXPECT_EQ(list.size(), joined.size());
        EXPECT_TRUE(list == joined) << "the songs' spectra differ from the joined file's";
    }
    // The quiet song alone, and in the list (from frame 120: 3 s at 40 fps).
    const std::string list = spectra({"loud.wav", "quiet.wav"}, {}, "list");
    const std::string alone = spectra({"quiet.wav"}, {}, "alone");
    ASSERT_EQ(list.size(), 200 * spectrumFrameBytes);
    ASSERT_EQ(alone.size(), 80 * spectrumFrameBytes);
    const auto sum = [](const std::string& frames, std::size_t first, std::size_t count) {
        long total = 0;
        for (std::size_t k = first; k < first + count; ++k)
            for (std::size_t b = 0; b < 288; ++b)
                total += static_cast<unsigned char>(frames[k * spectrumFrameBytes + b]);
        return total;
    };
    const long carried = sum(list, 120, 10), fresh = sum(alone, 0, 10);
    EXPECT_LT(carried * 2, fresh) << "after the loud song the quiet one should show darker ("
                                  << carried << " against " << fresh << ")";
}

// A song that cannot be played, anywhere in the list, is refused before the run starts: one
// line naming it, exit 2, nothing written.
TEST_F(Songs, UnplayableSongIsRefusedUpFront) {
    {
        std::ofstream(at("text.mp3")) << "not music\n";
        std::ofstream(at("empty.flac"));
    }
    struct Row {
        std::vector<std::string> songs;
        std::string says;
    };
    const Row rows[] = {
        {{"loud.wav", "missing.flac", "quiet.wav"}, at("missing.flac") + ": "},
        {{"loud.wav", "quiet.wav", "text.mp3"}, at("text.mp3") + ": not audio that FFmpeg reads"},
        {{"empty.flac", "loud.wav"}, at("empty.flac") + ": "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.says);
        const std::string out = at("refused.mp4");
        std::vector<std::string> args = {ORLAVO_PATH};
        for (const std::string& song : row.songs) args.push_back(at(song));
        args.insert(args.end(), {"--out", out});
        const HostRun run = runHost(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.err.rfind("vishost: " + row.says, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

} // namespace
} // namespace vishost::test
