// The drawing passes through the layer: call order, releases on failure, the background cycle
// on real pixels, and a second init.
#include <string>

#include "orlavo_plugin_test.h"

namespace {

using OrlavoRender = OrlavoPluginTest;

const std::vector<std::string> drawingCalls = {"GetDC",        "LoadBitmapA", "CreateCompatibleDC",
                                               "SelectObject", "BitBlt",      "DeleteObject",
                                               "DeleteDC",     "ReleaseDC"};

std::vector<std::string> passCalls(int copies) {
    std::vector<std::string> calls = {"GetDC", "LoadBitmapA", "CreateCompatibleDC", "SelectObject"};
    calls.insert(calls.end(), copies, "BitBlt");
    calls.insert(calls.end(), {"SelectObject", "DeleteObject", "DeleteDC", "ReleaseDC"});
    return calls;
}

long countOf(const std::vector<std::string>& calls, const std::string& name) {
    return std::count(calls.begin(), calls.end(), name);
}

TEST_F(OrlavoRender, FirstFrameDrawsTheBackgroundThenOneCopyPerJet) {
    ASSERT_EQ(init(), 0);
    const vislayer::LiveHandles running = vislayer::liveHandles();
    setSpectrum(255);
    vislayer::setJournal(true);
    vislayer::clearJournal();
    EXPECT_EQ(module()->render(module()), 0);
    std::vector<std::string> expected = passCalls(1);
    const std::vector<std::string> jets = passCalls(285);
    expected.insert(expected.end(), jets.begin(), jets.end());
    EXPECT_EQ(journalOf(drawingCalls), expected);

    // The second frame has no background, and every jet but those of group 2 now falls.
    vislayer::clearJournal();
    setSpectrum(0);
    module()->render(module());
    EXPECT_EQ(journalOf(drawingCalls), passCalls(285 + 2 * (285 - 40)));
    EXPECT_TRUE(sameHandles(vislayer::liveHandles(), running));
}

// A pass whose window context, bitmap, memory context, selection or a copy fails still runs,
// releases what it got, and the peaks still move.
struct PassFault {
    const char* call;
    int occurrence; // 1: in the background pass, later: in the jet pass
};

void PrintTo(const PassFault& f, std::ostream* out) {
    *out << f.call << " #" << f.occurrence;
}

class OrlavoRenderFault : public OrlavoPluginTest, public testing::WithParamInterface<PassFault> {};

TEST_P(OrlavoRenderFault, ReleasesWhatItGotAndStillUpdatesThePeaks) {
    ASSERT_EQ(init(), 0);
    const vislayer::LiveHandles running = vislayer::liveHandles();
    setSpectrum(255);
    vislayer::failCall(GetParam().call, ERROR_NOT_ENOUGH_MEMORY, GetParam().occurrence);
    EXPECT_EQ(module()->render(module()), 0);
    vislayer::clearFaults();
    EXPECT_TRUE(sameHandles(vislayer::liveHandles(), running));

    // The failed frame set the peaks: the silent frame after it draws the falling jets.
    setSpectrum(0);
    vislayer::setJournal(true);
    vislayer::clearJournal();
    module()->render(module());
    EXPECT_EQ(countOf(vislayer::journal(), "BitBlt"), 285 + 2 * (285 - 40));
}

INSTANTIATE_TEST_SUITE_P(
    OrlavoRender, OrlavoRenderFault,
    testing::Values(PassFault{"GetDC", 1}, PassFault{"GetDC", 2}, PassFault{"LoadBitmapA", 1},
                    PassFault{"LoadBitmapA", 2}, PassFault{"CreateCompatibleDC", 1},
                    PassFault{"CreateCompatibleDC", 2}, PassFault{"SelectObject", 1},
                    PassFault{"SelectObject", 3}, PassFault{"BitBlt", 1}, PassFault{"BitBlt", 40}),
    [](const testing::TestParamInfo<PassFault>& info) {
        return std::string(info.param.call) + "_" + std::to_string(info.param.occurrence);
    });

TEST_F(OrlavoRender, BackgroundOrderFromAFreshLoad) {
    const PixelImage b102 = resource("background_102.bmp");
    const PixelImage b105 = resource("background_105.bmp");
    const PixelImage b108 = resource("background_108.bmp");
    ASSERT_EQ(init(), 0);
    EXPECT_TRUE(clientImage().pixels == b105.pixels) << "init";
    // With silence the window shows the last background drawn, unchanged.
    for (int call = 1; call <= 76; ++call) {
        module()->render(module());
        const int step = (call - 1) / 12 % 6;
        const PixelImage* expected[] = {&b105, &b102, &b108, &b102, &b105, &b108};
        ASSERT_TRUE(clientImage().pixels == expected[step]->pixels) << "render call " << call;
    }
}

TEST_F(OrlavoRender, SecondInitClearsThePeaksButContinuesTheCycle) {
    ASSERT_EQ(init(), 0);
    setSpectrum(255);
    for (int call = 1; call <= 9; ++call) module()->render(module()); // 4 background draws
    quit();

    ASSERT_EQ(init(), 0);
    // The fifth draw: the cycle's second step, where a reset would show 105 again.
    EXPECT_TRUE(clientImage().pixels == resource("background_102.bmp").pixels);
    setSpectrum(0);
    vislayer::setJournal(true);
    vislayer::clearJournal();
    module()->render(module()); // call 10: no background, and no falling jets
    EXPECT_EQ(journalOf(drawingCalls), passCalls(285));
}

} // namespace
