// The layer's window system as the other services see it: frame metrics, sent messages,
// showing, destruction and painting over the window records of window_table.h. All of it
// belongs to the thread that runs the windows; only the message queues (user32_message.cpp)
// are safe to use from other threads.
#pragma once

#include <windows.h>

#include "window_table.h"

#include <thread>

namespace layer {

// Calls the window's procedure; 0 when the window does not exist (or no longer).
LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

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
