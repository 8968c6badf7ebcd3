// The scene's process-wide objects, built while the library loads, in this order: the shared
// path and oscillator, the meter histories of lengths 2, 5, 10 and 20, then plainFlyer,
// threeQuarterTurnFlyer, halfTurnFlyer and quarterTurnFlyer. Each flyer's path draws its 36
// random numbers in that order, before init seeds the generator, so the start is the same at
// every load. Unloading destroys them in the reverse order.
#pragma once

#include "actors/flyer.h"
#include "actors/flyer_variants.h"

// Empty only when no storage was left for them at load; a missing flyer is not drawn.
extern Flyer* plainFlyer;
extern ThreeQuarterTurnFlyer* threeQuarterTurnFlyer;
extern HalfTurnFlyer* halfTurnFlyer;
extern QuarterTurnFlyer* quarterTurnFlyer;
