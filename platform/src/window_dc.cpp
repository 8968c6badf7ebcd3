// Window and private device contexts: GetDC, ReleaseDC and the contexts that windows make,
// hand out and drop, over GDI's table of contexts.
#include "window_dc.h"

#include "gdi32_internal.h"
#include "layer_state.h"

#include <algorithm>
#include <memory>

namespace layer {
namespace {

// A new context of the kind on the window's client area; null when no handle is left.
HDC openWindowDc(WindowState& window, DcKind kind) {
    auto context = std::make_unique<DeviceContext>();
    context->kind = kind;
    context->window = &window;
    return addDc(std::move(context));
}

} // namespace

void openPrivateDc(WindowState& window) {
    window.privateDc = openWindowDc(window, DcKind::Private);
}

HDC acquireWindowDc(WindowState& window) {
    if (window.privateDc) return window.privateDc;
    HDC dc = openWindowDc(window, DcKind::Window);
    if (!dc) return nullptr;
    window.commonDcs.push_back(dc);
    handleCreated(HandleKind::DeviceContext);
    return dc;
}

bool releaseWindowDc(HDC dc) {
    DeviceContext* context = findDc(dc);
    if (!context || context->kind != DcKind::Window) return false;
    if (WindowState* window = context->window) std::erase(window->commonDcs, dc);
    removeDc(dc);
    handleReleased(HandleKind::DeviceContext);
    return true;
}

void detachWindowDcs(WindowState& window) {
    if (window.privateDc) removeDc(window.privateDc);
    window.privateDc = nullptr;
    for (HDC dc : window.commonDcs)
        if (DeviceContext* context = findDc(dc)) context->window = nullptr;
    window.commonDcs.clear();
}

WindowState* windowOfDc(HDC dc) {
    DeviceContext* context = findDc(dc);
    return context && context->kind != DcKind::Memory ? context->window : nullptr;
}

} // namespace layer

using namespace layer;

// A null window would be the screen's context on Windows; this layer has no screen.
HDC WINAPI GetDC(HWND handle) {
    if (enterFallibleCall("GetDC")) return nullptr;
    WindowState* window = windowOrError(handle);
    if (!window) return nullptr;
    HDC dc = acquireWindowDc(*window);
    if (!dc) setLastError(ERROR_NOT_ENOUGH_MEMORY);
    return dc;
}

int WINAPI ReleaseDC(HWND window, HDC dc) {
    enterCall("ReleaseDC");
    DeviceContext* context = findDc(dc);
    if (!context || context->kind == DcKind::Memory) {
        setLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // A private context stays with its window; releasing it is allowed and does nothing.
    if (context->kind == DcKind::Private) return 1;
    if (context->window && context->window->handle != window) {
        setLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return releaseWindowDc(dc) ? 1 : 0;
}
