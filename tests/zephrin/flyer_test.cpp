// The flyer actor and its variants: heading, lift, loudness, blended positions, and what
// draw and drawWings leave behind and hand to OpenGL.
#include <windows.h>

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "actors/flyer.h"
#include "actors/flyer_variants.h"
#include "feedback.h"
#include "gl_window.h"
#include "motion/storage.h"
#include "test_doubles.h"

namespace {

// 1152 zeroed values, two channels of 576 in a row with channel 0 first. Tests raise values 0 to
// 287, the part loudness reads, and leave the rest at 0.
std::array<unsigned char, 1152> silence() {
    std::array<unsigned char, 1152> spectrum{};
    return spectrum;
}

// The expected angles use 57.3 degrees per radian, so a quarter turn counts as 90.0066°, not 90°.
// Pitch ignores the sign of the climb: sinking at 45° gives π/4 × 57.3 × 0.8 = 36.0027, the same
// as rising would. A zero change of position has to give finite angles too, the same as moving
// along +x.
TEST(Heading, FacesTheChangeOfPosition) {
    const struct {
        Point3 delta;
        float yaw, pitch;
    } cases[] = {
        {{0, 0, 0}, -90.0f, 0.0f},         // standing still
        {{0, 1, 0}, -90.0f, 72.0053047f},  // straight up: π/2 × 57.3 × 0.8f
        {{0, -1, 0}, -90.0f, 72.0053047f}, // straight down tilts the same way
        {{1, 0, 0}, -90.0f, 0.0f},         // along +x
        {{0, 0, 1}, -180.0066295f, 0.0f},  // along +z: −(π/2 × 57.3 + 90)
        {{-1, 0, 0}, -270.0132591f, 0.0f}, // along −x
        {{1, -1, 0}, -90.0f, 36.0026523f}, // sinking at 45°
    };
    for (const auto& c : cases) {
        const Heading heading = headingFor(c.delta);
        // The tolerance is tighter than the 0.0066° that separates the 57.3 factor from an exact
        // conversion, so swapping the factor fails here.
        EXPECT_NEAR(heading.yaw, c.yaw, 1e-4)
            << c.delta.x << ", " << c.delta.y << ", " << c.delta.z;
        EXPECT_NEAR(heading.pitch, c.pitch, 1e-4)
            << c.delta.x << ", " << c.delta.y << ", " << c.delta.z;
    }
}

// The rows fit a level that first loses 0.2, but not below 0, and then gains the loudness share.
// From 0.7 with loudness 30 that is 0.7 − 0.2 + 30 / 150 = 0.7; the float lies just under 0.7, so
// truncation stores 0.6999. From 0.7001 the gain is 30 / (0.7001 × 150), which gives 0.78577 and
// stores 0.7857. A level of −0.5 counts as 0, leaving 10 / 150.
TEST(Lift, KeepsFourDecimalsByTruncationAndSwitchesAbove0_7) {
    const struct {
        const char* what;
        float liftLevel, loudness;
        float nextLevel; // liftLevel afterwards
        float t;         // the unrounded value, returned by the following call
    } cases[] = {
        {"rest", 0.0f, 0.0f, 0.0f, 0.0f},
        {"t 0.12345678 keeps 1234 steps", 0.0f, 18.5185185f, 0.1233999952673912f,
         0.12345679104328156f},
        {"t -0.00005 truncates to 0", 0.0f, -0.0075f, 0.0f, -4.999999873689376e-05f},
        {"exactly 0.7 gains L / 150", 0.7f, 30.0f, 0.6998999714851379f, 0.699999988079071f},
        {"above 0.7 gains L / (level × 150)", 0.7001f, 30.0f, 0.7856999635696411f,
         0.7857734560966492f},
        {"no decay below 0", -0.5f, 10.0f, 0.06659999489784241f, 0.06666667014360428f},
        {"loud steady state", 2.9986f, 90.0f, 2.9986000061035156f, 2.9986934661865234f},
    };
    for (const auto& c : cases) {
        Flyer flyer;
        flyer.liftLevel = c.liftLevel;
        // The value comes back one call late, so a new flyer returns 0 first. The level has to be
        // compared before the second call, because that call moves it again.
        EXPECT_EQ(flyer.lift(c.loudness), 0.0f) << c.what << ": the first call returns 0";
        EXPECT_EQ(flyer.liftLevel, c.nextLevel) << c.what;
        EXPECT_EQ(flyer.lift(0.0f), c.t) << c.what << ": the second returns the first's t";
    }
    EXPECT_NE(0.1233999952673912f, 0.1234f); // one step below, not rounded
}

// Each call takes the root of the band's mean, places it between the lowest and highest of the 25
// roots before it, scales that to 90 and only then adds it to the history. That is why the second
// call with the same band gives 90 and a louder third one can exceed it.
TEST(Loudness, ScalesTheBandAgainstThePrevious25Frames) {
    Flyer flyer;
    auto spectrum = silence();
    std::memset(spectrum.data(), 72, 288); // mean 72, root 8.485…
    EXPECT_EQ(flyer.loudness(spectrum.data()), 0.0f) << "25 zeros: no range, at rest";
    EXPECT_FLOAT_EQ(flyer.loudness(spectrum.data()), 90.0f) << "at the top of the range";
    std::memset(spectrum.data(), 255, 288);
    const float loud = flyer.loudness(spectrum.data());
    EXPECT_GT(loud, 90.0f) << "not clamped";
    EXPECT_LT(60.0f - loud, -30.0f) << "the wings drop below −30°";
    // The lowest root in the history is still 0 and the highest √72, so the result is 15.97 / 8.49
    // × 90, about 169.4.
    EXPECT_FLOAT_EQ(loud, std::sqrt(255.0f) / std::sqrt(72.0f) * 90.0f);

    // A steady band fills the history with one value: at rest again, without a division by 0.
    for (int i = 0; i < 25; ++i) flyer.loudness(spectrum.data());
    // The 25 calls before this one have pushed out the zeros and the quieter root, so the lowest
    // and highest are equal and the range is 0.
    EXPECT_EQ(flyer.loudness(spectrum.data()), 0.0f);
}

TEST(Loudness, ReadsExactlyValues0To287OfChannel0) {
    // Each spectrum gets a new flyer, so after one call slot 0 of the history holds that call's
    // root.
    auto rootPushed = [](const std::array<unsigned char, 1152>& spectrum) {
        Flyer flyer;
        flyer.loudness(spectrum.data());
        return flyer.levelHistory.values[0];
    };
    auto spectrum = silence();
    // The two edge values share the whole sum. If the band lost either of them, the root would be
    // √0.5, about 0.707, instead of 1.
    spectrum[0] = 144;
    spectrum[287] = 144;
    EXPECT_FLOAT_EQ(rootPushed(spectrum), 1.0f); // sqrt(288 / 288)
    for (int i = 288; i < 1152; ++i) spectrum[i] = 255;
    EXPECT_FLOAT_EQ(rootPushed(spectrum), 1.0f) << "indices 288 on and channel 1 are ignored";
}

// A flyer of each class with its wing corner in the texture and how it sees the shared
// point (3, 1, 4).
struct Variant {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Each call hands the
    // caller a new flyer whose path has not moved yet.
    std::unique_ptr<Flyer> (*make)();
    // The corner with the lowest s and t of a quarter that is 0.5 wide and 0.5 high.
    float s0, t0;
    Point3 seen;
};
// Each row turns the point above it by a quarter about the y axis, (x, z) to (−z, x): (3, 4), (−4,
// 3), (−3, −4), (4, −3). The height stays 1.
const Variant variants[] = {
    {"Flyer", [] { return std::unique_ptr<Flyer>(new Flyer); }, 0.0f, 0.0f, {3, 1, 4}},
    {"QuarterTurnFlyer",
     [] { return std::unique_ptr<Flyer>(new QuarterTurnFlyer); },
     0.0f,
     0.5f,
     {-4, 1, 3}},
    {"HalfTurnFlyer",
     [] { return std::unique_ptr<Flyer>(new HalfTurnFlyer); },
     0.5f,
     0.5f,
     {-3, 1, -4}},
    {"ThreeQuarterTurnFlyer",
     [] { return std::unique_ptr<Flyer>(new ThreeQuarterTurnFlyer); },
     0.5f,
     0.0f,
     {4, 1, -3}},
};

// The shared point's distance from the y axis is √(1.8² + 2.4²) = 3. Pushing it out to 5 scales x
// and z by 5/3 and leaves y alone.
TEST(BlendedPosition, EachVariantSeesTheSharedPointFromItsSide) {
    // (1.8, 1, 2.4) pushed 2 units away from the y axis is (3, 1, 4).
    FixedPath shared({1.8f, 1.0f, 2.4f});
    for (const Variant& v : variants) {
        // Weight 1 shows the shared point alone and weight 0 the own point alone. With the own
        // point at the origin, 0.25 leaves a quarter of the shared one, for QuarterTurnFlyer (−1,
        // 0.25, 0.75).
        for (double weight : {1.0, 0.0, 0.25}) {
            // A new oscillator for each flyer keeps its phase at 0 before the call, so the phase
            // checked below is the advance of this one call.
            FixedOscillator oscillator(weight);
            ScopedShared scope(&shared, &oscillator);
            auto flyer = v.make(); // a new own path samples the origin
            const Point3 p = flyer->blendedPosition();
            EXPECT_NEAR(p.x, weight * v.seen.x, 1e-5) << v.name << " weight " << weight;
            EXPECT_NEAR(p.y, weight * v.seen.y, 1e-5) << v.name << " weight " << weight;
            EXPECT_NEAR(p.z, weight * v.seen.z, 1e-5) << v.name << " weight " << weight;
            const bool plain = std::strcmp(v.name, "Flyer") == 0;
            EXPECT_FLOAT_EQ(oscillator.phase, plain ? 0.004f : 0.0f)
                << v.name << ": only the plain flyer advances the shared oscillator";
            EXPECT_EQ(flyer->ownPath->step, 4) << v.name << ": the own path moves 4 steps";
        }
    }
}

TEST(BlendedPosition, MissingObjectsGiveTheOriginAndWeight0) {
    auto refuse = [](std::size_t) -> void* { return nullptr; };
    const StorageSource saved = storageSource;
    // The refusal covers only the construction of pathless. The source is put back before the
    // first assertion, so a failure cannot leave it in place and the flyer built later gets its
    // path.
    storageSource = refuse;
    Flyer pathless;
    storageSource = saved;
    ASSERT_EQ(pathless.ownPath, nullptr);

    FixedPath shared({1.8f, 1.0f, 2.4f});
    {
        // The shared point (3, 1, 4) is there but must not show, since a missing oscillator means
        // weight 0.
        ScopedShared scope(&shared, nullptr); // weight 0: the own point, here the origin
        const Point3 p = pathless.blendedPosition();
        EXPECT_EQ(p.x, 0.0f);
        EXPECT_EQ(p.z, 0.0f);
    }
    FixedOscillator full(1.0);
    // At full weight only the shared point counts. The origin has no direction away from the y
    // axis, so the outward push must leave it exactly at 0.
    ScopedShared scope(nullptr, &full); // the shared point is the origin
    HalfTurnFlyer flyer;
    const Point3 p = flyer.blendedPosition();
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(p.z, 0.0f);
}

// One window serves the suite, and its context stays current from the first test to the last.
// OpenGL state therefore carries over between tests, and each test loads its own model-view
// matrix.
class FlyerDrawing : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { gl = new GlWindow(64, 64); }
    static void TearDownTestSuite() {
        delete gl;
        gl = nullptr;
    }
    static GlWindow* gl;
};
GlWindow* FlyerDrawing::gl = nullptr;

