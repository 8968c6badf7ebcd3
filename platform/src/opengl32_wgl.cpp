// Pixel formats (ChoosePixelFormat, DescribePixelFormat, SetPixelFormat), the rendering
// context calls (wgl*) and SwapBuffers, over the off-screen EGL contexts of opengl32_egl.
// There is one pixel format: RGBA with 8 bits a channel, 24-bit depth, double-buffered. A
// context draws into off-screen buffers of its window's client size; SwapBuffers copies them
// into the window's pixels.
#include "handle_table.h"
#include "layer_state.h"
#include "opengl32_egl.h"
#include "window_dc.h"
#include "window_table.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace layer {
namespace {

constexpr std::uintptr_t glContextTag = 7;
constexpr int onlyPixelFormat = 1;

struct GlContext {
    std::unique_ptr<egl::OffscreenContext> offscreen;
    HWND window = nullptr;  // the window it last drew on; null before wglMakeCurrent
    std::thread::id thread; // the thread it is current on; default while current nowhere
};

struct WglState {
    std::mutex mutex; // guards the table; contexts may be made and dropped on any thread
    HandleTable<GlContext> contexts{glContextTag};
    std::once_flag hooksAdded;
};

WglState& wgl() {
    static WglState instance;
    return instance;
}

thread_local HGLRC currentContext = nullptr;

std::uintptr_t handleValue(HGLRC context) {
    return reinterpret_cast<std::uintptr_t>(context);
}

// The descriptor of the one pixel format.
PIXELFORMATDESCRIPTOR onlyFormat() {
    PIXELFORMATDESCRIPTOR format{};
    format.nSize = sizeof(PIXELFORMATDESCRIPTOR);
    format.nVersion = 1;
    format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    format.iPixelType = PFD_TYPE_RGBA;
    format.cColorBits = 32;
    format.cRedBits = 8;
    format.cRedShift = 16;
    format.cGreenBits = 8;
    format.cGreenShift = 8;
    format.cBlueBits = 8;
    format.cBlueShift = 0;
    format.cAlphaBits = 8;
    format.cAlphaShift = 24;
    format.cDepthBits = 24;
    format.iLayerType = PFD_MAIN_PLANE;
    return format;
}

// The window that a window or private context draws on, or null after setting the last error.
WindowState* windowOfDcOrError(HDC dc) {
    WindowState* window = windowOfDc(dc);
    if (!window) setLastError(ERROR_INVALID_HANDLE);
    return window;
}

// Makes the context's buffers the client size of its window; the context is current.
void fitToWindow(GlContext& context) {
    WindowState* window = findWindow(context.window);
    if (window) context.offscreen->fitBuffers(window->clientWidth, window->clientHeight);
}

// Called by the window system after a client size changed: the context drawing on that
// window from this thread follows at once, so the next frame is drawn at the new size.
void followClientSize(WindowState& window) {
    std::lock_guard lock(wgl().mutex);
    GlContext* context = wgl().contexts.find(handleValue(currentContext));
    if (context && context->window == window.handle) fitToWindow(*context);
}

// Called before a window goes away: contexts that drew on it draw on nothing until they are
// made current on another window.
void forgetWindow(WindowState& window) {
    std::lock_guard lock(wgl().mutex);
    wgl().contexts.forEach([&](GlContext& context) {
        if (context.window == window.handle) context.window = nullptr;
    });
}

void addWindowHooks() {
    std::call_once(wgl().hooksAdded, [] {
        addClientSizeHook(followClientSize);
        addDestroyHook(forgetWindow);
    });
}

// Makes no context current on this thread.
void releaseCurrentLocked() {
    if (GlContext* old = wgl().contexts.find(handleValue(currentContext)))
        old->thread = std::thread::id();
    if (currentContext) egl::OffscreenContext::releaseCurrent();
    currentContext = nullptr;
}

} // namespace
} // namespace layer

using namespace layer;

