/*
 * Animates and draws a winged sprite from one frame's spectrum. A draw turns the band's loudness
 * into a wing angle and a lift, takes a position blended from two paths, and faces the change
 * since the previous frame. Level history, lift state and previous position carry over between
 * calls, so a second draw in the same frame would move the animation on again.
 */
#include "actors/flyer.h"

#include <windows.h>

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "motion/shared_objects.h"
#include "motion/storage.h"

namespace {

constexpr float loudnessScale = 90.0f;
constexpr double rootExponent = 0.5;
constexpr float liftDecay = 0.2f;
constexpr float liftThreshold = 0.7f;
constexpr float liftDivisor = 150.0f;
constexpr float liftFactor = 1.0f / 150.0f; // 0.006666667 in single precision
constexpr float liftScale = 10000.0f;
constexpr float liftStep = 0.0001f;
constexpr float wingBaseAngle = 60.0f;
constexpr float bodyScale = 0.6f;
constexpr double yawFactor = 57.3;
constexpr double yawOffset = 90.0;
constexpr double pitchFactor = 57.3 * static_cast<double>(0.8f); // 45.84000068306923
constexpr float wingSpan = 4.0f;
constexpr float wingHalfDepth = 2.0f;
constexpr float quarter = 0.5f; // a texture quarter's side in texture coordinates

} // namespace

Heading headingFor(const Point3& d) {
    const double dx = d.x, dy = d.y, dz = d.z;
    // A step along -z gives a yaw of about 0 and a step along +x gives -90. Without movement
    // atan2(0, 0) is 0, so the yaw is -90 and the pitch 0.
    const double yaw = -std::atan2(dz, dx) * yawFactor - yawOffset;
    const double pitch = std::fabs(std::atan2(dy, std::sqrt(dx * dx + dz * dz))) * pitchFactor;
    return {static_cast<float>(yaw), static_cast<float>(pitch)};
}

Point3 blend(const Point3& own, const Point3& shared, double a) {
    const double b = 1.0 - a;
    return {static_cast<float>(b * own.x + a * shared.x),
            static_cast<float>(b * own.y + a * shared.y),
            static_cast<float>(b * own.z + a * shared.z)};
}

Flyer::Flyer() {
    // The memory must be of a kind that std::free accepts: the path is built in place here, and
    // the destructor destroys it and frees the storage in two steps.
    void* storage = storageSource(sizeof(WanderPath));
    if (storage != nullptr)
        ownPath = new (storage) WanderPath(-20.0f, 20.0f, -10.0f, 10.0f, -30.0f, 30.0f);
}

Flyer::~Flyer() {
    if (ownPath == nullptr) return;
    std::destroy_at(ownPath);
    std::free(ownPath);
}

void Flyer::draw(const unsigned char* spectrum) {
    if (ownPath) ownPath->advance(2);
    const float level = loudness(spectrum);
    const float rise = lift(level);
    glPushMatrix();
    const Point3 p = blendedPosition();
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_ALPHA_TEST);
    glTranslatef(p.x, p.y + rise, p.z);
    // The lift is left out of the change, so bobbing with the music does not turn the flyer. The
    // first frame measures from the origin.
    const Point3 delta{p.x - previousPosition.x, p.y - previousPosition.y,
                       p.z - previousPosition.z};
    previousPosition = p;
    const Heading heading = headingFor(delta);
    // OpenGL applies the last call to the vertices first: the wings are scaled, turned by yaw,
    // tilted by pitch and then moved into place. Swapping the rotations would change the tilt
    // axis.
    glRotatef(heading.pitch, 1.0f, 0.0f, 0.0f);
    glRotatef(heading.yaw, 0.0f, 1.0f, 0.0f);
    glScalef(bodyScale, bodyScale, bodyScale);
    // Louder sound lowers the wings: level 0 leaves them at 60 degrees, level 90 takes them to
    // -30.
    drawWings(wingBaseAngle - level);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
    glPopMatrix();
}