TEST_F(FlyerDrawing, LeavesTheMatrixStackAndTurnsTexturingAndAlphaTestOff) {
    FixedPath shared({1.8f, 1.0f, 2.4f});
    PhaseOscillator oscillator;
    ScopedShared scope(&shared, &oscillator);
    auto spectrum = silence();
    std::memset(spectrum.data(), 200, 288);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0.0f, -3.0f, -30.0f);
    GLfloat before[16], after[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, before);
    for (const Variant& v : variants) {
        auto flyer = v.make();
        // A new flyer's loudness for this band is 0 in the first frame and 90 in the next two, so
        // both cases are drawn.
        for (int frame = 0; frame < 3; ++frame) {
            glEnable(GL_TEXTURE_2D); // as the texture build leaves it
            GLint depthBefore = 0, depthAfter = 0;
            glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthBefore);
            flyer->draw(spectrum.data());
            glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthAfter);
            glGetFloatv(GL_MODELVIEW_MATRIX, after);
            // The depth needs its own check: a push without its pop could leave an equal matrix on
            // top and still fill the stack over many frames.
            EXPECT_EQ(depthAfter, depthBefore) << v.name;
            EXPECT_EQ(std::memcmp(before, after, sizeof before), 0) << v.name;
            EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D)) << v.name;
            EXPECT_FALSE(glIsEnabled(GL_ALPHA_TEST)) << v.name;
        }
        // OpenGL keeps an error until it is read, so one check covers the three frames.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << v.name;
    }
}

