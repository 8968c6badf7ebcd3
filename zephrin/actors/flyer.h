// A flyer: a two-winged sprite that measures the loudness of its band of the spectrum, turns
// it into a wing angle and a lift, moves along a blend of its own wander path and the shared
// one, turns to face its motion and draws its wings from its quarter of the sprite texture.
#pragma once

#include "motion/delay_line.h"
#include "motion/level_history.h"
#include "motion/point3.h"
#include "motion/wander_path.h"

// The heading that faces a change of position, in degrees for glRotatef.
struct Heading {
    float yaw;   // about y: −atan2(Δz, Δx) × 57.3 − 90
    float pitch; // about x: |atan2(Δy, √(Δx² + Δz²))| × 57.3 × 0.8, never negative
};
Heading headingFor(const Point3& delta);

class Flyer {
  public:
    // Creates ownPath in the box x −20 … 20, y −10 … 10, z −30 … 30 (36 random draws); issues
    // no drawing call. When no storage is left for the path, ownPath stays empty and the
    // flyer stands on the origin of its own path.
    Flyer();
    virtual ~Flyer();
    Flyer(const Flyer&) = delete;
    Flyer& operator=(const Flyer&) = delete;

    // One frame: needs a current rendering context and the scene matrix on the model-view
    // stack, which it leaves as it found it, with texturing and the alpha test off.
    // spectrum: at least 288 values, channel 0 of the module's spectrum.
    virtual void draw(const unsigned char* spectrum);
    // The vertical lift W for loudness L, delayed by one call; updates liftLevel.
    virtual float lift(float loudness);
    // This frame's position: the own path's next point blended with the shared path's next
    // point (seen from the flyer's side) by the shared oscillator's weight.
    virtual Point3 blendedPosition();
    // The two wing quads, raised by angle degrees, from the flyer's texture quarter.
    virtual void drawWings(float angle);
    virtual int bandStart() const { return 0; }
    virtual int bandEnd() const { return 288; }
    // The band's root-mean against the range of the previous 25 frames, scaled to 0 … 90
    // (not clamped); 0 while those 25 values are all equal. Records this frame's value.
    virtual float loudness(const unsigned char* spectrum);

    float liftLevel = 0.0f; // kept to four decimal places by truncation
    Point3 previousPosition{0.0f, 0.0f, 0.0f};
    DelayLine liftDelay;
    LevelHistory levelHistory{25};
    WanderPath* ownPath = nullptr;

  protected:
    // The shared path's next point pushed outward, then the own path's next point (by 4);
    // the origin for a path that is missing.
    void takePoints(Point3& shared, Point3& own);
    // The shared oscillator's weight, 0 when it is missing.
    static double sharedWeight();
    // The wings, with the texture quarter whose corner is (s0, t0).
    static void drawWingsFrom(float angle, float s0, float t0);
};

// (1 − a)·own + a·shared, each component rounded to single precision.
Point3 blend(const Point3& own, const Point3& shared, double weight);
