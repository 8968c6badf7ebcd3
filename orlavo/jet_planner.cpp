/*
 * Turns two channels of levels into an ordered list of rectangle copies, driven by a table whose
 * groups fix scale, cap, place and colour column. Each jet's new level is compared with the height
 * held for it in peakTable; the jet takes the new level or the sinking held height. The table
 * carries heights between frames, so each call moves the sinking on by one step.
 */
#include "jet_planner.h"

namespace {

constexpr BaselineStep outerSteps4[] = {{20, -1}, {30, -1}, {40, -2}, {45, -2}, {50, -2}, {60, -2}};
constexpr BaselineStep outerSteps5[] = {{20, -1}, {30, -1}, {40, -2}, {45, -2}, {50, -3}, {60, -4}};

constexpr DropletShape outerFirst = {1, 1, 0, -14, 2};
constexpr DropletShape outerSecond = {1, 2, 0, -9, 1};

} // namespace

// Group 2 keeps its droplet pattern but never falls, so it never draws it.
const JetGroup jetGroups[jetGroupCount] = {
    {0, 30, true, 140, 2, 168, 4, 124, 2, 1, true, {1, 1, 0, -12, 3}, {2, 1, -1, -10, 1}, 0, {}},
    {30, 40, false, 140, 3, 170, 3, 128, 1, 4, false, {1, 1, 0, -16, 2}, {1, 2, 1, -12, 1}, 0, {}},
    {70, 20, false, 140, 3, 166, 3, 133, 2, 2, true, {1, 1, 2, -15, 1}, {1, 1, -1, -12, 3}, 0, {}},
    {90,
     70,
     false,
     200,
     2,
     167,
     2,
     150,
     2,
     4,
     true,
     outerFirst,
     outerSecond,
     6,
     {outerSteps4[0], outerSteps4[1], outerSteps4[2], outerSteps4[3], outerSteps4[4],
      outerSteps4[5]}},
    {160,
     70,
     false,
     200,
     2,
     169,
     2,
     165,
     2,
     1,
     true,
     outerFirst,
     outerSecond,
     6,
     {outerSteps5[0], outerSteps5[1], outerSteps5[2], outerSteps5[3], outerSteps5[4],
      outerSteps5[5]}},
    // Group 6 ends at j = 54, so the step at j = 60 never comes.
    {230,
     55,
     false,
     200,
     2,
     167,
     2,
     170,
     3,
     2,
     true,
     outerFirst,
     outerSecond,
     5,
     {outerSteps5[0], outerSteps5[1], outerSteps5[2], outerSteps5[3], outerSteps5[4], {}}},
};

namespace {

// The source row is always 0, so a jet's top shows the strip's first row whatever its height.
BlockCopy stripCopy(int x, int y, int width, int height, int column) {
    return {x, y, width, height, SourceImage::colourStrip, column, 0};
}

BlockCopy dropletCopy(const DropletShape& shape, int x, int top) {
    return stripCopy(x + shape.offsetX, top + shape.offsetY, shape.width, shape.height,
                     shape.stripColumn);
}

} // namespace

void planJets(const unsigned char* channel0, const unsigned char* channel1, int* peakTable,
              JetPlan& plan) {
    plan.count = 0;
    int sign = 1;
    for (const JetGroup& group : jetGroups) {
        int baseline = group.baseline;
        int nextStep = 0;
        for (int j = 0; j < group.jetCount; ++j) {
            const int k = group.firstIndex + j;
            bool falling = false;
            int value = (channel0[k] + channel1[k]) / 2;
            if (group.halvesValue) value /= 2;
            if (value > group.cap) value = group.cap;
            // A held 50 against a new 30 with sink 2 is drawn at 48. An equal level renews the
            // hold and does not count as falling.
            if (value < peakTable[k]) {
                peakTable[k] -= group.sink;
                if (peakTable[k] < 0) peakTable[k] = 0;
                value = peakTable[k];
                falling = group.falls;
            } else {
                peakTable[k] = value;
            }
            // A jet that has sunk to 0 draws no droplets, though its zero-height copy is still
            // listed.
            if (value == 0) falling = false;

            const int x = group.centreX + group.step * j * sign;
            // Jets alternate right and left of the centre: the first group runs 168, 164, 176,
            // 156. The sign is not reset per group, but every group before the last has an even
            // jet count, so each starts at +1.
            sign = -sign;
            // Only the next step is tested, so a group's steps must be in rising order of j. The
            // fourth group's baseline goes from 150 to 149 at j = 20 and reaches 140 at j = 60.
            if (nextStep < group.baselineStepCount && group.baselineSteps[nextStep].j == j) {
                baseline += group.baselineSteps[nextStep].delta;
                ++nextStep;
            }

            const int top = baseline - value;
            plan.copies[plan.count++] = stripCopy(x, top, group.jetWidth, value, group.stripColumn);
            if (falling) {
                plan.copies[plan.count++] = dropletCopy(group.firstDroplet, x, top);
                plan.copies[plan.count++] = dropletCopy(group.secondDroplet, x, top);
            }
        }
    }
}