TEST_F(FlyerDrawing, WingsShowTheVariantsQuarterOfTheTexture) {
    for (const Variant& v : variants) {
        auto flyer = v.make();
        glLoadIdentity();
        glTranslatef(0.0f, 0.0f, -50.0f);
        glRotatef(90.0f, 1.0f, 0.0f, 0.0f); // the wings' plane y = 0 faces the viewer
        const auto polygons = feedbackPolygons([&] { flyer->drawWings(0.0f); });
        ASSERT_FALSE(polygons.empty()) << v.name;
        // Vertices that share a corner collapse into one entry. Exact comparison works because 0,
        // 0.5 and 1 are exact floats.
        std::set<std::pair<float, float>> corners;
        float minX = 0, maxX = 0;
        for (const FedPolygon& polygon : polygons) {
            for (const FedVertex& vertex : polygon) {
                corners.insert({vertex.s, vertex.t});
                minX = std::min(minX, vertex.x);
                maxX = std::max(maxX, vertex.x);
                EXPECT_EQ(vertex.r, 1.0f) << v.name << ": drawn in white";
            }
        }
        // For HalfTurnFlyer these are (0.5, 0.5), (1, 0.5), (0.5, 1) and (1, 1), and both wings
        // have to use them.
        const std::set<std::pair<float, float>> expected = {
            {v.s0, v.t0}, {v.s0 + 0.5f, v.t0}, {v.s0, v.t0 + 0.5f}, {v.s0 + 0.5f, v.t0 + 0.5f}};
        EXPECT_EQ(corners, expected) << v.name;
        EXPECT_NEAR(minX, -4.0f, 1e-3) << v.name << ": the left wing's tip";
        EXPECT_NEAR(maxX, 4.0f, 1e-3) << v.name << ": the right wing's tip";
    }
}

TEST_F(FlyerDrawing, WingsRiseByTheAngle) {
    Flyer flyer;
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -50.0f);
    const auto polygons = feedbackPolygons([&] { flyer.drawWings(30.0f); });
    float rightTipY = 0, leftTipY = 0;
    for (const FedPolygon& polygon : polygons)
        for (const FedVertex& vertex : polygon) {
            // At 30° a tip lies at 4 × cos 30° = 3.46 from the middle, so the limit of 3 picks out
            // the tips. If no vertex passes it, the height stays 0 and the check fails.
            if (vertex.x > 3.0f) rightTipY = vertex.y;
            if (vertex.x < -3.0f) leftTipY = vertex.y;
        }
    EXPECT_NEAR(rightTipY, 2.0f, 1e-3); // 4 × sin 30°
    EXPECT_NEAR(leftTipY, 2.0f, 1e-3);  // mirrored: both tips go up
}

} // namespace
