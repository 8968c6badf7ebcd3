/*
 * Moves six control points through a box and evaluates a closed chain of three cubic curves shaped
 * by them. advance changes only the control points; the nextPoint family reads the curve at the
 * current parameter and then moves only the parameter. Callers sharing one path share that
 * parameter, so each call takes the following point. The order of the random draws decides the
 * motion, so reordering axes or points changes the path.
 */
#include "motion/wander_path.h"

#include <cmath>

#include "motion/random.h"

namespace {

constexpr float bounceSpeed = 0.02f;

// The new velocity on one axis after a step left the coordinate at c; draws only when a
// test fires, lower wall first.
void bounce(float c, float lo, float hi, float& velocity) {
    // Only the velocity changes, so the coordinate stays outside until later steps carry it back,
    // and each step that ends outside draws again. From 10.3 with a wall at 10 the return takes at
    // least about 15 steps, as the speed is at most 0.02.
    if (c < lo) velocity = randomUpTo(bounceSpeed);
    if (c > hi) velocity = -randomUpTo(bounceSpeed);
}

// A velocity component: coin for the sign, then the magnitude.
float initialVelocity() {
    // Separate statements fix the coin before the magnitude; the operands of one product could be
    // evaluated in either order.
    const bool positive = randomCoin();
    const float magnitude = randomUpTo(1.0f);
    return positive ? magnitude : -magnitude;
}

} // namespace

WanderPath::WanderPath(float minX, float maxX, float minY, float maxY, float minZ, float maxZ)
    : minX(minX), maxX(maxX), minY(minY), maxY(maxY), minZ(minZ), maxZ(maxZ) {
    for (PathPoint& p : points) {
        p.position = {0.0f, 0.0f, 0.0f};
        p.velocity.x = initialVelocity();
        p.velocity.y = initialVelocity();
        p.velocity.z = initialVelocity();
    }
    stepsPerSegment = 320;
    // With all control points at the origin, the curve is just the origin until advance has run.
    step = 0;
    segment = 0;
}

void WanderPath::advance(int count) {
    for (int i = 0; i < count; ++i) {
        for (PathPoint& p : points) {
            p.position.x += p.velocity.x;
            p.position.y += p.velocity.y;
            p.position.z += p.velocity.z;
            bounce(p.position.x, minX, maxX, p.velocity.x);
            bounce(p.position.y, minY, maxY, p.velocity.y);
            bounce(p.position.z, minZ, maxZ, p.velocity.z);
        }
    }
}

void WanderPath::sample(Point3& out) const {
    // Segment 0 uses points 0 to 3, segment 1 points 2 to 5, and segment 2 points 4, 5, 0 and 1.
    // Neighbours share a pair, whose midpoint ends one segment and begins the next with the same
    // tangent, so the closed curve has no gaps or kinks.
    const Point3& p0 = points[2 * segment].position;
    const Point3& p1 = points[2 * segment + 1].position;
    const Point3& p2 = points[(2 * segment + 2) % 6].position;
    const Point3& p3 = points[(2 * segment + 3) % 6].position;

    // The cast prevents an integer division. Step 80 of 320 gives t = 0.25 and the weights
    // 0.421875, 0.421875, 0.140625 and 0.015625, which add up to 1.
    const float tf = static_cast<float>(static_cast<double>(step) / stepsPerSegment);
    const float uf = static_cast<float>(1.0 - tf);
    const double t = tf;
    const double u = uf;
    const double w0 = u * u * u;
    const double w1 = 3.0 * t * u * u;
    const double w2 = 3.0 * t * t * u;
    const double w3 = t * t * t;

    // B0 and B3 are the midpoints of the outer pairs; B1, B2 the inner control points.
    auto coordinate = [&](float Point3::*axis) {
        const double b0 = (static_cast<double>(p0.*axis) + p1.*axis) * 0.5;
        const double b1 = p1.*axis;
        const double b2 = p2.*axis;
        const double b3 = (static_cast<double>(p2.*axis) + p3.*axis) * 0.5;
        return static_cast<float>(w0 * b0 + w1 * b1 + w2 * b2 + w3 * b3);
    };
    out.x = coordinate(&Point3::x);
    out.y = coordinate(&Point3::y);
    out.z = coordinate(&Point3::z);
}

void WanderPath::moveParameter() {
    ++step;
    // t never reaches 1, as that point is the next segment's t = 0. The equality test relies on
    // single steps, which is why nextPointBy4 loops instead of adding 4.
    if (step == stepsPerSegment) {
        step = 0;
        ++segment;
        if (segment == 3) segment = 0;
    }
}

void WanderPath::nextPoint(Point3& out) {
    sample(out);
    moveParameter();
}

void WanderPath::nextPointBy4(Point3& out) {
    sample(out);
    for (int i = 0; i < 4; ++i) moveParameter();
}

void WanderPath::nextPointOutward(Point3& out) {
    nextPoint(out);
    const double x = out.x;
    const double z = out.z;
    const double d = std::sqrt(x * x + z * z);
    if (d == 0.0) return; // on the y axis no direction leads away from it
    // For x = 3 and z = 4 the distance is 5; the point moves to 4.2 and 5.6, at distance 7.
    out.x = static_cast<float>(x + 2.0 * x / d);
    out.z = static_cast<float>(z + 2.0 * z / d);
}
