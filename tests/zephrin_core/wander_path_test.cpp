/*
 * Tests a closed curve through three segments of 320 steps, shaped by six control points that
 * drift inside a box and turn back with a random speed once beyond a bound. Two motions are kept
 * apart: advance() moves the control points and may draw random numbers, while the nextPoint
 * family samples the curve and moves only the segment and step. ScriptedRandom supplies and counts
 * the draws, so whether it is declared before or after a path decides if construction draws from
 * it. Expected values are mostly compared exactly, which makes the order and precision of the
 * arithmetic part of what is tested.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "motion/wander_path.h"
#include "scripted_random.h"

namespace {

// Scales a draw of 0 … 32767 to 0 … 1.
constexpr float K = static_cast<float>(1.0 / 32767.0);

// A path in the box −10 … 10 whose control points are all still at the origin.
WanderPath quietPath() {
    ScriptedRandom random;
    WanderPath path(-10, 10, -10, 10, -10, 10);
    // Construction gives each point a random velocity; clearing it means that just the points a
    // test sets up can move or bounce.
    for (PathPoint& p : path.points) p = {{0, 0, 0}, {0, 0, 0}};
    return path;
}

bool samePoint(const Point3& a, const Point3& b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

TEST(WanderPath, ConstructionDrawsCoinThenMagnitudePerComponent) {
    // Component j (x, y, z of P0, then of P1, …): a coin that alternates false, true and
    // a magnitude r = 1000 + j.
    std::vector<int> draws;
    for (int j = 0; j < 18; ++j) {
        // 16383 and 16384 lie on either side of the coin's threshold: the first makes the
        // component negative, the second positive.
        draws.push_back(j % 2 == 0 ? 16383 : 16384);
        draws.push_back(1000 + j);
    }
    ScriptedRandom random(draws, 77);
    const WanderPath path(-1, 2, -3, 4, -5, 6);

    // Six points of three components, two draws each.
    EXPECT_EQ(random.draws(), 36);
    for (int i = 0; i < 6; ++i) {
        const PathPoint& p = path.points[i];
        EXPECT_TRUE(samePoint(p.position, {0, 0, 0})) << "P" << i;
        const float v[3] = {p.velocity.x, p.velocity.y, p.velocity.z};
        for (int a = 0; a < 3; ++a) {
            const int j = 3 * i + a;
            // The product is formed in double and rounded once to float, as the exact comparison
            // below requires. For the y of P2, j is 7 and odd, so the velocity is +1007 × K.
            const float magnitude = static_cast<float>((1000.0 + j) * K);
            EXPECT_EQ(v[a], j % 2 == 0 ? -magnitude : magnitude) << "P" << i << " axis " << a;
        }
    }
    EXPECT_EQ(path.minX, -1);
    EXPECT_EQ(path.maxX, 2);
    EXPECT_EQ(path.minY, -3);
    EXPECT_EQ(path.maxY, 4);
    EXPECT_EQ(path.minZ, -5);
    EXPECT_EQ(path.maxZ, 6);
    EXPECT_EQ(path.stepsPerSegment, 320);
    EXPECT_EQ(path.step, 0);
    EXPECT_EQ(path.segment, 0);
}

TEST(WanderPath, NewPathSamplesTheOriginEverywhere) {
    WanderPath path(-20, 20, -10, 10, -30, 30);
    // More than the 960 steps of a full lap, so each segment is sampled and the wrap is crossed.
    // The control points have velocities but must stay put, since sampling does not advance them.
    for (int i = 0; i < 1000; ++i) {
        Point3 out{9, 9, 9};
        path.nextPoint(out);
        ASSERT_TRUE(samePoint(out, {0, 0, 0})) << "sample " << i;
    }
}

TEST(WanderPath, FirstAdvanceMovesEachPointByItsVelocity) {
    WanderPath path(-10, 10, -10, 10, -10, 10);
    // Declared after the path, so the 36 draws of construction are not counted.
    ScriptedRandom random;
    path.advance(1);
    EXPECT_EQ(random.draws(), 0);
    // The points start at the origin, so one step leaves each position equal to its velocity;
    // speeds of at most 1 cannot reach the box's bounds.
    for (const PathPoint& p : path.points) EXPECT_TRUE(samePoint(p.position, p.velocity));
}

TEST(WanderPath, AdvanceByZeroOrLessDoesNothing) {
    for (int count : {0, -3}) {
        WanderPath path(-10, 10, -10, 10, -10, 10);
        path.points[2].position = {50, 50, 50}; // would bounce if a step ran
        const WanderPath before = path;
        ScriptedRandom random;
        path.advance(count);
        EXPECT_EQ(random.draws(), 0) << count;
        for (int i = 0; i < 6; ++i) {
            EXPECT_TRUE(samePoint(path.points[i].position, before.points[i].position));
            EXPECT_TRUE(samePoint(path.points[i].velocity, before.points[i].velocity));
        }
    }
}

// One axis of one point: where it starts, its velocity, how many draws a single step takes and the
// velocity it leaves behind.
struct BounceCase {
    const char* name;
    float start;
    float velocity;
    int draws;
    float newVelocity; // with the draw r = 16384
};

// About 0.01: a draw of 16384 is just over half of 32767, and 0.02 is the top speed after a
// bounce.
const float bounceSpeed = static_cast<float>(16384.0 * K * 0.02f);

// One step on one axis of a box −10 … 10; the drawn speed is r = 16384.
const BounceCase bounceCases[] = {
    {"lands on the upper bound", 9.5f, 0.5f, 0, 0.5f},
    {"lands on the lower bound", -9.5f, -0.5f, 0, -0.5f},
    {"inside", 0.0f, 0.75f, 0, 0.75f},
    {"beyond the upper bound", 9.5f, 0.75f, 1, -bounceSpeed},
    {"beyond the lower bound", -9.5f, -0.75f, 1, bounceSpeed},
    {"still beyond the upper bound, moving in", 12.0f, -0.01f, 1, -bounceSpeed},
};

// The bound itself is still inside: 9.5 + 0.5 = 10 draws nothing, while 9.5 + 0.75 = 10.25 does.
// The test looks at position, not direction: 12 − 0.01 = 11.99 is still outside, so even a point
// on its way back gets a new speed.
TEST(WanderPath, BouncesOnlyBeyondABound) {
    for (const BounceCase& c : bounceCases) {
        for (int axis = 0; axis < 3; ++axis) {
            WanderPath path = quietPath();
            // A pointer to member lets one body run the case on x, y and z in turn.
            float Point3::*a = axis == 0 ? &Point3::x : axis == 1 ? &Point3::y : &Point3::z;
            path.points[4].position.*a = c.start;
            path.points[4].velocity.*a = c.velocity;
            ScriptedRandom random({}, 16384);
            path.advance(1);
            EXPECT_EQ(random.draws(), c.draws) << c.name << " axis " << axis;
            EXPECT_EQ(path.points[4].velocity.*a, c.newVelocity) << c.name << " axis " << axis;
            // The step is made with the old velocity and the position is left beyond the bound;
            // the new speed counts from the next step on.
            EXPECT_EQ(path.points[4].position.*a, c.start + c.velocity) << "never clamped";
        }
    }
}

TEST(WanderPath, BounceSpeedStaysWithinTheLimit) {
    for (int r : {0, 1, 32767}) {
        WanderPath path = quietPath();
        path.points[0].position.x = 10.5f;
        ScriptedRandom random({r});
        path.advance(1);
        EXPECT_LE(path.points[0].velocity.x, 0.0f);
        EXPECT_GE(path.points[0].velocity.x, -0.02f);
    }
}

TEST(WanderPath, DrawsPointByPointThenAxisByAxis) {
    WanderPath path = quietPath();
    path.points[0].position = {11, 0, -11}; // x high, then z low
    path.points[3].position = {-11, 11, 0}; // x low, then y high
    path.points[5].position = {0, -11, 11}; // y low, then z high
    // The draws are handed out in this order: P0 takes 100 for x and 200 for z, P3 takes 300 and
    // 400, P5 takes 500 and 600. A point above the upper bound gets a negative speed, one below
    // the lower bound a positive one.
    ScriptedRandom random({100, 200, 300, 400, 500, 600}, 0);
    path.advance(1);
    EXPECT_EQ(random.draws(), 6);
    auto speed = [](int r) { return static_cast<float>(r * double(K) * 0.02f); };
    EXPECT_EQ(path.points[0].velocity.x, -speed(100));
    EXPECT_EQ(path.points[0].velocity.z, speed(200));
    EXPECT_EQ(path.points[3].velocity.x, speed(300));
    EXPECT_EQ(path.points[3].velocity.y, -speed(400));
    EXPECT_EQ(path.points[5].velocity.y, speed(500));
    EXPECT_EQ(path.points[5].velocity.z, -speed(600));
}

TEST(WanderPath, ZeroSpeedBounceFiresAgainNextStep) {
    WanderPath path = quietPath();
    path.points[1].position.y = -10.5f;
    // A draw of 0 gives speed 0, so the point stays at −10.5, still outside, and has to draw again
    // on the second step. The third draw, 32767, gives the full 0.02 and sends it back.
    ScriptedRandom random({0, 0, 32767});
    path.advance(2);
    EXPECT_EQ(random.draws(), 2);
    EXPECT_EQ(path.points[1].velocity.y, 0.0f);
    path.advance(1);
    EXPECT_EQ(random.draws(), 3);
    EXPECT_EQ(path.points[1].velocity.y, 0.02f);
}

TEST(WanderPath, ParameterWalksThreeSegmentsOf320Steps) {
    WanderPath path = quietPath();
    Point3 out;
    for (int i = 0; i < 320; ++i) path.nextPoint(out);
    EXPECT_EQ(path.segment, 1);
    EXPECT_EQ(path.step, 0);
    // 320 + 640 = 960 steps make a full lap, back to segment 0.
    for (int i = 0; i < 640; ++i) path.nextPoint(out);
    EXPECT_EQ(path.segment, 0);
    EXPECT_EQ(path.step, 0);
}

struct By4Case {
    int segment, step;
    int segmentAfter, stepAfter;
};

const By4Case by4Cases[] = {
    {0, 0, 0, 4}, {2, 316, 0, 0}, {0, 318, 1, 2}, {2, 318, 0, 2}, {1, 319, 2, 3},
};

// The remainder carries over the segment's end: from 1/319 four steps lead to 323, which is step 3
// of segment 2, and from 2/318 to step 2 of segment 0.
TEST(WanderPath, NextPointBy4WrapsOnEachStep) {
    for (const By4Case& c : by4Cases) {
        WanderPath path = quietPath();
        path.segment = c.segment;
        path.step = c.step;
        Point3 out;
        path.nextPointBy4(out);
        EXPECT_EQ(path.segment, c.segmentAfter) << c.segment << "/" << c.step;
        EXPECT_EQ(path.step, c.stepAfter) << c.segment << "/" << c.step;
    }
}

// A fixed control polygon, with samples worked out independently: t and u rounded to
// single precision, the rest in double, each coordinate rounded once.
class SampledPath : public ::testing::Test {
  protected:
    void SetUp() override {
        const Point3 p[6] = {{1.5f, -2.25f, 3.0f}, {4.75f, 0.5f, -1.0f}, {-3.0f, 2.0f, 6.5f},
                             {0.25f, -7.0f, 2.0f}, {9.0f, 1.0f, -4.5f},  {-6.5f, 3.25f, 0.75f}};
        for (int i = 0; i < 6; ++i) path.points[i].position = p[i];
    }
    // Each call samples at the current segment and step before moving on, so setting both first
    // picks the exact place on the curve.
    Point3 sampleAt(int segment, int step, bool by4 = false) {
        path.segment = segment;
        path.step = step;
        Point3 out{};
        if (by4) {
            path.nextPointBy4(out);
        } else {
            path.nextPoint(out);
        }
        return out;
    }
    WanderPath path = quietPath();
};

struct SampleCase {
    int segment, step;
    Point3 expected;
};

// Segment s is a cubic Bézier curve from the midpoint of P(2s) and P(2s+1), with P(2s+1) and
// P(2s+2) as handles, to the midpoint of P(2s+2) and P(2s+3), indices taken modulo 6. At 0/160, t
// is 0.5 and x is (3.125 + 3 × 4.75 + 3 × −3 − 1.375) / 8 = 0.875.
const SampleCase sampleCases[] = {
    {0, 0, {3.125f, -0.875f, 1.0f}}, // the midpoint of P0 and P1
    {0, 160, {0.875f, 0.515625f, 2.71875f}},
    {1, 1, {-0x1.5c0bf6p+0f, -0x1.455a6ap+1f, 0x1.0ea45ep+2f}},
    {1, 7, {-0x1.422514p+0f, -0x1.638770p+1f, 0x1.062b22p+2f}},
    {1, 319, {0x1.5279fcp+0f, 0x1.0e9fd2p+1f, -0x1.e63b50p+0f}},
    {2, 316, {0x1.87d2b2p+1f, -0x1.d8c374p-1f, 0x1.12b122p+0f}},
};

TEST_F(SampledPath, SamplesTheCurveNumberForNumber) {
    for (const SampleCase& c : sampleCases) {
        // The stride changes just where the parameter goes afterwards, so both calls must give the
        // same sample.
        for (bool by4 : {false, true}) {
            const Point3 out = sampleAt(c.segment, c.step, by4);
            EXPECT_EQ(out.x, c.expected.x) << c.segment << "/" << c.step << " by4 " << by4;
            EXPECT_EQ(out.y, c.expected.y) << c.segment << "/" << c.step << " by4 " << by4;
            EXPECT_EQ(out.z, c.expected.z) << c.segment << "/" << c.step << " by4 " << by4;
        }
    }
}

TEST_F(SampledPath, SegmentsJoinIntoAClosedCurve) {
    // Each segment starts where the previous one would end at t = 1.
    const Point3 starts[3] = {sampleAt(0, 0), sampleAt(1, 0), sampleAt(2, 0)};
    for (int s = 0; s < 3; ++s) {
        const Point3 last = sampleAt(s, 319);
        const Point3& next = starts[(s + 1) % 3];
        // Step 319 is one step short of t = 1, so the points differ by up to about 0.07 here; the
        // tolerance allows for that gap but not for a break between segments.
        EXPECT_NEAR(last.x, next.x, 0.2) << s;
        EXPECT_NEAR(last.y, next.y, 0.2) << s;
        EXPECT_NEAR(last.z, next.z, 0.2) << s;
    }
}

TEST(WanderPath, EqualControlPointsGiveThatPointEverywhere) {
    WanderPath path = quietPath();
    const Point3 q{1.1f, -7.3f, 3.3f};
    for (PathPoint& p : path.points) p.position = q;
    for (int i = 0; i < 960; ++i) {
        Point3 out;
        path.nextPoint(out);
        // The curve's weights add up to 1 apart from rounding, hence a tolerance instead of an
        // exact match over the full lap.
        ASSERT_NEAR(out.x, q.x, 1e-5) << i;
        ASSERT_NEAR(out.y, q.y, 1e-5) << i;
        ASSERT_NEAR(out.z, q.z, 1e-5) << i;
    }
}

// A path whose curve is one fixed point, to see nextPointOutward go through nextPoint.
class FixedPointPath : public WanderPath {
  public:
    explicit FixedPointPath(Point3 p) : WanderPath(quietPath()), point(p) {}
    void nextPoint(Point3& out) override {
        out = point;
        ++calls;
    }
    Point3 point;
    int calls = 0;
};

TEST(WanderPath, OutwardPushesTwoUnitsAwayFromTheYAxis) {
    // The push keeps the direction in the x–z plane: (3, 4) is 5 from the axis, so x becomes 3 + 2
    // × 3/5 = 4.2 and z becomes 4 + 2 × 4/5 = 5.6. At distance 0 that division has no result, so
    // the point must come back unchanged.
    struct {
        Point3 in, out;
    } const cases[] = {
        {{3, 1, 4}, {4.2f, 1, 5.6f}},
        {{-3, -2, -4}, {-4.2f, -2, -5.6f}},
        {{0, 5, -1}, {0, 5, -3}},
        {{0, 5, 0}, {0, 5, 0}}, // on the axis: no direction away from it
    };
    for (const auto& c : cases) {
        FixedPointPath path(c.in);
        Point3 out;
        path.nextPointOutward(out);
        EXPECT_EQ(path.calls, 1);
        EXPECT_FLOAT_EQ(out.x, c.out.x);
        // y takes no part in the push and is compared exactly, while x and z may differ by
        // rounding.
        EXPECT_EQ(out.y, c.out.y);
        EXPECT_FLOAT_EQ(out.z, c.out.z);
    }
}

TEST(WanderPath, OutwardMovesTheParameterOneStep) {
    WanderPath path = quietPath();
    path.step = 319;
    Point3 out;
    path.nextPointOutward(out);
    EXPECT_EQ(path.segment, 1);
    EXPECT_EQ(path.step, 0);
    // The quiet path's curve lies on the axis, so the outward push leaves the origin alone.
    EXPECT_TRUE(samePoint(out, {0, 0, 0}));
}

} // namespace
