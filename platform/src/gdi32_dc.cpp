// The table of device contexts, memory contexts, bitmap objects and their selection; window
// contexts are made and dropped by the window-DC service (window_dc.cpp).
#include "gdi32_internal.h"
#include "handle_table.h"
#include "layer_state.h"

#include <memory>

namespace layer {
namespace {

// Keeps contexts and bitmaps in two handle tables and looks handles up there, so a stale one
// yields null instead of a dangling pointer. A context leads to pixels either through its window
// or through its selected bitmap, and the surface functions hide which. A selection is recorded
// twice, in the context's bitmap and in the bitmap's selectedInto. Both sides must change
// together, because DeleteObject trusts selectedInto to tell whether a context still points at the
// bitmap.
constexpr std::uintptr_t dcTag = 2;
constexpr std::uintptr_t bitmapTag = 3;

struct Gdi {
    // The tag sits in a handle's low four bits: with 64-bit pointers the first context is
    // 0x100000002 and the first bitmap 0x100000003, so neither passes for the other.
    HandleTable<DeviceContext> dcs{dcTag};
    HandleTable<Bitmap> bitmaps{bitmapTag};
    Bitmap* stockBitmap = nullptr;
};

// Constant-initialised: the copy path looks contexts up without a first-use check.
constinit Gdi gdiState;

Gdi& gdi() {
    return gdiState;
}

// The 1×1 black bitmap that every memory context holds until another is selected.
Bitmap* stockBitmap() {
    Gdi& g = gdi();
    // Made on first use and then shared by the memory contexts. It is not reported to
    // handleCreated, so it never shows up as a leak.
    if (!g.stockBitmap) {
        auto bitmap = std::make_unique<Bitmap>();
        bitmap->width = bitmap->height = 1;
        bitmap->own.assign(1, 0);
        bitmap->stock = true;
        // Taken before the move below empties the unique_ptr. The table owns the object by
        // pointer, so this address stays valid when its slots grow.
        Bitmap* raw = bitmap.get();
        std::uintptr_t value = g.bitmaps.insert(std::move(bitmap));
        if (!value) return nullptr;
        raw->handle = reinterpret_cast<HBITMAP>(value);
        g.stockBitmap = raw;
    }
    return g.stockBitmap;
}

} // namespace

DeviceContext* findDc(HDC dc) {
    return gdi().dcs.find(reinterpret_cast<std::uintptr_t>(dc));
}

Bitmap* findBitmap(HGDIOBJ object) {
    return gdi().bitmaps.find(reinterpret_cast<std::uintptr_t>(object));
}

// The area behind a context, its bitmap's pixels read through `pixelsOf`.
template <class Pixel, class PixelsOf> Area<Pixel> areaOf(HDC dc, PixelsOf pixelsOf) {
    DeviceContext* context = findDc(dc);
    // An empty Area has width -1 and tests false. A window with a client width of 0 still gives a
    // valid area.
    if (!context) return {};
    if (context->kind == DcKind::Memory) {
        Bitmap& bitmap = *context->bitmap;
        return {pixelsOf(bitmap), bitmap.width, bitmap.height};
    }
    if (!context->window) return {};
    WindowState& window = *context->window;
    return {window.pixels.data(), window.clientWidth, window.clientHeight};
}

Surface surfaceOf(HDC dc) {
    return areaOf<const std::uint32_t>(dc,
                                       [](const Bitmap& bitmap) { return bitmap.readPixels(); });
}

// Drawing may replace the bitmap's shared pixels with its own copy, so a pointer obtained earlier
// from surfaceOf for the same bitmap may no longer be the one in use.
TargetSurface targetSurfaceOf(HDC dc) {
    return areaOf<std::uint32_t>(dc, [](Bitmap& bitmap) { return bitmap.writablePixels(); });
}

HDC addDc(std::unique_ptr<DeviceContext> context) {
    DeviceContext* raw = context.get();
    std::uintptr_t value = gdi().dcs.insert(std::move(context));
    if (!value) return nullptr;
    return raw->handle = reinterpret_cast<HDC>(value);
}

void removeDc(HDC dc) {
    gdi().dcs.erase(reinterpret_cast<std::uintptr_t>(dc));
}

HBITMAP createBitmap(std::shared_ptr<const DecodedDib> pixels) {
    auto bitmap = std::make_unique<Bitmap>();
    Bitmap* raw = bitmap.get();
    // The size is read before the pointer is moved away; `pixels` must not be null.
    raw->width = pixels->width;
    raw->height = pixels->height;
    raw->shared = std::move(pixels);
    std::uintptr_t value = gdi().bitmaps.insert(std::move(bitmap));
    if (!value) return nullptr;
    raw->handle = reinterpret_cast<HBITMAP>(value);
    handleCreated(HandleKind::Bitmap);
    return raw->handle;
}

} // namespace layer

