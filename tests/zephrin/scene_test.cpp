// The scene frame: the order in which the four flyers take the shared path's points and the
// shared weight, their equal beat, the projection, and the picture of four flyers.
#include <windows.h>

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "files.h"
#include "gl_window.h"
#include "png_frame.h"
#include "scene.h"
#include "sprite_texture.h"
#include "test_doubles.h"
#include "zephrin_plugin.h"

namespace {

class SceneFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        gl = std::make_unique<GlWindow>(256, 216);
        initGlState(256, 216);
    }
    // One frame as renderFlyers draws it, without the swap.
    void frame() {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        drawScene(&module);
    }
    std::unique_ptr<GlWindow> gl;
    VisModule module = {};
};

TEST_F(SceneFrame, FlyersTakeConsecutiveSharedPointsAndOnlyPlainFlyerMovesTheWeight) {
    FixedPath path({1.8f, 1.0f, 2.4f});
    FixedOscillator oscillator(-1.0); // the real weight
    ScopedShared scope(&path, &oscillator);

    frame(); // silence still moves everything on
    // Drawn in the order threeQuarterTurnFlyer, plainFlyer, quarterTurnFlyer, halfTurnFlyer.
    EXPECT_EQ(path.steps, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(oscillator.phasesRead, (std::vector<float>{0.0f, 0.004f, 0.004f, 0.004f}))
        << "the first drawn blends with 0.5, the rest with (sin 0.004 + 1) / 2";
    for (int i = 0; i < 6; ++i) // the control points wandered two steps
        EXPECT_EQ(path.points[i].position.x, 2 * path.points[i].velocity.x) << "P" << i;

    frame();
    EXPECT_EQ(path.steps, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(oscillator.phasesRead[4], 0.004f);
    EXPECT_EQ(oscillator.phasesRead[5], 0.008f);
}

TEST_F(SceneFrame, AllFourFlyersBeatAndRiseInUnison) {
    Flyer* const flyers[] = {plainFlyer, threeQuarterTurnFlyer, halfTurnFlyer, quarterTurnFlyer};
    for (int n = 0; n < 40; ++n) {
        for (int i = 0; i < 288; ++i)
            module.spectrumData[0][i] = static_cast<unsigned char>((i * 13 + n * n * 29) % 256);
        frame();
        for (Flyer* flyer : flyers) {
            EXPECT_EQ(flyer->liftLevel, plainFlyer->liftLevel) << "frame " << n;
            EXPECT_EQ(flyer->liftDelay.read(), plainFlyer->liftDelay.read()) << "frame " << n;
            EXPECT_EQ(std::memcmp(flyer->levelHistory.values, plainFlyer->levelHistory.values,
                                  25 * sizeof(float)),
                      0)
                << "frame " << n << ": the same loudness, so the same wing angle";
        }
    }
    EXPECT_NE(plainFlyer->liftLevel, 0.0f);
}

// The projection's aspect ratio: the x and y scales of gluPerspective give it.
double aspectOf(const GLfloat* projection) {
    return static_cast<double>(projection[5]) / projection[0];
}

TEST_F(SceneFrame, InitSetsTheModelViewToIdentityAndResizeKeepsIt) {
    GLint viewport[4];
    GLfloat projection[16], modelView[16];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
    EXPECT_EQ(viewport[2], 256);
    EXPECT_EQ(viewport[3], 216);
    EXPECT_NEAR(aspectOf(projection), 256.0 / 216.0, 1e-6);
    EXPECT_NEAR(projection[5], 1.0 / std::tan(22.5 * M_PI / 180.0), 1e-6); // 45° of view
    const GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(std::memcmp(modelView, identity, sizeof identity), 0);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));

    glTranslatef(1.0f, 2.0f, 3.0f);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelView);
    resizeProjection(300, 0); // a height of 0 counts as 1
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    EXPECT_EQ(viewport[2], 300);
    EXPECT_EQ(viewport[3], 1);
    EXPECT_NEAR(aspectOf(projection), 300.0, 1e-3);
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    GLfloat after[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    EXPECT_EQ(std::memcmp(modelView, after, sizeof after), 0);
}

// Non-black areas of at least minimumSize pixels, 8-connected.
int countBlobs(const vislayer::PixelView& view, int minimumSize) {
    std::vector<char> seen(static_cast<std::size_t>(view.width) * view.height, 0);
    int blobs = 0;
    for (int start = 0; start < view.width * view.height; ++start) {
        if (seen[start] || (view.pixels[start] & 0xE0E0E0) == 0) continue;
        std::vector<int> stack{start};
        seen[start] = 1;
        int size = 0;
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            ++size;
            const int x = p % view.width, y = p / view.width;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= view.width || ny >= view.height) continue;
                    const int q = ny * view.width + nx;
                    if (seen[q] || (view.pixels[q] & 0xE0E0E0) == 0) continue;
                    seen[q] = 1;
                    stack.push_back(q);
                }
        }
        blobs += size >= minimumSize;
    }
    return blobs;
}

TEST_F(SceneFrame, FourTexturedFlyersWithTheKeyCutAway) {
    const std::vector<unsigned char> tga = vis::test::readBytes(ZEPHRIN_SPRITE_TGA);
    TgaImage image;
    ASSERT_EQ(decodeTga(tga.data(), tga.size(), image), 0);
    ASSERT_EQ(buildSpriteTexture(image), 0);

    // The shared point, pushed outward, is about (9.9, 1, 3): seen from four sides and with the
    // full weight, the flyers stand apart left and right of the middle.
    FixedPath path({8.0f, 1.0f, 2.4f});
    FixedOscillator oscillator(1.0);
    ScopedShared scope(&path, &oscillator);
    Flyer* const flyers[] = {threeQuarterTurnFlyer, plainFlyer, quarterTurnFlyer, halfTurnFlyer};
    for (Flyer* flyer : flyers) { // all moving along +x: body across the view, wings up
        flyer->liftLevel = 0.0f;  // at rest, as after load, whatever ran before
        flyer->levelHistory.reset(25);
        flyer->liftDelay.setLength(2);
        const Point3 p = flyer->blendedPosition();
        flyer->previousPosition = {p.x - 1.0f, p.y, p.z};
    }
    path.steps.clear();
    frame();
    vislayer::PixelView view = gl->swap();
    writePng("zephrin_scene_four_flyers.png", view);
    EXPECT_EQ(countBlobs(view, 20), 4) << "see zephrin_scene_four_flyers.png";
    int keyPixels = 0;
    for (int row = 0; row < view.height; ++row)
        for (int column = 0; column < view.width; ++column)
            keyPixels += looksLikeKey(rgbAt(view, column, row));
    EXPECT_EQ(keyPixels, 0);
}

} // namespace
