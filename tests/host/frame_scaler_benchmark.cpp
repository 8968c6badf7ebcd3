// The scaler's cost per frame at 1920 × 1080: the jets' 335 × 190 picture by whole blocks and
// filtered, and the flyers' 256 × 216 by whole blocks, as the writer's thread runs it; and the
// jets' crisp frames written raw (to /dev/null) as blocks against the blown-up frame.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "sinks/frame_scaler.h"
#include "sinks/raw_sink.h"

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

// Standard output goes to /dev/null while the frames are written, so that only the work of
// making the bytes and the system calls is counted.
void jetsWrittenRaw(benchmark::State& state, bool asBlocks) {
    const FrameSize source{335, 190};
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(source.width) * source.height);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
    const FrameView view{source.width, source.height, pixels.data()};
    const int kept = dup(STDOUT_FILENO);
    const int sink = open("/dev/null", O_WRONLY);
    dup2(sink, STDOUT_FILENO);
    {
        ScalingSink blocks(std::make_unique<RawSink>("-"), ScaleMode::crisp);
        blocks.setOutputSize({1920, 1080});
        RawSink raw("-");
        FrameScaler scaler({1920, 1080}, ScaleMode::crisp);
        for (auto _ : state) {
            if (asBlocks)
                blocks.frame(view);
            else
                raw.frame(scaler.scale(view));
        }
    }
    dup2(kept, STDOUT_FILENO);
    close(kept);
    close(sink);
}

void jetsCrispRawAsBlocks(benchmark::State& state) {
    jetsWrittenRaw(state, true);
}
void jetsCrispRawBlownUp(benchmark::State& state) {
    jetsWrittenRaw(state, false);
}

BENCHMARK(jetsCrisp)->Unit(benchmark::kMicrosecond);
BENCHMARK(jetsCrispRawAsBlocks)->Unit(benchmark::kMicrosecond);
BENCHMARK(jetsCrispRawBlownUp)->Unit(benchmark::kMicrosecond);
BENCHMARK(jetsSmooth)->Unit(benchmark::kMicrosecond);
BENCHMARK(flyersCrisp)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
