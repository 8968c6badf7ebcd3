// The background cycle as pure steps: which picture a background draw shows, and how the
// frame and cycle counters move. The renderer keeps one process-wide BackgroundCycle.
#pragma once

#include "jet_planner.h"

struct BackgroundCycle {
    int frameCounter = 0;        // render calls since render last drew the background, 0 to 3
    int backgroundIndex = 0;     // step of the six-step cycle, 0 to 5
    int backgroundDrawCount = 0; // background draws since the cycle last advanced, 0 to 3
};

// The picture shown at the cycle's current step.
SourceImage currentBackground(const BackgroundCycle& cycle);

// The cycle update after a background draw: every step but the first after load lasts three
// draws.
void advanceAfterBackgroundDraw(BackgroundCycle& cycle);

// Whether this render call starts with a background draw.
bool frameDrawsBackground(const BackgroundCycle& cycle);

// The frame counter update at the end of a render call.
void advanceFrameCounter(BackgroundCycle& cycle);
