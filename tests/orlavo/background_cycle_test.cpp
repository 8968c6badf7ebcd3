// The background cycle and frame counter, from a fresh load with init's draw counted.
#include <gtest/gtest.h>

#include "background_cycle.h"

namespace {

// The picture each render call shows, by call number from 1: init draws once, then render.
std::vector<SourceImage> shownByRenderCall(int calls, BackgroundCycle& cycle) {
    // Replays the plug-in's order of steps: the background question is asked and answered before
    // the frame counter moves. A call that draws nothing repeats the previous picture, so
    // `current` has to outlive the loop body.
    std::vector<SourceImage> shown;
    SourceImage current = currentBackground(cycle);
    // Without this step the cycle would lag one draw behind a loaded plug-in.
    advanceAfterBackgroundDraw(cycle); // init's draw
    for (int call = 1; call <= calls; ++call) {
        if (frameDrawsBackground(cycle)) {
            current = currentBackground(cycle);
            advanceAfterBackgroundDraw(cycle);
        }
        shown.push_back(current);
        advanceFrameCounter(cycle);
    }
    return shown;
}

TEST(BackgroundCycle, FromAFreshLoadEachPictureStaysTwelveCallsInTheSixStepOrder) {
    BackgroundCycle cycle;
    EXPECT_EQ(currentBackground(cycle), SourceImage::background105); // what init draws
    const auto shown = shownByRenderCall(150, cycle);
    struct Span {
        int first, last;
        SourceImage image;
    };
    // Draws fall on calls 1, 5 and 9, so three draws hold a picture for twelve calls. Call 13 is
    // the first to show 102, and init's extra draw does not shorten the first span. Six pictures
    // take 72 calls, so call 73 starts again with 105.
    const Span spans[] = {
        {1, 12, SourceImage::background105},    {13, 24, SourceImage::background102},
        {25, 36, SourceImage::background108},   {37, 48, SourceImage::background102},
        {49, 60, SourceImage::background105},   {61, 72, SourceImage::background108},
        {73, 84, SourceImage::background105},   {85, 96, SourceImage::background102},
        {97, 108, SourceImage::background108},  {121, 132, SourceImage::background105},
        {133, 144, SourceImage::background108},
    };
    for (const Span& span : spans)
        for (int call = span.first; call <= span.last; ++call)
            EXPECT_EQ(shown[call - 1], span.image) << "render call " << call;
}

TEST(BackgroundCycle, BackgroundOnlyOnEveryFourthCallAndCountersStayInRange) {
    BackgroundCycle cycle;
    // Stands for init's draw; the lower bound of 1 on backgroundDrawCount below is checked from
    // here on.
    advanceAfterBackgroundDraw(cycle);
    for (int call = 1; call <= 200; ++call) {
        EXPECT_EQ(frameDrawsBackground(cycle), call % 4 == 1) << call;
        // Must come before advanceFrameCounter, which changes the answer of frameDrawsBackground.
        if (frameDrawsBackground(cycle)) advanceAfterBackgroundDraw(cycle);
        advanceFrameCounter(cycle);
        ASSERT_GE(cycle.frameCounter, 0);
        ASSERT_LE(cycle.frameCounter, 3);
        ASSERT_GE(cycle.backgroundIndex, 0);
        ASSERT_LE(cycle.backgroundIndex, 5);
        ASSERT_GE(cycle.backgroundDrawCount, 1);
        ASSERT_LE(cycle.backgroundDrawCount, 3);
    }
}

} // namespace
