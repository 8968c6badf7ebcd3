#include <windows.h>

#include <GL/gl.h>

#include "analyser.h"
#include "zephrin_plugin.h"

VisHeader flyerHeader = {visHeaderVersion, "Zephrin Visualization v0.1", getModule};

namespace {

// The two modules differ only in their name and their render; both ask for no latency and a
// 25 ms delay, and the player fills in the window and instance.
constexpr VisModule flyerModuleRecord(const char* description, int(__cdecl* render)(VisModule*)) {
    return {.description = description,
            .parentWindow = nullptr,
            .instance = nullptr,
            .sampleRate = 0,
            .channelCount = 0,
            .latencyMs = 0,
            .delayMs = 25,
            .spectrumChannels = 2,
            .waveformChannels = 0,
            .spectrumData = {},
            .waveformData = {},
            .config = config,
            .init = init,
            .render = render,
            .quit = quit,
            .userData = nullptr};
}

} // namespace

VisModule flyerModule = flyerModuleRecord("Zephrin", renderFlyers);
VisModule analyserModule =
    flyerModuleRecord("Zephrin + Spectrum Analyser", renderFlyersWithAnalyser);

VIS_EXPORT VisHeader* __cdecl winampVisGetHeader() {
    return &flyerHeader;
}

VisModule* __cdecl getModule(int index) {
    switch (index) {
    case 0:
        return &flyerModule;
    case 1:
        return &analyserModule;
    default:
        return nullptr;
    }
}

int __cdecl renderFlyers(VisModule* module) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    drawScene(module);
    SwapBuffers(windowDc);
    return 0;
}

int __cdecl renderFlyersWithAnalyser(VisModule* module) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Texturing is still on from the texture build in the first frame after init; the bars
    // and meters carry no texture coordinates and are drawn untextured in every frame.
    glDisable(GL_TEXTURE_2D);
    drawLevelMeters(module->spectrumData[0]);
    drawSpectrumBars(module->spectrumData[0]);
    drawScene(module);
    SwapBuffers(windowDc);
    return 0;
}
