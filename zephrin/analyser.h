// The spectrum analyser of the second module: 288 bars along the bottom of the picture, one
// per value of channel 0 from index 0 to 287, and four meters at the bottom right showing how
// far the overall level ranged over the last 2, 5, 10 and 20 frames.
#pragma once

#include "motion/level_history.h"

constexpr int analyserBandLength = 288; // values 0 … 287 of channel 0

// The meters' histories, of lengths 2, 5, 10 and 20; the scene creates them at load (empty
// until then, and a missing one draws no meter).
extern LevelHistory* meterHistory2;
extern LevelHistory* meterHistory5;
extern LevelHistory* meterHistory10;
extern LevelHistory* meterHistory20;

// v / 256 + 0.02 in single precision: the height of the bar for the value v.
float barHeight(unsigned char value);
// The overall level: the mean of the 288 values raised to the power 1.2, 0 … about 772.41.
float spectrumLevel(const unsigned char* channel0);

// Both start and end with the model-view matrix as they found it.
void drawSpectrumBars(const unsigned char* channel0);
// Records the level in the four histories, then draws one meter per history.
void drawLevelMeters(const unsigned char* channel0);
