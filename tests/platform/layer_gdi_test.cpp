// Window device contexts and block copies into a window's client pixels, with the live-handle
// counts that show every context and bitmap is given back.
#include "swatch_fixture.h"
#include "window_recorder.h"

#include <vislayer.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

using recorder::RecordingTest;

// Copies a small known bitmap, the swatch, between memory contexts and window contexts, and reads
// the result back from the windows' client pixels. Handle counts are compared with a snapshot
// taken in SetUp, so contexts and bitmaps that existed before do not matter; a test that makes
// swatch contexts of its own takes the snapshot again afterwards. The parameterised copy test
// works out each expected pixel from the coordinates alone, which covers clipping at both the
// window and the source.
class WindowDcTest : public RecordingTest, public swatch::SwatchTest {
  protected:
    void SetUp() override {
        RecordingTest::SetUp();
        swatch::SwatchTest::SetUp();
        before = vislayer::liveHandles();
    }
    void TearDown() override {
        swatch::SwatchTest::TearDown();
        RecordingTest::TearDown();
    }

    // Counts from now on (after the test's own swatch contexts are made).
    void countFromHere() { before = vislayer::liveHandles(); }
    // A difference from the snapshot, so it would go negative if something made before the
    // snapshot were released.
    int liveDcs() { return vislayer::liveHandles().deviceContexts - before.deviceContexts; }
    int liveBitmaps() { return vislayer::liveHandles().bitmaps - before.bitmaps; }

    // Returns a copy, which stays as it was when the window is drawn on again or destroyed. Rows
    // follow each other without padding, so width * height values cover the whole client area.
    std::vector<std::uint32_t> pixels(HWND window) {
        vislayer::PixelView view;
        EXPECT_TRUE(vislayer::clientPixels(window, view));
        return {view.pixels, view.pixels + view.width * view.height};
    }

    // Both counting helpers subtract this, so it must be taken before the handles that a test
    // wants to see counted.
    vislayer::LiveHandles before;
};

// ---- Contexts and their counts ----

TEST_F(WindowDcTest, APrivateContextIsTheSameEveryTimeAndGoesWithItsWindow) {
    // The style has to be in place before the window is created, since CS_OWNDC is what gives the
    // window a context of its own.
    restyleClass(CS_OWNDC | CS_HREDRAW | CS_VREDRAW);
    HWND window = create(0, WS_POPUP, 0, 0, 8, 6);
    HDC source = swatchDc();
    countFromHere();
    HDC dc = GetDC(window);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDC(window), dc);
    // The release reports success but ends nothing: the next GetDC returns the same handle, and
    // the copy below still works through it.
    EXPECT_EQ(ReleaseDC(window, dc), 1);
    EXPECT_EQ(GetDC(window), dc); // still the same after a release
    EXPECT_EQ(liveDcs(), 0);      // it belongs to the window
    EXPECT_TRUE(BitBlt(dc, 0, 0, 5, 3, source, 0, 0, SRCCOPY));
    EXPECT_EQ(pixels(window)[0], swatch::rgb(0, 0));

    DestroyWindow(window);
    // The private context died with its window, so its old handle is refused even though the
    // source is still good.
    EXPECT_FALSE(BitBlt(dc, 0, 0, 5, 3, source, 0, 0, SRCCOPY));
    EXPECT_EQ(liveDcs(), 0);
}

TEST_F(WindowDcTest, CommonContextsAreCountedUntilReleasedEvenPastTheirWindow) {
    HWND window = create(0, WS_POPUP, 0, 0, 8, 6);
    HWND other = create(0, WS_POPUP, 0, 0, 8, 6);
    HDC source = swatchDc();
    countFromHere();
    HDC first = GetDC(window);
    HDC second = GetDC(window);
    EXPECT_NE(first, second);
    EXPECT_EQ(liveDcs(), 2);
    // The window must match the context. The refusal leaves the context live, so the correct
    // release that follows still succeeds.
    EXPECT_EQ(ReleaseDC(other, first), 0); // not that window's context
    EXPECT_EQ(ReleaseDC(window, first), 1);
    EXPECT_EQ(ReleaseDC(window, first), 0); // released already
    EXPECT_EQ(liveDcs(), 1);

    // A context not given back outlives its window in the counts: the leak stays visible.
    DestroyWindow(window);
    EXPECT_EQ(liveDcs(), 1);
    EXPECT_FALSE(BitBlt(second, 0, 0, 1, 1, source, 0, 0, SRCCOPY));
    // The leaked context can still be given back under the handle of the destroyed window, which
    // brings the count to zero.
    EXPECT_EQ(ReleaseDC(window, second), 1);
    EXPECT_EQ(liveDcs(), 0);
}

