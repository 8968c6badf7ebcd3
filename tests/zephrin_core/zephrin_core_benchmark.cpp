// What the flyer core costs: decoding and keying the sprite once per init, and the path and
// signal work of one frame.
#include <fstream>
#include <iterator>
#include <vector>

#include <benchmark/benchmark.h>

#include "files.h"
#include "motion/level_history.h"
#include "motion/wander_path.h"
#include "sprite_texture.h"

namespace {

std::vector<unsigned char> sprite() {
    return vis::test::readBytes(ZEPHRIN_SPRITE_TGA);
}

void decodeSprite(benchmark::State& state) {
    const std::vector<unsigned char> tga = sprite();
    for (auto _ : state) {
        TgaImage image;
        benchmark::DoNotOptimize(decodeTga(tga.data(), tga.size(), image));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(tga.size()));
}
BENCHMARK(decodeSprite);

void keySprite(benchmark::State& state) {
    const std::vector<unsigned char> tga = sprite();
    TgaImage image;
    decodeTga(tga.data(), tga.size(), image);
    std::vector<unsigned char> rgba(spriteRgbaBytes);
    for (auto _ : state) benchmark::DoNotOptimize(keySpriteImage(image, rgba.data()));
}
BENCHMARK(keySprite);

// A frame's share: the shared path advances 2 and yields 4 points; each of four flyers
// advances its own path 2, samples it and queries a history of 25.
void frameOfPaths(benchmark::State& state) {
    WanderPath shared(-10, 10, -10, 10, -10, 10);
    std::vector<WanderPath> own(4, WanderPath(-20, 20, -10, 10, -30, 30));
    LevelHistory history[4];
    Point3 p;
    float lo, hi;
    for (auto _ : state) {
        shared.advance(2);
        for (int f = 0; f < 4; ++f) {
            own[f].advance(2);
            shared.nextPointOutward(p);
            own[f].nextPointBy4(p);
            benchmark::DoNotOptimize(history[f].range(lo, hi));
            history[f].push(p.x);
        }
    }
}
BENCHMARK(frameOfPaths);

} // namespace

BENCHMARK_MAIN();
