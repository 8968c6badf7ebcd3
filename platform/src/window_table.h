// The layer's window records and the table of live windows by handle: what every service that
// deals with windows (USER, the window-DC service, WGL, the host interface) reads, and the
// hooks through which the other services follow a window's client size and its end. All of it
// belongs to the thread that runs the windows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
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

    // Kept by the window-DC service (window_dc.cpp) alone.
    HDC privateDc = nullptr;    // CS_OWNDC: the one context, freed with the window
    std::vector<HDC> commonDcs; // GetDC / BeginPaint contexts not yet released

    int pixelFormat = 0; // set once by SetPixelFormat; 0 while none
};

// The live window a handle stands for, or null (no last error is set).
WindowState* findWindow(HWND window);
// The same, setting ERROR_INVALID_WINDOW_HANDLE when there is none.
WindowState* windowOrError(HWND window);
// Every live window, in creation order.
std::vector<HWND> windowsInOrder();

// Takes a new window's record, numbering it in creation order, and returns its handle (also
// set in the record); null when no handle is left.
HWND addWindow(std::unique_ptr<WindowState> window);
// Drops the record of a window that is gone.
void removeWindow(HWND window);

// Called after a window's client size (and so its pixel buffer) changed, and just before a
// window's record goes away. At most a few of each; registration is not thread-safe.
using WindowHook = void (*)(WindowState& window);
void addClientSizeHook(WindowHook hook);
void addDestroyHook(WindowHook hook);
void runClientSizeHooks(WindowState& window);
void runDestroyHooks(WindowState& window);

} // namespace layer
