// The cost of one frame's spectrum (both channels) and of one frame of raw export.
#include <benchmark/benchmark.h>

#include "demo_piece.h"
#include "frame_clock.h"
#include "sinks/raw_sink.h"
#include "spectrum.h"

namespace {

using namespace vishost;

const StereoAudio& piece() {
    static const StereoAudio audio = synthesiseDemoPiece();
    return audio;
}

void BM_SpectrumFrame(benchmark::State& state) {
    const StereoAudio& audio = piece();
    SpectrumAnalyser analyser(audio.sampleRate, {});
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
BENCHMARK(BM_SpectrumFrame);

void BM_RawFrame335x190(benchmark::State& state) {
    std::vector<std::uint32_t> pixels(335 * 190, 0x123456);
    RawSink sink("/dev/null");
    for (auto _ : state) sink.frame({335, 190, pixels.data()});
    sink.finish();
}
BENCHMARK(BM_RawFrame335x190);

} // namespace

BENCHMARK_MAIN();
