// Bitmaps from resources, memory device contexts and block copies between them, in Windows
// terms only.
#include "swatch_fixture.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using swatch::SwatchTest;

// Each test compares pixels read with GetPixel against the swatch's known colours, which swatchAt
// supplies as the expected value. A test gets its memory contexts from swatchDc, copies between
// them with BitBlt, then walks the whole bitmap, so stray writes show up as well as missing ones.
// Each context has a bitmap of its own, so drawing in one must not reach another. The error
// constant is put in the last-error slot before a call that should fail, so a code found
// afterwards was set by that call.
constexpr DWORD untouchedError = 0xDEADBEEF;
constexpr int swatchWidth = swatch::width, swatchHeight = swatch::height;

COLORREF swatchAt(int x, int y) {
    return swatch::colour(x, y);
}

TEST_F(SwatchTest, LoadedBitmapReadsTopDownWithRowPaddingSkipped) {
    HDC dc = swatchDc();
    // Rows are 5 pixels of 3 bytes, padded from 15 to 16, so a reader that forgot the pad byte
    // would shift the colours from the second stored row on.
    for (int y = 0; y < swatchHeight; ++y)
        for (int x = 0; x < swatchWidth; ++x)
            EXPECT_EQ(GetPixel(dc, x, y), swatchAt(x, y)) << x << ", " << y;
    // One point just past each edge: columns run from 0 to 4 and rows from 0 to 2, so 5 and 3 are
    // the first invalid ones.
    for (auto [x, y] : {std::pair{5, 0}, {0, 3}, {-1, 0}, {0, -1}})
        EXPECT_EQ(GetPixel(dc, x, y), CLR_INVALID) << x << ", " << y;
}

