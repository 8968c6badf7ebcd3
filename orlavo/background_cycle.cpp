/*
 * Steps through a fixed sequence of six pictures by counting draws, with all changing state in the
 * caller's struct.
 */
#include "background_cycle.h"

namespace {

constexpr SourceImage cycleImages[6] = {
    SourceImage::background105, SourceImage::background102, SourceImage::background108,
    SourceImage::background102, SourceImage::background105, SourceImage::background108,
};

} // namespace

SourceImage currentBackground(const BackgroundCycle& cycle) {
    return cycleImages[cycle.backgroundIndex];
}

void advanceAfterBackgroundDraw(BackgroundCycle& cycle) {
    // Tested before this draw is counted: from zero, picture 105 gets draws 1 to 4; the reset is
    // then followed by the increment to 1, so 102 gets draws 5 to 7.
    if (cycle.backgroundDrawCount == 3) {
        cycle.backgroundIndex = (cycle.backgroundIndex + 1) % 6;
        cycle.backgroundDrawCount = 0;
    }
    ++cycle.backgroundDrawCount;
}

bool frameDrawsBackground(const BackgroundCycle& cycle) {
    return cycle.frameCounter == 0;
}

void advanceFrameCounter(BackgroundCycle& cycle) {
    cycle.frameCounter = (cycle.frameCounter + 1) % 4;
}
