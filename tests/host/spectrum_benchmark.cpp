// The cost of one frame's spectrum (both channels), in order and after a seek, and of one
// frame of raw export.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "analysis/frame_clock.h"
#include "analysis/spectrum.h"
#include "sinks/raw_sink.h"
#include "sources/demo_piece.h"

namespace {

using namespace vishost;

const StereoAudio& piece() {
    static const StereoAudio audio = synthesiseDemoPiece();
    return audio;
}

// One frame after another, as an export asks for them; the argument is 0 for automatic
// levels (which also measure a block of sound every FFT window), 1 for fixed ones.
void BM_SpectrumFrame(benchmark::State& state) {
    const StereoAudio& audio = piece();
    SpectrumSettings settings;
    if (state.range(0) == 1) settings.levels = LevelMode::fixed;
    SpectrumAnalyser analyser(audio.sampleRate, settings);
    unsigned char out[2][spectrumBands];
    std::int64_t frame = 0;
    const std::int64_t frames = frameCountFor(audio.frames(), audio.sampleRate, {40, 1});
    for (auto _ : state) {
        analyser.analyse(audio.samples.data(), audio.frames(),
                         frameStartSample(frame, audio.sampleRate, {40, 1}), out);
        benchmark::DoNotOptimize(out);
        frame = (frame + 1) % frames;
    }
}
BENCHMARK(BM_SpectrumFrame)->Arg(0)->Arg(1);

// A frame anywhere in the 30 s piece after a frame anywhere else, as the live view asks after
// a seek: the automatic levels go back to a checkpoint or forward through the blocks between.
void BM_SpectrumFrameAfterSeek(benchmark::State& state) {
    const StereoAudio& audio = piece();
    SpectrumAnalyser analyser(audio.sampleRate, {});
    unsigned char out[2][spectrumBands];
    std::uint32_t position = 12345;
    for (auto _ : state) {
        position = position * 1664525u + 1013904223u;
        analyser.analyse(audio.samples.data(), audio.frames(),
                         static_cast<std::int64_t>(position % audio.frames()), out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SpectrumFrameAfterSeek);

// To standard output, pointed at /dev/null meanwhile: a file sink would be staged and renamed
// over the path it is given, and over /dev/null that replaces the device.
void BM_RawFrame335x190(benchmark::State& state) {
    std::vector<std::uint32_t> pixels(335 * 190, 0x123456);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) {
        state.SkipWithError("cannot point standard output at /dev/null");
    } else {
        RawSink sink("-");
        for (auto _ : state) sink.frame({335, 190, pixels.data()});
        sink.finish();
    }
    if (null >= 0) close(null);
    if (saved >= 0) {
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
}
BENCHMARK(BM_RawFrame335x190);

} // namespace

BENCHMARK_MAIN();
