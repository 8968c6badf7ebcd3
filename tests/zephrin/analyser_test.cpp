// The spectrum bars and level meters: the level, the bars' quads and the meters' ranges as
// they reach OpenGL.
#include <windows.h>

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "analyser.h"
#include "feedback.h"
#include "gl_window.h"

namespace {

using Spectrum = std::array<unsigned char, 1152>;

// Sets the first 288 entries only; the other 864 stay zero from the initialiser.
Spectrum filled(unsigned char value) {
    Spectrum spectrum{};
    std::memset(spectrum.data(), value, 288);
    return spectrum;
}

TEST(SpectrumLevel, IsTheMeanOfTheLowBandToThePower1_2) {
    Spectrum mixed{};
    // Uneven values tell the order of the steps apart: the mean 100 to the power 1.2 is 251.19,
    // while averaging the powers of 50 and 150 would give about 259.
    for (int i = 0; i < 288; ++i) mixed[i] = i % 2 ? 150 : 50; // mean 100
    Spectrum ignored = filled(0);
    // Full scale everywhere outside the low band, so a single entry read from there would lift the
    // level above zero.
    for (int i = 288; i < 1152; ++i) ignored[i] = 255;
    const struct {
        const char* what;
        Spectrum spectrum;
        double level;
    } cases[] = {
        {"silence", filled(0), 0.0},
        {"full scale, exponent 1.2f", filled(255), 772.4108}, // 772.4138 with 1.2 exactly
        {"mean 100", mixed, 251.1887},
        {"only indices 288 on and channel 1", ignored, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(spectrumLevel(c.spectrum.data()), c.level, 1e-3) << c.what;
}

// One OpenGL window serves the whole suite, while googletest builds a new fixture object for each
// test, so every test starts with its own four histories.
class AnalyserDrawing : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { gl = new GlWindow(64, 64); }
    static void TearDownTestSuite() {
        delete gl;
        gl = nullptr;
    }
    void SetUp() override {
        // With an identity modelview matrix, the eye coordinates that feedback returns are the
        // ones the drawing functions set up themselves.
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        saved = {meterHistory2, meterHistory5, meterHistory10, meterHistory20};
        // The drawing code reaches its histories through these global pointers. They now point
        // into the fixture, so TearDown must put the old ones back before the fixture is
        // destroyed.
        meterHistory2 = &histories[0];
        meterHistory5 = &histories[1];
        meterHistory10 = &histories[2];
        meterHistory20 = &histories[3];
    }
    void TearDown() override {
        meterHistory2 = saved[0];
        meterHistory5 = saved[1];
        meterHistory10 = saved[2];
        meterHistory20 = saved[3];
    }
    // The meters' quads for one frame of the spectrum.
    std::vector<FedPolygon> meters(const Spectrum& spectrum) {
        // Each call counts as one more frame for the histories, so tests must keep track of how
        // often they call it.
        return feedbackPolygons([&] { drawLevelMeters(spectrum.data()); });
    }
    static GlWindow* gl;
    LevelHistory histories[4] = {LevelHistory(2), LevelHistory(5), LevelHistory(10),
                                 LevelHistory(20)};
    std::array<LevelHistory*, 4> saved{};
};
GlWindow* AnalyserDrawing::gl = nullptr;

struct Extent {
    // The limits start inside out, so the first vertex replaces both ends of each range.
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f, z = 0;
};
Extent extentOf(const FedPolygon& polygon) {
    Extent e;
    for (const FedVertex& v : polygon) {
        e.minX = std::min(e.minX, v.x), e.maxX = std::max(e.maxX, v.x);
        e.minY = std::min(e.minY, v.y), e.maxY = std::max(e.maxY, v.y);
        e.z = v.z;
    }
    return e;
}

// Feedback may split a quad into triangles: merges the polygons that share an x range.
std::vector<Extent> quadsOf(const std::vector<FedPolygon>& polygons) {
    std::vector<Extent> quads;
    for (const FedPolygon& polygon : polygons) {
        Extent e = extentOf(polygon);
        // Only the last quad is compared, which relies on the pieces of one quad coming back in
        // succession. The tolerance is far below the 0.01 step between bars, so neighbours stay
        // apart.
        if (!quads.empty() && std::fabs(quads.back().minX - e.minX) < 1e-4f &&
            std::fabs(quads.back().maxX - e.maxX) < 1e-4f) {
            quads.back().minY = std::min(quads.back().minY, e.minY);
            quads.back().maxY = std::max(quads.back().maxY, e.maxY);
        } else {
            quads.push_back(e);
        }
    }
    return quads;
}

TEST_F(AnalyserDrawing, BarsStandInARowFadingFromYellowToDarkRed) {
    Spectrum spectrum = filled(0);
    // Two bars differ from the silent rest: 255 gives a height of 255/256 + 0.02 = 1.016, 128
    // gives 0.52, and a zero entry still gives 0.02.
    spectrum[0] = 255;
    spectrum[100] = 128;
    const auto polygons = feedbackPolygons([&] { drawSpectrumBars(spectrum.data()); });
    const auto bars = quadsOf(polygons);
    // Stops the test here on a wrong count, because the loop below indexes all 288 bars.
    ASSERT_EQ(bars.size(), 288u);
    for (int i = 0; i < 288; ++i) {
        const float h = spectrum[i] / 256.0f + 0.02f;
        EXPECT_NEAR(bars[i].minX, -1.49f + 0.01f * i, 2e-4) << "bar " << i;
        EXPECT_NEAR(bars[i].maxX, -1.48f + 0.01f * i, 2e-4) << "bar " << i;
        EXPECT_NEAR(bars[i].minY, -1.4f, 1e-4) << "bar " << i;
        EXPECT_NEAR(bars[i].maxY, -1.4f + h, 2e-4) << "bar " << i;
        EXPECT_NEAR(bars[i].z, -4.0f, 1e-3) << "bar " << i;
    }
    for (const FedPolygon& polygon : polygons) {
        for (const FedVertex& v : polygon) {
            // Even a silent bar is 0.02 high, well over this tolerance, so its top is never taken
            // for its foot.
            const bool foot = std::fabs(v.y + 1.4f) < 1e-4f;
            if (foot) {
                EXPECT_EQ(v.r, 1.0f);
                EXPECT_EQ(v.g, 1.0f);
            } else {
                const float h = v.y + 1.4f;
                EXPECT_NEAR(v.r, h / 2, 2e-4) << "the top's red is half the height";
                EXPECT_EQ(v.g, 0.0f);
            }
            EXPECT_EQ(v.b, 0.0f);
        }
    }
    EXPECT_NEAR(barHeight(0), 0.02f, 1e-7);
    EXPECT_NEAR(barHeight(255), 1.0160937f, 1e-7);
}

TEST_F(AnalyserDrawing, BarsIgnoreChannel1AndTheUpperBand) {
    Spectrum plain = filled(90), noisy = filled(90);
    // The cast wraps i * 7 at 256, which scatters varied values over the entries that should have
    // no effect.
    for (int i = 288; i < 1152; ++i) noisy[i] = static_cast<unsigned char>(i * 7);
    // Reduces the polygons to plain floats, since FedVertex has no comparison of its own. Position
    // in x and y and the red value are compared, and exact equality is fair because both runs do
    // the same arithmetic.
    auto flat = [](const std::vector<FedPolygon>& polygons) {
        std::vector<float> values;
        for (const auto& p : polygons)
            for (const auto& v : p) values.insert(values.end(), {v.x, v.y, v.r});
        return values;
    };
    EXPECT_EQ(flat(feedbackPolygons([&] { drawSpectrumBars(plain.data()); })),
              flat(feedbackPolygons([&] { drawSpectrumBars(noisy.data()); })));
}

TEST_F(AnalyserDrawing, MetersSpanTheirWindowsRange) {
    const Spectrum spectrum = filled(20); // level 20^1.2 = 36.41, a meter 1.21 high
    const float level = spectrumLevel(spectrum.data());
    // A meter reaches from the lowest to the highest level in its history, at a thirtieth of the
    // level: 36.41 / 30 = 1.21, so the top lies near 0.11.
    const float top = -1.1f + level / 30.0f;

    // First frame after load: every history holds the level and zeros.
    auto first = quadsOf(meters(spectrum));
    ASSERT_EQ(first.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        // The meters stand 0.045 apart and are 0.03 wide: the first runs from 1.045 to 1.075, the
        // next from 1.09 to 1.12.
        EXPECT_NEAR(first[k].minX, 1.0f + 0.045f * (k + 1), 2e-4) << "meter " << k;
        EXPECT_NEAR(first[k].maxX, 1.03f + 0.045f * (k + 1), 2e-4) << "meter " << k;
        EXPECT_NEAR(first[k].minY, -1.1f, 1e-4) << "meter " << k;
        EXPECT_NEAR(first[k].maxY, top, 1e-4) << "meter " << k;
        EXPECT_NEAR(first[k].z, -4.0f, 1e-3) << "meter " << k;
    }

    // The shorter windows forget the zeros first: after 2 frames only the first meter has.
    auto second = quadsOf(meters(spectrum));
    // Two frames fill the history of 2, so its minimum equals its maximum and the meter collapses.
    // The history of 5 still holds zeros and keeps its foot at -1.1.
    EXPECT_NEAR(second[0].maxY - second[0].minY, 0.0f, 1e-4);
    EXPECT_NEAR(second[1].minY, -1.1f, 1e-4);

    // A steady spectrum: after 20 frames every meter has no height, at the level.
    for (int frame = 2; frame < 18; ++frame) meters(spectrum);
    auto nineteenth = quadsOf(meters(spectrum));
    EXPECT_NEAR(nineteenth[3].minY, -1.1f, 1e-4) << "one zero left in the longest window";
    auto steady = meters(spectrum);
    // Without this check, an empty result would let the loops below pass without testing a vertex.
    ASSERT_FALSE(steady.empty());
    for (const FedPolygon& polygon : steady)
        for (const FedVertex& v : polygon) {
            EXPECT_NEAR(v.y, top, 1e-4);
            EXPECT_EQ(v.g, 1.0f) << "yellow and green edges";
            EXPECT_EQ(v.b, 0.0f);
        }
}

TEST_F(AnalyserDrawing, BothLeaveTheMatrixStackAsTheyFoundIt) {
    const Spectrum spectrum = filled(200);
    // Starts from a matrix other than identity, so a function that merely resets the matrix at its
    // end would be caught.
    glTranslatef(1.0f, 2.0f, 3.0f);
    GLfloat before[16], after[16];
    GLint depthBefore = 0, depthAfter = 0;
    glGetFloatv(GL_MODELVIEW_MATRIX, before);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthBefore);
    drawLevelMeters(spectrum.data());
    drawSpectrumBars(spectrum.data());
    glGetFloatv(GL_MODELVIEW_MATRIX, after);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthAfter);
    // The depth is checked as well as the matrix, because a push left without its pop can still
    // leave equal values on top.
    EXPECT_EQ(depthAfter, depthBefore);
    // A bitwise comparison allows no rounding, so the old matrix has to come back exactly, as a
    // push and pop pair restores it.
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