int WINAPI ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* request) {
    if (enterFallibleCall("ChoosePixelFormat")) return 0;
    if (!windowOfDcOrError(dc)) return 0;
    // Every OpenGL request is answered with the one format, the closest match there is.
    if (!request || !(request->dwFlags & PFD_SUPPORT_OPENGL)) {
        setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return onlyPixelFormat;
}

int WINAPI DescribePixelFormat(HDC dc, int format, UINT bytes, PIXELFORMATDESCRIPTOR* descriptor) {
    if (enterFallibleCall("DescribePixelFormat")) return 0;
    if (!windowOfDcOrError(dc)) return 0;
    if (descriptor) {
        if (format != onlyPixelFormat) {
            setLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        PIXELFORMATDESCRIPTOR description = onlyFormat();
        std::memcpy(descriptor, &description,
                    bytes < sizeof description ? bytes : sizeof description);
    }
    return onlyPixelFormat; // the highest format index
}

BOOL WINAPI SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR*) {
    if (enterFallibleCall("SetPixelFormat")) return FALSE;
    WindowState* window = windowOfDcOrError(dc);
    if (!window) return FALSE;
    // A window's pixel format is set once; setting the same one again is harmless.
    if (format != onlyPixelFormat || (window->pixelFormat != 0 && window->pixelFormat != format)) {
        setLastError(ERROR_INVALID_PIXEL_FORMAT);
        return FALSE;
    }
    addWindowHooks();
    window->pixelFormat = format;
    return TRUE;
}

HGLRC WINAPI wglCreateContext(HDC dc) {
    if (enterFallibleCall("wglCreateContext")) return nullptr;
    WindowState* window = windowOfDcOrError(dc);
    if (!window) return nullptr;
    if (window->pixelFormat == 0) {
        setLastError(ERROR_INVALID_PIXEL_FORMAT);
        return nullptr;
    }
    std::string reason;
    auto offscreen = egl::OffscreenContext::create(reason);
    if (!offscreen) {
        std::fprintf(stderr, "wglCreateContext: no OpenGL context: %s\n", reason.c_str());
        setLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto context = std::make_unique<GlContext>();
    context->offscreen = std::move(offscreen);
    std::lock_guard lock(wgl().mutex);
    std::uintptr_t handle = wgl().contexts.insert(std::move(context));
    if (handle == 0) {
        setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    handleCreated(HandleKind::GlContext);
    setLastError(ERROR_SUCCESS);
    return reinterpret_cast<HGLRC>(handle);
}

BOOL WINAPI wglMakeCurrent(HDC dc, HGLRC context) {
    if (enterFallibleCall("wglMakeCurrent")) return FALSE;
    std::lock_guard lock(wgl().mutex);
    if (!context) {
        releaseCurrentLocked();
        return TRUE;
    }
    GlContext* target = wgl().contexts.find(handleValue(context));
    if (!target) {
        setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    WindowState* window = windowOfDcOrError(dc);
    if (!window) return FALSE;
    if (window->pixelFormat != onlyPixelFormat) {
        setLastError(ERROR_INVALID_PIXEL_FORMAT);
        return FALSE;
    }
    if (target->thread != std::thread::id() && target->thread != std::this_thread::get_id()) {
        setLastError(ERROR_BUSY); // current on another thread
        return FALSE;
    }
    std::string reason;
    if (!target->offscreen->makeCurrent(reason)) {
        std::fprintf(stderr, "wglMakeCurrent: %s\n", reason.c_str());
        setLastError(ERROR_INVALID_OPERATION);
        return FALSE;
    }
    if (context != currentContext) {
        if (GlContext* old = wgl().contexts.find(handleValue(currentContext)))
            old->thread = std::thread::id();
    }
    currentContext = context;
    target->thread = std::this_thread::get_id();
    target->window = window->handle;
    if (!target->offscreen->fitBuffers(window->clientWidth, window->clientHeight))
        std::fprintf(stderr, "wglMakeCurrent: the off-screen buffers are incomplete\n");
    return TRUE;
}

HGLRC WINAPI wglGetCurrentContext() {
    enterCall("wglGetCurrentContext");
    return currentContext;
}

BOOL WINAPI wglDeleteContext(HGLRC context) {
    enterCall("wglDeleteContext");
    std::lock_guard lock(wgl().mutex);
    GlContext* target = wgl().contexts.find(handleValue(context));
    if (!target) {
        setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (target->thread != std::thread::id() && target->thread != std::this_thread::get_id()) {
        setLastError(ERROR_BUSY); // current on another thread
        return FALSE;
    }
    if (context == currentContext) releaseCurrentLocked();
    wgl().contexts.erase(handleValue(context));
    handleReleased(HandleKind::GlContext);
    return TRUE;
}

BOOL WINAPI SwapBuffers(HDC dc) {
    enterCall("SwapBuffers");
    WindowState* window = windowOfDcOrError(dc);
    if (!window) return FALSE;
    if (window->pixelFormat == 0) {
        setLastError(ERROR_INVALID_PIXEL_FORMAT);
        return FALSE;
    }
    std::lock_guard lock(wgl().mutex);
    // Only this thread's current context can be read; with none drawing on the window there
    // is no new frame to show.
    GlContext* context = wgl().contexts.find(handleValue(currentContext));
    if (!context || context->window != window->handle) return TRUE;
    int columns = window->clientWidth;
    int rows = window->clientHeight;
    if (columns <= 0 || window->pixels.size() < static_cast<std::size_t>(columns) * rows) rows = 0;
    context->offscreen->readPixels(window->pixels.data(), columns, rows);
    fitToWindow(*context);
    return TRUE;
}