TEST_F(WindowDcTest, BitmapsAndMemoryContextsAreCountedAndASelectedBitmapCannotBeDeleted) {
    HBITMAP bitmap = LoadBitmapA(module, MAKEINTRESOURCE(102));
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_EQ(liveBitmaps(), 1); // the stock bitmap of the context does not count
    EXPECT_EQ(liveDcs(), 1);
    // The returned stock bitmap has to be kept, as selecting it again is the way to free the
    // loaded one for deletion.
    HGDIOBJ stock = SelectObject(dc, bitmap);
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_EQ(liveBitmaps(), 1);
    EXPECT_TRUE(DeleteObject(stock)); // stock objects ignore deletion
    // This also shows that the DeleteObject above left the stock bitmap usable.
    SelectObject(dc, stock);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_EQ(liveBitmaps(), 0);
    EXPECT_EQ(liveDcs(), 0);

    // Window contexts are released, not deleted, and take no bitmaps.
    HWND window = create(0, WS_POPUP, 0, 0, 8, 6);
    HDC windowDc = GetDC(window);
    HBITMAP another = LoadBitmapA(module, MAKEINTRESOURCE(102));
    // As the selection was refused, the bitmap is not in use and can be deleted below.
    EXPECT_EQ(SelectObject(windowDc, another), nullptr);
    EXPECT_FALSE(DeleteDC(windowDc));
    EXPECT_EQ(ReleaseDC(window, windowDc), 1);
    EXPECT_TRUE(DeleteObject(another));
    EXPECT_EQ(liveDcs(), 0);
    EXPECT_EQ(liveBitmaps(), 0);
}

// ---- Copies into a window ----

struct WindowBlitCase {
    const char* name;
    int x, y, width, height, sourceX, sourceY;
};

class WindowBlitTest : public WindowDcTest, public ::testing::WithParamInterface<WindowBlitCase> {};

// The swatch copied into a black 8 × 6 client area: pixels outside the copy, the client area or
// the swatch stay black.
TEST_P(WindowBlitTest, WritesOnlyInsideTheClientAreaFromInsideTheSource) {
    const WindowBlitCase& c = GetParam();
    constexpr int clientWidth = 8, clientHeight = 6;
    HWND window = create(0, WS_POPUP, 0, 0, clientWidth, clientHeight);
    HDC dc = GetDC(window);
    // The copy must report success even when clipping leaves nothing to draw, as in FarBeyond and
    // NegativeWidth.
    ASSERT_TRUE(BitBlt(dc, c.x, c.y, c.width, c.height, swatchDc(), c.sourceX, c.sourceY, SRCCOPY));
    ReleaseDC(window, dc);
    std::vector<std::uint32_t> actual = pixels(window);
    ASSERT_EQ(actual.size(), static_cast<std::size_t>(clientWidth * clientHeight));
    for (int y = 0; y < clientHeight; ++y) {
        for (int x = 0; x < clientWidth; ++x) {
            // Maps a client pixel back to the swatch. With c.x = -3, client column 0 comes from
            // swatch column 3. The leading 0LL makes the sums 64-bit, because 0 - INT_MIN does not
            // fit in an int.
            long long fromX = 0LL + x - c.x + c.sourceX, fromY = 0LL + y - c.y + c.sourceY;
            // The right and bottom edges are exclusive and are also summed in 64 bits: INT_MAX - 1
            // + 5 would overflow an int. A negative width puts the right edge left of the start,
            // so no pixel is inside.
            bool inCopy =
                x >= c.x && x < 0LL + c.x + c.width && y >= c.y && y < 0LL + c.y + c.height;
            bool inSource =
                fromX >= 0 && fromX < swatch::width && fromY >= 0 && fromY < swatch::height;
            // Both tests must hold. In TallJetAboveTheTop client row 0 lies inside the copy but
            // maps to source row 60, far below the swatch, so it stays black.
            std::uint32_t expected = inCopy && inSource ? swatch::rgb(int(fromX), int(fromY)) : 0u;
            EXPECT_EQ(actual[y * clientWidth + x], expected) << x << ", " << y;
        }
    }
}

