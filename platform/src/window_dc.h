// The tie between windows and their device contexts: the contexts a window has handed out
// (its private one, the common ones not yet released) and the window each of them draws on.
// USER makes and drops a window's contexts through here (creation, BeginPaint / EndPaint,
// destruction), as do GetDC and ReleaseDC, which live here as well; GDI reaches a window
// context's pixels through the context's record alone. So neither calls the other.
#pragma once

#include "window_table.h"

#include <windows.h>

namespace layer {

// Gives a CS_OWNDC window its private context, which lives and dies with the window.
void openPrivateDc(WindowState& window);
// The context to draw on the window with: its private one, or a new common one (counted as
// live until released). Null when no handle is left.
HDC acquireWindowDc(WindowState& window);
// Frees a common window context (or one whose window is gone); false if the handle is no such
// context. A private context is not one: it stays with its window.
bool releaseWindowDc(HDC dc);
// The window is going away: its private context is freed, common ones are left without a
// window (still live until ReleaseDC) so a missing ReleaseDC still shows.
void detachWindowDcs(WindowState& window);
// The window a window or private device context draws on; null for memory contexts, for
// contexts whose window is gone and for invalid handles.
WindowState* windowOfDc(HDC dc);

} // namespace layer
