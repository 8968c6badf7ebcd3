// The layer's window system as the other services see it: window and class records, frame
// metrics, sent messages, painting state and the hooks that the GL service uses to follow a
// window's client size. All of it belongs to the thread that runs the windows; only the
// message queues (user32_message.cpp) are safe to use from other threads.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace layer {

struct WindowClass {
    std::string name;
    HINSTANCE instance = nullptr;
    UINT style = 0;
    WNDPROC procedure = nullptr;
    ATOM atom = 0;
    int windows = 0; // windows of this class that exist
};

struct WindowState {
    HWND handle = nullptr;
    std::uint64_t sequence = 0; // creation order
    WindowClass* windowClass = nullptr;
    WNDPROC procedure = nullptr;
    DWORD style = 0; // as GetWindowLongA(GWL_STYLE) reports it; WS_VISIBLE while shown
    DWORD exStyle = 0;
    std::string title;
    RECT windowRect{}; // outer rectangle, screen coordinates
    HWND owner = nullptr;
    HINSTANCE instance = nullptr;
    LONG userData = 0;
    std::thread::id thread; // the thread that created it, whose queue gets its posted messages

    // The client area's pixels: clientWidth × clientHeight values 0x00RRGGBB, rows top-down.
    // Resized with the client area; the overlap is kept and new pixels are black.
    int clientWidth = 0;
    int clientHeight = 0;
    std::vector<std::uint32_t> pixels;

    bool destroying = false;
    bool needsSize = true;   // the first show sends WM_SIZE / WM_MOVE; SetWindowPos cancels
    bool needsPaint = false; // WM_PAINT due once the queue is empty
    bool needsErase = false; // BeginPaint sends WM_ERASEBKGND first
    RECT invalidRect{};      // bounding box of the invalid area, client coordinates

    HDC privateDc = nullptr;    // CS_OWNDC: the one context, freed with the window
    std::vector<HDC> commonDcs; // GetDC / BeginPaint contexts not yet released
    int pixelFormat = 0;        // set once by SetPixelFormat; 0 while none
};

// ---- Windows ----

// The live window a handle stands for, or null (no last error is set).
WindowState* findWindow(HWND window);
// The same, setting ERROR_INVALID_WINDOW_HANDLE when there is none.
WindowState* windowOrError(HWND window);
// Every live window, in creation order.
std::vector<HWND> windowsInOrder();
// The window a window or private device context draws on; null for memory contexts, for
// contexts whose window is gone and for invalid handles. Defined in gdi32_dc.cpp.
WindowState* windowOfDc(HDC dc);

// Calls the window's procedure; 0 when the window does not exist (or no longer).
LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Called after a window's client size (and so its pixel buffer) changed, and just before a
// window's record goes away. At most a few of each; registration is not thread-safe.
using WindowHook = void (*)(WindowState& window);
void addClientSizeHook(WindowHook hook);
void addDestroyHook(WindowHook hook);

// ---- Frame metrics ----

int metricValue(int index);
void setMetricValue(int index, int value);
void resetMetricValues();
// The style a window really gets: an overlapped window always has a caption.
DWORD effectiveStyle(DWORD style);
// The frame around the client area: how far the outer rectangle reaches beyond the client
// rectangle on each side (all values are non-negative).
RECT frameInsets(DWORD style, DWORD exStyle);

// ---- Showing (user32_window.cpp) ----

// Shows or hides the window, sending WM_SHOWWINDOW when that changes its state, and the
// first WM_SIZE / WM_MOVE when it is shown; returns whether it was visible before.
bool showWindow(HWND window, bool show);
// Destroys the window and the windows it owns, sending WM_DESTROY and WM_NCDESTROY.
void destroyWindow(HWND window);

// ---- Painting (user32_message.cpp) ----

// Adds the rectangle (client coordinates; null: the whole client area) to the invalid area.
void invalidateWindow(WindowState& window, const RECT* rect, bool erase);

// ---- Queues (user32_message.cpp) ----

// Ties a window to its thread's queue, and forgets it again, so that PostMessageA from any
// thread finds the right queue without touching the window records.
void attachWindowToQueue(HWND window, std::thread::id thread);
void detachWindowFromQueue(HWND window);

} // namespace layer