// FarBefore starts at INT_MIN and is INT_MAX wide, so it ends at -1, just short of the client
// area. HugeExtents is cut down to the swatch itself. TwoColumnsFromTheLastOne paints column 3 and
// leaves column 4 black, as its source column 5 does not exist.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowBlitTest,
    ::testing::Values(WindowBlitCase{"Inside", 2, 1, 5, 3, 0, 0},
                      WindowBlitCase{"CutAtTheLeft", -3, 2, 5, 3, 0, 0},
                      WindowBlitCase{"CutAtTheTop", 1, -2, 5, 3, 0, 0},
                      WindowBlitCase{"CutAtTheRight", 6, 0, 5, 3, 0, 0},
                      WindowBlitCase{"CutAtTheBottom", 0, 4, 5, 3, 0, 0},
                      WindowBlitCase{"TallJetAboveTheTop", 3, -60, 2, 200, 1, 0},
                      WindowBlitCase{"TwoColumnsFromTheLastOne", 3, 1, 2, 3, 4, 0},
                      WindowBlitCase{"OneNarrowColumn", 7, 0, 1, 6, 4, 0},
                      WindowBlitCase{"ThreeColumns", 4, 2, 3, 3, 2, 0},
                      WindowBlitCase{"ThreeColumnsAtTheCorner", 6, 5, 3, 3, 2, 0},
                      WindowBlitCase{"HugeExtents", 0, 0, INT_MAX, INT_MAX, 0, 0},
                      WindowBlitCase{"FarBeyond", INT_MAX - 1, INT_MAX - 1, 5, 5, 0, 0},
                      WindowBlitCase{"FarBefore", INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0},
                      WindowBlitCase{"SourceFarBefore", 0, 0, 5, 3, INT_MIN, INT_MIN},
                      WindowBlitCase{"NegativeWidth", 0, 0, -5, 3, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowDcTest, CopiesBetweenWindowsAndBackIntoMemory) {
    HWND first = create(0, WS_POPUP, 0, 0, 5, 3);
    HWND second = create(0, WS_POPUP, 0, 0, 5, 3);
    HDC firstDc = GetDC(first), secondDc = GetDC(second);
    ASSERT_TRUE(BitBlt(firstDc, 0, 0, 5, 3, swatchDc(), 0, 0, SRCCOPY));
    // Shifted one column to the right, so that column 0 of the second window stays black and a
    // copy that lost its offset would show.
    ASSERT_TRUE(BitBlt(secondDc, 1, 0, 4, 3, firstDc, 0, 0, SRCCOPY));
    HDC memory = swatchDc();
    ASSERT_TRUE(BitBlt(memory, 0, 0, 5, 3, secondDc, 0, 0, SRCCOPY));
    // GetPixel returns a COLORREF, which is why this compares with swatch::colour, while the raw
    // client pixels elsewhere are compared with swatch::rgb.
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(GetPixel(memory, x, 2), x == 0 ? RGB(0, 0, 0) : swatch::colour(x - 1, 2)) << x;
    EXPECT_EQ(GetPixel(secondDc, 1, 0), swatch::colour(0, 0));
    // Column 5 is one past a client area 5 wide.
    EXPECT_EQ(GetPixel(secondDc, 5, 0), CLR_INVALID);
    ReleaseDC(first, firstDc);
    ReleaseDC(second, secondDc);
}

TEST_F(WindowDcTest, OnlySrcCopyIsSupported) {
    HWND window = create(0, WS_POPUP, 0, 0, 5, 3);
    HDC dc = GetDC(window);
    EXPECT_FALSE(BitBlt(dc, 0, 0, 5, 3, swatchDc(), 0, 0, 0x00EE0086)); // SRCPAINT
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // The refused operation has drawn nothing: all 5 * 3 pixels are still black.
    EXPECT_EQ(pixels(window), std::vector<std::uint32_t>(15, 0u));
    ReleaseDC(window, dc);
}

} // namespace

namespace {

// Handles are checked, never trusted: one kind passed for another, or any made-up value,
// fails cleanly.
TEST_F(WindowDcTest, ForgedAndMismatchedHandlesAreRefused) {
    HWND window = create(0, WS_POPUP, 0, 0, 5, 3);
    HDC dc = GetDC(window);
    HDC memory = swatchDc();
    HBITMAP bitmap = bitmaps.back();
    // Small, arbitrary and all-ones values, and one 16 away from a live window handle, so being
    // close to a real handle must not be enough.
    const std::uintptr_t forged[] = {1, 0x12345, 0xFFFFFFFFu, ~std::uintptr_t{0},
                                     reinterpret_cast<std::uintptr_t>(window) + 16};
    for (std::uintptr_t value : forged) {
        EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(value))) << value;
        EXPECT_EQ(GetDC(reinterpret_cast<HWND>(value)), nullptr) << value;
        EXPECT_FALSE(BitBlt(reinterpret_cast<HDC>(value), 0, 0, 1, 1, memory, 0, 0, SRCCOPY));
        EXPECT_EQ(SelectObject(memory, reinterpret_cast<HGDIOBJ>(value)), nullptr) << value;
        EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(value))) << value;
    }
    // From here on the handles are live but of the wrong kind, so finding the value is not enough:
    // its kind has to match as well.
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(dc)));
    EXPECT_EQ(GetPixel(reinterpret_cast<HDC>(window), 0, 0), CLR_INVALID);
    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(memory)));
    EXPECT_FALSE(DeleteDC(reinterpret_cast<HDC>(bitmap)));
    // The real context still works after all the refusals.
    EXPECT_EQ(ReleaseDC(window, dc), 1);
}

} // namespace
