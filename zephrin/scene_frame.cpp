/*
 * Draws the flyers of one frame and sets up the GL state and projection they are seen through.
 * drawScene first moves the shared control points, then lets the flyers draw on top of its own
 * translation. It neither resets nor restores the matrix, so the caller has to supply a fresh
 * model-view matrix for each frame.
 */
#include <windows.h>

#include <GL/gl.h>
#include <GL/glu.h>

#include "motion/shared_objects.h"
#include "scene.h"
#include "zephrin_plugin.h"

namespace {

constexpr double fieldOfView = 45.0;
constexpr double nearPlane = static_cast<double>(0.45f); // 0.44999998807907104
constexpr double farPlane = 100.0;

void setProjection(int width, int height) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The cast keeps the fraction of the aspect ratio: 640 × 480 gives 1.333, not 1. The height
    // must not be 0.
    gluPerspective(fieldOfView, static_cast<double>(width) / height, nearPlane, farPlane);
}

} // namespace

void drawScene(VisModule* module) {
    if (sharedPath) sharedPath->advance(2);
    glTranslatef(0.0f, -3.0f, -30.0f);
    const unsigned char* spectrum = module->spectrumData[0];
    // Each flyer takes the next shared point, and plainFlyer moves the shared weight on: the
    // first one drawn sees the previous frame's weight.
    Flyer* const order[] = {threeQuarterTurnFlyer, plainFlyer, quarterTurnFlyer, halfTurnFlyer};
    for (Flyer* flyer : order)
        if (flyer) flyer->draw(spectrum);
}

void initGlState(int width, int height) {
    glShadeModel(GL_SMOOTH);
    glClearColor(0.0f, 0.0f, 0.0f, 0.5f);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    setProjection(width, height);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void resizeProjection(int width, int height) {
    if (height == 0) height = 1;
    setProjection(width, height);
    // setProjection leaves the projection matrix selected; without this the next frame's
    // translations would land in it.
    glMatrixMode(GL_MODELVIEW);
}