float Flyer::loudness(const unsigned char* spectrum) {
    float min = 0.0f, max = 0.0f;
    // The range is read before this frame's value is pushed, so a new peak can pass 90: with min
    // 4, max 8 and r = 10 the result is 135.
    levelHistory.range(min, max);
    int sum = 0;
    for (int i = bandStart(); i < bandEnd(); ++i) sum += spectrum[i];
    const double mean = static_cast<double>(sum) / (bandEnd() - bandStart());
    const float r = static_cast<float>(std::pow(mean, rootExponent));
    // Pushed before the early return below; otherwise a history of equal values would never change
    // and the band would stay at rest.
    levelHistory.push(r);
    // A history of one value has no range to scale against: such a band is at rest.
    if (max == min) return 0.0f;
    return static_cast<float>((static_cast<double>(r) - min) / (static_cast<double>(max) - min) *
                              loudnessScale);
}

float Flyer::lift(float level) {
    // At a steady level of 90 from rest, t runs about 0.6, 1.0, 1.4, 1.63: once liftLevel passes
    // 0.7 the added part is divided by it, which slows the growth. A liftLevel between 0 and 0.2
    // makes c negative.
    const double c = liftLevel > 0.0f ? static_cast<double>(liftLevel) - liftDecay : 0.0;
    const double d = liftLevel > liftThreshold
                         ? level / (static_cast<double>(liftLevel) * liftDivisor)
                         : static_cast<double>(level) * liftFactor;
    const float t = static_cast<float>(c + d);
    // Truncation toward zero keeps four decimal places; a double holds any whole part.
    liftLevel = static_cast<float>(std::trunc(static_cast<double>(t) * liftScale) * liftStep);
    // The delay line gets the untruncated t; only the value carried into the next call is cut to
    // four places.
    liftDelay.push(t);
    return liftDelay.read();
}

void Flyer::takePoints(Point3& shared, Point3& own) {
    // Both points are zeroed first because a missing path leaves its point untouched.
    shared = {0.0f, 0.0f, 0.0f};
    own = {0.0f, 0.0f, 0.0f};
    if (sharedPath) sharedPath->nextPointOutward(shared);
    if (ownPath) ownPath->nextPointBy4(own);
}

double Flyer::sharedWeight() {
    return sharedOscillator ? sharedOscillator->value() : 0.0;
}

Point3 Flyer::blendedPosition() {
    Point3 shared, own;
    takePoints(shared, own);
    // Only the plain flyer moves the shared weight on, once per frame.
    if (sharedOscillator) sharedOscillator->advance();
    // The weight is read after the advance above, so the blend uses this frame's value.
    return blend(own, shared, sharedWeight());
}

void Flyer::drawWings(float angle) {
    drawWingsFrom(angle, 0.0f, 0.0f);
}

void Flyer::drawWingsFrom(float angle, float s0, float t0) {
    glColor3f(1.0f, 1.0f, 1.0f);
    for (float tip : {wingSpan, -wingSpan}) {
        glPushMatrix();
        // The opposite angle for the -x wing raises both tips alike: at 60 degrees each is 4 * sin
        // 60, about 3.46, above the hinge.
        glRotatef(tip > 0.0f ? angle : -angle, 0.0f, 0.0f, 1.0f);
        glBegin(GL_QUADS);
        // s runs from hinge to tip and t from front (-z) to rear, for both wings, so the second is
        // a mirror image. Its corners also wind the other way, which matters if face culling is
        // on.
        glTexCoord2f(s0, t0 + quarter);
        glVertex3f(0.0f, 0.0f, wingHalfDepth);
        glTexCoord2f(s0, t0);
        glVertex3f(0.0f, 0.0f, -wingHalfDepth);
        glTexCoord2f(s0 + quarter, t0);
        glVertex3f(tip, 0.0f, -wingHalfDepth);
        glTexCoord2f(s0 + quarter, t0 + quarter);
        glVertex3f(tip, 0.0f, wingHalfDepth);
        glEnd();
        glPopMatrix();
    }
}
