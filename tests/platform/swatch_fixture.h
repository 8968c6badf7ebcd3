// The fixture library's bitmap 102 for the GDI suites: 5 × 3 pixels, 24 bits, rows bottom-up
// and padded to 16 bytes, with pixel (x, y) from the top left =
// RGB(50x + 5, 100y + 7, 255 - 30x - 50y). Windows names only.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace swatch {

constexpr int width = 5, height = 3;

inline COLORREF colour(int x, int y) {
    return RGB(50 * x + 5, 100 * y + 7, 255 - 30 * x - 50 * y);
}

// The same pixel as the layer's window buffers hold it: 0x00RRGGBB.
inline std::uint32_t rgb(int x, int y) {
    COLORREF c = colour(x, y);
    return std::uint32_t{GetRValue(c)} << 16 | std::uint32_t{GetGValue(c)} << 8 | GetBValue(c);
}

// Loads the fixture library and hands out memory contexts holding copies of the swatch,
// releasing all of them after the test.
class SwatchTest : public virtual ::testing::Test {
  protected:
    void SetUp() override {
        module = LoadLibraryA(FIXTURE_LIBRARY);
        ASSERT_NE(module, nullptr) << "error " << GetLastError();
    }
    void TearDown() override {
        for (auto [dc, previous] : contexts) {
            SelectObject(dc, previous);
            DeleteDC(dc);
        }
        for (HBITMAP bitmap : bitmaps) DeleteObject(bitmap);
        if (module) FreeLibrary(module);
    }

    HDC swatchDc() {
        HBITMAP bitmap = LoadBitmapA(module, MAKEINTRESOURCE(102));
        EXPECT_NE(bitmap, nullptr) << "error " << GetLastError();
        HDC dc = CreateCompatibleDC(nullptr);
        EXPECT_NE(dc, nullptr);
        HGDIOBJ previous = SelectObject(dc, bitmap);
        EXPECT_NE(previous, nullptr);
        bitmaps.push_back(bitmap);
        contexts.emplace_back(dc, previous);
        return dc;
    }

    HMODULE module = nullptr;
    std::vector<HBITMAP> bitmaps;
    std::vector<std::pair<HDC, HGDIOBJ>> contexts;
};

} // namespace swatch
