// The window system seen through the host/test interface: client areas under chosen frame
// metrics, the client pixel buffer, user input, the window list and cross-thread posting.
#include "swatch_fixture.h"
#include "window_recorder.h"

#include <vislayer.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>

namespace {

using recorder::Extent;
using recorder::RecordingTest;

// ---- Client areas from frame metrics ----

struct MetricCase {
    const char* name;
    // Pairs of metric index and value, applied before the window is created; an empty list tests
    // the defaults.
    std::vector<std::pair<int, int>> metrics;
    DWORD exStyle;
    DWORD style;
    int width, height; // the outer size asked for, and the client size the plug-in wants
    Extent client;     // the client size that outer size gives
};

// Metrics belong to the layer and outlast the test object, so each row puts them back for the rows
// and suites that follow.
class MetricTest : public RecordingTest, public ::testing::WithParamInterface<MetricCase> {
  protected:
    void TearDown() override {
        RecordingTest::TearDown();
        vislayer::resetMetrics();
    }
};

// Checks the client area twice: as it follows from the outer size, then after growing the window
// by the frame's share.
TEST_P(MetricTest, ClientAreaFollowsTheMetricsAndTheResizeTrickMakesItExact) {
    const MetricCase& c = GetParam();
    for (auto [index, value] : c.metrics) vislayer::setMetric(index, value);
    HWND window = create(c.exStyle, c.style, 50, 50, c.width, c.height);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(clientSize(window), c.client);

    // The outer size plus what the frame took: w + (w - client). For ToolWindowDefault that is 335
    // + (335 - 329) = 341 by 190 + (190 - 168) = 212, which leaves a client area of exactly 335 by
    // 190.
    SetWindowPos(window, nullptr, 0, 0, 2 * c.width - c.client.width,
                 2 * c.height - c.client.height, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(clientSize(window), (Extent{c.width, c.height}));
    vislayer::PixelView view;
    ASSERT_TRUE(vislayer::clientPixels(window, view));
    EXPECT_EQ((Extent{view.width, view.height}), (Extent{c.width, c.height}));
}

// Takes the small caption and the fixed frame. In ToolWindowOdd the width is 335 - 2 * 7 = 321 and
// the height 190 - 2 * 5 - 29 = 151.
constexpr DWORD toolExStyle = WS_EX_APPWINDOW | WS_EX_TOOLWINDOW;
constexpr DWORD toolStyle = WS_VISIBLE | WS_SYSMENU;
// Takes the normal caption and the sizing frame. In SizingWindowOdd the width is 256 - 2 * 9 = 238
// and the height 216 - 2 * 2 - 31 = 181.
constexpr DWORD sizingStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;

// Each odd case also sets the metrics the style must not use to something absurd.
INSTANTIATE_TEST_SUITE_P(
    Cases, MetricTest,
    ::testing::Values(
        MetricCase{"ToolWindowDefault", {}, toolExStyle, toolStyle, 335, 190, {329, 168}},
        MetricCase{"ToolWindowOdd",
                   {{SM_CYSMCAPTION, 29},
                    {SM_CXFIXEDFRAME, 7},
                    {SM_CYFIXEDFRAME, 5},
                    {SM_CYCAPTION, 99},
                    {SM_CXSIZEFRAME, 99}},
                   toolExStyle,
                   toolStyle,
                   335,
                   190,
                   {321, 151}},
        MetricCase{"SizingWindowDefault", {}, 0, sizingStyle, 256, 216, {248, 189}},
        MetricCase{"SizingWindowOdd",
                   {{SM_CYCAPTION, 31},
                    {SM_CXSIZEFRAME, 9},
                    {SM_CYSIZEFRAME, 2},
                    {SM_CYSMCAPTION, 99},
                    {SM_CXFIXEDFRAME, 99}},
                   0,
                   sizingStyle,
                   256,
                   216,
                   {238, 181}},
        MetricCase{"BorderedPopup",
                   {{SM_CXBORDER, 3}, {SM_CYBORDER, 2}},
                   0,
                   WS_POPUP | WS_BORDER,
                   100,
                   50,
                   {94, 46}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The client pixel buffer ----

class PixelTest : public RecordingTest, public swatch::SwatchTest {
  protected:
    // Both bases have their own SetUp and TearDown, so each must be called by name or its half of
    // the fixture would not run.
    void SetUp() override {
        RecordingTest::SetUp();
        swatch::SwatchTest::SetUp();
    }
    // In reverse order of SetUp: the swatch's contexts and bitmaps go first.
    void TearDown() override {
        swatch::SwatchTest::TearDown();
        RecordingTest::TearDown();
    }

    // Rows lie top-down without padding, so in a view 6 wide pixel (2, 1) has index 1 * 6 + 2 = 8.
    // x and y must lie inside the client area.
    std::uint32_t pixel(HWND window, int x, int y) {
        vislayer::PixelView view;
        EXPECT_TRUE(vislayer::clientPixels(window, view));
        return view.pixels[y * view.width + x];
    }
};

// From 4 by 3 to 6 by 2, the window grows in one direction and shrinks in the other. Columns 0 to
// 3 of the two remaining rows keep the swatch, columns 4 and 5 must be 0. A popup without a border
// has no frame, so outer and client size are equal.
TEST_F(PixelTest, ResizingKeepsTheOverlapAndBlackensNewPixels) {
    HWND window = create(0, WS_POPUP, 0, 0, 4, 3);
    HDC dc = GetDC(window);
    ASSERT_TRUE(BitBlt(dc, 0, 0, 4, 3, swatchDc(), 0, 0, SRCCOPY));
    ReleaseDC(window, dc);

    SetWindowPos(window, nullptr, 0, 0, 6, 2, SWP_NOMOVE | SWP_NOZORDER);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(pixel(window, x, y), x < 4 ? swatch::rgb(x, y) : 0u) << x << ", " << y;
}

TEST_F(PixelTest, ClientPixelsOfAnInvalidWindowLeavesTheViewAlone) {
    HWND gone = create(0, WS_POPUP, 0, 0, 4, 3);
    DestroyWindow(gone);
    std::uint32_t marker = 0;
    // Recognisable values in every member, to show that a failed call writes none of them.
    vislayer::PixelView view{7, 9, &marker};
    EXPECT_FALSE(vislayer::clientPixels(gone, view));
    EXPECT_EQ(view.width, 7);
    EXPECT_EQ(view.height, 9);
    EXPECT_EQ(view.pixels, &marker);
}

// ---- Input and the window list ----

using HostTest = RecordingTest;

TEST_F(HostTest, KeysArriveAsWindowsBuildsThem) {
    HWND window = create(0, WS_POPUP, 0, 0, 10, 10);
    // Drops the messages that creating the window caused, so the key messages have indexes 0 and
    // 1.
    recorder::log().clear();
    vislayer::deliverKey(window, true, VK_SPACE);
    vislayer::deliverKey(window, false, VK_SPACE);
    ASSERT_EQ(recorder::log().size(), 2u);
    EXPECT_EQ(recorder::log()[0].message, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_EQ(recorder::log()[0].wParam, static_cast<WPARAM>(VK_SPACE));
    EXPECT_EQ(recorder::log()[0].lParam, 0x00000001);
    EXPECT_EQ(recorder::log()[1].message, static_cast<UINT>(WM_KEYUP));
    // Repeat count 1 plus bits 30 and 31, which mark a key that was down and is being released.
    // The cast drops the sign extension a 64-bit lParam may carry.
    EXPECT_EQ(static_cast<DWORD>(recorder::log()[1].lParam), 0xC0000001u);
}

// The third window must come after the second, not take the place the closed one left.
TEST_F(HostTest, CloseTakesTheDefaultPathAndTheWindowLeavesTheList) {
    HWND first = create(0, WS_POPUP, 0, 0, 10, 10);
    HWND second = create(0, WS_POPUP, 0, 0, 10, 10);
    EXPECT_EQ(vislayer::windows(), (std::vector<HWND>{first, second}));
    vislayer::deliverClose(first);
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(vislayer::windows(), (std::vector<HWND>{second}));
    HWND third = create(0, WS_POPUP, 0, 0, 10, 10);
    EXPECT_EQ(vislayer::windows(), (std::vector<HWND>{second, third})); // creation order
}

TEST_F(HostTest, AMessagePostedFromAnotherThreadWakesGetMessage) {
    HWND window = create(0, WS_POPUP, 0, 0, 10, 10);
    std::thread poster([window] {
        // Gives the main thread time to block in GetMessageA, so that the post has to wake it
        // rather than be found waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PostMessageA(window, WM_USER + 5, 1, 2);
    });
    MSG msg{};
    // GetMessageA gives 0 for WM_QUIT and -1 for an error, so only a positive result is a message.
    // A non-fatal check lets the test go on to join; destroying a joinable thread would end the
    // program.
    EXPECT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);
    poster.join();
    EXPECT_EQ(msg.hwnd, window);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 5));
}

} // namespace
