// The cost of decoding one frame's worth of sound (1/40 s) of recorded music at 44.1 kHz (Opus:
// 48 kHz), by codec: the files are made by ffmpeg from the asc-music package at the start.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "recorded_music.h"
#include "shell_command.h"
#include "sources/audio_decoder.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string music = vis::test::recordedTrack("frontiers");

class Files {
  public:
    Files() : folder(vis::test::freshFolder("vishost-decode")) {}
    ~Files() { fs::remove_all(folder); }

    // One minute of the music in `name` (its extension picks the container), or "" when
    // ffmpeg or the music is missing.
    std::string make(const std::string& name, int rate, const std::string& options) {
        const std::string path = (folder / name).string();
        if (fs::exists(path)) return path;
        const std::string command = "ffmpeg -nostdin -v quiet -y -ss 30 -t 60 -i '" + music +
                                    "' -ar " + std::to_string(rate) + " " + options + " '" + path +
                                    "'";
        return fs::exists(music) && vis::test::commandSucceeds(command) ? path : "";
    }

  private:
    fs::path folder;
};

Files& files() {
    static Files made;
    return made;
}

void decodePictures(benchmark::State& state, const std::string& name, int rate,
                    const std::string& options) {
    const std::string path = files().make(name, rate, options);
    const auto framesPerPicture = static_cast<std::size_t>(rate / 40);
    if (path.empty()) {
        state.SkipWithError("needs the ffmpeg program and the asc-music package");
        return;
    }
    auto decoder = std::make_unique<vishost::AudioDecoder>();
    decoder->open(path);
    std::vector<float> block(2 * framesPerPicture);
    for (auto _ : state) {
        if (decoder->read(block) < framesPerPicture) {
            state.PauseTiming();
            decoder = std::make_unique<vishost::AudioDecoder>();
            decoder->open(path);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(block.data());
    }
}

BENCHMARK_CAPTURE(decodePictures, Wav16, "m.wav", 44100, "-c:a pcm_s16le");
BENCHMARK_CAPTURE(decodePictures, Flac16, "m.flac", 44100, "-sample_fmt s16 -c:a flac");
BENCHMARK_CAPTURE(decodePictures, Flac24, "m24.flac", 44100, "-sample_fmt s32 -c:a flac");
BENCHMARK_CAPTURE(decodePictures, Mp3, "m.mp3", 44100, "-c:a libmp3lame -b:a 192k");
BENCHMARK_CAPTURE(decodePictures, Vorbis, "m.ogg", 44100, "-c:a libvorbis");
BENCHMARK_CAPTURE(decodePictures, Aac, "m.m4a", 44100, "-c:a aac -b:a 192k");
BENCHMARK_CAPTURE(decodePictures, Opus, "m.opus", 48000, "-c:a libopus -b:a 128k");

} // namespace

BENCHMARK_MAIN();
