// Device contexts and bitmaps as the GDI services share them.
#pragma once

#include "user32_internal.h"

#include <windows.h>

#include <cstdint>
#include <vector>

namespace layer {

struct Bitmap {
    HBITMAP handle = nullptr;
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels; // 0x00RRGGBB, rows top-down
    HDC selectedInto = nullptr;
    bool stock = false; // the 1×1 bitmap every memory context starts with; never deleted
};

enum class DcKind { Window, Private, Memory };

struct DeviceContext {
    HDC handle = nullptr;
    DcKind kind = DcKind::Memory;
    WindowState* window = nullptr; // Window / Private: null once the window is gone
    Bitmap* bitmap = nullptr;      // Memory: the selected bitmap (the stock one at first)
};

// A pixel area a context reads from and writes to.
struct Surface {
    std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
};

DeviceContext* findDc(HDC dc);
// The pixels behind a context; false for invalid handles and windowless window contexts.
bool surfaceOf(HDC dc, Surface& surface);

// A context on the window's client area (counted as live unless it is the private one).
// Null when no handle is left.
HDC createWindowDc(WindowState& window, DcKind kind);
// Frees a common window context of the window (or one whose window is gone); false if the
// handle is no such context.
bool releaseWindowDc(HDC dc);
// The window is going away: its private context is freed, common ones are left without a
// window (still live until ReleaseDC) so a missing ReleaseDC still shows.
void detachWindowDcs(WindowState& window);

// A bitmap of the given pixels, counted as live; null when no handle is left.
HBITMAP createBitmap(int width, int height, std::vector<std::uint32_t> pixels);
Bitmap* findBitmap(HGDIOBJ object);

} // namespace layer
