// The flyer plug-in's module functions, frame driver and window, as its parts share them.
#pragma once

#include <windows.h>

#include "vis_contract.h"

// ---- Records (zephrin_modules.cpp) ----

extern VisHeader flyerHeader;
extern VisModule flyerModule;    // "Zephrin"
extern VisModule analyserModule; // "Zephrin + Spectrum Analyser"

// flyerModule for 0, analyserModule for 1, null for every other index.
VisModule* __cdecl getModule(int index);
// One frame of the flyers; with the analyser, the level meters and the bars first. Return 0.
int __cdecl renderFlyers(VisModule* module);
int __cdecl renderFlyersWithAnalyser(VisModule* module);

// ---- Scene frame and projection (scene_frame.cpp) ----

// Wanders the shared path two steps, moves the scene to (0, −3, −30) and draws the flyers.
void drawScene(VisModule* module);
// The rendering context's state for a client area of width × height (both positive).
void initGlState(int width, int height);
// Viewport and projection for a new size; a height of 0 counts as 1.
void resizeProjection(int width, int height);

// ---- Window and rendering context (zephrin_window.cpp) ----

extern HWND playerWindow;
extern HWND pluginWindow;
extern HDC windowDc;
extern HGLRC glContext;

int __cdecl init(VisModule* module);
void __cdecl quit(VisModule* module);
void __cdecl config(VisModule* module);
bool setUpPixelFormat(HDC dc);
bool createGlContext(HDC dc);
LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
