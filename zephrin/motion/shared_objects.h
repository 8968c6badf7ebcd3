// The process-wide path and oscillator that every flyer shares. The plug-in creates them at
// load, before anything else of its scene, and keeps them until it is unloaded.
#pragma once

#include "motion/phase_oscillator.h"
#include "motion/wander_path.h"

// Empty when their creation failed; users skip what needs them then.
extern WanderPath* sharedPath;
extern PhaseOscillator* sharedOscillator;

// A path in the box −10 … 10 on every axis (36 draws); sharedPath stays empty when no
// storage can be obtained. Returns sharedPath.
WanderPath* createSharedPath();
// Returns sharedOscillator, empty when no storage can be obtained.
PhaseOscillator* createSharedOscillator();

// Release them at unload; each leaves its pointer empty and may be called when it is.
void destroySharedPath();
void destroySharedOscillator();
