// Device contexts and bitmaps as the GDI services share them. A window context draws on its
// window's pixels; which windows have which contexts is the window-DC service's (window_dc.h).
#pragma once

#include "window_table.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "dib_decoder.h"

namespace layer {

// Pixels 0x00RRGGBB, rows top-down. A loaded bitmap reads the decoded resource that every
// load of it shares, and takes a copy of its own when it is first drawn into.
struct Bitmap {
    HBITMAP handle = nullptr;
    int width = 0;
    int height = 0;
    std::shared_ptr<const DecodedDib> shared; // null once the bitmap has pixels of its own
    std::vector<std::uint32_t> own;
    HDC selectedInto = nullptr;
    bool stock = false; // the 1×1 bitmap every memory context starts with; never deleted

    const std::uint32_t* readPixels() const { return shared ? shared->pixels.data() : own.data(); }
    std::uint32_t* writablePixels() {
        if (shared) {
            own = shared->pixels;
            shared.reset();
        }
        return own.data();
    }
};

enum class DcKind { Window, Private, Memory };

struct DeviceContext {
    HDC handle = nullptr;
    DcKind kind = DcKind::Memory;
    WindowState* window = nullptr; // Window / Private: null once the window is gone
    Bitmap* bitmap = nullptr;      // Memory: the selected bitmap (the stock one at first)
};

// A pixel area a context reads from, or (Pixel = std::uint32_t) writes to. Small enough to
// come back in registers; a width of -1 stands for no area at all.
template <class Pixel> struct Area {
    Pixel* pixels = nullptr;
    int width = -1;
    int height = 0;
    explicit operator bool() const { return width >= 0; }
};
using Surface = Area<const std::uint32_t>;
using TargetSurface = Area<std::uint32_t>;

DeviceContext* findDc(HDC dc);
// The pixels behind a context; none for invalid handles and windowless window contexts.
Surface surfaceOf(HDC dc);
// The same to draw into: a bitmap sharing its pixels with the other loads of its resource
// gets a copy of its own first.
TargetSurface targetSurfaceOf(HDC dc);

// Takes a new context's record and returns its handle (also set in the record); null when no
// handle is left. Counting it as live is the caller's part.
HDC addDc(std::unique_ptr<DeviceContext> context);
// Drops a context's record; its handle becomes invalid.
void removeDc(HDC dc);

// A bitmap reading the given decoded pixels, counted as live; null when no handle is left.
HBITMAP createBitmap(std::shared_ptr<const DecodedDib> pixels);
Bitmap* findBitmap(HGDIOBJ object);

} // namespace layer
