// The scaler's cost per frame at 1920 × 1080: the jets' 335 × 190 picture by whole blocks and
// filtered, and the flyers' 256 × 216 by whole blocks, as the writer's thread runs it.
#include <benchmark/benchmark.h>

#include <vector>

#include "sinks/frame_scaler.h"

namespace {

using namespace vishost;

void scaleFrames(benchmark::State& state, FrameSize source, ScaleMode mode) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(source.width) * source.height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
    FrameScaler scaler({1920, 1080}, mode);
    const FrameView view{source.width, source.height, pixels.data()};
    for (auto _ : state) {
        const FrameView scaled = scaler.scale(view);
        benchmark::DoNotOptimize(scaled.pixels);
        benchmark::ClobberMemory();
    }
}

void jetsCrisp(benchmark::State& state) {
    scaleFrames(state, {335, 190}, ScaleMode::crisp);
}
void jetsSmooth(benchmark::State& state) {
    scaleFrames(state, {335, 190}, ScaleMode::smooth);
}
void flyersCrisp(benchmark::State& state) {
    scaleFrames(state, {256, 216}, ScaleMode::crisp);
}

BENCHMARK(jetsCrisp)->Unit(benchmark::kMicrosecond);
BENCHMARK(jetsSmooth)->Unit(benchmark::kMicrosecond);
BENCHMARK(flyersCrisp)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
