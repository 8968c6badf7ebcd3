// What the library builds while it loads: the scene's objects in their fixed order, each
// flyer's path drawing its 36 numbers from the unseeded generator after the shared path's.
// Its own process, before anything draws or seeds.
#include <gtest/gtest.h>

#include <cstdlib>

#include "analyser.h"
#include "motion/shared_objects.h"
#include "scene.h"

namespace {

void expectSameVelocities(const WanderPath& actual, const WanderPath& expected, const char* who) {
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(actual.points[i].velocity.x, expected.points[i].velocity.x) << who << " P" << i;
        EXPECT_EQ(actual.points[i].velocity.y, expected.points[i].velocity.y) << who << " P" << i;
        EXPECT_EQ(actual.points[i].velocity.z, expected.points[i].velocity.z) << who << " P" << i;
    }
}

TEST(SceneAtLoad, IsBuiltInTheFixedOrderFromTheUnseededGenerator) {
    ASSERT_TRUE(sharedPath && sharedOscillator);
    ASSERT_TRUE(plainFlyer && threeQuarterTurnFlyer && halfTurnFlyer && quarterTurnFlyer);
    std::srand(1); // what an unseeded generator starts from
    const WanderPath shared(-10, 10, -10, 10, -10, 10);
    expectSameVelocities(*sharedPath, shared, "sharedPath");
    const struct {
        const char* name;
        Flyer* flyer;
    } order[] = {{"plainFlyer", plainFlyer},
                 {"threeQuarterTurnFlyer", threeQuarterTurnFlyer},
                 {"halfTurnFlyer", halfTurnFlyer},
                 {"quarterTurnFlyer", quarterTurnFlyer}};
    for (const auto& o : order) {
        const WanderPath own(-20, 20, -10, 10, -30, 30);
        ASSERT_NE(o.flyer->ownPath, nullptr) << o.name;
        expectSameVelocities(*o.flyer->ownPath, own, o.name);
    }
    EXPECT_EQ(sharedOscillator->phase, 0.0f);

    const struct {
        LevelHistory* history;
        int length;
    } meters[] = {
        {meterHistory2, 2}, {meterHistory5, 5}, {meterHistory10, 10}, {meterHistory20, 20}};
    for (const auto& m : meters) {
        ASSERT_NE(m.history, nullptr);
        EXPECT_EQ(m.history->length, m.length);
        float min = -1, max = -1;
        EXPECT_EQ(m.history->range(min, max), 0.0);
        EXPECT_EQ(min, 0.0f);
        EXPECT_EQ(max, 0.0f);
    }
}

} // namespace
