// The three flyers that see the shared wander path turned about the vertical axis, by a
// quarter, a half and three quarters of a turn (+x towards +z), and show the other three
// quarters of the sprite texture.
#pragma once

#include "actors/flyer.h"

class QuarterTurnFlyer : public Flyer {
  public:
    Point3 blendedPosition() override;    // shared point seen as (−z, y, x)
    void drawWings(float angle) override; // texture quarter (0, 0.5)
};

class HalfTurnFlyer : public Flyer {
  public:
    Point3 blendedPosition() override;    // shared point seen as (−x, y, −z)
    void drawWings(float angle) override; // texture quarter (0.5, 0.5)
};

class ThreeQuarterTurnFlyer : public Flyer {
  public:
    Point3 blendedPosition() override;    // shared point seen as (z, y, −x)
    void drawWings(float angle) override; // texture quarter (0.5, 0)
};
