// The cost of a frame: planning alone, a whole render into the layer's window, and the floor
// it is measured against, a plain clipped-copy loop doing the same copies on a 335 x 190
// buffer.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "background_cycle.h"
#include "block_copy_raster.h"
#include "plugin_session.h"

namespace {

// A multiple of both 4 and 8, so the background draws and the beats keep their rhythm when the
// frame index wraps from 63 to 0.
constexpr int frameCount = 64;

struct SpectrumFrame {
    unsigned char channel0[576];
    unsigned char channel1[576];
};

// Music-like spectra: loud lows, quieter highs, beats every eight frames.
const std::vector<SpectrumFrame>& spectra() {
    // Built once, on the first call, and shared by the benchmarks. The fixed seed gives them the
    // same bytes on every run.
    static const std::vector<SpectrumFrame> frames = [] {
        std::vector<SpectrumFrame> f(frameCount);
        std::mt19937 random(40);
        for (int i = 0; i < frameCount; ++i) {
            const int beat = i % 8 == 0 ? 60 : 0;
            for (int k = 0; k < 576; ++k) {
                // Integer arithmetic, multiplied before it is divided: at k = 0 the largest level
                // is 230 * 99 / 100 = 227. From k = 460 the first factor is 0, leaving the beat
                // alone.
                const int level = std::max(0, 230 - k / 2) * static_cast<int>(random() % 100) / 100;
                // The clamp matters on beats: 227 + 60 = 287 would wrap to 31 in a byte, but is
                // stored as 255.
                f[i].channel0[k] = static_cast<unsigned char>(std::min(255, level + beat));
                f[i].channel1[k] = static_cast<unsigned char>(std::min(255, level * 9 / 10 + beat));
            }
        }
        return f;
    }();
    return frames;
}

void planJetsAlone(benchmark::State& state) {
    // Kept across iterations, because the held peaks of one frame decide which jets fall in the
    // next.
    int peaks[peakTableSize] = {};
    JetPlan plan;
    int frame = 0;
    for (auto _ : state) {
        const SpectrumFrame& s = spectra()[frame++ % frameCount];
        planJets(s.channel0, s.channel1, peaks, plan);
        benchmark::DoNotOptimize(plan.count);
    }
}
BENCHMARK(planJetsAlone);

void renderIntoLayerWindow(benchmark::State& state) {
    PluginSession session;
    std::string error;
    // init runs only if open succeeded, since `||` stops at the first failure.
    if (!session.open(ORLAVO_PLUGIN_PATH, 0, error) || session.module->init(session.module) != 0) {
        state.SkipWithError(("cannot run the plug-in: " + error).c_str());
        session.close();
        return;
    }
    VisModule* module = session.module;
    int frame = 0;
    for (auto _ : state) {
        const SpectrumFrame& s = spectra()[frame++ % frameCount];
        std::copy(std::begin(s.channel0), std::end(s.channel0), module->spectrumData[0]);
        std::copy(std::begin(s.channel1), std::end(s.channel1), module->spectrumData[1]);
        benchmark::DoNotOptimize(module->render(module));
    }
    // quit goes through the module pointer taken from the session, so it comes before close.
    module->quit(module);
    session.close();
}
BENCHMARK(renderIntoLayerWindow);

// The same copies a render issues, planned beforehand, executed by plain memcpy per row.
void clippedCopyFloor(benchmark::State& state) {
    // Planned in frame order with one shared peak table, so the jets fall as they would in a
    // running sequence and no planning is timed.
    std::vector<JetPlan> plans(frameCount);
    int peaks[peakTableSize] = {};
    for (int i = 0; i < frameCount; ++i)
        planJets(spectra()[i].channel0, spectra()[i].channel1, peaks, plans[i]);
    PixelImage window(clientWidth, clientHeight);
    const PixelImage background(clientWidth, clientHeight, 0x203060);
    PixelImage strip(stripWidth, stripHeight, 0x2A6080);
    const BlockCopy whole = {0, 0, clientWidth, clientHeight, SourceImage::background105, 0, 0};
    int frame = 0;
    for (auto _ : state) {
        // The whole background goes first on every fourth frame, as the jets are copied over it.
        if (frame % 4 == 0) applyCopy(window, background, whole);
        for (const BlockCopy& copy : plans[frame % frameCount]) applyCopy(window, strip, copy);
        ++frame;
        benchmark::DoNotOptimize(window.pixels.data());
        // Makes the compiler treat the pixels as observed, so the copies cannot be dropped as dead
        // stores.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(clippedCopyFloor);

} // namespace

BENCHMARK_MAIN();
