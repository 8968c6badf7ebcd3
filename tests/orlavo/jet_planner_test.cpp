// The jet pass as a list of block copies: heights, held peaks, positions, baselines, droplets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "jet_planner.h"

namespace {

// Input for one planned frame. Both channels start at zero, so a test sets just the indices it
// cares about and the rest stay silent.
struct Spectrum {
    std::array<unsigned char, 576> channel0{};
    std::array<unsigned char, 576> channel1{};

    void fill(unsigned char value) {
        channel0.fill(value);
        channel1.fill(value);
    }
};

// Peaks survive from one next() to the following one, while the plan is refilled, so repeated
// calls act as consecutive frames. A test can write into peaks beforehand to start from a chosen
// held height.
struct Frame {
    JetPlan plan;
    std::array<int, peakTableSize> peaks{};

    void next(const Spectrum& s) {
        planJets(s.channel0.data(), s.channel1.data(), peaks.data(), plan);
    }
};

// The group (0 to 5) of a spectrum index.
int groupOf(int k) {
    // Finds the last group whose firstIndex is not above k; k = 161 gives 4, the fifth group. The
    // bound on g + 1 keeps the lookup inside jetGroups, so a k past the last jet still yields the
    // last group.
    int g = 0;
    while (g + 1 < static_cast<int>(jetGroupCount) && k >= jetGroups[g + 1].firstIndex) ++g;
    return g;
}

// Baselines as the picture's designer listed them: (last j of the range, baseline).
struct BaselineRange {
    // Inclusive, counted from the group's first jet. Ranges must be listed in ascending order,
    // because listedBaseline takes the first one that reaches j.
    int lastJ;
    int baseline;
};
const std::vector<std::vector<BaselineRange>> listedBaselines = {
    {{29, 124}},
    {{39, 128}},
    {{19, 133}},
    {{19, 150}, {29, 149}, {39, 148}, {44, 146}, {49, 144}, {59, 142}, {69, 140}},
    {{19, 165}, {29, 164}, {39, 163}, {44, 161}, {49, 159}, {59, 156}, {69, 152}},
    {{19, 170}, {29, 169}, {39, 168}, {44, 166}, {49, 164}, {54, 161}},
};

int listedBaseline(int group, int j) {
    for (const BaselineRange& r : listedBaselines[group])
        if (j <= r.lastJ) return r.baseline;
    // Reached when j lies past the listed ranges; the value is far from any listed baseline, so
    // the comparison fails visibly.
    return -1000;
}

// Expected geometry of a group: `column` is the x read in the colour strip, `step` the pixels per
// unit of j. The extremes follow from centre and step. In the first group j = 29 is odd and gives
// 168 - 4 * 29 = 52, and j = 28 gives 168 + 4 * 28 = 280.
struct GroupLook {
    int minX, maxX, width, column, centre, step;
};
const GroupLook groupLooks[] = {
    {52, 280, 2, 1, 168, 4}, {53, 284, 1, 4, 170, 3}, {109, 220, 2, 2, 166, 3},
    {29, 303, 2, 4, 167, 2}, {31, 305, 2, 1, 169, 2}, {61, 275, 3, 2, 167, 2},
};

TEST(JetPlanner, SilenceGivesFlatJetsAtTheirBaselinesAndPositions) {
    Frame f;
    f.next(Spectrum{});
    // Nothing falls from a zero peak, so there are no droplets and copy k belongs to jet k. The
    // loop relies on that, hence ASSERT.
    ASSERT_EQ(f.plan.count, jetCount);
    int minX[6], maxX[6];
    // Start values outside the possible positions, so the first jet of a group replaces both.
    std::fill(std::begin(minX), std::end(minX), 1000);
    std::fill(std::begin(maxX), std::end(maxX), -1000);
    for (int k = 0; k < jetCount; ++k) {
        const BlockCopy& c = f.plan.copies[k];
        const int g = groupOf(k);
        const int j = k - jetGroups[g].firstIndex;
        SCOPED_TRACE(testing::Message() << "k=" << k);
        EXPECT_EQ(c.height, 0);
        // With height 0 the top edge coincides with the baseline; the tests below subtract the
        // height from it.
        EXPECT_EQ(c.destY, listedBaseline(g, j));
        EXPECT_EQ(c.width, groupLooks[g].width);
        EXPECT_EQ(c.source, SourceImage::colourStrip);
        EXPECT_EQ(c.sourceX, groupLooks[g].column);
        EXPECT_EQ(c.sourceY, 0);
        // Even j right of the centre, odd j left of it.
        const int expectedX = groupLooks[g].centre + (j % 2 == 0 ? 1 : -1) * groupLooks[g].step * j;
        EXPECT_EQ(c.destX, expectedX);
        minX[g] = std::min(minX[g], c.destX);
        maxX[g] = std::max(maxX[g], c.destX);
    }
    for (int g = 0; g < 6; ++g) {
        EXPECT_EQ(minX[g], groupLooks[g].minX) << "group " << g + 1;
        EXPECT_EQ(maxX[g], groupLooks[g].maxX) << "group " << g + 1;
    }
    EXPECT_EQ(f.plan.copies[0].destX, 168);
    EXPECT_EQ(f.plan.copies[1].destX, 164);
    EXPECT_EQ(f.plan.copies[2].destX, 176);
    EXPECT_EQ(f.plan.copies[3].destX, 156);
    EXPECT_EQ(f.plan.copies[5].destX, 148);
    EXPECT_TRUE(std::all_of(f.peaks.begin(), f.peaks.end(), [](int p) { return p == 0; }));
}

TEST(JetPlanner, FullScaleReachesEachGroupsCapWithoutFalling) {
    Frame f;
    Spectrum s;
    s.fill(255);
    f.next(s);
    ASSERT_EQ(f.plan.count, jetCount);
    // In the first group 255 is halved to 127. The next two groups stop at 140 and the last three
    // at 200.
    const int caps[] = {127, 140, 140, 200, 200, 200};
    for (int k = 0; k < jetCount; ++k) {
        const int g = groupOf(k);
        const int j = k - jetGroups[g].firstIndex;
        SCOPED_TRACE(testing::Message() << "k=" << k);
        EXPECT_EQ(f.plan.copies[k].height, caps[g]);
        EXPECT_EQ(f.plan.copies[k].destY, listedBaseline(g, j) - caps[g]);
        EXPECT_EQ(f.peaks[k], caps[g]);
    }
    // These are j = 60 to 69 of the fourth group, with baseline 140: 140 - 200 = -60. The planner
    // leaves such tops above the window as they are, and clipping is left to the copy.
    for (int k = 150; k < 160; ++k) EXPECT_EQ(f.plan.copies[k].destY, -60) << k;
}

TEST(JetPlanner, MeanOfTheChannelsRoundsDown) {
    Frame f;
    Spectrum s;
    s.channel0[0] = 7; // (7 + 2) / 2 = 4, halved in group 1: 2
    s.channel1[0] = 2;
    // Index 40 is in the second group, where the mean is not halved and 127 stays below the cap of
    // 140.
    s.channel0[40] = 255; // (255 + 0) / 2 = 127
    s.channel0[100] = 201;
    s.channel1[100] = 200; // 200, exactly the cap
    f.next(s);
    EXPECT_EQ(f.plan.copies[0].height, 2);
    EXPECT_EQ(f.plan.copies[40].height, 127);
    EXPECT_EQ(f.plan.copies[100].height, 200);
}

// One jet's next frame from a held peak.
struct PeakCase {
    // Also becomes the suffix of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    int k;
    int heldPeak;
    // Equal channels make the mean the byte itself, which the first group then halves: 18 gives a
    // value of 9.
    unsigned char bytes; // both channels
    int peakAfter;
    int height;
    // In plan order, directly after the jet's own copy.
    std::vector<BlockCopy> droplets; // empty when not falling
};

BlockCopy strip(int x, int y, int w, int h, int column) {
    return {x, y, w, h, SourceImage::colourStrip, column, 0};
}

// googletest finds this by argument-dependent lookup and prints the case's name in failures
// instead of its raw bytes.
void PrintTo(const PeakCase& c, std::ostream* out) {
    *out << c.name;
}

// In the first case a peak of 10 meets a value of 9. The peak is higher, so it sinks by 2 to 8 and
// the jet is drawn at 8, even though that is now below the value. Its top is 124 - 8 = 116, with
// droplets at 104 and 106. A value equal to the peak or above it sets the height without droplets,
// and sinking stops at 0.
class HeldPeak : public testing::TestWithParam<PeakCase> {};

TEST_P(HeldPeak, NextFrame) {
    const PeakCase& c = GetParam();
    Frame f;
    // Seeds one jet; the other peaks and bytes are zero, so this jet alone can add droplets to the
    // count below.
    f.peaks[c.k] = c.heldPeak;
    Spectrum s;
    s.channel0[c.k] = c.bytes;
    s.channel1[c.k] = c.bytes;
    f.next(s);

    EXPECT_EQ(f.peaks[c.k], c.peakAfter);
    ASSERT_EQ(f.plan.count, jetCount + static_cast<int>(c.droplets.size()));
    // Jets before k have no droplets here, so k's copy sits at index k.
    const BlockCopy& jet = f.plan.copies[c.k];
    EXPECT_EQ(jet.height, c.height);
    const int g = groupOf(c.k);
    EXPECT_EQ(jet.destY, listedBaseline(g, c.k - jetGroups[g].firstIndex) - c.height);
    for (std::size_t i = 0; i < c.droplets.size(); ++i)
        EXPECT_EQ(f.plan.copies[c.k + 1 + i], c.droplets[i]) << "droplet " << i;
}

// Group 1 jet 0 is at x 168; group 3 jet 0 (k 70) at 166, baseline 133; group 4 jet 0 (k 90)
// at 167, baseline 150; group 5 jet 1 (k 161) at 167, baseline 165; group 6 jet 0 (k 230) at
// 167, baseline 170.
INSTANTIATE_TEST_SUITE_P(
    JetPlanner, HeldPeak,
    testing::Values(PeakCase{"SunkPeakBelowTheValueFalls",
                             0,
                             10,
                             18,
                             8,
                             8,
                             {strip(168, 104, 1, 1, 3), strip(167, 106, 2, 1, 1)}},
                    PeakCase{"PeakNeverSinksBelowZero", 0, 1, 0, 0, 0, {}},
                    PeakCase{"ValueEqualToThePeakHolds", 0, 10, 20, 10, 10, {}},
                    PeakCase{"RisingValueTakesThePeak", 0, 10, 40, 20, 20, {}},
                    PeakCase{"Group2SinksByThreeWithoutDroplets", 30, 50, 0, 47, 47, {}},
                    PeakCase{"Group3SinksByThree",
                             70,
                             50,
                             0,
                             47,
                             47,
                             {strip(168, 71, 1, 1, 1), strip(165, 74, 1, 1, 3)}},
                    PeakCase{"Group4SinksByTwo",
                             90,
                             50,
                             0,
                             48,
                             48,
                             {strip(167, 88, 1, 1, 2), strip(167, 93, 1, 2, 1)}},
                    PeakCase{"Group5SinksByTwo",
                             161,
                             50,
                             0,
                             48,
                             48,
                             {strip(167, 103, 1, 1, 2), strip(167, 108, 1, 2, 1)}},
                    PeakCase{"Group6SinksByTwo",
                             230,
                             50,
                             0,
                             48,
                             48,
                             {strip(167, 108, 1, 1, 2), strip(167, 113, 1, 2, 1)}},
                    PeakCase{"CapIsTheHeldHeightsCeiling", 90, 200, 255, 200, 200, {}}),
    [](const testing::TestParamInfo<PeakCase>& info) { return info.param.name; });

TEST(JetPlanner, AFallingJetTakesTheValueAgainOnceThePeakReachesIt) {
    Frame f;
    f.peaks[0] = 10;
    Spectrum s;
    s.fill(0);
    // 9 is below the held 10, so the jet falls by 2 and ends up one under the value.
    s.channel0[0] = s.channel1[0] = 18; // value 9
    f.next(s);
    EXPECT_EQ(f.peaks[0], 8);
    s.channel0[0] = s.channel1[0] = 16; // value 8 again: equal to the peak
    f.next(s);
    EXPECT_EQ(f.peaks[0], 8);
    EXPECT_EQ(f.plan.count, jetCount); // no longer falling
}

// Silence after full scale makes all jets fall in the same frame. Two droplets follow each jet
// outside the second group, whose 40 jets have none: 285 + 2 * (285 - 40) = 775 copies.
TEST(JetPlanner, SinkingFromFullScaleDropsEveryGroupButTheSecond) {
    Frame f;
    Spectrum s;
    s.fill(255);
    f.next(s);
    f.next(Spectrum{});
    const int group2 = jetGroups[1].jetCount;
    EXPECT_EQ(f.plan.count, jetCount + 2 * (jetCount - group2));
    // Every droplet lies above its jet's top and copies from strip row 0.
    for (int i = 0; i < f.plan.count; ++i) EXPECT_EQ(f.plan.copies[i].sourceY, 0);
}

// The jets use indices 0 to 284. Two inputs that agree there and differ beyond must give identical
// plans and peaks, over several frames because the peaks feed back into the next plan.
TEST(JetPlanner, IgnoresSpectrumIndicesFrom285AndPeakEntriesFrom285) {
    std::mt19937 random(7);
    Spectrum quiet;
    // The fixed seed above makes a failure repeatable; the cast keeps the low eight bits of each
    // number.
    for (int k = 0; k < 285; ++k) {
        quiet.channel0[k] = static_cast<unsigned char>(random());
        quiet.channel1[k] = static_cast<unsigned char>(random());
    }
    Spectrum noisy = quiet;
    for (int k = 285; k < 576; ++k) {
        noisy.channel0[k] = static_cast<unsigned char>(random());
        noisy.channel1[k] = 255;
    }
    Frame a, b;
    // Set in b alone, the frame fed with the noisy tail.
    b.peaks[285] = -7; // sentinels: untouched entries keep them
    b.peaks[286] = 999;
    b.peaks[287] = 5;
    for (int frame = 0; frame < 3; ++frame) {
        a.next(quiet);
        b.next(noisy);
        // Equal counts are required first, since std::equal takes its length from a's plan and
        // would otherwise read beyond b's.
        ASSERT_EQ(a.plan.count, b.plan.count);
        EXPECT_TRUE(std::equal(a.plan.begin(), a.plan.end(), b.plan.begin()));
        EXPECT_TRUE(std::equal(a.peaks.begin(), a.peaks.begin() + 285, b.peaks.begin()));
    }
    EXPECT_EQ(b.peaks[285], -7);
    EXPECT_EQ(b.peaks[286], 999);
    EXPECT_EQ(b.peaks[287], 5);
}

} // namespace
