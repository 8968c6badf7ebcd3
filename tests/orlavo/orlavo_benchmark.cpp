// The cost of a frame: planning alone, a whole render into the layer's window, and the floor
// it is measured against, the same copies' rows moved on a 335 x 190 buffer and nothing else.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "background_cycle.h"
#include "block_copy.h"
#include "block_copy_raster.h"
#include "plugin_session.h"

namespace {

constexpr int frameCount = 64;

struct SpectrumFrame {
    unsigned char channel0[576];
    unsigned char channel1[576];
};

// Music-like spectra: loud lows, quieter highs, beats every eight frames.
const std::vector<SpectrumFrame>& spectra() {
    static const std::vector<SpectrumFrame> frames = [] {
        std::vector<SpectrumFrame> f(frameCount);
        std::mt19937 random(40);
        for (int i = 0; i < frameCount; ++i) {
            const int beat = i % 8 == 0 ? 60 : 0;
            for (int k = 0; k < 576; ++k) {
                const int level = std::max(0, 230 - k / 2) * static_cast<int>(random() % 100) / 100;
                f[i].channel0[k] = static_cast<unsigned char>(std::min(255, level + beat));
                f[i].channel1[k] = static_cast<unsigned char>(std::min(255, level * 9 / 10 + beat));
            }
        }
        return f;
    }();
    return frames;
}

// The rows `copy` moves from source into dest once clipped to both (as BitBlt clips); a
// height of 0 when nothing is left.
layer::BlockRows clippedRows(PixelImage& dest, const PixelImage& source, const BlockCopy& copy) {
    const int cutX = std::max({0, -copy.destX, -copy.sourceX});
    const int cutY = std::max({0, -copy.destY, -copy.sourceY});
    const int x = copy.destX + cutX, y = copy.destY + cutY;
    const int fromX = copy.sourceX + cutX, fromY = copy.sourceY + cutY;
    const int width = std::min({copy.width - cutX, dest.width - x, source.width - fromX});
    const int height = std::min({copy.height - cutY, dest.height - y, source.height - fromY});
    if (width <= 0 || height <= 0) return {dest.pixels.data(), 0, source.pixels.data(), 0, 1, 0};
    return {dest.pixels.data() + static_cast<std::ptrdiff_t>(y) * dest.width + x,
            dest.width,
            source.pixels.data() + static_cast<std::ptrdiff_t>(fromY) * source.width + fromX,
            source.width,
            width,
            height};
}

void planJetsAlone(benchmark::State& state) {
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
    module->quit(module);
    session.close();
}
BENCHMARK(renderIntoLayerWindow);

// The floor of a render: the same copies, planned and clipped beforehand, done by the layer's
// own row loops (specialised for narrow widths) with no device contexts, bitmaps or calls.
void clippedCopyFloor(benchmark::State& state) {
    PixelImage window(clientWidth, clientHeight);
    const PixelImage background(clientWidth, clientHeight, 0x203060);
    const PixelImage strip(stripWidth, stripHeight, 0x2A6080);
    std::vector<std::vector<layer::BlockRows>> frames(frameCount);
    int peaks[peakTableSize] = {};
    JetPlan plan;
    const BlockCopy whole = {0, 0, clientWidth, clientHeight, SourceImage::background105, 0, 0};
    for (int i = 0; i < frameCount; ++i) {
        if (i % 4 == 0) frames[i].push_back(clippedRows(window, background, whole));
        planJets(spectra()[i].channel0, spectra()[i].channel1, peaks, plan);
        for (const BlockCopy& copy : plan) frames[i].push_back(clippedRows(window, strip, copy));
    }
    int frame = 0;
    for (auto _ : state) {
        for (const layer::BlockRows& rows : frames[frame++ % frameCount]) layer::copyBlock(rows);
        benchmark::DoNotOptimize(window.pixels.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(clippedCopyFloor);

} // namespace

BENCHMARK_MAIN();
