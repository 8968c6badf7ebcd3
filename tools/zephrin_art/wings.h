// The four wings of the sprite, one a quarter. Each is painted in its quarter's own
// coordinates: u from the hinge (0, the quarter's left edge, where the wing meets the body)
// to the right edge (1), v from the front (0, the top) to the rear (1).
#pragma once

#include "paint.h"

struct WingSample {
    bool inside;
    Rgb colour; // 0 … 255 a channel
};

using WingPainter = WingSample (*)(double u, double v);

WingSample dragonflyWing(double u, double v); // top left: the plain flyer
WingSample butterflyWing(double u, double v); // top right
WingSample lunaMothWing(double u, double v);  // bottom left
WingSample beeWing(double u, double v);       // bottom right
