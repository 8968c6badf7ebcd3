/*
 * takePoints fills both points, the shared one is turned by swapping or negating x and z, and
 * blend mixes it with the flyer's own unturned point, while the wings differ only in the two
 * offsets passed to drawWingsFrom.
 */
#include "actors/flyer_variants.h"

// The variants take the weight without advancing the oscillator: the plain flyer does that.

Point3 QuarterTurnFlyer::blendedPosition() {
    Point3 s, own;
    takePoints(s, own);
    // The shared point (1, 2, 3) enters the blend as (−3, 2, 1).
    return blend(own, {-s.z, s.y, s.x}, sharedWeight());
}

void QuarterTurnFlyer::drawWings(float angle) {
    drawWingsFrom(angle, 0.0f, 0.5f);
}

Point3 HalfTurnFlyer::blendedPosition() {
    Point3 s, own;
    takePoints(s, own);
    return blend(own, {-s.x, s.y, -s.z}, sharedWeight());
}

void HalfTurnFlyer::drawWings(float angle) {
    drawWingsFrom(angle, 0.5f, 0.5f);
}

Point3 ThreeQuarterTurnFlyer::blendedPosition() {
    Point3 s, own;
    takePoints(s, own);
    return blend(own, {s.z, s.y, -s.x}, sharedWeight());
}

void ThreeQuarterTurnFlyer::drawWings(float angle) {
    drawWingsFrom(angle, 0.5f, 0.0f);
}