using namespace layer;

HDC WINAPI CreateCompatibleDC(HDC dc) {
    if (enterFallibleCall("CreateCompatibleDC")) return nullptr;
    if (dc && !findDc(dc)) {
        setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto context = std::make_unique<DeviceContext>();
    context->kind = DcKind::Memory;
    context->bitmap = stockBitmap();
    HDC memory = context->bitmap ? addDc(std::move(context)) : nullptr;
    if (!memory) {
        setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    handleCreated(HandleKind::DeviceContext);
    return memory;
}

// Only memory contexts are deleted; window contexts go back with ReleaseDC.
BOOL WINAPI DeleteDC(HDC dc) {
    enterCall("DeleteDC");
    DeviceContext* context = findDc(dc);
    if (!context || context->kind != DcKind::Memory) {
        setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!context->bitmap->stock) context->bitmap->selectedInto = nullptr;
    removeDc(dc);
    handleReleased(HandleKind::DeviceContext);
    return TRUE;
}

// Bitmaps are the only objects: they go into memory contexts, one context at a time.
HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object) {
    Bitmap* bitmap = findBitmap(object);
    // Putting a context's stock bitmap back undoes a selection, which cannot fail: a caller
    // could not release its bitmap otherwise.
    if (bitmap && bitmap->stock) {
        enterCall("SelectObject");
    } else if (enterFallibleCall("SelectObject")) {
        return nullptr;
    }
    DeviceContext* context = findDc(dc);
    if (!context || !bitmap) {
        setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (context->kind != DcKind::Memory) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Bitmap* previous = context->bitmap;
    // Must come before the check below, which would reject the bitmap as in use by this very
    // context.
    if (bitmap == previous) return object;
    if (!bitmap->stock && bitmap->selectedInto) {
        setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Going from bitmap A to B clears A's selectedInto, sets B's to this context and returns A's
    // handle. The stock bitmap is left out because many contexts hold it at once.
    if (!previous->stock) previous->selectedInto = nullptr;
    if (!bitmap->stock) bitmap->selectedInto = dc;
    context->bitmap = bitmap;
    return previous->handle;
}

BOOL WINAPI DeleteObject(HGDIOBJ object) {
    enterCall("DeleteObject");
    Bitmap* bitmap = findBitmap(object);
    if (!bitmap) {
        setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Reported as success but kept, since gdiState and memory contexts hold raw pointers to it.
    if (bitmap->stock) return TRUE;
    // Still selected into a context: it stays, and the caller's leak shows in the counts.
    if (bitmap->selectedInto) {
        setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Frees this object only; decoded pixels it shares live on while the cache or another bitmap
    // holds them.
    gdi().bitmaps.erase(reinterpret_cast<std::uintptr_t>(object));
    handleReleased(HandleKind::Bitmap);
    return TRUE;
}

COLORREF WINAPI GetPixel(HDC dc, int x, int y) {
    enterCall("GetPixel");
    const Surface surface = surfaceOf(dc);
    if (!surface) {
        setLastError(ERROR_INVALID_HANDLE);
        return CLR_INVALID;
    }
    // Outside the surface the result is CLR_INVALID too, but the last error stays untouched.
    if (x < 0 || y < 0 || x >= surface.width || y >= surface.height) return CLR_INVALID;
    std::uint32_t pixel = surface.pixels[static_cast<std::size_t>(y) * surface.width + x];
    // RGB keeps the low byte of each argument and puts red lowest: the stored 0x00112233 comes
    // back as 0x00332211.
    return RGB(pixel >> 16, pixel >> 8, pixel);
}
