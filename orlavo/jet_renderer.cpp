// The two drawing passes. Each acquires the window's device context, one bitmap and a memory
// context, copies, and releases all it got before returning, also when something was missing.
#include "orlavo_plugin.h"

int peakTable[peakTableSize];
BackgroundCycle backgroundCycle;

namespace {

JetPlan framePlan; // process-wide so that a frame allocates nothing

// What one pass holds while it copies from a bitmap; null where an acquisition failed.
struct BitmapPass {
    HDC windowDc = nullptr;
    HBITMAP bitmap = nullptr;
    HDC memoryDc = nullptr;
    HGDIOBJ keptObject = nullptr;
};

// Acquires the window context, the bitmap and a memory context with the bitmap selected.
BitmapPass beginPass(HINSTANCE instance, SourceImage image) {
    BitmapPass pass;
    pass.windowDc = GetDC(pluginWindow);
    pass.bitmap = LoadBitmapA(instance, MAKEINTRESOURCEA(static_cast<int>(image)));
    pass.memoryDc = CreateCompatibleDC(nullptr);
    if (pass.memoryDc != nullptr && pass.bitmap != nullptr)
        pass.keptObject = SelectObject(pass.memoryDc, pass.bitmap);
    return pass;
}

// Releases what beginPass got, in reverse order.
void endPass(const BitmapPass& pass) {
    if (pass.keptObject != nullptr) SelectObject(pass.memoryDc, pass.keptObject);
    if (pass.bitmap != nullptr) DeleteObject(pass.bitmap);
    if (pass.memoryDc != nullptr) DeleteDC(pass.memoryDc);
    if (pass.windowDc != nullptr) ReleaseDC(pluginWindow, pass.windowDc);
}

} // namespace

int __cdecl render(VisModule* module) {
    if (frameDrawsBackground(backgroundCycle)) drawBackground(module);
    drawJets(module);
    advanceFrameCounter(backgroundCycle);
    return 0;
}

void drawBackground(VisModule* module) {
    const BitmapPass pass = beginPass(module->instance, currentBackground(backgroundCycle));
    BitBlt(pass.windowDc, 0, 0, clientWidth, clientHeight, pass.memoryDc, 0, 0, SRCCOPY);
    endPass(pass);
    advanceAfterBackgroundDraw(backgroundCycle);
}

void drawJets(VisModule* module) {
    planJets(module->spectrumData[0], module->spectrumData[1], peakTable, framePlan);
    const BitmapPass pass = beginPass(module->instance, SourceImage::colourStrip);
    for (const BlockCopy& copy : framePlan)
        BitBlt(pass.windowDc, copy.destX, copy.destY, copy.width, copy.height, pass.memoryDc,
               copy.sourceX, copy.sourceY, SRCCOPY);
    endPass(pass);
}
