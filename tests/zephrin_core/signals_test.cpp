/*
 * Drives an oscillator, a level history, a delay line and the two shared objects, and compares
 * their results and fields with worked-out values. The history and the delay line are rings that
 * take one slot per push, so their cases look at the wrap and at slots not yet written.
 * ScriptedRandom and FailingStorage replace the random and storage sources only while they live,
 * which makes draws countable and failures repeatable. The shared objects are process-wide, so
 * their fixture destroys them after each test.
 */
#include <vector>

#include <gtest/gtest.h>

#include "failing_storage.h"
#include "motion/delay_line.h"
#include "motion/level_history.h"
#include "motion/phase_oscillator.h"
#include "motion/shared_objects.h"
#include "scripted_random.h"

namespace {

TEST(PhaseOscillator, TurnsOnceIn1571Advances) {
    PhaseOscillator oscillator;
    EXPECT_EQ(oscillator.value(), 0.5);
    EXPECT_EQ(oscillator.phaseStep, 0.004f);
    for (int i = 1; i <= 1570; ++i) {
        oscillator.advance();
        ASSERT_GT(oscillator.phase, 0.0f) << i;
        // 393 × 0.004 = 1.572 is the advance nearest to π/2, where the sine peaks; 1179 × 0.004 =
        // 4.716 is the one nearest to 3π/2, its lowest point.
        if (i == 393) {
            EXPECT_NEAR(oscillator.value(), 1.0, 1e-6);
        }
        if (i == 1179) {
            EXPECT_NEAR(oscillator.value(), 0.0, 1e-5);
        }
    }
    // Each sum rounded to single precision on the way.
    EXPECT_EQ(oscillator.phase, 0x1.91eca8p+2f);
    EXPECT_NEAR(oscillator.value(), 0.4984420245294653, 1e-15);
    // The next sum, about 6.284, passes 2π = 6.2832. The phase then restarts at exactly 0 and the
    // remainder is dropped, so errors do not build up from turn to turn.
    oscillator.advance();
    EXPECT_EQ(oscillator.phase, 0.0f);
    EXPECT_EQ(oscillator.value(), 0.5);
}

// What range must report after the pushes, and the slot that the next push would write.
struct HistoryCase {
    const char* name;
    int length;
    std::vector<float> pushes;
    float min, max;
    double range;
    int nextIndex;
};

// The search starts from a minimum of 10000 and a maximum of -10000, so a lone 20000 leaves the
// minimum at 10000. In "oldest overwritten" the 9 replaces the 1 in slot 0, leaving 9, 2, 3: range
// 7, next slot 1.
const HistoryCase historyCases[] = {
    {"new", 5, {}, 0, 0, 0, 0},
    {"length 1", 1, {4.5f, -3.25f}, -3.25f, -3.25f, 0, 0},
    {"two slots still 0", 5, {3, 7, 5}, 0, 7, 7, 3},
    {"all negative", 2, {-1, -2}, -2, -1, 1, 0},
    {"above the starting minimum", 1, {20000}, 10000, 20000, 10000, 0},
    {"below the starting maximum", 1, {-20000}, -20000, -10000, 10000, 0},
    {"oldest overwritten", 3, {1, 2, 3, 9}, 2, 9, 7, 1},
    {"default length 25", 25, std::vector<float>(24, 6.0f), 0, 6, 6, 24},
};

TEST(LevelHistory, RangeOfTheSlots) {
    for (const HistoryCase& c : historyCases) {
        LevelHistory history(c.length);
        for (float v : c.pushes) history.push(v);
        // Neither is a possible result of these cases, so both outputs must have been written.
        float min = 99, max = 99;
        EXPECT_EQ(history.range(min, max), c.range) << c.name;
        EXPECT_EQ(min, c.min) << c.name;
        EXPECT_EQ(max, c.max) << c.name;
        EXPECT_EQ(history.nextIndex, c.nextIndex) << c.name;
    }
}

TEST(LevelHistory, DefaultHasTwentyFiveZeros) {
    LevelHistory history;
    ASSERT_EQ(history.length, 25);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(history.values[i], 0.0f);
}

TEST(LevelHistory, ResetStartsAfreshWithNewLength) {
    LevelHistory history(3);
    for (float v : {5.0f, 8.0f}) history.push(v);
    // The earlier 5 and 8 must be gone: either would make the range greater than 0.
    history.reset(4);
    EXPECT_EQ(history.length, 4);
    EXPECT_EQ(history.nextIndex, 0);
    float min, max;
    EXPECT_EQ(history.range(min, max), 0.0);
    EXPECT_EQ(min, 0.0f);
    EXPECT_EQ(max, 0.0f);
}

TEST(LevelHistory, WithoutStorageItIsEmptyAndHarmless) {
    LevelHistory history(3);
    history.push(5);
    {
        // Lives only in this block, so the reset fails but later ones work. The failed reset also
        // gives up the three old slots; the history does not fall back on them.
        FailingStorage noStorage;
        history.reset(10);
    }
    LevelHistory zero(0);
    for (LevelHistory* h : {&history, &zero}) {
        EXPECT_EQ(h->length, 0);
        EXPECT_EQ(h->values, nullptr);
        h->push(42);
        float min = 99, max = 99;
        EXPECT_EQ(h->range(min, max), 0.0);
        EXPECT_EQ(min, 0.0f);
        EXPECT_EQ(max, 0.0f);
    }
    history.reset(2); // and it recovers once storage is there
    EXPECT_EQ(history.length, 2);
    history.push(3);
    float min, max;
    // One slot holds 3 and the other still 0.
    EXPECT_EQ(history.range(min, max), 3.0);
}

// Each row: the reads right after each push of 1, 2, 3, … .
struct DelayCase {
    int length;
    std::vector<float> reads;
};

// In the last row the first pushed value would come out at push 100, one after the row ends.
const DelayCase delayCases[] = {
    {1, {1, 2, 3, 4}},
    {2, {0, 1, 2, 3, 4}},
    {3, {0, 0, 1, 2, 3, 4}},
    {100, std::vector<float>(99, 0.0f)},
};

TEST(DelayLine, HandsBackTheValueLengthMinusOnePushesEarlier) {
    for (const DelayCase& c : delayCases) {
        DelayLine line;
        line.setLength(c.length);
        EXPECT_EQ(line.read(), 0.0f) << "before any push, length " << c.length;
        for (std::size_t i = 0; i < c.reads.size(); ++i) {
            line.push(static_cast<float>(i + 1));
            // Length 3 reads two pushes back: after push 3 it gives 1, and until then the zeros of
            // the new line.
            EXPECT_EQ(line.read(), c.reads[i]) << "push " << i + 1 << ", length " << c.length;
        }
    }
}

TEST(DelayLine, DefaultLengthIsTwo) {
    DelayLine line;
    EXPECT_EQ(line.length, 2);
    const float pushes[] = {7.5f, -1, 3};
    const float reads[] = {0, 7.5f, -1};
    for (int i = 0; i < 3; ++i) {
        line.push(pushes[i]);
        EXPECT_EQ(line.read(), reads[i]);
    }
}

TEST(DelayLine, ShorterLengthZeroesOnlyItsSlots) {
    DelayLine line;
    line.setLength(5);
    // The index moves before the write, so the values go to slots 1, 2, 3, 4 and then 0.
    for (float v : {1, 2, 3, 4, 5}) line.push(v);
    line.setLength(3);
    EXPECT_EQ(line.newestIndex, 0);
    const float expected[] = {0, 0, 0, 3, 4}; // 5 had wrapped round to slot 0
    for (int i = 0; i < 5; ++i) EXPECT_EQ(line.slots[i], expected[i]) << i;
    const float reads[] = {0, 0, 10, 11};
    for (int i = 0; i < 4; ++i) {
        line.push(10.0f + i);
        EXPECT_EQ(line.read(), reads[i]);
    }
    // The ring now turns within slots 0 to 2, so the older values beyond it stay untouched.
    EXPECT_EQ(line.slots[3], 3.0f);
    EXPECT_EQ(line.slots[4], 4.0f);
}

TEST(DelayLine, LengthIsKeptInsideTheRing) {
    const int cases[][2] = {{0, 1}, {-4, 1}, {101, 100}, {100000, 100}};
    for (const auto& c : cases) {
        DelayLine line;
        line.setLength(c[0]);
        EXPECT_EQ(line.length, c[1]) << c[0];
        // Enough pushes to go round even the longest ring of 100 twice and a half.
        for (int i = 0; i < 250; ++i) line.push(static_cast<float>(i));
        EXPECT_LT(line.newestIndex, DelayLine::capacity);
    }
}

class SharedObjects : public ::testing::Test {
  protected:
    // Runs after a failed ASSERT too, so the next test starts with both pointers null.
    void TearDown() override {
        destroySharedPath();
        destroySharedOscillator();
    }
};

TEST_F(SharedObjects, PathInTheTenUnitBoxAndOscillatorAtPhaseZero) {
    // Every draw is the greatest possible, so randomUpTo returns its full limit.
    ScriptedRandom random({}, 32767);
    ASSERT_EQ(createSharedPath(), sharedPath);
    ASSERT_NE(sharedPath, nullptr);
    EXPECT_EQ(random.draws(), 36);
    const float box[6] = {sharedPath->minX, sharedPath->maxX, sharedPath->minY,
                          sharedPath->maxY, sharedPath->minZ, sharedPath->maxZ};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], i % 2 == 0 ? -10.0f : 10.0f) << i;
    EXPECT_EQ(sharedPath->points[5].velocity.z, 1.0f);

    ASSERT_EQ(createSharedOscillator(), sharedOscillator);
    ASSERT_NE(sharedOscillator, nullptr);
    EXPECT_EQ(sharedOscillator->phase, 0.0f);
    EXPECT_EQ(sharedOscillator->value(), 0.5);
    // Still 36: creating and reading the oscillator draws nothing.
    EXPECT_EQ(random.draws(), 36);

    destroySharedPath();
    destroySharedOscillator();
    EXPECT_EQ(sharedPath, nullptr);
    EXPECT_EQ(sharedOscillator, nullptr);
    destroySharedPath(); // empty already: nothing happens
}

TEST_F(SharedObjects, StayEmptyWithoutStorageAndDrawNothing) {
    FailingStorage noStorage;
    ScriptedRandom random;
    EXPECT_EQ(createSharedPath(), nullptr);
    EXPECT_EQ(createSharedOscillator(), nullptr);
    EXPECT_EQ(sharedPath, nullptr);
    EXPECT_EQ(sharedOscillator, nullptr);
    // Storage is asked for before the first draw, so a failed creation does not shift the random
    // sequence.
    EXPECT_EQ(random.draws(), 0);
}

} // namespace