TEST_F(SwatchTest, MissingBitmapFailsWithResourceNameNotFound) {
    SetLastError(untouchedError);
    EXPECT_EQ(LoadBitmapA(module, MAKEINTRESOURCE(999)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(SwatchTest, SelectObjectReturnsThePreviousBitmap) {
    HBITMAP bitmap = LoadBitmapA(module, MAKEINTRESOURCE(102));
    ASSERT_NE(bitmap, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    // A new memory context already holds a stock bitmap. Keep its handle, because it has to go
    // back in before the loaded bitmap can be deleted.
    HGDIOBJ stock = SelectObject(dc, bitmap);
    ASSERT_NE(stock, nullptr);
    EXPECT_NE(stock, static_cast<HGDIOBJ>(bitmap));
    EXPECT_EQ(SelectObject(dc, stock), static_cast<HGDIOBJ>(bitmap));

    // A bitmap sits in one context at a time.
    HDC other = CreateCompatibleDC(nullptr);
    ASSERT_NE(SelectObject(dc, bitmap), nullptr);
    // The refused selection returns null, and the next line shows that the first context still
    // holds the bitmap.
    EXPECT_EQ(SelectObject(other, bitmap), nullptr);
    EXPECT_EQ(SelectObject(dc, stock), static_cast<HGDIOBJ>(bitmap));

    // The bitmap is out of both contexts by now; DeleteObject fails on one that is still selected.
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteDC(other));
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_EQ(SelectObject(dc, stock), nullptr); // the context is gone
}

// One copy of the swatch onto another: which destination pixels take which source pixel.
struct BlitCase {
    const char* name;
    // The target corner, the size of the copy and the source corner; corners may be negative and
    // sizes may exceed the bitmap.
    int x, y, width, height, sourceX, sourceY;
};

class ClippedBlitTest : public SwatchTest, public ::testing::WithParamInterface<BlitCase> {};

TEST_P(ClippedBlitTest, ChangesOnlyPixelsInsideBothBitmaps) {
    const BlitCase& c = GetParam();
    HDC target = swatchDc();
    HDC source = swatchDc();
    // Clipping is not a failure: the call succeeds even when no pixel is copied, as in ZeroHeight.
    ASSERT_TRUE(BitBlt(target, c.x, c.y, c.width, c.height, source, c.sourceX, c.sourceY, SRCCOPY));
    for (int y = 0; y < swatchHeight; ++y) {
        for (int x = 0; x < swatchWidth; ++x) {
            // Maps a target pixel back to its source: in PastAllEdges, target (0, 0) reads source
            // 0 - (-1) + 0 = 1 on both axes.
            int fromX = x - c.x + c.sourceX, fromY = y - c.y + c.sourceY;
            bool inCopy = x >= c.x && x < c.x + c.width && y >= c.y && y < c.y + c.height;
            bool inSource = fromX >= 0 && fromX < swatchWidth && fromY >= 0 && fromY < swatchHeight;
            // A pixel whose source lies outside keeps its colour. In BeforeTheSourceStart only (3,
            // 2) and (4, 2) change, taking (0, 0) and (1, 0).
            COLORREF expected = inCopy && inSource ? swatchAt(fromX, fromY) : swatchAt(x, y);
            EXPECT_EQ(GetPixel(target, x, y), expected) << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClippedBlitTest,
                         ::testing::Values(BlitCase{"Inside", 1, 1, 2, 1, 0, 0},
                                           BlitCase{"PastLeftEdge", -2, 0, 4, 3, 0, 0},
                                           BlitCase{"PastTopEdge", 0, -2, 5, 3, 0, 0},
                                           BlitCase{"PastRightEdge", 3, 0, 5, 3, 0, 0},
                                           BlitCase{"PastBottomEdge", 1, 2, 5, 3, 0, 0},
                                           BlitCase{"PastAllEdges", -1, -1, 9, 9, 0, 0},
                                           BlitCase{"TwoColumnsFromTheLastOne", 0, 0, 2, 3, 4, 0},
                                           BlitCase{"RowsPastTheSourceBottom", 0, 0, 5, 2, 0, 2},
                                           BlitCase{"BeforeTheSourceStart", 2, 1, 3, 2, -1, -1},
                                           BlitCase{"EntirelyBeyondTheTarget", 5, 0, 2, 2, 0, 0},
                                           BlitCase{"EntirelyBeyondTheSource", 0, 0, 2, 2, 0, 3},
                                           BlitCase{"ZeroHeight", 0, 0, 3, 0, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SwatchTest, OverlappingCopyWithinOneBitmapMovesTheBlockAsAWhole) {
    HDC dc = swatchDc();
    // A plain forward copy would overwrite (1, 1) with (0, 0) before reading it for (2, 2),
    // smearing one colour down the diagonal.
    ASSERT_TRUE(BitBlt(dc, 1, 1, 4, 2, dc, 0, 0, SRCCOPY));
    for (int y = 0; y < swatchHeight; ++y)
        for (int x = 0; x < swatchWidth; ++x) {
            // The 4 x 2 block at (1, 1) reaches the right and bottom edges, so no upper bound is
            // needed.
            COLORREF expected = x >= 1 && y >= 1 ? swatchAt(x - 1, y - 1) : swatchAt(x, y);
            EXPECT_EQ(GetPixel(dc, x, y), expected) << x << ", " << y;
        }
}

// Every swatch pixel of `dc` as loaded, but for the one at (x, y), which reads `changed`.
void expectSwatchBut(HDC dc, int changedX, int changedY, COLORREF changed) {
    // Passing (-1, -1) matches no pixel, which checks that the whole bitmap is as loaded.
    for (int y = 0; y < swatchHeight; ++y)
        for (int x = 0; x < swatchWidth; ++x)
            EXPECT_EQ(GetPixel(dc, x, y), x == changedX && y == changedY ? changed : swatchAt(x, y))
                << x << ", " << y;
}

TEST_F(SwatchTest, LoadsOfOneBitmapAreIndependentObjectsWithTheSamePixels) {
    HDC first = swatchDc();
    HDC second = swatchDc();
    EXPECT_NE(bitmaps[0], bitmaps[1]);
    expectSwatchBut(second, -1, -1, 0);
    // A pixel drawn into the first stays there: not in the second, nor in a later load.
    ASSERT_TRUE(BitBlt(first, 0, 0, 1, 1, first, 4, 2, SRCCOPY));
    expectSwatchBut(first, 0, 0, swatchAt(4, 2));
    expectSwatchBut(second, -1, -1, 0);
    HDC third = swatchDc();
    expectSwatchBut(third, -1, -1, 0);
    // Reads the altered pixel of the first bitmap, so the colour of (4, 2) must travel on into the
    // third.
    ASSERT_TRUE(BitBlt(third, 1, 1, 1, 1, first, 0, 0, SRCCOPY));
    expectSwatchBut(third, 1, 1, swatchAt(4, 2));
    expectSwatchBut(first, 0, 0, swatchAt(4, 2));
    expectSwatchBut(second, -1, -1, 0);
}

TEST_F(SwatchTest, ALoadedBitmapOutlivesItsModule) {
    HDC dc = swatchDc();
    ASSERT_TRUE(FreeLibrary(module));
    // Cleared at once, so the member holds no released handle if loading again fails.
    module = nullptr;
    expectSwatchBut(dc, -1, -1, 0);
    // Loaded again (perhaps elsewhere), the module's bitmap reads as before.
    module = LoadLibraryA(FIXTURE_LIBRARY);
    ASSERT_NE(module, nullptr);
    expectSwatchBut(swatchDc(), -1, -1, 0);
}

TEST_F(SwatchTest, BlitWithAnInvalidContextFails) {
    HDC dc = swatchDc();
    HDC gone = CreateCompatibleDC(nullptr);
    ASSERT_TRUE(DeleteDC(gone));
    EXPECT_FALSE(BitBlt(dc, 0, 0, 1, 1, gone, 0, 0, SRCCOPY));
    EXPECT_FALSE(BitBlt(gone, 0, 0, 1, 1, dc, 0, 0, SRCCOPY));
    // Neither failed copy, with the good context as target or as source, may disturb its pixels.
    EXPECT_EQ(GetPixel(dc, 0, 0), swatchAt(0, 0));
}

} // namespace
