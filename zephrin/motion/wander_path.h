// Six control points drifting and bouncing inside a box, and a closed curve of three cubic
// Bézier segments through them that a parameter walks 320 steps per segment.
#pragma once

#include "motion/point3.h"

struct PathPoint {
    Point3 position;
    Point3 velocity; // added to position at every advance step
};

class WanderPath {
  public:
    // Every control point starts at the origin with a random velocity in [−1, 1] per axis:
    // 36 draws, coin then magnitude, axis by axis, point by point.
    WanderPath(float minX, float maxX, float minY, float maxY, float minZ, float maxZ);

    // Writes the curve point at the parameter into out, then moves the parameter one step.
    virtual void nextPoint(Point3& out);
    virtual ~WanderPath() = default;

    // Moves the control points count steps (nothing when count ≤ 0); a point beyond a wall
    // draws a new speed of up to 0.02 back inwards on that axis.
    void advance(int count);
    // The point nextPoint would write, then the parameter moves four steps.
    void nextPointBy4(Point3& out);
    // nextPoint, then the point moves 2 units away from the y axis in the x–z plane; a point
    // on the axis stays where it is.
    void nextPointOutward(Point3& out);

    float minX, maxX, minY, maxY, minZ, maxZ;
    int stepsPerSegment; // always 320
    int step;            // 0 … stepsPerSegment − 1
    int segment;         // 0, 1 or 2
    PathPoint points[6];

  private:
    void sample(Point3& out) const;
    void moveParameter();
};
